#include "tessary-search/vector_file.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ostrune/quantization.h"
#include "tessary-base/crc32c.h"
#include "tessary-base/fs.h"

namespace tessary::search {

namespace {

constexpr char kMagic[8] = {'T', 'S', 'R', 'Y', 'V', 'E', 'C', 'S'};
constexpr size_t kHeaderBytes = 128;
constexpr size_t kAlign = 64;

struct Header {
  char magic[8];
  uint32_t version;
  uint32_t dim;
  uint64_t count;
  char model_sha256[64];
  uint64_t key_bytes;
  uint32_t body_crc;    // of every section but the int8 codes
  uint32_t header_crc;  // of the bytes before it
  uint8_t reserved[24];
};
static_assert(sizeof(Header) == kHeaderBytes);
static_assert(offsetof(Header, count) == 16 && offsetof(Header, model_sha256) == 24 &&
              offsetof(Header, key_bytes) == 88 && offsetof(Header, body_crc) == 96 &&
              offsetof(Header, header_crc) == 100);

size_t aligned(size_t n) {
  return (n + kAlign - 1) / kAlign * kAlign;
}

// Where each section starts, from the header's counts. One table for writing and reading.
struct Layout {
  size_t thresholds, signs, scales, row_crcs, hashes, key_offsets, key_bytes, codes, end;

  static Layout of(uint64_t count, uint64_t key_bytes) {
    Layout l;
    l.thresholds = kHeaderBytes;
    l.signs = aligned(l.thresholds + kVectorDim * sizeof(float));
    l.scales = aligned(l.signs + count * kSignWords * sizeof(uint64_t));
    l.row_crcs = aligned(l.scales + count * sizeof(float));
    l.hashes = aligned(l.row_crcs + count * sizeof(uint32_t));
    l.key_offsets = aligned(l.hashes + count * sizeof(uint64_t));
    l.key_bytes = aligned(l.key_offsets + (count + 1) * sizeof(uint32_t));
    l.codes = aligned(l.key_bytes + key_bytes);
    l.end = l.codes + count * kVectorDim;
    return l;
  }
};

base::Error damaged(const std::filesystem::path& path, const std::string& what) {
  return base::Error("kept vectors damaged: " + what).context("reading " + path.string());
}

}  // namespace

uint64_t text_hash(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

float quantize_int8(std::span<const float> vector, std::span<int8_t> code) {
  std::vector<int8_t> q = ostrune::BinaryQuantizer::encode_int8_unit(vector);
  std::copy(q.begin(), q.end(), code.begin());
  float m = 0;
  for (float x : vector) {
    if (!std::isnan(x)) m = std::max(m, std::fabs(x));
  }
  return m / 127.0f;
}

void VectorSet::add(std::string key, uint64_t hash, std::span<const float> vector) {
  std::vector<int8_t> code(kVectorDim);
  const float scale = quantize_int8(vector, code);
  add_code(std::move(key), hash, code, scale);
}

void VectorSet::add_code(std::string key, uint64_t hash, std::span<const int8_t> code,
                         float scale) {
  keys.push_back(std::move(key));
  text_hashes.push_back(hash);
  codes.insert(codes.end(), code.begin(), code.end());
  scales.push_back(scale);
}

base::Status VectorFile::write(const std::filesystem::path& dir, const VectorSet& set) {
  const uint64_t count = set.size();
  uint64_t key_bytes = 0;
  for (const std::string& k : set.keys) key_bytes += k.size();
  if (key_bytes > UINT32_MAX) return base::fail("too many vector keys for one file");
  const Layout l = Layout::of(count, key_bytes);
  std::vector<uint8_t> image(l.end, 0);

  // The sign codes' thresholds: each component's mean over the set.
  std::vector<double> sums(kVectorDim, 0.0);
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = 0; j < kVectorDim; ++j) {
      sums[j] += static_cast<double>(set.codes[i * kVectorDim + j]) * set.scales[i];
    }
  }
  ostrune::BinaryQuantizer signs;
  signs.dim = kVectorDim;
  for (double s : sums) signs.thresholds.push_back(count ? float(s / double(count)) : 0.0f);
  std::memcpy(image.data() + l.thresholds, signs.thresholds.data(), kVectorDim * sizeof(float));

  uint32_t offset = 0;
  std::vector<float> v(kVectorDim);
  for (size_t i = 0; i < count; ++i) {
    const int8_t* code = set.codes.data() + i * kVectorDim;
    for (size_t j = 0; j < kVectorDim; ++j) v[j] = float(code[j]) * set.scales[i];
    std::vector<uint64_t> words = signs.encode(v);
    std::memcpy(image.data() + l.signs + i * kSignWords * 8, words.data(), kSignWords * 8);
    std::memcpy(image.data() + l.scales + i * 4, &set.scales[i], 4);
    const uint32_t crc = base::crc32c(reinterpret_cast<const uint8_t*>(code), kVectorDim);
    std::memcpy(image.data() + l.row_crcs + i * 4, &crc, 4);
    std::memcpy(image.data() + l.hashes + i * 8, &set.text_hashes[i], 8);
    std::memcpy(image.data() + l.key_offsets + i * 4, &offset, 4);
    std::memcpy(image.data() + l.key_bytes + offset, set.keys[i].data(), set.keys[i].size());
    offset += static_cast<uint32_t>(set.keys[i].size());
  }
  std::memcpy(image.data() + l.key_offsets + count * 4, &offset, 4);
  if (count) std::memcpy(image.data() + l.codes, set.codes.data(), count * kVectorDim);

  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kVectorFileVersion;
  h.dim = kVectorDim;
  h.count = count;
  std::memset(h.model_sha256, 0, sizeof h.model_sha256);
  std::memcpy(h.model_sha256, set.model_sha256.data(),
              std::min(set.model_sha256.size(), sizeof h.model_sha256));
  h.key_bytes = key_bytes;
  h.body_crc = base::crc32c(image.data() + kHeaderBytes, l.codes - kHeaderBytes);
  h.header_crc = base::crc32c(reinterpret_cast<const uint8_t*>(&h), offsetof(Header, header_crc));
  std::memcpy(image.data(), &h, sizeof h);
  return with_context(base::fs::write_file_atomic(dir / kVectorFileName, image),
                      [&] { return "writing kept vectors: " + (dir / kVectorFileName).string(); });
}

base::Result<std::shared_ptr<const VectorFile>> VectorFile::open(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kVectorFileName;
  auto context = [&] { return "opening kept vectors: " + path.string(); };
  base::fs::File file = TRY(with_context(base::fs::File::open(path, O_RDONLY), context));
  const uint64_t size = TRY(with_context(file.size(), context));
  if (size < kHeaderBytes) return base::fail(damaged(path, "too short"));
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd(), 0);
  if (p == MAP_FAILED) return base::fail(base::Error::from_errno(errno).context(context()));
  std::shared_ptr<VectorFile> f(new VectorFile);
  f->mapping_ = p;
  f->mapped_size_ = size;
  const uint8_t* d = static_cast<const uint8_t*>(p);
  Header h;
  std::memcpy(&h, d, sizeof h);
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) {
    return base::fail(damaged(path, "not a kept vectors file"));
  }
  if (base::crc32c(d, offsetof(Header, header_crc)) != h.header_crc) {
    return base::fail(damaged(path, "header checksum"));
  }
  if (h.version != kVectorFileVersion || h.dim != kVectorDim) {
    return base::fail(damaged(
        path, "version " + std::to_string(h.version) + ", dimension " + std::to_string(h.dim)));
  }
  if (h.count > size || h.key_bytes > size) return base::fail(damaged(path, "counts"));
  const Layout l = Layout::of(h.count, h.key_bytes);
  if (l.end != size) return base::fail(damaged(path, "length"));
  if (base::crc32c(d + kHeaderBytes, l.codes - kHeaderBytes) != h.body_crc) {
    return base::fail(damaged(path, "checksum"));
  }
  f->count_ = h.count;
  f->model_sha256_.assign(h.model_sha256, strnlen(h.model_sha256, sizeof h.model_sha256));
  f->thresholds_ = reinterpret_cast<const float*>(d + l.thresholds);
  f->signs_ = reinterpret_cast<const uint64_t*>(d + l.signs);
  f->scales_ = reinterpret_cast<const float*>(d + l.scales);
  f->row_crcs_ = reinterpret_cast<const uint32_t*>(d + l.row_crcs);
  f->hashes_ = reinterpret_cast<const uint64_t*>(d + l.hashes);
  f->key_offsets_ = reinterpret_cast<const uint32_t*>(d + l.key_offsets);
  f->key_bytes_ = reinterpret_cast<const char*>(d + l.key_bytes);
  f->codes_ = reinterpret_cast<const int8_t*>(d + l.codes);
  uint32_t previous = 0;
  for (size_t i = 0; i <= f->count_; ++i) {
    if (f->key_offsets_[i] < previous || f->key_offsets_[i] > h.key_bytes) {
      return base::fail(damaged(path, "key table"));
    }
    previous = f->key_offsets_[i];
  }
  if (previous != h.key_bytes) return base::fail(damaged(path, "key table"));
  return std::shared_ptr<const VectorFile>(std::move(f));
}

VectorFile::~VectorFile() {
  if (mapping_ != nullptr) munmap(mapping_, mapped_size_);
}

std::string_view VectorFile::key(size_t i) const {
  return {key_bytes_ + key_offsets_[i], key_offsets_[i + 1] - key_offsets_[i]};
}

std::span<const int8_t> VectorFile::int8_row(size_t i) const {
  const int8_t* row = codes_ + i * kVectorDim;
  if (base::crc32c(reinterpret_cast<const uint8_t*>(row), kVectorDim) != row_crcs_[i]) return {};
  return {row, kVectorDim};
}

}  // namespace tessary::search
