/*
 * Packs a loaded encoder and tokenizer into one file and maps it back later in place of loading
 * the model. The layout is a 128-byte header, the tables (source stamps, array directory,
 * tokenizer bytes) and an aligned float payload; writer and reader must agree on it field by
 * field. The writer stores the stamps its caller passes, and the reader compares them with fresh
 * ones. Reading runs from cheap checks to the full checksum before building anything, and the
 * encoder then shares ownership of the mapping that its arrays point into.
 */
#include "tessary-embed/weight_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>
#include <string_view>

#include "tessary-base/crc32c.h"
#include "tessary-base/fs.h"

namespace tessary::embed {

namespace {

constexpr char kMagic[8] = {'T', 'S', 'Y', 'W', 'I', 'M', 'G', '\0'};
constexpr size_t kHeaderBytes = 128;
// A mapping starts on a page boundary, so a file offset that is a multiple of 64 is also a 64-byte
// aligned address.
constexpr size_t kAlign = 64;

struct Header {
  char magic[8];
  uint32_t version;
  uint32_t kernel;  // 0 portable, 1 AVX2 panels
  char model_sha256[64];
  uint32_t source_count;
  uint32_t array_count;
  uint64_t tables_offset;  // sources, then arrays, then the tokenizer's tables
  uint64_t tables_size;
  uint64_t payload_offset;  // the arrays' floats, each array 64-byte aligned
  uint64_t payload_size;
  uint32_t body_crc;    // of every byte after the header
  uint32_t header_crc;  // of the bytes before it
};
// The struct is copied to disk as it lies in memory, so its layout is the format. The fields add
// up without padding: 88 bytes up to array_count, 120 with the four 64-bit fields, then the two
// checksums at 120 and 124.
static_assert(sizeof(Header) == kHeaderBytes && offsetof(Header, header_crc) == 124);

// Rounds up to a multiple of 64: 0 stays 0, 1 gives 64, 64 stays 64 and 65 gives 128.
size_t aligned(size_t n) {
  return (n + kAlign - 1) / kAlign * kAlign;
}

// The type of the argument fixes the field's width in the file, which is why callers cast sizes to
// uint64_t; Cursor::take must read with the same type.
template <typename T>
void put(std::vector<uint8_t>& out, T v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}

void put_name(std::vector<uint8_t>& out, const std::string& name) {
  put(out, static_cast<uint32_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}

// Reads the tables front to back, failing (not reading past the end) once they run out.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  template <typename T>
  bool take(T& v) {
    // at_ never passes the end, so this subtraction cannot wrap, whereas adding an untrusted
    // length to at_ could.
    if (bytes_.size() - at_ < sizeof v) return false;
    std::memcpy(&v, bytes_.data() + at_, sizeof v);
    at_ += sizeof v;
    return true;
  }
  // The result is a view into the tables, not a copy, so it lasts only as long as the bytes under
  // the cursor.
  bool take_bytes(size_t n, std::span<const uint8_t>& out) {
    if (bytes_.size() - at_ < n) return false;
    out = bytes_.subspan(at_, n);
    at_ += n;
    return true;
  }
  bool take_name(std::string& name) {
    uint32_t n = 0;
    std::span<const uint8_t> b;
    // Names are limited to 4096 bytes, so a longer one written by put_name would make the reader
    // refuse the image.
    if (!take(n) || n > 4096 || !take_bytes(n, b)) return false;
    name.assign(reinterpret_cast<const char*>(b.data()), b.size());
    return true;
  }
  bool at_end() const { return at_ == bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

// 64-bit FNV-1a: a stable name for a model directory's image, the same in every process.
uint64_t fnv1a(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ull;
  // Going through unsigned char gives bytes of 0x80 and above the same hash whether or not plain
  // char is signed.
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// Names read from an image are joined to the model directory, so one that could lead elsewhere
// ("..", "a/b") is rejected. A NUL is rejected too, because stat would see the name cut off there.
bool plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

// Held through a shared_ptr: an early return in the reader unmaps at once, while after success the
// pages stay until the last owner lets go.
struct Mapping {
  void* data = nullptr;
  size_t size = 0;
  ~Mapping() {
    if (data != nullptr) munmap(data, size);
  }
};

}  // namespace

base::Result<std::vector<SourceStamp>> stamp_model_files(const std::filesystem::path& dir,
                                                         const std::vector<std::string>& names) {
  std::vector<SourceStamp> out;
  for (const std::string& name : names) {
    const std::filesystem::path path = dir / name;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      return base::fail(base::Error::from_errno(errno).context("reading " + path.string()));
    }
    // Setting a file's modification time back still moves its change time, so both are kept.
    // Seconds are widened to 64 bits before scaling: 2 s and 5 ns become 2000000005.
    out.push_back({name, static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_ino),
                   static_cast<uint64_t>(st.st_dev),
                   int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
                   int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec});
  }
  return out;
}

std::filesystem::path weight_image_path(const std::filesystem::path& cache_dir,
                                        const std::filesystem::path& model_dir) {
  std::error_code ec;
  // Makes a relative and an absolute spelling of one directory hash alike. Symbolic links are not
  // resolved, so a path through a link gets its own image.
  std::filesystem::path absolute = std::filesystem::absolute(model_dir, ec);
  if (ec) absolute = model_dir;
  char name[64];
  std::snprintf(name, sizeof name, "model-%016llx.weights",
                static_cast<unsigned long long>(fnv1a(absolute.lexically_normal().string())));
  return cache_dir / name;
}

std::filesystem::path default_cache_dir() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg != '\0') {
    return std::filesystem::path(xdg) / "tessary";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".cache" / "tessary";
  }
  return {};
}

base::Status write_weight_image(const std::filesystem::path& path, const PieceTokenizer& tokenizer,
                                const SentenceEncoder& encoder, const std::string& model_sha256,
                                const std::vector<SourceStamp>& sources) {
  // Numbers are written in native byte order and read back with memcpy, so the format is
  // little-endian by this assertion alone.
  static_assert(std::endian::native == std::endian::little);
  const std::vector<SentenceEncoder::NamedArray> arrays = encoder.arrays();
  std::vector<uint8_t> tables;
  for (const SourceStamp& s : sources) {
    put_name(tables, s.name);
    put(tables, s.size);
    put(tables, s.inode);
    put(tables, s.device);
    put(tables, s.mtime_ns);
    put(tables, s.ctime_ns);
  }
  size_t payload_size = 0;
  // Offsets count from the payload's start, since its place in the file depends on the size of the
  // tables being built here. Arrays of 10 and 20 floats get offsets 0 and 64, and payload_size
  // ends at 192 (64 + 80, rounded up).
  for (const auto& a : arrays) {
    put_name(tables, a.name);
    put(tables, static_cast<uint64_t>(payload_size));
    put(tables, static_cast<uint64_t>(a.values.size()));
    payload_size = aligned(payload_size + a.values.size_bytes());
  }
  const std::vector<uint8_t> tokens = tokenizer.tables();
  put(tables, static_cast<uint64_t>(tokens.size()));
  tables.insert(tables.end(), tokens.begin(), tokens.end());

  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kWeightImageVersion;
  h.kernel = encoder.kernel() == MatrixKernel::Avx2 ? 1 : 0;
  // A shorter digest is followed by the zeros of h{}, and one of 64 bytes fills the field with no
  // terminator, so the reader must bound its scan.
  std::memcpy(h.model_sha256, model_sha256.data(),
              std::min(model_sha256.size(), sizeof h.model_sha256));
  h.source_count = static_cast<uint32_t>(sources.size());
  h.array_count = static_cast<uint32_t>(arrays.size());
  h.tables_offset = kHeaderBytes;
  h.tables_size = tables.size();
  h.payload_offset = aligned(kHeaderBytes + tables.size());
  h.payload_size = payload_size;

  // Filling with zeros gives the alignment gaps defined contents, which the body checksum covers
  // as well.
  std::vector<uint8_t> image(h.payload_offset + payload_size, 0);
  std::memcpy(image.data() + kHeaderBytes, tables.data(), tables.size());
  size_t at = h.payload_offset;
  for (const auto& a : arrays) {
    std::memcpy(image.data() + at, a.values.data(), a.values.size_bytes());
    // Rounds relative to the payload's start, repeating the steps that produced the recorded
    // offsets; the two loops must stay in step.
    at = h.payload_offset + aligned(at - h.payload_offset + a.values.size_bytes());
  }
  // The body checksum has to be set first because the header checksum covers it, and the header is
  // copied in once both are known.
  h.body_crc = base::crc32c(image.data() + kHeaderBytes, image.size() - kHeaderBytes);
  h.header_crc = base::crc32c(reinterpret_cast<const uint8_t*>(&h), offsetof(Header, header_crc));
  std::memcpy(image.data(), &h, sizeof h);

  auto context = [&] { return "writing weight image " + path.string(); };
  TRY(with_context(base::fs::create_dirs(path.parent_path()), context));
  // A name of this process's own, so that two processes making the image at once never
  // write into one temporary file; the rename makes whichever finishes last the image.
  std::filesystem::path tmp = path;
  tmp += "." + std::to_string(::getpid()) + ".tmp";
  // Wrapped in a lambda so that a failing TRY ends up in `written` instead of leaving the
  // function, and the temporary file is still removed below.
  base::Status written = [&]() -> base::Status {
    base::fs::File f = TRY(base::fs::create_temporary(tmp));
    TRY(f.write_all(image.data(), image.size()));
    // Forced to disk before the rename, so that a crash cannot leave the final name on partly
    // written data.
    TRY(f.sync());
    return f.close();
  }();
  if (written && ::rename(tmp.c_str(), path.c_str()) != 0) {
    written = base::fail(base::Error::from_errno(errno));
  }
  if (!written) {
    ::unlink(tmp.c_str());
    return std::unexpected(std::move(written.error()).context(context()));
  }
  // The rename itself lasts through a crash once the directory is synced. An error here is
  // reported although the new image is already in place.
  return with_context(base::fs::sync_dir(path.parent_path()), context);
}

base::Result<LoadedImage> read_weight_image(const std::filesystem::path& path, MatrixKernel kernel,
                                            const std::filesystem::path& model_dir) {
  auto context = [&] { return "reading weight image " + path.string(); };
  auto refuse = [&](const std::string& why) { return base::fail(context() + ": " + why); };
  base::fs::File file = TRY(with_context(base::fs::File::open(path, O_RDONLY), context));
  const uint64_t size = TRY(with_context(file.size(), context));
  // Also keeps an empty file from reaching mmap, which rejects a length of zero, and guarantees
  // that the header copy below stays in range.
  if (size < kHeaderBytes) return refuse("too short");
  auto mapping = std::make_shared<Mapping>();
  // Populated at once: the forward pass reads nearly every page, and one call that maps
  // them all costs less than a fault per page.
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.fd(), 0);
  if (p == MAP_FAILED) return base::fail(base::Error::from_errno(errno).context(context()));
  mapping->data = p;
  mapping->size = size;
  const uint8_t* d = static_cast<const uint8_t*>(p);

  Header h;
  std::memcpy(&h, d, sizeof h);
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) return refuse("not a weight image");
  // Tested before the other fields are used, so a damaged version or size is reported as a
  // checksum failure.
  if (base::crc32c(d, offsetof(Header, header_crc)) != h.header_crc) {
    return refuse("header checksum");
  }
  if (h.version != kWeightImageVersion) {
    return refuse("version " + std::to_string(h.version));
  }
  if (h.kernel != (kernel == MatrixKernel::Avx2 ? 1u : 0u)) {
    return refuse("packed for another matrix kernel");
  }
  // The order matters: tables_size is bounded before it is added to, and payload_offset before it
  // is subtracted from size, so neither sum wraps. With 100 bytes of tables the payload must start
  // at 256, which is 228 rounded up.
  if (h.tables_offset != kHeaderBytes || h.tables_size > size ||
      h.payload_offset != aligned(kHeaderBytes + h.tables_size) || h.payload_offset > size ||
      h.payload_size != size - h.payload_offset) {
    return refuse("length");
  }
  Cursor c(std::span(d + kHeaderBytes, h.tables_size));
  std::vector<SourceStamp> recorded(h.source_count);
  std::vector<std::string> names;
  for (SourceStamp& s : recorded) {
    if (!c.take_name(s.name) || !plain_file_name(s.name) || !c.take(s.size) || !c.take(s.inode) ||
        !c.take(s.device) || !c.take(s.mtime_ns) || !c.take(s.ctime_ns)) {
      return refuse("model file table");
    }
    names.push_back(s.name);
  }
  // The image stands for these files as they were; a changed one (a new model unpacked over
  // the old) makes it stale. Checked before the checksum, which reads every byte.
  auto have_file = [&](const char* n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  // Without this an image listing no files would match an empty set of fresh stamps and pass as
  // current.
  if (!have_file("model.json") || !have_file("vocab.json")) return refuse("model file table");
  const std::vector<SourceStamp> now = TRY(with_context(stamp_model_files(model_dir, names), [&] {
    return context() + ": the model files it was made from";
  }));
  if (now != recorded) return refuse("the model's files changed since it was made");
  if (base::crc32c(d + kHeaderBytes, size - kHeaderBytes) != h.body_crc) {
    return refuse("checksum");
  }

  std::map<std::string, std::span<const float>, std::less<>> arrays;
  for (uint32_t i = 0; i < h.array_count; ++i) {
    std::string name;
    uint64_t offset = 0, count = 0;
    // Dividing the space left avoids the overflow that count * sizeof(float) could hit. With a
    // payload of 192 bytes and an offset of 64, at most 32 floats fit.
    if (!c.take_name(name) || !c.take(offset) || !c.take(count) || offset % kAlign != 0 ||
        offset > h.payload_size || count > (h.payload_size - offset) / sizeof(float)) {
      return refuse("array table");
    }
    arrays[name] = {reinterpret_cast<const float*>(d + h.payload_offset + offset), count};
  }
  uint64_t token_bytes = 0;
  std::span<const uint8_t> tokens;
  // The tokenizer's bytes must end the tables exactly; anything left over means writer and reader
  // disagree.
  if (!c.take(token_bytes) || token_bytes > h.tables_size || !c.take_bytes(token_bytes, tokens) ||
      !c.at_end()) {
    return refuse("tokenizer tables");
  }
  PieceTokenizer tokenizer = TRY(with_context(PieceTokenizer::from_tables(tokens), context));
  // An absent array comes back as an empty span, not as an error at this point.
  auto find = [&](const std::string& name) -> std::span<const float> {
    auto it = arrays.find(name);
    return it == arrays.end() ? std::span<const float>() : it->second;
  };
  // The spans point into the mapped pages, so the mapping goes along to be kept with them.
  SentenceEncoder encoder =
      TRY(with_context(SentenceEncoder::from_arrays(find, kernel, mapping), context));
  std::string digest(h.model_sha256, strnlen(h.model_sha256, sizeof h.model_sha256));
  return LoadedImage{std::move(tokenizer), std::move(encoder), std::move(digest)};
}

}  // namespace tessary::embed
