/*
 * Tests the vector file, the scan over it, its upkeep from a store, and ranking by meaning. The
 * first tests use random vectors from fixed seeds and need no model: they compare the scan with
 * the exhaustive search, read written entries back, and damage single bytes. The `MeaningStore`
 * tests write sentences to a temporary store, make their vectors with an embedder, and then look
 * at the counts, file bytes or rankings that result. Those tests must call `write` before they use
 * `search_`, which is empty until then.
 */
#include "tessary-search/meaning_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

#include "tessary-base/file_testing.h"
#include "tessary-embed/model_testing.h"
#include "tessary-search/hybrid_ranking.h"
#include "tessary-search/meaning_index.h"
#include "tessary-store/store_testing.h"

namespace tessary::search {
namespace {

using store::testing::TempDir;

// Normally distributed components, divided by the vector's length, favour no direction. The fixed
// seeds given by the callers make a failure repeatable.
std::vector<float> random_unit(std::mt19937& rng) {
  std::normal_distribution<float> g;
  std::vector<float> v(kVectorDim);
  float n = 0;
  for (float& x : v) {
    x = g(rng);
    n += x * x;
  }
  for (float& x : v) x /= std::sqrt(n);
  return v;
}

// The scan over sign codes against its exhaustive oracle, on vectors clustered the way
// sentence vectors are (a shared direction plus noise), and the file's round trip.
TEST(VectorFile, ScanFindsWhatTheExhaustiveSearchFinds) {
  TempDir dir;
  std::mt19937 rng(33);
  const std::vector<float> common = random_unit(rng);
  VectorSet set;
  set.model_sha256 = std::string(64, 'a');
  std::vector<std::vector<float>> points;
  for (int i = 0; i < 3000; ++i) {
    std::vector<float> v = random_unit(rng);
    float n = 0;
    for (size_t j = 0; j < kVectorDim; ++j) {
      // The squared weights 0.36 and 0.64 add up to 1, so lengths stay near 1 before the division
      // below. Two such points have a cosine of about 0.64 on average, all from the shared
      // direction, which is why sign codes taken against the mean tell them apart better than
      // signs against zero.
      v[j] = 0.6f * v[j] + 0.8f * common[j];
      n += v[j] * v[j];
    }
    for (float& x : v) x /= std::sqrt(n);
    set.add("idea" + std::to_string(i), text_hash(std::to_string(i)), v);
    points.push_back(v);
  }
  ASSERT_TRUE(VectorFile::write(dir.path(), set));
  auto file = VectorFile::open(dir.path());
  ASSERT_TRUE(file) << file.error().to_string();
  ASSERT_EQ((*file)->size(), 3000u);
  EXPECT_EQ((*file)->key(17), "idea17");
  EXPECT_EQ((*file)->text_hash(17), text_hash("17"));
  EXPECT_EQ((*file)->model_sha256(), std::string(64, 'a'));

  for (int q = 0; q < 50; ++q) {
    // A query near a stored point, as a paraphrase is near its idea: the scan finds that
    // point first, and with every entry a candidate it answers exactly as the oracle.
    const size_t source = static_cast<size_t>(q) * 37;
    std::vector<float> query = points[source];
    std::vector<float> noise = random_unit(rng);
    // The result is not a unit vector: its length is about sqrt(0.64 + 0.09) = 0.85, and its
    // cosine to the source point about 0.8 / 0.85 = 0.94. Both searches score the same query, so
    // their scores can still be compared exactly.
    for (size_t j = 0; j < kVectorDim; ++j) query[j] = 0.8f * query[j] + 0.3f * noise[j];
    auto exact = nearest_vectors_exhaustive(**file, query, 10);
    auto scanned = nearest_vectors(**file, query, 10, default_candidates(10));
    ASSERT_EQ(scanned.size(), 10u);
    EXPECT_EQ(scanned[0].entry, source);
    // Only the first hit is compared here, since with 1000 candidates out of 3000 the scan may
    // miss some of the further ones.
    EXPECT_EQ(scanned[0], exact[0]);
    // With every entry a candidate the Hamming distances leave nothing out, so entries, scores and
    // the order of ties must all agree.
    EXPECT_EQ(nearest_vectors(**file, query, 10, (*file)->size()), exact);
  }
}

// Entries written one by one across the writer's pieces read back as given, with each sign
// code set where the component is above the entries' mean; a writer given the wrong number
// of entries fails and leaves no file behind.
TEST(VectorFileWriter, WritesEntriesAsGivenAndRefusesAWrongCount) {
  TempDir dir;
  std::mt19937 rng(5);
  const size_t n = 9000;  // over two of the writer's pieces of rows
  VectorSet set;
  set.model_sha256 = std::string(64, 'c');
  for (size_t i = 0; i < n; ++i) {
    // A different hash for each entry shows up any entry written in another's place.
    set.add("k" + std::to_string(i), i * 7, random_unit(rng));
  }
  ASSERT_TRUE(VectorFile::write(dir.path(), set));
  auto file = VectorFile::open(dir.path());
  ASSERT_TRUE(file) << file.error().to_string();
  // The means are taken over code times scale, the values the file can give back, and not over the
  // floats that were quantized.
  std::vector<double> means(kVectorDim, 0.0);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < kVectorDim; ++j) {
      means[j] += double(set.codes[i * kVectorDim + j]) * set.scales[i] / double(n);
    }
  }
  // The first and last entries, and both sides of the multiples of 4096, where an error in joining
  // the pieces would show.
  for (size_t i : {size_t{0}, size_t{4095}, size_t{4096}, size_t{8191}, size_t{8192}, n - 1}) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*file)->key(i), "k" + std::to_string(i));
    EXPECT_EQ((*file)->text_hash(i), i * 7);
    EXPECT_EQ((*file)->scale(i), set.scales[i]);
    std::span<const int8_t> row = (*file)->int8_row(i);
    ASSERT_EQ(row.size(), kVectorDim);
    EXPECT_TRUE(std::equal(row.begin(), row.end(), set.codes.begin() + i * kVectorDim));
    for (size_t j = 0; j < kVectorDim; ++j) {
      // Component j is bit j % 64 of word j / 64 within the entry's own words: component 70 is bit
      // 6 of word 1.
      const bool bit = ((*file)->sign_codes()[i * kSignWords + j / 64] >> (j % 64)) & 1;
      const float component = float(row[j]) * set.scales[i];
      // A component this close to its threshold could fall on either side by rounding, so its bit
      // is not checked.
      if (std::fabs(component - (*file)->thresholds()[j]) > 1e-6f) {
        EXPECT_EQ(bit, component > (*file)->thresholds()[j]) << "component " << j;
      }
      EXPECT_NEAR((*file)->thresholds()[j], means[j], 1e-5);
    }
  }

  TempDir other;
  const std::vector<int8_t> code(kVectorDim, 1);
  {
    // Room for two entries and two key bytes in all. "a" uses one byte, so "bc" would bring the
    // total to three.
    auto w = VectorFileWriter::create(other.path(), std::string(64, 'c'), 2, 2);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->add("a", 0, code, 0.01f));
    EXPECT_FALSE(w->finish());                   // one entry short
    EXPECT_FALSE(w->add("bc", 0, code, 0.01f));  // more key bytes than given
  }
  {
    auto w = VectorFileWriter::create(other.path(), std::string(64, 'c'), 1, 1);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->add("a", 0, code, 0.01f));
    EXPECT_FALSE(w->add("b", 0, code, 0.01f));  // more entries than given
  }
  // Both writers have gone out of scope by now, so this also covers what their destructors leave
  // behind.
  EXPECT_TRUE(std::filesystem::is_empty(other.path()));
}

// Writes a valid file of ten entries before each test and lets the test change single bytes of it.
// Entry 9 is the last, so its int8 row is the one reached from the end of the file.
class DamagedVectorFile : public ::testing::Test {
 protected:
  void SetUp() override {
    VectorSet set;
    set.model_sha256 = std::string(64, 'b');
    std::mt19937 rng(1);
    for (int i = 0; i < 10; ++i) set.add("k" + std::to_string(i), 0, random_unit(rng));
    ASSERT_TRUE(VectorFile::write(dir_.path(), set));
  }
  std::filesystem::path path() const { return dir_ / kVectorFileName; }
  // Flipping the same offset twice restores the byte, which lets a test undo one damage before
  // trying the next. The `seekp` is needed as well as the `seekg`: a file stream must be
  // repositioned between reading and writing. The stream closes on return, so the change is in the
  // file before it is opened again.
  void flip_byte(uint64_t offset) {
    std::fstream f(path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    char c;
    f.read(&c, 1);
    c = static_cast<char>(c ^ 0x40);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(&c, 1);
  }
  uint64_t size() const { return std::filesystem::file_size(path()); }
  TempDir dir_;
};

TEST_F(DamagedVectorFile, IsRefusedOrLeavesOutTheDamagedRow) {
  flip_byte(3);  // magic
  EXPECT_FALSE(VectorFile::open(dir_.path()).has_value());
  flip_byte(3);
  flip_byte(200);  // thresholds, under the body checksum
  EXPECT_FALSE(VectorFile::open(dir_.path()).has_value());
  flip_byte(200);
  flip_byte(size() - 5);  // the last int8 row: the file opens, the row reads as damaged
  auto file = VectorFile::open(dir_.path());
  ASSERT_TRUE(file) << file.error().to_string();
  EXPECT_TRUE((*file)->int8_row(9).empty());
  EXPECT_FALSE((*file)->int8_row(8).empty());
  // The damaged row is still there, but the lines above show that it alone does not stop the file
  // from opening; the missing byte does.
  std::filesystem::resize_file(path(), size() - 1);
  EXPECT_FALSE(VectorFile::open(dir_.path()).has_value());
}

// A small store of our own sentences, its vectors made and searched with the real model.
class MeaningStore : public ::testing::Test {
 protected:
  // May be called again in one test with a longer list that starts with the same statements.
  // `search_` is made anew after the last idea is added, so it covers them all.
  void write(const std::vector<std::string>& statements) {
    auto store = store::TessaryStore::open(dir_.path());
    ASSERT_TRUE(store);
    core::MediaRecord rec;
    rec.id = "yt:talk";
    rec.platform = "yt";
    rec.url = "https://example.org/talk";
    rec.kind = core::MediaKind::Video;
    (*store)->add_media(rec).value();
    for (size_t i = 0; i < statements.size(); ++i) {
      store::IdeaWrite w;
      w.statement = statements[i];
      w.t_start = double(i);
      (*store)->add_idea("yt:talk", w).value();
    }
    search_.emplace(IdeaSearch::for_store(**store));
  }
  // The hit is used unchecked, so `d` must be a position whose row can be read.
  std::string statement_at(const query::ScoredDoc& d) const {
    return search_->hit(d, IdeaSearch::WithCitation::No)->row.statement;
  }
  TempDir dir_;
  std::optional<IdeaSearch> search_;
};

// The subjects are far apart, so a query on one should not come near another. The order matters
// too: tests store the first two and later the whole list, expecting those two to be kept.
const std::vector<std::string> kSentences = {
    "The kitten slept on the rug.",
    "The central bank raised interest rates to fight inflation.",
    "Photosynthesis turns sunlight into sugar.",
    "Erasing one bit costs at least kT ln 2 of heat.",
    "The striker scored twice in the final match.",
};

TEST_F(MeaningStore, AParaphraseFindsItsIdeaAndWordsStayFirst) {
  TESSARY_NEED_MODEL(embedder);
  write(kSentences);
  // The deleter does nothing, because the embedder is not this test's to free.
  auto shared = std::shared_ptr<const embed::Embedder>(embedder, [](const embed::Embedder*) {});
  auto caught = catch_up_vectors(dir_.path(), *search_, *embedder, 2);
  ASSERT_TRUE(caught) << caught.error().to_string();
  EXPECT_EQ(caught->embedded, kSentences.size());
  auto meaning = MeaningSearch::open(dir_.path(), shared);
  ASSERT_TRUE(meaning) << meaning.error().to_string();

  auto near = meaning->rank(*search_, "a young cat napped on the carpet", 3);
  ASSERT_FALSE(near.empty());
  EXPECT_EQ(statement_at(near[0]), "The kitten slept on the rug.");
  // This query leaves out "on" and "the", so it shares no word with the kitten sentence. Only the
  // ranking by meaning can bring that sentence in, which `meaning_only` then confirms.
  auto fused = fuse_rankings(search_->rank("young cat napped carpet", 10),
                             meaning->rank(*search_, "young cat napped carpet", 10), 3);
  ASSERT_FALSE(fused.empty());
  EXPECT_EQ(statement_at({fused[0].doc, 0}), "The kitten slept on the rug.");
  EXPECT_TRUE(fused[0].meaning_only);

  // A word query keeps its exact match first.
  auto words = fuse_rankings(search_->rank("interest rates", 10),
                             meaning->rank(*search_, "interest rates", 10), 3);
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(statement_at({words[0].doc, 0}),
            "The central bank raised interest rates to fight inflation.");
  EXPECT_FALSE(words[0].meaning_only);
  // The vectors were made from this same `search_`, so no hit's key may have differed.
  EXPECT_TRUE(meaning->current());
}

TEST_F(MeaningStore, CatchingUpEmbedsOnlyWhatIsNew) {
  TESSARY_NEED_MODEL(embedder);
  write({kSentences[0], kSentences[1]});
  ASSERT_TRUE(catch_up_vectors(dir_.path(), *search_, *embedder, 1));
  // Nothing changed since the first call, so both vectors are kept in place and the file is not
  // written.
  auto again = catch_up_vectors(dir_.path(), *search_, *embedder, 1);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->written);
  EXPECT_EQ(again->kept, 2u);
  write(kSentences);  // the same two, then three more
  auto more = catch_up_vectors(dir_.path(), *search_, *embedder, 3);
  ASSERT_TRUE(more);
  EXPECT_EQ(more->kept, 2u);
  EXPECT_EQ(more->embedded, 3u);
  EXPECT_TRUE(more->written);
}

// Pieces of any size make the same file as one piece for the whole store, also when some
// vectors are kept and others made.
TEST_F(MeaningStore, PiecesOfAnySizeMakeTheSameFile) {
  TESSARY_NEED_MODEL(embedder);
  auto bytes = [&] { return base::testing_support::read_bytes(dir_ / kVectorFileName); };
  write({kSentences[0], kSentences[1]});
  ASSERT_TRUE(catch_up_vectors(dir_.path(), *search_, *embedder, 2));
  // Saved so that each piece size below starts from the same two kept vectors; otherwise the
  // second round would find everything current and write nothing.
  const auto kept_two = bytes();
  write(kSentences);
  ASSERT_TRUE(catch_up_vectors(dir_.path(), *search_, *embedder, 2));
  const auto whole = bytes();
  // For five ideas, 1 puts each in a piece of its own, 2 ends a piece right after the kept ones, 3
  // mixes two kept with one new, and 7 takes all at once. In the mixed piece entry 2 is text 0, so
  // a mix-up of entry and text numbers would change the bytes.
  for (size_t piece : {1, 2, 3, 7}) {
    SCOPED_TRACE(piece);
    base::testing_support::write_bytes(dir_ / kVectorFileName, kept_two);
    auto caught = catch_up_vectors(dir_.path(), *search_, *embedder, 3, {}, piece);
    ASSERT_TRUE(caught) << caught.error().to_string();
    EXPECT_EQ(caught->kept, 2u);
    EXPECT_EQ(caught->embedded, kSentences.size() - 2);
    EXPECT_EQ(bytes(), whole);
  }
}

TEST_F(MeaningStore, VectorsOfAnotherModelOrDamagedAreMadeAfresh) {
  TESSARY_NEED_MODEL(embedder);
  write({kSentences[0], kSentences[2]});
  VectorSet foreign;
  foreign.model_sha256 = std::string(64, '0');
  std::mt19937 rng(3);
  // Key and text hash are those of the stored idea, so only the model's hash can be the reason
  // that nothing is kept.
  foreign.add(search_->hit({0, 0}, IdeaSearch::WithCitation::No)->row.id, text_hash(kSentences[0]),
              random_unit(rng));
  ASSERT_TRUE(VectorFile::write(dir_.path(), foreign));
  auto shared = std::shared_ptr<const embed::Embedder>(embedder, [](const embed::Embedder*) {});
  EXPECT_FALSE(MeaningSearch::open(dir_.path(), shared).has_value());
  auto caught = catch_up_vectors(dir_.path(), *search_, *embedder, 1);
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->kept, 0u);
  EXPECT_EQ(caught->embedded, 2u);
  // The same call failed before the catch-up, so the foreign file has been replaced.
  EXPECT_TRUE(MeaningSearch::open(dir_.path(), shared).has_value());
}

}  // namespace
}  // namespace tessary::search
