/*
 * Checks the embedder end to end against the real model: its vectors against stored reference
 * vectors, its batch path against its single-text path, and a paraphrase against an unrelated
 * sentence. Vectors are compared by cosine, so the bounds concern direction and not length. Tests
 * that need the model skip when it is absent. The last part copies the model directory, damages
 * the copy and checks that the load error names the damage.
 */
#include "tessary-embed/embedder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tessary-embed/model_testing.h"

namespace tessary::embed {
namespace {

// Sums in double so that rounding in the check stays far below the bounds tested. `b` must be at
// least as long as `a`. An all-zero vector gives NaN, which fails any EXPECT_GE.
double cosine(std::span<const float> a, std::span<const float> b) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += double{a[i]} * b[i];
    aa += double{a[i]} * a[i];
    bb += double{b[i]} * b[i];
  }
  return ab / std::sqrt(aa * bb);
}

nlohmann::json reference_fixture() {
  std::ifstream in(testing::testdata("reference_vectors.json"));
  EXPECT_TRUE(in) << "fixture missing";
  return nlohmann::json::parse(in);
}

// The vectors of the model package's own pipeline (testdata/make_reference_vectors.js),
// with each matrix kernel this processor has.
TEST(Embedder, MatchesTheReferencePipeline) {
  TESSARY_NEED_MODEL(shared);
  EXPECT_EQ(shared->model_sha256().size(), 64u);
  nlohmann::json fixture = reference_fixture();
  ASSERT_GE(fixture.size(), 50u);
  // The portable kernel is tested even where a faster one exists, since other processors depend on
  // it.
  std::vector<MatrixKernel> kernels = {MatrixKernel::Portable};
  if (best_matrix_kernel() != MatrixKernel::Portable) kernels.push_back(best_matrix_kernel());
  for (MatrixKernel kernel : kernels) {
    SCOPED_TRACE(::testing::Message() << "kernel " << static_cast<int>(kernel));
    // Loaded afresh for each kernel, because the shared embedder is loaded once and keeps the
    // kernel it got then.
    auto embedder = Embedder::load(chosen_model_dir(std::nullopt), kernel);
    ASSERT_TRUE(embedder) << embedder.error().to_string();
    EXPECT_EQ(embedder->model_sha256(), shared->model_sha256());
    for (const auto& r : fixture) {
      const std::string text = r["text"].get<std::string>();
      SCOPED_TRACE(text);
      auto v = embedder->embed(text);
      // A null vector in the fixture marks a text that has no embedding; embed() must then return
      // nothing rather than a vector of zeros.
      if (r["vector"].is_null()) {
        EXPECT_FALSE(v.has_value());
        continue;
      }
      ASSERT_TRUE(v.has_value());
      std::vector<float> expected = r["vector"].get<std::vector<float>>();
      ASSERT_EQ(v->size(), expected.size());
      EXPECT_GE(cosine(*v, expected), 0.9999);
    }
  }
}

TEST(Embedder, BatchesGiveTheVectorsOfSingleTexts) {
  TESSARY_NEED_MODEL(embedder);
  nlohmann::json fixture = reference_fixture();
  std::vector<std::string> texts;
  for (const auto& r : fixture) texts.push_back(r["text"].get<std::string>());
  // The views point into `texts`, so that vector must be complete before this line and stay
  // unchanged while they are in use.
  std::vector<std::string_view> views(texts.begin(), texts.end());
  // One flat buffer: the vector of text i starts at i * kEmbeddingDim, and a text without a vector
  // still takes up its slot.
  std::vector<float> out(views.size() * kEmbeddingDim);
  std::vector<bool> present;
  embedder->embed_batch(views, out, present);
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    auto single = embedder->embed(texts[i]);
    ASSERT_EQ(present[i], single.has_value());
    if (!single) continue;
    std::span<const float> batched(out.data() + i * kEmbeddingDim, kEmbeddingDim);
    // The bound is tighter than the one against the reference, as both vectors come from the same
    // weights and kernel.
    EXPECT_GE(cosine(batched, *single), 0.999999);
  }
}

TEST(Embedder, AParaphraseIsNearerThanAnUnrelatedSentence) {
  TESSARY_NEED_MODEL(embedder);
  auto kitten = embedder->embed("The kitten slept on the rug.");
  auto cat = embedder->embed("a young cat napped on the carpet");
  auto bank = embedder->embed("The central bank raised interest rates to fight inflation.");
  ASSERT_TRUE(kitten && cat && bank);
  // The margin of 0.2 makes the test demand a clear gap, not just the right order.
  EXPECT_GT(cosine(*kitten, *cat), cosine(*kitten, *bank) + 0.2);
}

// Gives each test its own copy of the model to damage, so the real directory is only read.
class BrokenModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp() here, before anything is copied, and the test body does not
    // run.
    TESSARY_NEED_MODEL(embedder);
    (void)embedder;
    source_ = chosen_model_dir(std::nullopt);
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("broken-model-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left; copy_file() throws when
    // its target exists.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    for (const auto& e : std::filesystem::directory_iterator(source_)) {
      std::filesystem::copy_file(e.path(), dir_ / e.path().filename());
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns "loaded" on success, so an unexpected success fails the searches for an error text and
  // shows up in their output.
  std::string load_error() {
    auto e = Embedder::load(dir_);
    return e ? std::string("loaded") : e.error().to_string();
  }

  std::filesystem::path source_, dir_;
};

TEST_F(BrokenModel, NamesWhatIsMissingOrCut) {
  std::filesystem::remove(dir_ / "group1-shard3of7");
  EXPECT_NE(load_error().find("reading model file: " + (dir_ / "group1-shard3of7").string()),
            std::string::npos)
      << load_error();
  // The missing shard is put back first, so that the second load can fail only over the shard cut
  // next.
  std::filesystem::copy_file(source_ / "group1-shard3of7", dir_ / "group1-shard3of7");
  std::filesystem::resize_file(dir_ / "group1-shard7of7", 1000);
  EXPECT_NE(load_error().find("weight shards end inside"), std::string::npos) << load_error();
}

}  // namespace
}  // namespace tessary::embed
