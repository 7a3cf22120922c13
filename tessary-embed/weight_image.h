#pragma once
// A packed image of a loaded model: the encoder's arrays as its forward pass reads them
// (matrices already in the kernel's panels) and the tokenizer's tables, in one file that a
// process maps instead of parsing, hashing and converting the model's TF.js files again.
//
// Derived data, never the only copy: the image names the model's SHA-256 and, for each model
// file it was made from, its size, modification and change times, inode and device. A reader
// that finds anything amiss (magic, version, matrix kernel, a model file changed, a
// checksum) refuses the image, and the caller loads the model from its files and writes the
// image again. The bytes are described in docs/formats.md.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tessary-base/error.h"
#include "tessary-embed/piece_tokenizer.h"
#include "tessary-embed/sentence_encoder.h"

namespace tessary::embed {

inline constexpr uint32_t kWeightImageVersion = 1;

// What a model file looked like when an image was made from it.
struct SourceStamp {
  std::string name;  // file name in the model directory
  uint64_t size = 0, inode = 0, device = 0;
  int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const SourceStamp&) const = default;
};

// The stamps of the files `names` in `dir`, in that order; an error when one is missing.
base::Result<std::vector<SourceStamp>> stamp_model_files(const std::filesystem::path& dir,
                                                         const std::vector<std::string>& names);

// The image file for the model in `model_dir` inside `cache_dir`: one per model directory
// (named by a hash of its absolute path), so two models never share an image.
std::filesystem::path weight_image_path(const std::filesystem::path& cache_dir,
                                        const std::filesystem::path& model_dir);

// $XDG_CACHE_HOME/tessary (XDG_CACHE_HOME defaulting to ~/.cache); empty when neither
// XDG_CACHE_HOME nor HOME is set.
std::filesystem::path default_cache_dir();

struct LoadedImage {
  PieceTokenizer tokenizer;
  SentenceEncoder encoder;
  std::string model_sha256;
};

// Writes the image of a loaded model crash-safely (temporary file, forced, renamed over),
// creating the directory when needed.
base::Status write_weight_image(const std::filesystem::path& path, const PieceTokenizer& tokenizer,
                                const SentenceEncoder& encoder, const std::string& model_sha256,
                                const std::vector<SourceStamp>& sources);

// Maps the image at `path` and checks it: its version, that it was packed for `kernel`, its
// checksums, and that the model files in `model_dir` it was made from (model.json and
// vocab.json among them) still carry the stamps it recorded. An error saying what differs
// otherwise. The encoder reads its matrices in the mapping, which it keeps.
base::Result<LoadedImage> read_weight_image(const std::filesystem::path& path, MatrixKernel kernel,
                                            const std::filesystem::path& model_dir);

}  // namespace tessary::embed
