#pragma once
// The forward pass of the Universal Sentence Encoder lite over word-piece ids: 256-wide
// piece embeddings plus a sinusoidal timing signal, two pre-norm transformer layers (the
// first widens to 512 through its residual projection; four attention heads each), the
// mean over the pieces, a 512-wide tanh layer and L2 normalisation. The weights are those
// of the package's TF.js graph, found by their names in the graph.
//
// A sentence longer than kMaxPieces pieces is cut to its first kMaxPieces, as the graph
// does. Immutable after from_weights(); thread-safe for concurrent encode() calls.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tessary-base/error.h"
#include "tessary-embed/packed_matrix.h"
#include "tessary-embed/tfjs_weights.h"

namespace tessary::embed {

inline constexpr int kEmbeddingDim = 512;
inline constexpr int kMaxPieces = 128;

class SentenceEncoder {
 public:
  // `kernel` chooses the matrix kernel (tests run both); by default the processor's best.
  static base::Result<SentenceEncoder> from_weights(const WeightSet& weights,
                                                    MatrixKernel kernel = best_matrix_kernel());

  SentenceEncoder(SentenceEncoder&&) noexcept;
  SentenceEncoder& operator=(SentenceEncoder&&) noexcept;
  ~SentenceEncoder();

  // Writes one unit vector of kEmbeddingDim floats per sentence into `out` (sentences in
  // order). Each sentence must hold at least one id; ids outside the vocabulary read as the
  // unknown piece. Sentences are encoded together, which is faster than one by one and
  // gives the same vectors.
  void encode(std::span<const std::vector<int32_t>> sentences, std::span<float> out) const;

  int vocabulary_rows() const;
  MatrixKernel kernel() const;

  // The encoder's arrays by name, as it reads them (matrices packed for its kernel): what a
  // weight image keeps. The spans live as long as the encoder.
  struct NamedArray {
    std::string name;
    std::span<const float> values;
  };
  std::vector<NamedArray> arrays() const;

  // An encoder over arrays that arrays() of an encoder with the same kernel gave, read in
  // place (the large ones are not copied): `find` gives each by name (empty when absent) and
  // `image` owns their memory; the encoder keeps it. An error when one is missing or of the
  // wrong size.
  using FindArray = std::function<std::span<const float>(const std::string&)>;
  static base::Result<SentenceEncoder> from_arrays(const FindArray& find, MatrixKernel kernel,
                                                   std::shared_ptr<const void> image);

 private:
  struct Weights;
  explicit SentenceEncoder(std::unique_ptr<Weights> w);
  std::unique_ptr<Weights> w_;
};

}  // namespace tessary::embed
