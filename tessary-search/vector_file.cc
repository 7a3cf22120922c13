/*
 * Keeps int8 vectors with their keys, text hashes and scales in one checksummed file, written once
 * and then read through a memory map. A writer goes through create, then add once per promised
 * entry, then finish: codes and keys go straight to a temporary file, the small columns wait in
 * memory, and finish derives the sign codes, checksums the body and renames the file into place.
 * VectorFile::open checks the header, the body and the key table up front but leaves the codes to
 * int8_row, which checks a row when it is asked for.
 */
#include "tessary-search/vector_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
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

// Rounds up to a multiple of kAlign: 65 gives (65 + 63) / 64 * 64 = 128, while 0 and 64 stay as
// they are.
size_t aligned(size_t n) {
  return (n + kAlign - 1) / kAlign * kAlign;
}

// Where each section starts, from the header's counts. One table for writing and reading.
struct Layout {
  size_t thresholds, signs, scales, row_crcs, hashes, key_offsets, key_bytes, codes, end;

  // The codes come last so that one contiguous range, from the thresholds up to the codes, is the
  // body that body_crc covers. The key offsets take count + 1 entries, the extra one closing the
  // last key.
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

// 64-bit FNV-1a; an empty text gives the starting value. The hashes are stored in the file, so a
// change here would stop kept ones from matching newly computed ones.
uint64_t text_hash(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Returns the factor that turns a code back into a component: a largest magnitude of 0.254 gives
// 0.002, so code 127 stands for 0.254. NaN components are passed over, and a vector of zeros gets
// scale 0. The caller's span needs room for all the values the encoder returns.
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

// An entry is spread over four parallel arrays, and its code is later found at i * kVectorDim, so
// the code must hold exactly kVectorDim values or the rows after it shift.
void VectorSet::add_code(std::string key, uint64_t hash, std::span<const int8_t> code,
                         float scale) {
  keys.push_back(std::move(key));
  text_hashes.push_back(hash);
  codes.insert(codes.end(), code.begin(), code.end());
  scales.push_back(scale);
}

// Rows of codes read back at a time while the sign codes are made.
constexpr size_t kPieceRows = 4096;

// Memory grows by 20 bytes an entry: scale 4, row checksum 4, hash 8 and key offset 4.
struct VectorFileWriter::State {
  std::filesystem::path path, tmp;
  base::fs::File file;
  base::fs::File reader;  // the temporary file again, for reading the codes back
  std::string model_sha256;
  uint64_t count = 0, key_bytes = 0;
  Layout layout{};
  uint64_t added = 0;
  uint32_t key_at = 0;
  std::vector<double> sums = std::vector<double>(kVectorDim, 0.0);
  std::vector<float> scales;
  std::vector<uint32_t> row_crcs, key_offsets;
  std::vector<uint64_t> hashes;
  bool done = false;

  // pwrite may be interrupted or write less than asked, so the loop carries on from where it
  // stopped. A return of 0 becomes EIO, since retrying it could loop forever.
  base::Status put(uint64_t offset, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
      const ssize_t n = ::pwrite(file.fd(), p, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return base::fail(base::Error::from_errno(n < 0 ? errno : EIO));
      p += n;
      size -= static_cast<size_t>(n);
      offset += static_cast<uint64_t>(n);
    }
    return {};
  }
  // create gives the file its full length, so a short read means that it has been truncated since.
  base::Status get(uint64_t offset, void* data, size_t size) {
    const size_t n = TRY(reader.read_at(data, size, offset));
    if (n != size) return base::fail("kept vectors being written were cut short");
    return {};
  }
};

VectorFileWriter::VectorFileWriter(std::unique_ptr<State> s) : s_(std::move(s)) {}
VectorFileWriter::VectorFileWriter(VectorFileWriter&&) noexcept = default;
VectorFileWriter& VectorFileWriter::operator=(VectorFileWriter&&) noexcept = default;
// A moved-from writer has no state, and a finished one has already renamed its temporary file;
// only a writer that did not get as far as the rename removes it.
VectorFileWriter::~VectorFileWriter() {
  if (s_ && !s_->done) {
    (void)s_->file.close();
    ::unlink(s_->tmp.c_str());
  }
}

base::Result<VectorFileWriter> VectorFileWriter::create(const std::filesystem::path& dir,
                                                        std::string model_sha256, uint64_t count,
                                                        uint64_t key_bytes) {
  // Key offsets are stored as uint32_t, and the last of them equals key_bytes.
  if (key_bytes > UINT32_MAX) return base::fail("too many vector keys for one file");
  auto s = std::make_unique<State>();
  s->path = dir / kVectorFileName;
  s->tmp = s->path;
  s->tmp += ".tmp";
  s->model_sha256 = std::move(model_sha256);
  s->count = count;
  s->key_bytes = key_bytes;
  s->layout = Layout::of(count, key_bytes);
  s->scales.reserve(count);
  s->row_crcs.reserve(count);
  s->hashes.reserve(count);
  s->key_offsets.reserve(count + 1);
  auto context = [&] { return "writing kept vectors: " + s->path.string(); };
  s->file = TRY(with_context(base::fs::create_temporary(s->tmp), context));
  s->reader = TRY(with_context(base::fs::File::open(s->tmp, O_RDONLY), context));
  // From here the writer's destructor cleans up, so a failed truncate does not leave the temporary
  // file behind.
  VectorFileWriter w(std::move(s));
  // The whole length at once: the gaps between sections read as zeros.
  TRY(with_context(w.s_->file.truncate(w.s_->layout.end), context));
  return w;
}

base::Status VectorFileWriter::add(std::string_view key, uint64_t hash,
                                   std::span<const int8_t> code, float scale) {
  State& s = *s_;
  assert(code.size() == kVectorDim);
  // key_at stays at or below key_bytes, so the subtraction cannot wrap: with key_bytes 10 and
  // key_at 7, a key of 3 bytes fits and one of 4 is refused.
  if (s.added == s.count || key.size() > s.key_bytes - s.key_at) {
    return base::fail("more kept vectors than the file was made for");
  }
  auto context = [&] { return "writing kept vectors: " + s.path.string(); };
  // Both writes come before any counter moves, so after a failure the next add writes over the
  // same places.
  TRY(with_context(s.put(s.layout.codes + s.added * kVectorDim, code.data(), kVectorDim), context));
  TRY(with_context(s.put(s.layout.key_bytes + s.key_at, key.data(), key.size()), context));
  // Sums code times scale, the same values that finish encodes into signs, and not the floats the
  // codes were made from.
  for (size_t j = 0; j < kVectorDim; ++j) s.sums[j] += static_cast<double>(code[j]) * scale;
  s.scales.push_back(scale);
  s.row_crcs.push_back(base::crc32c(reinterpret_cast<const uint8_t*>(code.data()), kVectorDim));
  s.hashes.push_back(hash);
  s.key_offsets.push_back(s.key_at);
  s.key_at += static_cast<uint32_t>(key.size());
  ++s.added;
  return {};
}

base::Status VectorFileWriter::finish() {
  State& s = *s_;
  const Layout& l = s.layout;
  // create fixed the section offsets from these two totals, so both must be met exactly.
  if (s.added != s.count || s.key_at != s.key_bytes) {
    return base::fail("kept vectors: " + std::to_string(s.added) + " of " +
                      std::to_string(s.count) + " entries given");
  }
  auto context = [&] { return "writing kept vectors: " + s.path.string(); };
  // A lambda, so that the early returns of the TRY lines inside all pass through the one
  // with_context at the end.
  auto body = [&]() -> base::Status {
    // The sign codes' thresholds: each component's mean over the entries.
    ostrune::BinaryQuantizer signs;
    signs.dim = kVectorDim;
    for (double sum : s.sums) {
      // An empty set gets zero thresholds instead of 0 / 0.
      signs.thresholds.push_back(s.count ? float(sum / double(s.count)) : 0.0f);
    }
    TRY(s.put(l.thresholds, signs.thresholds.data(), kVectorDim * sizeof(float)));
    std::vector<int8_t> codes;
    std::vector<uint64_t> words;
    std::vector<float> v(kVectorDim);
    // The means are known only after the last add, so the codes are read back for a second pass,
    // in pieces to bound memory: 10000 entries go as 4096, 4096 and 1808 rows.
    for (uint64_t at = 0; at < s.count; at += kPieceRows) {
      const size_t rows = static_cast<size_t>(std::min<uint64_t>(kPieceRows, s.count - at));
      codes.resize(rows * kVectorDim);
      TRY(s.get(l.codes + at * kVectorDim, codes.data(), codes.size()));
      words.clear();
      for (size_t r = 0; r < rows; ++r) {
        const float scale = s.scales[at + r];
        for (size_t j = 0; j < kVectorDim; ++j) v[j] = float(codes[r * kVectorDim + j]) * scale;
        std::vector<uint64_t> w = signs.encode(v);
        words.insert(words.end(), w.begin(), w.end());
      }
      TRY(s.put(l.signs + at * kSignWords * 8, words.data(), words.size() * 8));
    }
    // Closes the last key: keys of 3 and 5 bytes give the offsets 0, 3, 8.
    s.key_offsets.push_back(s.key_at);
    TRY(s.put(l.scales, s.scales.data(), s.count * 4));
    TRY(s.put(l.row_crcs, s.row_crcs.data(), s.count * 4));
    TRY(s.put(l.hashes, s.hashes.data(), s.count * 8));
    TRY(s.put(l.key_offsets, s.key_offsets.data(), (s.count + 1) * 4));

    // The body's checksum over the sections as they now stand in the file.
    uint32_t crc = 0;
    std::vector<uint8_t> chunk(1 << 20);
    // Reading the file back also covers the zero gaps between sections, which open includes when
    // it sums the same range. The codes are left out, but their row checksums lie inside the
    // range.
    for (uint64_t at = kHeaderBytes; at < l.codes; at += chunk.size()) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), l.codes - at));
      TRY(s.get(at, chunk.data(), n));
      crc = base::crc32c_extend(crc, chunk.data(), n);
    }
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = kVectorFileVersion;
    h.dim = kVectorDim;
    h.count = s.count;
    // A shorter value is padded with the zeros of h{}, a longer one cut at 64 bytes.
    std::memcpy(h.model_sha256, s.model_sha256.data(),
                std::min(s.model_sha256.size(), sizeof h.model_sha256));
    h.key_bytes = s.key_bytes;
    h.body_crc = crc;
    // Covers the 100 bytes before header_crc, body_crc among them, so those fields must be filled
    // in first.
    h.header_crc = base::crc32c(reinterpret_cast<const uint8_t*>(&h), offsetof(Header, header_crc));
    TRY(s.put(0, &h, sizeof h));
    // The data has to reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    TRY(s.file.sync());
    TRY(s.file.close());
    if (::rename(s.tmp.c_str(), s.path.c_str()) != 0) {
      return base::fail(base::Error::from_errno(errno));
    }
    // Set before the directory sync: the temporary name is already gone, so the destructor has
    // nothing to remove even if that sync fails.
    s.done = true;
    return base::fs::sync_dir(s.path.parent_path());
  }();
  return with_context(std::move(body), context);
}

// The key bytes are totalled first because create needs the exact number. An early return destroys
// the writer, which removes the temporary file.
base::Status VectorFile::write(const std::filesystem::path& dir, const VectorSet& set) {
  uint64_t key_bytes = 0;
  for (const std::string& k : set.keys) key_bytes += k.size();
  VectorFileWriter w = TRY(VectorFileWriter::create(dir, set.model_sha256, set.size(), key_bytes));
  for (size_t i = 0; i < set.size(); ++i) {
    TRY(w.add(set.keys[i], set.text_hashes[i],
              std::span(set.codes.data() + i * kVectorDim, kVectorDim), set.scales[i]));
  }
  return w.finish();
}

base::Result<std::shared_ptr<const VectorFile>> VectorFile::open(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kVectorFileName;
  auto context = [&] { return "opening kept vectors: " + path.string(); };
  base::fs::File file = TRY(with_context(base::fs::File::open(path, O_RDONLY), context));
  const uint64_t size = TRY(with_context(file.size(), context));
  if (size < kHeaderBytes) return base::fail(damaged(path, "too short"));
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd(), 0);
  if (p == MAP_FAILED) return base::fail(base::Error::from_errno(errno).context(context()));
  // Takes over the mapping before the checks, so that their early returns unmap it.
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
  // Counts larger than the file are refused before Layout::of multiplies them, where a huge value
  // could wrap around.
  if (h.count > size || h.key_bytes > size) return base::fail(damaged(path, "counts"));
  const Layout l = Layout::of(h.count, h.key_bytes);
  // An exact match puts the sections inside the mapping, which the pointers set below rely on.
  if (l.end != size) return base::fail(damaged(path, "length"));
  if (base::crc32c(d + kHeaderBytes, l.codes - kHeaderBytes) != h.body_crc) {
    return base::fail(damaged(path, "checksum"));
  }
  f->count_ = h.count;
  f->model_sha256_.assign(h.model_sha256, strnlen(h.model_sha256, sizeof h.model_sha256));
  // The casts rely on alignment: the mapping starts on a page and the section offsets are
  // multiples of 64. The pointers are valid only as long as the mapping.
  f->thresholds_ = reinterpret_cast<const float*>(d + l.thresholds);
  f->signs_ = reinterpret_cast<const uint64_t*>(d + l.signs);
  f->scales_ = reinterpret_cast<const float*>(d + l.scales);
  f->row_crcs_ = reinterpret_cast<const uint32_t*>(d + l.row_crcs);
  f->hashes_ = reinterpret_cast<const uint64_t*>(d + l.hashes);
  f->key_offsets_ = reinterpret_cast<const uint32_t*>(d + l.key_offsets);
  f->key_bytes_ = reinterpret_cast<const char*>(d + l.key_bytes);
  f->codes_ = reinterpret_cast<const int8_t*>(d + l.codes);
  uint32_t previous = 0;
  // Offsets must not descend or pass key_bytes, and the last must equal it; key() then subtracts
  // neighbours without checks of its own.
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

// The view points into the mapping, so it must not outlive this object; i must be below the count.
std::string_view VectorFile::key(size_t i) const {
  return {key_bytes_ + key_offsets_[i], key_offsets_[i + 1] - key_offsets_[i]};
}

// The checksum is computed again on each call, and a damaged row comes back as an empty span,
// which callers must test for before reading.
std::span<const int8_t> VectorFile::int8_row(size_t i) const {
  const int8_t* row = codes_ + i * kVectorDim;
  if (base::crc32c(reinterpret_cast<const uint8_t*>(row), kVectorDim) != row_crcs_[i]) return {};
  return {row, kVectorDim};
}

}  // namespace tessary::search
