/*
 * Turns batches of piece-id lists into one vector per sentence, with weights gathered in one of
 * two ways. from_weights() looks up graph tensors through Picker, checks their shapes and packs
 * the matrices, while from_arrays() fetches ready-packed arrays through ArrayReader and views the
 * matrices in place. arrays() links the two: its names and sizes must match what from_arrays()
 * asks for, so they have to change together. encode() stacks the pieces of all sentences as rows
 * of one matrix, and attention and the final mean stay within the sentence borders. It reads the
 * shared Weights and keeps its scratch matrices local.
 */
#include "tessary-embed/sentence_encoder.h"

#include <Eigen/Core>
#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>
#include <utility>

#include "tessary-embed/packed_matrix.h"

namespace tessary::embed {

namespace {

using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Row = Eigen::Matrix<float, 1, Eigen::Dynamic>;

const std::string kEncoder = "module_apply_default/Encoder_en/KonaTransformer/";
// Already ends in Encode/, unlike kEncoder, so code that builds names on kEncoder adds that step
// itself.
const std::string kKernels = "module/Encoder_en/KonaTransformer/Encode/";

using Dense = PackedMatrix;

struct Norm {
  Row scale;
  Row bias;
};

// One transformer layer. Where input and output widths agree, projects_residual stays false and
// residual is left unfilled, so it must not be multiplied with.
struct Layer {
  Norm attention_norm;
  Dense qkv;
  Dense output;
  bool projects_residual = false;
  Dense residual;
  Norm ffn_norm;
  Dense ffn_in;
  Dense ffn_out;
  int heads = 0;
  // Must equal heads. arrays() hands out a span over this member, so it has to be stored here and
  // not converted on the fly.
  float heads_as_float = 0;  // as the weight image keeps it
  float query_scale = 0;
};

// Finds tensors by name and checks rank and shape before any data is read. It refers to the
// WeightSet without copying it, so the set must outlive the Picker.
class Picker {
 public:
  Picker(const WeightSet& w, MatrixKernel kernel) : w_(w), kernel_(kernel) {}

  base::Result<const Tensor*> find(const std::string& name, size_t rank) const {
    auto it = w_.find(name);
    if (it == w_.end()) return base::fail("model lacks weight " + name);
    if (it->second.shape.size() != rank) {
      return base::fail("weight " + name + " has rank " + std::to_string(it->second.shape.size()) +
                        ", not " + std::to_string(rank));
    }
    // Points into the map, so it holds only while the weight set lives and keeps this entry.
    return &it->second;
  }

  // A float matrix, its leading dimensions of 1 dropped (1x1 convolution kernels).
  base::Result<Matrix> matrix(const std::string& name, int64_t rows, int64_t cols,
                              size_t rank = 2) const {
    const Tensor* t = TRY(find(name, rank));
    // Compares the last two dimensions, so a convolution kernel of shape [1, 1, 256, 768] passes
    // as 256x768. An int32 tensor of the right shape has no floats and is refused here too.
    if (t->shape[rank - 2] != rows || t->shape[rank - 1] != cols || t->floats.empty()) {
      return base::fail("weight " + name + " is not a " + std::to_string(rows) + "x" +
                        std::to_string(cols) + " float matrix");
    }
    return Matrix(Eigen::Map<const Matrix>(t->floats.data(), rows, cols));
  }

  // y = x W + b from a kernel (rank 2, or 4 for a 1x1 convolution) and a bias.
  base::Result<Dense> dense(const std::string& kernel, const std::string& bias, int64_t in,
                            int64_t out, size_t rank = 2) const {
    // Inputs are row vectors, so the kernel has one row per input and one column per output, and
    // the bias has one value per output.
    Matrix w = TRY(matrix(kernel, in, out, rank));
    Row b = TRY(row(bias, out));
    return PackedMatrix::pack(std::span(w.data(), static_cast<size_t>(w.size())),
                              std::span(b.data(), static_cast<size_t>(b.size())),
                              static_cast<int>(in), static_cast<int>(out), kernel_);
  }

  base::Result<Row> row(const std::string& name, int64_t n) const {
    const Tensor* t = TRY(find(name, 1));
    if (t->shape[0] != n || t->floats.empty()) {
      return base::fail("weight " + name + " is not " + std::to_string(n) + " floats");
    }
    return Row(Eigen::Map<const Row>(t->floats.data(), n));
  }

  base::Result<float> scalar(const std::string& name) const {
    const Tensor* t = TRY(find(name, 0));
    // An int32 scalar also has rank 0 but leaves floats empty, so this size test catches the wrong
    // type as well.
    if (t->floats.size() != 1) return base::fail("weight " + name + " is not a float");
    return t->floats[0];
  }

  base::Result<int32_t> int_scalar(const std::string& name) const {
    const Tensor* t = TRY(find(name, 0));
    if (t->ints.size() != 1) return base::fail("weight " + name + " is not an int");
    return t->ints[0];
  }

 private:
  const WeightSet& w_;
  MatrixKernel kernel_;
};

base::Result<Norm> pick_norm(const Picker& p, const std::string& prefix, int64_t width) {
  Norm n;
  n.scale = TRY(p.row(prefix + "layer_norm/layer_norm_scale/ConcatPartitions/concat", width));
  n.bias = TRY(p.row(prefix + "layer_norm/layer_norm_bias/ConcatPartitions/concat", width));
  return n;
}

// Weights of one layer lie under three prefixes: vars for biases, norms and the residual
// projection, stack for the feed-forward kernels and the query scale, kernels for the attention
// kernels. For layer 0, in is 256 and width 512, which gives a qkv of 256x768, an output of
// 256x512 and a feed-forward hidden width of 1536.
base::Result<Layer> pick_layer(const Picker& p, int index, int64_t in, int64_t width) {
  const std::string layer = "Layer_" + std::to_string(index) + "/TransformerLayer/";
  const std::string vars = kEncoder + "Encode/" + layer;  // biases and norms
  const std::string stack = kEncoder + "Encode/TransformerStack/" + layer;
  const std::string kernels = kKernels + layer;
  Layer l;
  l.attention_norm = TRY(pick_norm(p, vars + "layer_prepostprocess/", in));
  // One product yields queries, keys and values side by side, each `in` columns wide. encode()
  // relies on that order when it cuts its blocks.
  l.qkv = TRY(p.dense(kernels + "MultiheadAttention/qkv_transform_single/kernel/part_0",
                      vars + "MultiheadAttention/qkv_transform_single/bias/ConcatPartitions/concat",
                      in, 3 * in, 4));
  l.output =
      TRY(p.dense(kernels + "MultiheadAttention/output_transform_single/kernel/part_0",
                  vars + "MultiheadAttention/output_transform_single/bias/ConcatPartitions/concat",
                  in, width, 4));
  l.projects_residual = in != width;
  if (l.projects_residual) {
    l.residual = TRY(p.dense(vars + "dense/kernel/ConcatPartitions/concat",
                             vars + "dense/bias/ConcatPartitions/concat", in, width));
  }
  l.ffn_norm = TRY(pick_norm(p, vars + "FFN/layer_prepostprocess/", width));
  const int64_t hidden = 3 * width;
  l.ffn_in = TRY(p.dense(stack + "FFN/conv1/Tensordot/Reshape_1",
                         vars + "FFN/conv1/bias/ConcatPartitions/concat", width, hidden));
  l.ffn_out = TRY(p.dense(stack + "FFN/conv2/Tensordot/Reshape_1",
                          vars + "FFN/conv2/bias/ConcatPartitions/concat", hidden, width));
  // The path names Layer_1 whatever the index, so both layers take their head count from the same
  // constant.
  l.heads = TRY(p.int_scalar(kEncoder +
                             "Encode/TransformerStack/Layer_1/TransformerLayer/MultiheadAttention/"
                             "split_heads/split_last_dimension/Reshape/shape/2"));
  // The test for a positive count comes first, so the remainder never divides by zero. An exact
  // division matters because encode() gives each head in / heads columns, and a remainder would
  // leave columns of its attention result unwritten.
  if (l.heads <= 0 || in % l.heads != 0) {
    return base::fail("model's head count does not divide its width");
  }
  // Exact, because a count that divides `in` is at most 512 here, well within what a float holds
  // without rounding.
  l.heads_as_float = static_cast<float>(l.heads);
  l.query_scale = TRY(p.scalar(stack + "MultiheadAttention/mul/y"));
  return l;
}

// Layer normalisation over each row, as the graph computes it: the mean, the mean squared
// deviation, then (x - mean) * (scale / sqrt(variance + epsilon)) + bias.
void layer_norm(const Matrix& x, const Norm& n, float epsilon, Matrix& out) {
  out.resize(x.rows(), x.cols());
  const float inv_width = 1.0f / static_cast<float>(x.cols());
  for (Eigen::Index r = 0; r < x.rows(); ++r) {
    const float mean = x.row(r).sum() * inv_width;
    // An unevaluated Eigen expression, not a stored row: it is worked out once for the variance
    // and again for the output.
    auto centred = (x.row(r).array() - mean);
    const float variance = centred.square().sum() * inv_width;
    // A positive epsilon keeps a row of equal values, whose variance is 0, from dividing by zero.
    const float rs = 1.0f / std::sqrt(variance + epsilon);
    // With scale 1, bias 0 and a negligible epsilon, the row {1, 3} has mean 2 and variance 1 and
    // becomes {-1, 1}.
    out.row(r) = (centred * (n.scale.array() * rs) + n.bias.array()).matrix();
  }
}

// x and out must be different matrices, since resizing out may discard the values the product has
// yet to read. The product is written through a raw pointer, so out needs its full size first.
void dense(const Matrix& x, const Dense& d, Matrix& out) {
  assert(x.cols() == d.depth());
  out.resize(x.rows(), d.cols());
  d.multiply(x.data(), static_cast<int>(x.rows()), out.data());
}

}  // namespace

// Lives on the heap behind w_, so moving an encoder leaves these members where they are and the
// spans into them stay valid. A plain copy would be wrong: its embeddings would still point into
// the first object's own_embeddings.
struct SentenceEncoder::Weights {
  std::span<const float> embeddings;  // vocabulary x 256, in own_embeddings or a mapped image
  std::vector<float> own_embeddings;
  Eigen::Index vocabulary = 0;
  Matrix timing;  // kMaxPieces x 256: the timing signal of each position
  Layer layers[2];
  Dense tanh_layer;
  float norm_epsilon = 0;
  float l2_floor = 0;
  MatrixKernel kernel = MatrixKernel::Portable;
  std::shared_ptr<const void> image;  // keeps the memory of views alive

  Eigen::Map<const Matrix> embedding_table() const {
    return Eigen::Map<const Matrix>(embeddings.data(), vocabulary, 256);
  }
};

// The special members are defined here because Weights is complete only in this file, and
// unique_ptr needs the full type to destroy it. A moved-from encoder holds a null w_, so it may be
// destroyed or assigned to but not otherwise used.
SentenceEncoder::SentenceEncoder(std::unique_ptr<Weights> w) : w_(std::move(w)) {}
SentenceEncoder::SentenceEncoder(SentenceEncoder&&) noexcept = default;
SentenceEncoder& SentenceEncoder::operator=(SentenceEncoder&&) noexcept = default;
SentenceEncoder::~SentenceEncoder() = default;

int SentenceEncoder::vocabulary_rows() const {
  return static_cast<int>(w_->vocabulary);
}

MatrixKernel SentenceEncoder::kernel() const {
  return w_->kernel;
}

base::Result<SentenceEncoder> SentenceEncoder::from_weights(const WeightSet& weights,
                                                            MatrixKernel kernel) {
  Picker p(weights, kernel);
  auto w = std::make_unique<Weights>();
  const Tensor* table = TRY(p.find("module/Embeddings_en", 2));
  if (table->shape[1] != 256 || table->shape[0] < 1 || table->floats.empty()) {
    return base::fail("module/Embeddings_en is not a table of 256-wide rows");
  }
  // A request for Avx2 in a build without that kernel is recorded as Portable, whereas
  // from_arrays() refuses it.
  w->kernel =
      kernel == MatrixKernel::Avx2 && detail::avx2_kernel_built() ? kernel : MatrixKernel::Portable;
  // The table is copied before the span is taken, because the assignment allocates the storage the
  // span points to.
  w->own_embeddings = table->floats;
  w->embeddings = w->own_embeddings;
  w->vocabulary = table->shape[0];
  const Matrix inverse_timescales =
      TRY(p.matrix(kEncoder + "Encode/TransformerStack/Layer_0/AddTimingSignal/TimingSignal/"
                              "ExpandDims_1",
                   1, 128));
  // sin(position x inverse timescale) for the first half, cos for the second.
  w->timing.resize(kMaxPieces, 256);
  // Computed once so that encode() merely adds a row. Position 0 gives 0 in the first 128 columns
  // and 1 in the last 128. There are kMaxPieces rows, so encode() must not ask for a later
  // position.
  for (int pos = 0; pos < kMaxPieces; ++pos) {
    for (int j = 0; j < 128; ++j) {
      const float angle = static_cast<float>(pos) * inverse_timescales(0, j);
      w->timing(pos, j) = std::sin(angle);
      w->timing(pos, 128 + j) = std::cos(angle);
    }
  }
  // The output width of the first layer must be the input width of the second: 256 to 512, then
  // 512 to 512.
  w->layers[0] = TRY(pick_layer(p, 0, 256, kEmbeddingDim));
  w->layers[1] = TRY(pick_layer(p, 1, kEmbeddingDim, kEmbeddingDim));
  w->tanh_layer = TRY(p.dense("module/Encoder_en/hidden_layers/tanh_layer_0/weights",
                              "module/Encoder_en/hidden_layers/tanh_layer_0/bias", 512, 512));
  // This one epsilon serves all four layer norms, although its name places it in the second
  // layer's feed-forward part.
  w->norm_epsilon = TRY(p.scalar(kEncoder + "Encode/TransformerStack/Layer_1/TransformerLayer/FFN/"
                                            "layer_prepostprocess/layer_norm/Cast/x"));
  w->l2_floor =
      TRY(p.scalar("module_apply_default/Encoder_en/hidden_layers/l2_normalize/"
                   "Maximum/y"));
  return SentenceEncoder(std::move(w));
}

namespace {

// The shapes of the encoder's dense layers, fixed by the model: (name, depth, cols).
struct DenseShape {
  std::string name;
  int depth, cols;
};

std::string layer_name(int index, const char* part) {
  return "layer" + std::to_string(index) + "." + part;
}

// Gives the weights in packed form, so the values suit only a reader that uses the same matrix
// kernel.
void add_dense(std::vector<SentenceEncoder::NamedArray>& out, const std::string& name,
               const Dense& d) {
  out.push_back({name + ".w", d.packed_weights()});
  out.push_back({name + ".b", d.packed_bias()});
}

void add_norm(std::vector<SentenceEncoder::NamedArray>& out, const std::string& name,
              const Norm& n) {
  out.push_back({name + ".scale", {n.scale.data(), static_cast<size_t>(n.scale.size())}});
  out.push_back({name + ".bias", {n.bias.data(), static_cast<size_t>(n.bias.size())}});
}

// The counterpart of Picker for from_arrays(): each array's length is checked before its values
// are read. It keeps a reference to the find function, which must outlive it.
class ArrayReader {
 public:
  ArrayReader(const SentenceEncoder::FindArray& find, MatrixKernel kernel)
      : find_(find), kernel_(kernel) {}

  base::Result<std::span<const float>> get(const std::string& name, size_t size) const {
    std::span<const float> a = find_(name);
    // find gives an empty span for an unknown name, so a missing array fails here as one that
    // holds 0 floats.
    if (a.size() != size) {
      return base::fail("weight image array " + name + " holds " + std::to_string(a.size()) +
                        " floats, not " + std::to_string(size));
    }
    return a;
  }
  base::Result<Dense> dense(const std::string& name, int depth, int cols) const {
    // The expected lengths come from packed_sizes() for this kernel, not from depth * cols.
    const auto [w_size, b_size] = PackedMatrix::packed_sizes(depth, cols, kernel_);
    std::span<const float> w = TRY(get(name + ".w", w_size));
    std::span<const float> b = TRY(get(name + ".b", b_size));
    // The view points into the caller's memory, which is why Weights must hold on to the image.
    return PackedMatrix::view(w, b, depth, cols, kernel_);
  }
  base::Result<Norm> norm(const std::string& name, int width) const {
    std::span<const float> scale = TRY(get(name + ".scale", size_t(width)));
    std::span<const float> bias = TRY(get(name + ".bias", size_t(width)));
    // Turning the maps into Rows copies the values, so norms do not depend on the image
    // afterwards.
    return Norm{Eigen::Map<const Row>(scale.data(), width),
                Eigen::Map<const Row>(bias.data(), width)};
  }
  base::Result<float> scalar(const std::string& name) const {
    std::span<const float> a = TRY(get(name, 1));
    return a[0];
  }

 private:
  const SentenceEncoder::FindArray& find_;
  MatrixKernel kernel_;
};

}  // namespace

std::vector<SentenceEncoder::NamedArray> SentenceEncoder::arrays() const {
  const Weights& w = *w_;
  std::vector<NamedArray> out;
  out.push_back({"embeddings", w.embeddings});
  out.push_back({"timing", {w.timing.data(), static_cast<size_t>(w.timing.size())}});
  for (int i = 0; i < 2; ++i) {
    // Must stay a reference: the spans below point at members of this layer, and those of a local
    // copy would dangle on return.
    const Layer& l = w.layers[i];
    add_norm(out, layer_name(i, "attention_norm"), l.attention_norm);
    add_dense(out, layer_name(i, "qkv"), l.qkv);
    add_dense(out, layer_name(i, "output"), l.output);
    // Listed under the same condition by which from_arrays() asks for it, input width unequal to
    // output width, so layer 0 has this array and layer 1 does not.
    if (l.projects_residual) add_dense(out, layer_name(i, "residual"), l.residual);
    add_norm(out, layer_name(i, "ffn_norm"), l.ffn_norm);
    add_dense(out, layer_name(i, "ffn_in"), l.ffn_in);
    add_dense(out, layer_name(i, "ffn_out"), l.ffn_out);
    out.push_back({layer_name(i, "query_scale"), {&l.query_scale, 1}});
    out.push_back({layer_name(i, "heads"), {&l.heads_as_float, 1}});
  }
  add_dense(out, "tanh", w.tanh_layer);
  out.push_back({"norm_epsilon", {&w.norm_epsilon, 1}});
  out.push_back({"l2_floor", {&w.l2_floor, 1}});
  return out;
}

base::Result<SentenceEncoder> SentenceEncoder::from_arrays(const FindArray& find,
                                                           MatrixKernel kernel,
                                                           std::shared_ptr<const void> image) {
  if (kernel == MatrixKernel::Avx2 && !detail::avx2_kernel_built()) {
    return base::fail("weight image is packed for a matrix kernel this build lacks");
  }
  ArrayReader r(find, kernel);
  auto w = std::make_unique<Weights>();
  w->kernel = kernel;
  // Fetched without ArrayReader because its length is not known beforehand: it determines the
  // vocabulary.
  w->embeddings = find("embeddings");
  w->vocabulary = static_cast<Eigen::Index>(w->embeddings.size() / 256);
  // The division rounds down, so the remainder is tested too: 1000 floats would make 3 rows with
  // 232 left over and are refused. An empty span gives 0 rows and is refused as well.
  if (w->vocabulary < 1 || w->embeddings.size() % 256 != 0) {
    return base::fail("weight image has no table of 256-wide piece embeddings");
  }
  std::span<const float> timing = TRY(r.get("timing", size_t(kMaxPieces) * 256));
  w->timing = Eigen::Map<const Matrix>(timing.data(), kMaxPieces, 256);
  // These widths must agree with those from_weights() passes to pick_layer(), or the lengths will
  // not match.
  const int ins[2] = {256, kEmbeddingDim};
  for (int i = 0; i < 2; ++i) {
    Layer& l = w->layers[i];
    const int in = ins[i], width = kEmbeddingDim;
    l.attention_norm = TRY(r.norm(layer_name(i, "attention_norm"), in));
    l.qkv = TRY(r.dense(layer_name(i, "qkv"), in, 3 * in));
    l.output = TRY(r.dense(layer_name(i, "output"), in, width));
    l.projects_residual = in != width;
    if (l.projects_residual) l.residual = TRY(r.dense(layer_name(i, "residual"), in, width));
    l.ffn_norm = TRY(r.norm(layer_name(i, "ffn_norm"), width));
    l.ffn_in = TRY(r.dense(layer_name(i, "ffn_in"), width, 3 * width));
    l.ffn_out = TRY(r.dense(layer_name(i, "ffn_out"), 3 * width, width));
    l.query_scale = TRY(r.scalar(layer_name(i, "query_scale")));
    l.heads_as_float = TRY(r.scalar(layer_name(i, "heads")));
    l.heads = static_cast<int>(l.heads_as_float);
    // Converting back catches a fraction: 4.5 becomes 4, which differs from 4.5. The test for a
    // positive count again guards the remainder.
    if (l.heads <= 0 || static_cast<float>(l.heads) != l.heads_as_float || in % l.heads != 0) {
      return base::fail("weight image's head count does not divide its width");
    }
  }
  w->tanh_layer = TRY(r.dense("tanh", 512, 512));
  w->norm_epsilon = TRY(r.scalar("norm_epsilon"));
  w->l2_floor = TRY(r.scalar("l2_floor"));
  // Moving the pointer does not move the memory, so the views made above stay valid, now for as
  // long as Weights lives.
  w->image = std::move(image);
  return SentenceEncoder(std::move(w));
}

void SentenceEncoder::encode(std::span<const std::vector<int32_t>> sentences,
                             std::span<float> out) const {
  assert(out.size() == sentences.size() * kEmbeddingDim);
  const Weights& w = *w_;
  // starts[s] is the first row of sentence s, and a closing entry holds the total. Sentences of 3
  // and 2 pieces give {0, 3, 5}, so starts[s + 1] - starts[s] is the length after cutting, for the
  // last sentence too.
  std::vector<Eigen::Index> starts;
  Eigen::Index total = 0;
  for (const auto& s : sentences) {
    // An empty sentence would make the mean at the end divide zero by zero.
    assert(!s.empty());
    starts.push_back(total);
    total += std::min<Eigen::Index>(static_cast<Eigen::Index>(s.size()), kMaxPieces);
  }
  starts.push_back(total);

  // The graph adds the timing signal of each piece's position to its embedding and then
  // adds that sum to the embedding once more, so the layers see twice the embedding.
  Matrix x(total, 256);
  const Eigen::Index vocabulary = w.vocabulary;
  const Eigen::Map<const Matrix> embeddings = w.embedding_table();
  for (size_t s = 0; s < sentences.size(); ++s) {
    // Runs to the cut length, not the sentence's size, which drops the surplus pieces and keeps
    // pos within the timing table. Positions restart at 0 for each sentence.
    for (Eigen::Index pos = 0; pos < starts[s + 1] - starts[s]; ++pos) {
      int32_t id = sentences[s][static_cast<size_t>(pos)];
      if (id < 0 || id >= vocabulary) id = 0;
      x.row(starts[s] + pos) = 2.0f * embeddings.row(id) + w.timing.row(pos);
    }
  }

  Matrix h, qkv, attended, y, z, hidden, f;
  Matrix logits;
  for (const Layer& l : w.layers) {
    const Eigen::Index width = x.cols();
    // With 4 heads this is 64 columns in the first layer and 128 in the second.
    const Eigen::Index head_width = width / l.heads;
    layer_norm(x, l.attention_norm, w.norm_epsilon, h);
    dense(h, l.qkv, qkv);
    // Resizing does not clear the matrix. The blocks written below fill it completely, since the
    // heads span the full width and the sentences cover every row.
    attended.resize(total, width);
    // Working sentence by sentence keeps pieces from attending to another sentence's pieces, so
    // batching needs no mask or padding.
    for (size_t s = 0; s < sentences.size(); ++s) {
      const Eigen::Index at = starts[s], n = starts[s + 1] - starts[s];
      for (int head = 0; head < l.heads; ++head) {
        // For width 256 and 4 heads, head 1 has c = 64: queries in columns 64 to 127, keys in 320
        // to 383 and values in 576 to 639.
        const Eigen::Index c = head * head_width;
        auto q = qkv.block(at, c, n, head_width);
        auto k = qkv.block(at, width + c, n, head_width);
        auto v = qkv.block(at, 2 * width + c, n, head_width);
        logits.noalias() = (q * l.query_scale) * k.transpose();
        for (Eigen::Index r = 0; r < n; ++r) {
          // A view, so the assignments below change logits itself.
          auto row = logits.row(r).array();
          // Softmax with the largest value subtracted first, so no exponent exceeds 0 and the sum
          // is at least 1. For {1000, 1000} this gives {1, 1} and then {0.5, 0.5}, where exp(1000)
          // would overflow a float.
          row = (row - row.maxCoeff()).exp();
          row /= row.sum();
        }
        attended.block(at, c, n, head_width).noalias() = logits * v;
      }
    }
    dense(attended, l.output, y);
    // The residual takes x as it was before normalisation. Where the widths differ it is projected
    // first, since the sum needs equal shapes.
    if (l.projects_residual) {
      dense(x, l.residual, z);
      y += z;
    } else {
      y += x;
    }
    // The normalised copy goes to z, because y itself is still needed as the residual added below.
    layer_norm(y, l.ffn_norm, w.norm_epsilon, z);
    dense(z, l.ffn_in, hidden);
    hidden = hidden.cwiseMax(0.0f);
    dense(hidden, l.ffn_out, f);
    y += f;
    // Hands the result to the next layer without copying. The old x left in y is overwritten by
    // that layer's output product.
    x.swap(y);
  }

  Matrix pooled(static_cast<Eigen::Index>(sentences.size()), kEmbeddingDim);
  for (size_t s = 0; s < sentences.size(); ++s) {
    const Eigen::Index n = starts[s + 1] - starts[s];
    // Divides by the sentence's own piece count after cutting, so length does not scale the mean.
    pooled.row(static_cast<Eigen::Index>(s)) =
        x.middleRows(starts[s], n).colwise().sum() / static_cast<float>(n);
  }
  Matrix encoded;
  dense(pooled, w.tanh_layer, encoded);
  encoded = encoded.array().tanh().matrix();
  for (Eigen::Index s = 0; s < encoded.rows(); ++s) {
    // The floor applies to the squared length. With a floor below 25, the row {3, 4} is scaled by
    // 0.2 to {0.6, 0.8}; a row whose squared length lies under the floor comes out shorter than 1.
    const float scale = 1.0f / std::sqrt(std::max(encoded.row(s).squaredNorm(), w.l2_floor));
    Eigen::Map<Row>(out.data() + s * kEmbeddingDim, kEmbeddingDim) = encoded.row(s) * scale;
  }
}

}  // namespace tessary::embed
