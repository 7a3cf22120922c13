#pragma once
// The kept meaning vectors, "tessary.vectors" beside a store: one sentence vector per idea
// (of its statement and quote), in the order of the kept search file's ideas, each with the
// idea's key and a hash of the text it was made from. Derived data: it names the model it
// came from (the model's SHA-256), and a reader that finds anything amiss (magic, version,
// dimension, model, checksum) drops it; `tessary embed` and the writers make it again from
// the store. Nothing else reads it and it is never the only copy of anything.
//
// Each vector is kept twice, compactly: a sign code (one bit per component, set when the
// component is above the collection's mean of it) scanned in full by a query, and an int8
// code with its scale (the component of largest magnitude maps to +-127) that ranks the
// scan's best candidates. The bytes are described in docs/formats.md. Thread-safe for
// concurrent readers after open.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessary-base/error.h"

namespace tessary::search {

inline constexpr const char* kVectorFileName = "tessary.vectors";
inline constexpr uint32_t kVectorFileVersion = 1;
inline constexpr uint32_t kVectorDim = 512;
inline constexpr size_t kSignWords = kVectorDim / 64;

// The vectors of a file being written, in entry order.
struct VectorSet {
  std::string model_sha256;
  std::vector<std::string> keys;
  std::vector<uint64_t> text_hashes;
  std::vector<int8_t> codes;  // kVectorDim per entry
  std::vector<float> scales;  // one per entry: component = code * scale

  size_t size() const { return keys.size(); }
  // Appends a unit vector (kVectorDim floats) as its int8 code.
  void add(std::string key, uint64_t text_hash, std::span<const float> vector);
  // Appends entry `i` of another set or file as it is.
  void add_code(std::string key, uint64_t text_hash, std::span<const int8_t> code, float scale);
};

// Writes the int8 code of a vector (kVectorDim floats) into `code` and returns its scale.
float quantize_int8(std::span<const float> vector, std::span<int8_t> code);

// The 64-bit FNV-1a hash of a text: which text a kept vector was made from.
uint64_t text_hash(std::string_view text);

// Writes dir/tessary.vectors entry by entry in bounded memory: the codes and keys go to the
// file as they come, and the sign codes, whose thresholds are the means of all entries, are
// made at finish() from the codes read back in pieces. What stays in memory is 20 bytes an
// entry and one piece. The file appears (crash-safely: temporary file, forced, renamed over)
// only at finish(); a writer dropped before that leaves nothing behind. Single-threaded.
class VectorFileWriter {
 public:
  // A writer of `count` entries whose keys hold `key_bytes` bytes in all.
  static base::Result<VectorFileWriter> create(const std::filesystem::path& dir,
                                               std::string model_sha256, uint64_t count,
                                               uint64_t key_bytes);
  VectorFileWriter(VectorFileWriter&&) noexcept;
  VectorFileWriter& operator=(VectorFileWriter&&) noexcept;
  ~VectorFileWriter();

  // The next entry, in order; its key's bytes count towards those given to create().
  base::Status add(std::string_view key, uint64_t text_hash, std::span<const int8_t> code,
                   float scale);
  // Once every entry is added: the sign codes, tables and checksums, then the rename.
  base::Status finish();

 private:
  struct State;
  explicit VectorFileWriter(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

class VectorFile {
 public:
  // Maps dir/tessary.vectors and checks it whole but for the int8 codes, whose rows are
  // checked when read (int8_row()); an error for a missing, foreign, damaged or
  // other-version file.
  static base::Result<std::shared_ptr<const VectorFile>> open(const std::filesystem::path& dir);
  // Writes the file crash-safely (temporary file, forced, renamed over) through a
  // VectorFileWriter. The sign codes' thresholds are the means of the set's vectors.
  static base::Status write(const std::filesystem::path& dir, const VectorSet& set);

  VectorFile(const VectorFile&) = delete;
  VectorFile& operator=(const VectorFile&) = delete;
  ~VectorFile();

  size_t size() const { return count_; }
  const std::string& model_sha256() const { return model_sha256_; }
  std::string_view key(size_t i) const;
  uint64_t text_hash(size_t i) const { return hashes_[i]; }
  std::span<const float> thresholds() const { return {thresholds_, kVectorDim}; }
  std::span<const uint64_t> sign_codes() const { return {signs_, count_ * kSignWords}; }
  // Entry i's int8 code, or empty when its bytes fail their checksum.
  std::span<const int8_t> int8_row(size_t i) const;
  float scale(size_t i) const { return scales_[i]; }

 private:
  VectorFile() = default;
  void* mapping_ = nullptr;
  size_t mapped_size_ = 0;
  size_t count_ = 0;
  std::string model_sha256_;
  const float* thresholds_ = nullptr;
  const uint64_t* signs_ = nullptr;
  const int8_t* codes_ = nullptr;
  const float* scales_ = nullptr;
  const uint32_t* row_crcs_ = nullptr;
  const uint64_t* hashes_ = nullptr;
  const uint32_t* key_offsets_ = nullptr;
  const char* key_bytes_ = nullptr;
};

}  // namespace tessary::search
