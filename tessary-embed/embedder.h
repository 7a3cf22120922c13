#pragma once
// Turns text into sentence vectors: the word-piece tokenizer and the encoder of one model
// directory, loaded together. Every vector is kEmbeddingDim floats of unit length; texts
// near in meaning give vectors of high dot product. The model's digest (SHA-256 over
// vocab.json, model.json and the weight shards as read) names exactly what the vectors
// came from, so derived files can tell when the model changed.
//
// Immutable after load(); thread-safe: any number of threads may embed at once.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessary-base/error.h"
#include "tessary-embed/piece_tokenizer.h"
#include "tessary-embed/sentence_encoder.h"
#include "tessary-embed/weight_image.h"

namespace tessary::embed {

class Embedder {
 public:
  // Loads model.json, its weight shards and vocab.json from `dir`. With an `image_dir`
  // (default_cache_dir() for the program), the packed image of this model kept there
  // (weight_image.h) is mapped instead when it is current, and made when it is missing or
  // stale; an image that cannot be made is only a slower next load, never an error.
  static base::Result<Embedder> load(const std::filesystem::path& dir,
                                     MatrixKernel kernel = best_matrix_kernel(),
                                     const std::filesystem::path& image_dir = {});

  // The unit vector of `text`, or nothing for a text without pieces (empty text).
  std::optional<std::vector<float>> embed(std::string_view text) const;

  // Embeds many texts together, writing kEmbeddingDim floats per text into `out` and
  // whether each text had a vector into `present` (the floats of a text without one are
  // zeros). Faster per text than embed() for batches of a few dozen.
  void embed_batch(std::span<const std::string_view> texts, std::span<float> out,
                   std::vector<bool>& present) const;

  const PieceTokenizer& tokenizer() const { return tokenizer_; }
  MatrixKernel kernel() const { return encoder_.kernel(); }
  // True when the weights came from a packed image rather than the model's own files.
  bool from_image() const { return from_image_; }
  // 64 lowercase hexadecimal digits.
  const std::string& model_sha256() const { return model_sha256_; }

 private:
  Embedder(PieceTokenizer t, SentenceEncoder e, std::string digest, bool from_image)
      : tokenizer_(std::move(t)),
        encoder_(std::move(e)),
        model_sha256_(std::move(digest)),
        from_image_(from_image) {}
  // The model read from its TF.js files; `stamps`, when given, gets those of the files read,
  // each taken just before its reading.
  static base::Result<Embedder> load_files(const std::filesystem::path& dir, MatrixKernel kernel,
                                           std::vector<SourceStamp>* stamps);

  PieceTokenizer tokenizer_;
  SentenceEncoder encoder_;
  std::string model_sha256_;
  bool from_image_ = false;
};

}  // namespace tessary::embed
