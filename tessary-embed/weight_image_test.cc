/*
 * Checks the image cache from outside, through Embedder::load, and its refusals through
 * read_weight_image directly. Each test works on its own copy of the model and its own cache
 * directory, so it can damage either. The usual pattern is a pair of loads: the first finds no
 * usable image, reads the model files and writes one, and the second maps it, with from_image()
 * telling the two apart.
 */
#include "tessary-embed/weight_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tessary-base/file_testing.h"
#include "tessary-embed/embedder.h"
#include "tessary-embed/model_testing.h"

namespace tessary::embed {
namespace {

using base::testing_support::read_bytes;
using base::testing_support::TempDir;
using base::testing_support::write_bytes;

// Takes just the texts from the fixture; the tests here compare two embedders with each other, not
// with stored vectors.
std::vector<std::string> fixture_texts() {
  std::ifstream in(testing::testdata("reference_vectors.json"));
  std::vector<std::string> texts;
  for (const auto& r : nlohmann::json::parse(in)) texts.push_back(r["text"].get<std::string>());
  return texts;
}

// The vectors of every fixture text, a text without pieces as an empty vector.
std::vector<std::vector<float>> vectors_of(const Embedder& e) {
  std::vector<std::vector<float>> out;
  // A failed embed still adds an entry, so results keep the position of their text.
  for (const std::string& text : fixture_texts())
    out.push_back(e.embed(text).value_or(std::vector<float>{}));
  return out;
}

// A copy of the model in a temporary directory, and a cache directory for its image.
class ImagedModel : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSARY_NEED_MODEL(embedder);
    (void)embedder;
    model_ = tmp_ / "model";
    std::filesystem::create_directories(model_);
    // Copied because the tests remove, rewrite and touch model files, which must not happen to the
    // real ones. The copy is flat: copy_file would throw on a subdirectory.
    for (const auto& e : std::filesystem::directory_iterator(chosen_model_dir(std::nullopt))) {
      std::filesystem::copy_file(e.path(), model_ / e.path().filename());
    }
    cache_ = tmp_ / "cache";
  }

  Embedder load(MatrixKernel kernel = best_matrix_kernel()) {
    auto e = Embedder::load(model_, kernel, cache_);
    EXPECT_TRUE(e) << e.error().to_string();
    return std::move(*e);
  }
  std::filesystem::path image() const { return weight_image_path(cache_, model_); }

  TempDir tmp_;
  std::filesystem::path model_, cache_;
};

// The image is made by the first load and mapped by the next, for each kernel, and gives
// the very vectors of the model's own files.
TEST_F(ImagedModel, AMappedImageGivesTheVectorsOfTheModelFiles) {
  std::vector<MatrixKernel> kernels = {MatrixKernel::Portable};
  if (best_matrix_kernel() != MatrixKernel::Portable) kernels.push_back(best_matrix_kernel());
  for (MatrixKernel kernel : kernels) {
    SCOPED_TRACE(::testing::Message() << "kernel " << static_cast<int>(kernel));
    // Both kernels use the same image path, so the cache is cleared to make the next load start
    // without an image.
    std::filesystem::remove_all(cache_);
    const Embedder first = load(kernel);
    EXPECT_FALSE(first.from_image());
    ASSERT_TRUE(std::filesystem::exists(image()));
    const Embedder mapped = load(kernel);
    EXPECT_TRUE(mapped.from_image());
    EXPECT_EQ(mapped.kernel(), kernel);
    EXPECT_EQ(mapped.model_sha256(), first.model_sha256());
    // Compared exactly, without a tolerance, since the same kernel should compute from the same
    // floats either way.
    EXPECT_EQ(vectors_of(mapped), vectors_of(first));
  }
}

// Whatever is amiss with an image, it is refused with a reason, the model is read from its
// files, and the image is made again.
TEST_F(ImagedModel, ADamagedOrStaleImageIsRefusedAndMadeAgain) {
  // `reason` must appear in the refusal's text, which ties each kind of damage to the check meant
  // to catch it.
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& image, const std::filesystem::path& model)>
        damage;
    const char* reason;
  } cases[] = {
      {"a flipped payload byte",
       [](const std::filesystem::path& image, const std::filesystem::path& model) {
         auto bytes = read_bytes(image);
         // Counted from the end to land well past the header, where the body checksum is what
         // notices a changed byte.
         bytes[bytes.size() - 1000] ^= 0x20;
         write_bytes(image, bytes);
       },
       "checksum"},
      {"a flipped header byte",
       [](const std::filesystem::path& image, const std::filesystem::path& model) {
         auto bytes = read_bytes(image);
         // Byte 20 lies in the model digest (bytes 16 to 79), which the reader compares with
         // nothing, so the header checksum alone can catch this.
         bytes[20] ^= 1;
         write_bytes(image, bytes);
       },
       "header checksum"},
      {"cut short",
       [](const std::filesystem::path& image, const std::filesystem::path& model) {
         // The header survives with a valid checksum, but the sizes it records no longer fit the
         // file.
         std::filesystem::resize_file(image, std::filesystem::file_size(image) / 2);
       },
       "length"},
      {"empty",
       [](const std::filesystem::path& image, const std::filesystem::path& model) {
         std::filesystem::resize_file(image, 0);
       },
       "too short"},
      {"a model file rewritten",
       [](const std::filesystem::path& image, const std::filesystem::path& model) {
         // The same bytes are put back, so size and content agree, and the refusal has to come
         // from the inode or the times.
         auto bytes = read_bytes(model / "group1-shard2of7");
         std::filesystem::remove(model / "group1-shard2of7");
         write_bytes(model / "group1-shard2of7", bytes);
       },
       "the model's files changed"},
      {"a model file touched",
       [](const std::filesystem::path& image, const std::filesystem::path& model) {
         const auto t = std::filesystem::last_write_time(model / "vocab.json");
         // Moves the time backwards, showing that a stamp must be equal and not merely no newer
         // than the image.
         std::filesystem::last_write_time(model / "vocab.json", t - std::chrono::hours(1));
       },
       "the model's files changed"},
  };
  // Also writes the first image, which the check at the top of the loop relies on.
  const Embedder reference = load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has to start from a sound image, here the one made again at the end of the case
    // before.
    ASSERT_TRUE(load().from_image());
    c.damage(image(), model_);
    // Called directly because load() falls back to the model files and would hide the reason.
    auto refused = read_weight_image(image(), best_matrix_kernel(), model_);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find(c.reason), std::string::npos)
        << refused.error().to_string();
    const Embedder again = load();
    EXPECT_FALSE(again.from_image());
    EXPECT_EQ(again.model_sha256(), reference.model_sha256());
    EXPECT_TRUE(load().from_image()) << "the image was not made again";
  }
}

TEST_F(ImagedModel, AnImageOfTheOtherKernelIsNotUsed) {
  if (best_matrix_kernel() == MatrixKernel::Portable) GTEST_SKIP() << "one kernel only";
  (void)load(MatrixKernel::Avx2);
  // The path does not depend on the kernel, so this finds the image just packed for AVX2.
  auto refused = read_weight_image(image(), MatrixKernel::Portable, model_);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("another matrix kernel"), std::string::npos);
  EXPECT_FALSE(load(MatrixKernel::Portable).from_image());
  EXPECT_EQ(load(MatrixKernel::Portable).kernel(), MatrixKernel::Portable);
}

// A cache that cannot be written (its directory is a file) costs speed, not the model.
TEST_F(ImagedModel, AnUnwritableCacheStillLoadsTheModel) {
  write_bytes(tmp_ / "file", {1, 2, 3});
  // A regular file stands where a parent directory is needed, so creating the cache directory
  // fails.
  cache_ = tmp_ / "file" / "cache";
  const Embedder e = load();
  EXPECT_FALSE(e.from_image());
  EXPECT_TRUE(e.embed("a young cat napped on the carpet").has_value());
  // A second load still reads the model files, so the first left no image behind.
  EXPECT_FALSE(load().from_image());
}

// Works on path text alone; none of these directories has to exist. "/models/./a" is normalized to
// "/models/a" before hashing, hence the equal names.
TEST(WeightImagePath, OneImagePerModelDirectory) {
  EXPECT_EQ(weight_image_path("/c", "/models/a"), weight_image_path("/c", "/models/./a"));
  EXPECT_NE(weight_image_path("/c", "/models/a"), weight_image_path("/c", "/models/b"));
  EXPECT_EQ(weight_image_path("/c", "/models/a").parent_path(), "/c");
}

}  // namespace
}  // namespace tessary::embed
