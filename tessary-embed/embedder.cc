/*
 * Loads a tokenizer and an encoder and turns text into vectors with them. Loading tries the packed
 * image first when an image directory is given; without a usable one it reads the model's own
 * files, hashing them on the way, and may then write a new image. Embedding turns text into piece
 * ids for the encoder. The batch form leaves out texts without pieces, encodes the rest in bounded
 * groups and puts each vector back at its text's place.
 */
#include "tessary-embed/embedder.h"

#include <nettle/sha2.h>

#include <algorithm>
#include <memory>

#include "tessary-base/fs.h"
#include "tessary-embed/weight_image.h"

namespace tessary::embed {

namespace {

// The most pieces embed_batch() encodes at once.
constexpr size_t kBatchPieces = 1024;

// SHA-256 through Nettle, as the rest of the tool hashes (a small library, cheap to load at
// every start).
class Sha256 {
 public:
  Sha256() { sha256_init(&ctx_); }
  void add(std::span<const uint8_t> bytes) { sha256_update(&ctx_, bytes.size(), bytes.data()); }
  // Ends the hash: Nettle's sha256_digest also resets the context, so a second call would no
  // longer cover the bytes added before.
  std::string hex() {
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx_, sizeof digest, digest);
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // High half first: the byte 0xa7 gives 10 and 7, written "a7".
    for (uint8_t b : digest) {
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    }
    return out;
  }

 private:
  sha256_ctx ctx_;
};

base::Result<std::vector<uint8_t>> read_model_file(const std::filesystem::path& path) {
  return with_context(base::fs::read_file(path, base::fs::Links::Followed),
                      [&] { return "reading model file: " + path.string(); });
}

// The view borrows the bytes, so the vector must stay alive and unchanged while it is in use.
std::string_view as_text(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

base::Result<Embedder> Embedder::load(const std::filesystem::path& dir, MatrixKernel kernel,
                                      const std::filesystem::path& image_dir) {
  // Settled before either path, since both the image lookup and the encoder built from files take
  // the kernel.
  if (kernel == MatrixKernel::Avx2 && !detail::avx2_kernel_built()) kernel = MatrixKernel::Portable;
  if (image_dir.empty()) {
    return load_files(dir, kernel, nullptr);
  }
  const std::filesystem::path image = weight_image_path(image_dir, dir);
  if (auto kept = read_weight_image(image, kernel, dir)) {
    return Embedder(std::move(kept->tokenizer), std::move(kept->encoder),
                    std::move(kept->model_sha256), true);
  }
  // An image is made only from files that held still while they were read: stamped just
  // before each was read and once more after all of them.
  std::vector<SourceStamp> before;
  Embedder e = TRY(load_files(dir, kernel, &before));
  std::vector<std::string> files;
  // The names keep their reading order, because the stamps are compared below as whole vectors,
  // element by element.
  for (const SourceStamp& s : before) files.push_back(s.name);
  if (auto after = stamp_model_files(dir, files); after && *after == before) {
    (void)write_weight_image(image, e.tokenizer_, e.encoder_, e.model_sha256_, before);
  }
  return e;
}

base::Result<Embedder> Embedder::load_files(const std::filesystem::path& dir, MatrixKernel kernel,
                                            std::vector<SourceStamp>* stamps) {
  // Hides the function of the same name to add the stamp. Stamping comes before reading, so a file
  // changed during the read no longer matches its earlier stamp.
  auto read_model_file = [&](const std::filesystem::path& path) {
    if (stamps != nullptr) {
      if (auto s = stamp_model_files(dir, {path.filename().string()})) {
        stamps->push_back((*s)[0]);
      }
    }
    return embed::read_model_file(path);
  };
  // Fed in a fixed order, vocabulary, graph, then shards as the manifest lists them; another order
  // would give the same model another digest.
  Sha256 digest;
  std::vector<uint8_t> vocab = TRY(read_model_file(dir / "vocab.json"));
  digest.add(vocab);
  PieceTokenizer tokenizer = TRY(with_context(PieceTokenizer::parse(as_text(vocab)), [&] {
    return "reading model vocabulary: " + (dir / "vocab.json").string();
  }));
  vocab = {};

  std::vector<uint8_t> model = TRY(read_model_file(dir / "model.json"));
  digest.add(model);
  WeightManifest manifest = TRY(with_context(parse_weight_manifest(as_text(model)), [&] {
    return "reading model graph: " + (dir / "model.json").string();
  }));
  model = {};
  std::vector<uint8_t> weights;
  for (const std::string& shard : manifest.shard_names) {
    std::vector<uint8_t> bytes = TRY(read_model_file(dir / shard));
    digest.add(bytes);
    // The shards are joined end to end in manifest order, and decode_weights gets them as one run
    // of bytes.
    weights.insert(weights.end(), bytes.begin(), bytes.end());
  }
  auto context = [&] { return "reading model weights in " + dir.string(); };
  WeightSet set = TRY(with_context(decode_weights(manifest, weights), context));
  weights = {};
  SentenceEncoder encoder = TRY(with_context(SentenceEncoder::from_weights(set, kernel), context));
  return Embedder(std::move(tokenizer), std::move(encoder), digest.hex(), false);
}

std::optional<std::vector<float>> Embedder::embed(std::string_view text) const {
  std::vector<int32_t> ids = tokenizer_.encode(text);
  if (ids.empty()) return std::nullopt;
  std::vector<float> v(kEmbeddingDim);
  encoder_.encode(std::span(&ids, 1), v);
  return v;
}

void Embedder::embed_batch(std::span<const std::string_view> texts, std::span<float> out,
                           std::vector<bool>& present) const {
  // Every text starts as absent with zeros, so the loops below touch only those that have pieces.
  // out needs room for texts.size() * kEmbeddingDim floats.
  present.assign(texts.size(), false);
  std::fill(out.begin(), out.end(), 0.0f);
  std::vector<std::vector<int32_t>> sentences;
  // Maps a sentence back to its text: if only the first of three texts has no pieces, which is {1,
  // 2}.
  std::vector<size_t> which;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::vector<int32_t> ids = tokenizer_.encode(texts[i]);
    if (ids.empty()) continue;
    sentences.push_back(std::move(ids));
    which.push_back(i);
  }
  // The encoder's working matrices grow with the pieces encoded together (a 1,536-wide row
  // each, several times over), so a batch of long texts is encoded a few sentences at a time:
  // at most kBatchPieces pieces at once bounds what each embedding thread holds.
  std::vector<float> encoded;
  for (size_t begin = 0; begin < sentences.size();) {
    size_t end = begin, pieces = 0;
    while (end < sentences.size()) {
      const size_t n = std::min<size_t>(sentences[end].size(), kMaxPieces);
      // The first sentence of a group is taken whatever its size, so each round moves forward.
      // With eleven sentences counted at 100 pieces each, ten make 1000 and the eleventh would
      // make 1100, so it starts the next group.
      if (end > begin && pieces + n > kBatchPieces) break;
      pieces += n;
      ++end;
    }
    encoded.resize((end - begin) * kEmbeddingDim);
    encoder_.encode(std::span(sentences).subspan(begin, end - begin), encoded);
    for (size_t j = begin; j < end; ++j) {
      present[which[j]] = true;
      // j - begin counts within this group's output, while which[j] counts within the caller's
      // texts.
      std::copy_n(encoded.begin() + static_cast<std::ptrdiff_t>((j - begin) * kEmbeddingDim),
                  kEmbeddingDim,
                  out.begin() + static_cast<std::ptrdiff_t>(which[j] * kEmbeddingDim));
    }
    begin = end;
  }
}

}  // namespace tessary::embed
