#include "tessary-search/idea_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tessary-base/crc32c.h"
#include "tessary-search/search_file_format.h"
#include "tessary-store/store_testing.h"

namespace tessary::search {
namespace {

using store::testing::dir_bytes;
using store::testing::TempDir;

// A corpus of our own: words drawn from a small vocabulary (so terms share postings and some
// lists are long), CJK runs, repeated words, a few document items, ideas whose item the store
// does not hold, and entities.
class Corpus {
 public:
  explicit Corpus(uint32_t seed) : rng_(seed) {}

  void write(store::TessaryStore& store, int ideas) {
    static const char* kWords[] = {"graph",  "store",   "index",   "query",  "debian",  "package",
                                   "kernel", "install", "server",  "update", "library", "东京",
                                   "大学",   "Grüße",   "network", "file",   "memory",  "build"};
    for (int i = 0; i < ideas; ++i, ++n_) {
      const int item = static_cast<int>(n_ % 37);
      const std::string media = "yt:item" + std::to_string(item);
      if (item != 36 && !store.lookup(store::KeySpace::Media, media)) {
        core::MediaRecord rec;
        rec.id = media;
        rec.platform = "yt";
        rec.url = "https://example.org/" + std::to_string(item);
        rec.kind = item % 5 == 0 ? core::MediaKind::Document : core::MediaKind::Video;
        if (item % 2 == 0) rec.native_language = "en";
        store.add_media(rec).value();
      }
      store::IdeaWrite w;
      const int len = 1 + static_cast<int>(rng_() % 12);
      for (int j = 0; j < len; ++j) {
        if (j > 0) w.statement += ' ';
        w.statement += kWords[rng_() % std::size(kWords)];
      }
      if (rng_() % 3 == 0) w.quote = w.statement + " " + kWords[rng_() % std::size(kWords)];
      if (rng_() % 2 == 0) w.speaker = "speaker " + std::to_string(rng_() % 4);
      if (rng_() % 4 == 0) w.entities = {kWords[rng_() % std::size(kWords)]};
      w.t_start = static_cast<double>(n_) + 0.5;
      store.add_idea(media, w).value();
    }
  }

 private:
  std::mt19937 rng_;
  uint64_t n_ = 0;
};

const std::vector<std::string> kQueries = {"graph",
                                           "debian package",
                                           "东京大学",
                                           "kernel kernel install",
                                           "grüße",
                                           "memory build file",
                                           "nothing-matches-this",
                                           "store index query server update library network"};

// Every hit of every query, to compare two searches field by field and score by score.
void expect_same(const IdeaSearch& a, const IdeaSearch& b) {
  for (const std::string& q : kQueries) {
    SCOPED_TRACE(q);
    const std::vector<SearchHit> x = a.search(q, 50), y = b.search(q, 50);
    ASSERT_EQ(x.size(), y.size());
    for (size_t i = 0; i < x.size(); ++i) {
      EXPECT_EQ(x[i].row, y[i].row);
      EXPECT_EQ(x[i].citation, y[i].citation);
      uint64_t bx, by;
      std::memcpy(&bx, &x[i].score, 8);
      std::memcpy(&by, &y[i].score, 8);
      EXPECT_EQ(bx, by);  // to the bit
    }
  }
  EXPECT_EQ(a.stats(), b.stats());
}

class IdeaSearchTest : public ::testing::Test {
 protected:
  // Writes `ideas` more ideas through a writer, which leaves the kept file as it was.
  void write(int ideas) {
    auto store = *store::TessaryStore::open(dir_.path());
    corpus_.write(*store, ideas);
  }
  // Opens the store as a writer and searches it (which keeps the file current).
  IdeaSearch writer_search() {
    auto store = *store::TessaryStore::open(dir_.path());
    return IdeaSearch::for_store(*store);
  }
  // What a reader that opened the whole store gets: a fresh build.
  IdeaSearch fresh() {
    auto store = *store::TessaryStore::open_read_only(dir_.path());
    return IdeaSearch::rebuilt(*store);
  }
  void flip_byte(uint64_t offset) {
    std::fstream f(dir_ / kSearchFileName, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    char c;
    f.get(c);
    f.seekp(static_cast<std::streamoff>(offset));
    f.put(static_cast<char>(c ^ 0x40));
  }
  uint64_t file_size() { return std::filesystem::file_size(dir_ / kSearchFileName); }

  TempDir dir_;
  Corpus corpus_{7};
};

TEST_F(IdeaSearchTest, KeptFileAnswersAsAFreshBuild) {
  write(400);
  {
    const IdeaSearch built = writer_search();
    EXPECT_EQ(built.origin(), SearchOrigin::Built);
  }
  const IdeaSearch kept = *IdeaSearch::from_kept(dir_.path());
  EXPECT_EQ(kept.origin(), SearchOrigin::Kept);
  EXPECT_EQ(kept.idea_count(), 400u);
  auto store = *store::TessaryStore::open_read_only(dir_.path());
  EXPECT_EQ(kept.stats(), store->stats());
  EXPECT_FALSE(kept.search("debian package", 6).empty());
  expect_same(kept, fresh());
}

TEST_F(IdeaSearchTest, CatchesUpFromNewerLogRecords) {
  write(300);
  { const IdeaSearch s = writer_search(); }
  write(150);  // the log moves on; the file stays behind
  const IdeaSearch caught = *IdeaSearch::from_kept(dir_.path());
  EXPECT_EQ(caught.origin(), SearchOrigin::CaughtUp);
  EXPECT_EQ(caught.idea_count(), 450u);
  // A reader does not rewrite the file; a writer does, and the next reader finds it current.
  EXPECT_EQ(IdeaSearch::from_kept(dir_.path())->origin(), SearchOrigin::CaughtUp);
  EXPECT_EQ(writer_search().origin(), SearchOrigin::CaughtUp);
  const IdeaSearch kept = *IdeaSearch::from_kept(dir_.path());
  EXPECT_EQ(kept.origin(), SearchOrigin::Kept);
  expect_same(caught, kept);
  expect_same(kept, fresh());
}

// A long log taken into the kept file a piece at a time, each piece written before the next
// is read: the same file answers as a fresh build, whether the pieces divide the new ideas
// evenly, leave a short last one, or hold them all.
TEST_F(IdeaSearchTest, KeptCurrentInPiecesAnswersAsAFreshBuild) {
  write(250);
  size_t ideas = 250;
  for (const uint64_t piece : {uint64_t{50}, uint64_t{7}, uint64_t{96}, uint64_t{1000}}) {
    SCOPED_TRACE(piece);
    std::filesystem::remove(dir_ / kSearchFileName);
    ASSERT_TRUE(IdeaSearch::keep_current(dir_.path(), piece));  // the whole log, in pieces
    const IdeaSearch whole = *IdeaSearch::from_kept(dir_.path());
    EXPECT_EQ(whole.origin(), SearchOrigin::Kept);
    EXPECT_EQ(whole.idea_count(), ideas);
    expect_same(whole, fresh());
    write(30);
    ideas += 30;
  }
  write(130);
  ASSERT_TRUE(IdeaSearch::keep_current(dir_.path(), 64));  // an existing file, in pieces
  const IdeaSearch caught = *IdeaSearch::from_kept(dir_.path());
  EXPECT_EQ(caught.origin(), SearchOrigin::Kept);
  expect_same(caught, fresh());
}

// Caught up again and again, in small batches, over a corpus large enough for long posting
// lists with champions and many blocks: every written file answers as a fresh build.
TEST_F(IdeaSearchTest, CaughtUpInManyBatchesAnswersAsAFreshBuild) {
  write(6000);  // the commonest words in over 2,048 ideas
  { EXPECT_EQ(writer_search().origin(), SearchOrigin::Built); }
  for (const int batch : {1, 40, 300}) {
    write(batch);
    EXPECT_EQ(writer_search().origin(), SearchOrigin::CaughtUp);
  }
  write(25);  // and once more only for a reader, which catches up in memory
  expect_same(*IdeaSearch::from_kept(dir_.path()), fresh());
  write(0);
  { const IdeaSearch s = writer_search(); }
  expect_same(*IdeaSearch::from_kept(dir_.path()), fresh());
}

// A crafted file whose header claims 2^62 media, its checksum made right again: `tessary
// stats` would print the number as it stands.
TEST_F(IdeaSearchTest, HeaderCountsBeyondWhatTheFileCanHoldAreNotTrusted) {
  write(50);
  { const IdeaSearch s = writer_search(); }
  std::string bytes = dir_bytes(dir_.path()).at(kSearchFileName);
  search_format::FileHeader h;
  std::memcpy(&h, bytes.data(), sizeof h);
  h.media = uint64_t{1} << 62;
  std::memcpy(bytes.data(), &h, sizeof h);
  const size_t table_end =
      sizeof h + sizeof(search_format::SectionEntry) * search_format::kSectionCount;
  const uint32_t crc = tessary::base::crc32c(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), table_end));
  std::memcpy(bytes.data() + table_end, &crc, 4);
  std::ofstream(dir_ / kSearchFileName, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_FALSE(IdeaSearch::from_kept(dir_.path()));
}

TEST_F(IdeaSearchTest, ADamagedFileIsNeverTrusted) {
  write(300);
  { const IdeaSearch s = writer_search(); }
  const uint64_t size = file_size();
  const IdeaSearch want = fresh();
  // Offsets: the magic, the header's counts, and bytes spread over the sections.
  for (const uint64_t at :
       {uint64_t{0}, uint64_t{80}, size / 7, size / 5, size / 3, size / 2, size - 9}) {
    SCOPED_TRACE(at);
    std::filesystem::remove(dir_ / kSearchFileName);
    { const IdeaSearch s = writer_search(); }  // a sound file again
    flip_byte(at);
    // A reader: a query that meets the damage says so (the command then opens the store);
    // one that does not answers as the fresh build.
    if (auto kept = IdeaSearch::from_kept(dir_.path())) {
      for (const std::string& q : kQueries) {
        SCOPED_TRACE(q);
        const std::vector<SearchHit> hits = kept->search(q, 50);
        if (!kept->healthy()) break;
        const std::vector<SearchHit> expected = want.search(q, 50);
        ASSERT_EQ(hits.size(), expected.size());
        for (size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].row, expected[i].row);
      }
    }
    // A writer searching the store replaces a damaged file by a fresh build on the way.
    auto store = *store::TessaryStore::open(dir_.path());
    IdeaSearch s = IdeaSearch::for_store(*store);
    for (const std::string& q : kQueries) {
      SCOPED_TRACE(q);
      const std::vector<SearchHit> hits = s.search_store(*store, q, 50);
      const std::vector<SearchHit> expected = want.search(q, 50);
      ASSERT_EQ(hits.size(), expected.size());
      for (size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].row, expected[i].row);
    }
  }
}

TEST_F(IdeaSearchTest, CaughtUpCountsAsTheStoreCounts) {
  // Records the store's own writers never make but a log may hold: a media node without a
  // key, an idea whose "media_id" is not a text, ideas with an integer "t_start" and without
  // a media item, "mentions" edges that leave an idea and one that does not.
  write(40);
  { const IdeaSearch s = writer_search(); }
  {
    auto store = *store::TessaryStore::open(dir_.path());
    ostrune::Ostrune& db = store->db();
    ASSERT_TRUE(db.insert_node("media", ostrune::Props().insert("kind", "document")));
    const auto odd = *db.insert_node("idea", ostrune::Props()
                                                 .insert("id", "odd")
                                                 .insert("media_id", int64_t{3})
                                                 .insert("statement", "graph kernel"));
    const auto whole = *db.insert_node("idea", ostrune::Props()
                                                   .insert("id", "whole")
                                                   .insert("media_id", "yt:gone")
                                                   .insert("statement", "memory")
                                                   .insert("t_start", int64_t{12}));
    const auto entity = store->upsert_entity("graph", "graph", "", {"graph"}).value();
    ASSERT_TRUE(db.insert_weighted_edge(odd, entity, "mentions", {}, 1.0));
    ASSERT_TRUE(db.insert_weighted_edge(whole, entity, "mentions", {}, 1.0));
    ASSERT_TRUE(db.insert_weighted_edge(entity, whole, "mentions", {}, 1.0));
    // Works of the bibliography, one with a retraction notice, and one whose record does not
    // parse: a work all the same, without a notice.
    store::Work work;
    work.id = "w1";
    work.title = "On heat";
    work.source = "refs.bib";
    store->insert_work(work).value();
    work.id = "w2";
    work.retraction = store::Retraction{"Retraction", {}, "notices.csv#1", {}, {}};
    store->insert_work(work).value();
    ASSERT_TRUE(db.insert_node("work", ostrune::Props().insert("record", "{not json")));
  }
  const IdeaSearch caught = *IdeaSearch::from_kept(dir_.path());
  EXPECT_EQ(caught.origin(), SearchOrigin::CaughtUp);
  auto store = *store::TessaryStore::open_read_only(dir_.path());
  EXPECT_EQ(caught.stats(), store->stats());
  EXPECT_EQ(caught.stats().works, 3u);
  EXPECT_EQ(caught.stats().notices, 1u);
  expect_same(caught, fresh());
  const std::vector<SearchHit> hits = caught.search("memory", 50);
  ASSERT_FALSE(hits.empty());
  EXPECT_TRUE(std::any_of(hits.begin(), hits.end(),
                          [](const SearchHit& h) { return h.row.t_start == 12.0; }));
}

TEST_F(IdeaSearchTest, RemovalsAndUpdatesMakeItStartAfresh) {
  write(100);
  { const IdeaSearch s = writer_search(); }
  {
    auto store = *store::TessaryStore::open(dir_.path());
    const auto node = store->lookup(store::KeySpace::Media, "yt:item3");
    ASSERT_TRUE(node);
    ASSERT_TRUE(store->db().update_props(*node, ostrune::Props().insert("kind", "document")));
  }
  EXPECT_FALSE(IdeaSearch::from_kept(dir_.path()));
  const IdeaSearch s = writer_search();
  EXPECT_EQ(s.origin(), SearchOrigin::Built);
  expect_same(s, fresh());
}

TEST_F(IdeaSearchTest, FollowsACompactionAndAStaleSnapshot) {
  write(120);
  {
    auto store = *store::TessaryStore::open(dir_.path());
    ASSERT_TRUE(store->db().checkpoint());
    // The old file named a log that is gone now.
    EXPECT_FALSE(IdeaSearch::from_kept(dir_.path()));
    (void)IdeaSearch::for_store(*store);
  }
  EXPECT_EQ(IdeaSearch::from_kept(dir_.path())->origin(), SearchOrigin::Kept);
  write(30);
  const IdeaSearch caught = *IdeaSearch::from_kept(dir_.path());
  EXPECT_EQ(caught.origin(), SearchOrigin::CaughtUp);
  expect_same(caught, fresh());
}

TEST_F(IdeaSearchTest, KeptCurrentFromTheLogAloneAnswersAsAFreshBuild) {
  write(250);
  ASSERT_TRUE(IdeaSearch::keep_current(dir_.path()));  // no file yet: the whole log
  const IdeaSearch first = *IdeaSearch::from_kept(dir_.path());
  EXPECT_EQ(first.origin(), SearchOrigin::Kept);
  expect_same(first, fresh());
  write(40);
  ASSERT_TRUE(IdeaSearch::keep_current(dir_.path()));  // caught up and written
  const IdeaSearch second = *IdeaSearch::from_kept(dir_.path());
  EXPECT_EQ(second.origin(), SearchOrigin::Kept);
  EXPECT_EQ(second.idea_count(), 290u);
  expect_same(second, fresh());
  // A compacted store's log no longer holds everything: that needs the store itself.
  {
    auto store = *store::TessaryStore::open(dir_.path());
    ASSERT_TRUE(store->db().checkpoint());
  }
  std::filesystem::remove(dir_ / kSearchFileName);
  EXPECT_FALSE(IdeaSearch::keep_current(dir_.path()));
}

TEST_F(IdeaSearchTest, AReaderFollowsTheLogAndTakesAPartFrameForNotYetWritten) {
  write(200);
  { const IdeaSearch s = writer_search(); }
  const IdeaSearch first = *IdeaSearch::follow_kept(dir_.path());
  EXPECT_EQ(first.origin(), SearchOrigin::Kept);
  EXPECT_EQ(first.caught_up(dir_.path())->idea_count(), 200u);  // nothing new: itself
  write(60);
  const IdeaSearch second = *first.caught_up(dir_.path());
  EXPECT_EQ(second.origin(), SearchOrigin::CaughtUp);
  EXPECT_EQ(second.idea_count(), 260u);
  expect_same(second, fresh());

  // A writer in the middle of an append: the log ends in the first half of a frame.
  const LogPosition end = *IdeaSearch::current_position(dir_.path());
  {
    std::ifstream in(dir_ / "ostrune.wal", std::ios::binary);
    std::string log{std::istreambuf_iterator<char>(in), {}};
    const std::string part = log.substr(end.last_frame, (end.end - end.last_frame) / 2);
    std::ofstream(dir_ / "ostrune.wal", std::ios::binary | std::ios::app) << part;
  }
  const auto before = dir_bytes(dir_.path());
  EXPECT_FALSE(IdeaSearch::from_kept(dir_.path()));  // alone, it cannot tell it from damage
  const IdeaSearch pending = *IdeaSearch::follow_kept(dir_.path());
  EXPECT_EQ(pending.idea_count(), 260u);
  EXPECT_EQ(pending.position().end, end.end);
  expect_same(pending, second);
  const IdeaSearch again = *second.caught_up(dir_.path());
  EXPECT_EQ(again.position(), second.position());
  EXPECT_EQ(dir_bytes(dir_.path()), before);  // nothing cut, repaired or kept

  // A compaction replaces the snapshot and restarts the log: the old search cannot follow.
  {
    auto store = *store::TessaryStore::open(dir_.path());
    ASSERT_TRUE(store->db().checkpoint());
  }
  EXPECT_FALSE(second.caught_up(dir_.path()));
}

TEST(IdeaSearchMemoryTest, InMemoryStoreIsIndexedAfresh) {
  auto store = store::TessaryStore::memory();
  Corpus(3).write(*store, 50);
  const IdeaSearch s = IdeaSearch::for_store(*store);
  EXPECT_EQ(s.origin(), SearchOrigin::Built);
  EXPECT_EQ(s.stats(), store->stats());
  EXPECT_TRUE(s.search("   ", 6).empty());
  const std::vector<SearchHit> hits = s.search("graph", 6);
  ASSERT_FALSE(hits.empty());
  EXPECT_LE(hits.size(), 6u);
  for (const SearchHit& h : hits) {
    EXPECT_EQ(h.citation, store->citation(h.row.media_id, h.row.t_start));
  }
}

}  // namespace
}  // namespace tessary::search

namespace tessary::search {
namespace {

// The kept file written in place holds exactly the bytes of the image encode() makes.
TEST(SearchFileTest, WrittenInPlaceIsTheImage) {
  TempDir dir;
  query::Bm25Okapi::Builder builder;
  SearchRows rows;
  const std::string ids[] = {"a1", "b2", "c3"};
  const std::string texts[] = {"heat flows downhill", "entropy of erasure", "heat and entropy"};
  for (size_t i = 0; i < 3; ++i) {
    query::TermList terms;
    query::tokenize_into(texts[i], terms);
    builder.add_document(terms);
    store::IdeaRow idea;
    idea.id = ids[i];
    idea.media_id = "m";
    idea.statement = texts[i];
    idea.source = "test";
    idea.t_start = 1.0;
    rows.add_idea(store::NodeId(i + 1), idea);
  }
  KeptMedia media;
  media.key = "m";
  media.kind = core::MediaKind::Video;
  media.url = "https://example.org/m";
  media.native_language = "en";
  rows.add_media(media);
  const query::Bm25Okapi bm25 =
      std::move(builder).finish(IdeaSearch::kK1, IdeaSearch::kB, IdeaSearch::kEpsilon);
  SearchFileHeader header;
  header.stats.ideas = 3;
  header.position.end = 1234;
  const std::vector<uint8_t> image = SearchFile::encode(header, bm25, rows);
  ASSERT_TRUE(SearchFile::write(dir.path(), header, bm25, rows));
  std::ifstream in(dir / kSearchFileName, std::ios::binary);
  const std::vector<uint8_t> written{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(written, image);
  EXPECT_FALSE(std::filesystem::exists(dir / (std::string(kSearchFileName) + ".tmp")));
  EXPECT_TRUE(SearchFile::open(dir.path()));

  // Grown by two more ideas, from the mapped file: written in place and as an image, the same
  // bytes, and a scorer that answers as one built over all five.
  const std::shared_ptr<const SearchFile> old = *SearchFile::open(dir.path());
  ASSERT_TRUE(old->verify_all());
  const query::Bm25Okapi mapped = old->scorer(old);
  query::Bm25Okapi::Builder more = query::Bm25Okapi::Builder::after(mapped);
  SearchRows added = SearchRows::after(*old);
  query::Bm25Okapi::Builder all;
  const std::string more_texts[] = {"erasure costs heat", "downhill all the way"};
  for (const std::string& text : texts) {
    query::TermList terms;
    query::tokenize_into(text, terms);
    all.add_document(terms);
  }
  for (size_t i = 0; i < 2; ++i) {
    query::TermList terms;
    query::tokenize_into(more_texts[i], terms);
    more.add_document(terms);
    all.add_document(terms);
    store::IdeaRow idea;
    idea.id = "d" + std::to_string(i);
    idea.media_id = "m";
    idea.statement = more_texts[i];
    idea.source = "test";
    added.add_idea(store::NodeId(10 + i), idea);
  }
  added.add_media(media);
  const query::Bm25Okapi::Growth growth = mapped.grown_by(std::move(more), IdeaSearch::kEpsilon);
  const std::vector<uint8_t> grown = SearchFile::encode_grown(header, *old, growth, added);
  TempDir other;
  ASSERT_TRUE(SearchFile::write_grown(other.path(), header, *old, growth, added));
  std::ifstream again(other / kSearchFileName, std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(again), {}), grown);
  const std::shared_ptr<const SearchFile> reopened = *SearchFile::open(other.path());
  ASSERT_EQ(reopened->idea_count(), 5u);
  EXPECT_EQ(reopened->idea(4)->statement, more_texts[1]);
  EXPECT_EQ(reopened->idea(1)->statement, texts[1]);
  const query::Bm25Okapi fresh =
      std::move(all).finish(IdeaSearch::kK1, IdeaSearch::kB, IdeaSearch::kEpsilon);
  const query::Bm25Okapi read = reopened->scorer(reopened);
  for (const std::vector<std::string>& q :
       {std::vector<std::string>{"heat"}, {"erasure", "downhill"}, {"way", "entropy", "heat"}}) {
    EXPECT_EQ(read.top_k_positive(q, 10), fresh.top_k_positive(q, 10));
  }
}

// Two talks and a paper, written to show each part of the query language.
class QueryLanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add_media("talk:okafor", core::MediaKind::Video, "Thermodynamics of Computing", "2024-03-02",
              "en-GB");
    add_media("talk:lin", core::MediaKind::Audio, "Chip Design Today", "2025-01-20", "en");
    add_media("pdf:bennett", core::MediaKind::Document, "Logical Reversibility", "1973-11-01",
              "en");
    add_idea("talk:okafor", "The Landauer limit bounds every erasure", "", "Ada Okafor", 12);
    add_idea("talk:okafor", "Erasing a bit dissipates heat", "measurements of heat", "Ada Okafor",
             62);
    add_idea("talk:lin", "How close are commercial chips to the limit today?", "", "Wei Lin", 3723);
    add_idea("pdf:bennett", "Reversible computation avoids dissipation",
             "the Landauer limit does not bind reversible steps", std::nullopt, 4);
  }
  void add_media(const std::string& id, core::MediaKind kind, const std::string& title,
                 const std::string& date, const std::string& lang) {
    core::MediaRecord rec;
    rec.id = id;
    rec.platform = "test";
    rec.url = "https://example.org/" + id;
    rec.kind = kind;
    rec.title = title;
    rec.upload_date = date;
    rec.native_language = lang;
    store_->add_media(rec).value();
  }
  void add_idea(const std::string& media, const std::string& statement, const std::string& quote,
                std::optional<std::string> speaker, double t) {
    store::IdeaWrite w;
    w.statement = statement;
    w.quote = quote;
    w.speaker = std::move(speaker);
    w.t_start = t;
    store_->add_idea(media, w).value();
  }
  std::vector<std::string> found(std::string_view query) {
    std::vector<std::string> out;
    for (const SearchHit& h : search().search(query, 10)) out.push_back(h.row.statement);
    return out;
  }
  IdeaSearch& search() {
    if (!search_) search_ = IdeaSearch::for_store(*store_);
    return *search_;
  }

  std::unique_ptr<store::TessaryStore> store_ = store::TessaryStore::memory();
  std::optional<IdeaSearch> search_;
};

const std::string kLimit = "The Landauer limit bounds every erasure";
const std::string kHeat = "Erasing a bit dissipates heat";
const std::string kChips = "How close are commercial chips to the limit today?";
const std::string kReversible = "Reversible computation avoids dissipation";

TEST_F(QueryLanguageTest, EachPartOfTheLanguage) {
  struct Case {
    const char* query;
    std::vector<std::string> want;
  } cases[] = {
      {"\"Landauer limit\"", {kLimit, kReversible}},  // not "... to the limit today?"
      {"\"limit landauer\"", {}},
      {"limit -landauer", {kChips}},
      {"limit -\"landauer limit\"", {kChips}},
      {"limit kind:document", {kReversible}},
      {"limit kind:video kind:audio", {kLimit, kChips}},
      {"limit speaker:okafor", {kLimit}},
      {"limit speaker:\"Wei Lin\"", {kChips}},
      {"limit speaker:\"Ada Lin\"", {}},
      {"limit source:thermodynamics", {kLimit}},
      {"limit lang:en", {kLimit, kChips, kReversible}},
      {"limit lang:en-gb", {kLimit}},
      {"limit from:2024-03 to:2024", {kLimit}},
      {"limit to:1999", {kReversible}},
      {"limit tag:todo", {}},                 // this store has no tags
      {"speaker:okafor", {kLimit, kHeat}},    // filters alone: every idea they take, in order
      {"dissipation", {kReversible, kHeat}},  // the word's own form first, then "dissipates"
      {"measured", {kHeat}},                  // only another form: "measurements"
      {"okafor", {kLimit, kHeat}},            // a speaker's name
      {"bennett", {}},                        // media keys are not searched
      {"reversibility", {kReversible}},       // a source's title
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(found(c.query), c.want);
  }
  // A plain query keeps the plain BM25 order of the ideas it holds, the others after them.
  const std::vector<query::ScoredDoc> plain = search().rank(plain_words("landauer limit"), 10);
  const std::vector<query::ScoredDoc> ranked = search().rank("landauer limit", 10);
  ASSERT_GE(ranked.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(ranked[i].doc, plain[i].doc);
}

TEST_F(QueryLanguageTest, HitsSayWhereAndWhenTheyAre) {
  const std::vector<SearchHit> hits = search().search("\"landauer limit\"", 10);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].media_title, "Thermodynamics of Computing");
  EXPECT_EQ(hits[0].moment, "0:12");
  EXPECT_FALSE(hits[0].only_in_quote);
  EXPECT_EQ(hits[1].moment, "p. 4");
  EXPECT_TRUE(hits[1].only_in_quote);
  EXPECT_EQ(source_line(hits[1]),
            "Logical Reversibility \u00b7 p. 4 \u00b7 matched only in the quote");
  EXPECT_EQ(search().search("commercial", 1)[0].moment, "1:02:03");
  EXPECT_EQ(readable_moment(core::MediaKind::Image, 5), "");
  EXPECT_EQ(results_line(0), "No grounded ideas found.");
  EXPECT_EQ(results_line(1), "1 cited result (BM25 + CJK bigrams)");
  EXPECT_EQ(results_line(1234), "1,234 cited results (BM25 + CJK bigrams)");
  // The ideas either side of one in the same item.
  const auto [before, after] = search().neighbours(1);
  ASSERT_TRUE(before && !after);
  EXPECT_EQ(before->row.statement, kLimit);
}

TEST_F(QueryLanguageTest, SpaceFreePhrasesInsideLongerRuns) {
  const std::string kStudies = "我在东京大学学习", kTokyo = "东京大学", kShort = "在东京 meeting",
                    kLong = "我们住在东京 meeting", kOther = "东京是首都 meeting",
                    kBeijing = "他在北京学习";
  add_media("talk:cjk", core::MediaKind::Video, "", "", "zh");
  for (const std::string& s : {kStudies, kTokyo, kShort, kLong, kOther, kBeijing}) {
    add_idea("talk:cjk", s, "", std::nullopt, 1);
  }
  struct Case {
    const char* query;
    std::vector<std::string> want;
  } cases[] = {
      {"\"东京大学\"", {kStudies, kTokyo}},  {"\"京大\"", {kStudies, kTokyo}}, {"\"大学东京\"", {}},
      {"\"东京 meeting\"", {kLong, kShort}},  // not where other units stand between
      {"学习 -\"东京大学\"", {kBeijing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<std::string> got = found(c.query);
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace tessary::search
