// The window's model following a store that a writer changes under it: new ideas, a
// compaction and a removal, each handed over from the follower's workers to the model's
// thread. Run under ThreadSanitizer too.
#include "tessary-desktop/store_follower.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "tessary-desktop/keys.h"
#include "tessary-desktop/model.h"
#include "tessary-desktop/wake_counter.h"
#include "tessary-store/store_testing.h"

namespace tessary::desktop {
namespace {

using namespace std::chrono_literals;
using search::IdeaSearch;
using store::TessaryStore;

// The store's worker pool (oneTBB) is not built for ThreadSanitizer, which takes the handover
// of its tasks for races; run on the calling threads alone, and its threads ended before the
// process exits, what it reports is ours: the follower's workers against the model's thread.
class SerialPool : public ::testing::Environment {
 public:
  void SetUp() override {
    control_.emplace(tbb::global_control::max_allowed_parallelism, 1);
    handle_ = tbb::task_scheduler_handle{tbb::attach{}};
  }
  void TearDown() override {
    (void)tbb::finalize(handle_, std::nothrow);
    control_.reset();
  }

 private:
  std::optional<tbb::global_control> control_;
  tbb::task_scheduler_handle handle_;
};
const ::testing::Environment* const serial_pool =
    ::testing::AddGlobalTestEnvironment(new SerialPool);

const std::vector<std::string> kQueries = {"zebra", "stripes claim", "horse fly zebra", "quote 7"};

class FollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write([](TessaryStore& s) {
      core::MediaRecord talk;
      talk.id = "test:talk";
      talk.platform = "test";
      talk.url = "https://example.org/talk";
      talk.title = "Stripes and flies";
      talk.upload_date = "2026-03-01";
      s.add_media(talk).value();
    });
    add_ideas(0, 40);
  }

  // One writer's session, as `tessary ingest` has it: it ends by keeping the search current.
  template <typename F>
  void write(F&& f, bool keep = true) {
    auto writer = *TessaryStore::open(dir_.path());
    f(*writer);
    if (keep) (void)IdeaSearch::for_store(*writer);
  }
  void add_ideas(int from, int to, bool keep = true) {
    write(
        [&](TessaryStore& s) {
          for (int i = from; i < to; ++i) {
            store::IdeaWrite w;
            w.statement = "Zebra stripes claim " + std::to_string(i) + std::string(i % 5, '!') +
                          " and more words";
            w.quote = "the zebra quote number " + std::to_string(i);
            w.speaker = "Speaker " + std::to_string(i);
            w.t_start = i;
            w.entities = {"zebra", i % 2 ? "horse fly" : "savanna"};
            s.add_idea("test:talk", w).value();
          }
        },
        keep);
  }

  // The model as the window makes it for an existing store, following it.
  Model open_model() {
    StoreFollower::Start start;
    start.dir = dir_.path();
    start.stamp = stamp_store(dir_.path());
    start.interval = 5ms;
    Model m = Model::from_search(*IdeaSearch::follow_kept(dir_.path()));
    m.follow_from(std::move(start));
    m.follow([this] { wakes_.notify(); });
    return m;
  }

  // Takes in the follower's news until `done` holds; false after a generous deadline (only
  // a fault runs into it).
  template <typename P>
  bool until(Model& m, P done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (!wakes_.wait_until(deadline)) return false;
      m.take_news();
    }
    return true;
  }

  // The model's search ranks as an index built afresh over the store does.
  void expect_fresh_ranking(const Model& m) {
    auto reader = *TessaryStore::open_read_only(dir_.path());
    const IdeaSearch fresh = IdeaSearch::rebuilt(*reader);
    EXPECT_EQ(m.search().stats(), reader->stats());
    for (const std::string& q : kQueries) {
      SCOPED_TRACE(q);
      const auto a = m.search().search(q, 1000), b = fresh.search(q, 1000);
      ASSERT_EQ(a.size(), b.size());
      for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].row, b[i].row);
        EXPECT_EQ(a[i].citation, b[i].citation);
        EXPECT_EQ(std::memcmp(&a[i].score, &b[i].score, sizeof(double)), 0);  // to the bit
      }
    }
  }

  store::testing::TempDir dir_;
  WakeCounter wakes_;
};

TEST_F(FollowTest, NewIdeasACompactionAndARemovalAreFollowed) {
  Model m = open_model();
  EXPECT_FALSE(m.has_store());
  m.query = "zebra quote";
  m.run_query();
  ASSERT_EQ(m.hits.size(), 40u);
  m.selected_hit = 3;
  const std::string selected = m.hits[3].idea_id;
  m.detail_open = true;
  m.load_detail();
  // The graph arrives after the search: the detail gains the item's title.
  ASSERT_TRUE(until(m, [&] { return m.has_store(); }));
  ASSERT_TRUE(m.detail);
  EXPECT_EQ(m.detail->media_title, "Stripes and flies");

  // Ideas written meanwhile (the kept file left behind, as a writer killed before its end
  // leaves it): the hits of the query grow and the selected hit stays selected.
  add_ideas(40, 55, /*keep=*/false);
  ASSERT_TRUE(until(m, [&] { return m.search().idea_count() == 55; }));
  EXPECT_EQ(m.hits.size(), 55u);
  ASSERT_TRUE(m.selected_hit);
  EXPECT_EQ(m.hits[*m.selected_hit].idea_id, selected);
  EXPECT_TRUE(m.detail_open);
  EXPECT_NE(m.banner.find("55 grounded ideas"), std::string::npos) << m.banner;
  expect_fresh_ranking(m);
  // A new idea's detail: the graph, older than the idea, is read again for it.
  std::size_t fresh_hit = 0;
  while (m.hits[fresh_hit].statement.find("claim 50") == std::string::npos) ++fresh_hit;
  m.selected_hit = fresh_hit;
  m.load_detail();
  EXPECT_TRUE(m.detail->entities.empty());
  ASSERT_TRUE(until(m, [&] { return m.detail->entities.size() == 2; }));
  for (std::size_t i = 0; i < m.hits.size(); ++i) {
    if (m.hits[i].idea_id == selected) m.selected_hit = i;
  }

  // A compaction: new snapshot, log restarted, kept file rewritten; then more ideas.
  write([](TessaryStore& s) { ASSERT_TRUE(s.db().checkpoint()); });
  add_ideas(55, 60);
  ASSERT_TRUE(until(m, [&] { return m.search().idea_count() == 60; }));
  expect_fresh_ranking(m);

  // A removal, which no kept file can follow: the whole store is read again.
  write([&](TessaryStore& s) { ASSERT_TRUE(s.remove_idea(selected).value()); }, /*keep=*/false);
  ASSERT_TRUE(until(m, [&] { return m.search().idea_count() == 59; }));
  EXPECT_EQ(m.hits.size(), 59u);
  EXPECT_FALSE(m.selected_hit);
  expect_fresh_ranking(m);
  // The graph read with it came first: a new idea's detail has its item and entities.
  ASSERT_TRUE(m.has_store());
  m.selected_hit = 0;
  m.load_detail();
  ASSERT_TRUE(m.detail);
  EXPECT_EQ(m.detail->media_title, "Stripes and flies");
  EXPECT_EQ(m.detail->entities.size(), 2u);
}

TEST_F(FollowTest, AQueryEmptiedMeanwhileIsNotRunAgain) {
  Model m = open_model();
  m.query = "zebra";
  m.run_query();
  ASSERT_EQ(m.hits.size(), 40u);
  for (int i = 0; i < 5; ++i) press_named_key(m, NamedKey::Backspace);
  ASSERT_TRUE(m.hits.empty());
  add_ideas(40, 42);
  ASSERT_TRUE(until(m, [&] { return m.search().idea_count() == 42; }));
  EXPECT_TRUE(m.hits.empty());
  EXPECT_EQ(m.status, kInitialStatus);
  EXPECT_NE(m.banner.find("42 grounded ideas"), std::string::npos) << m.banner;
}

TEST_F(FollowTest, AModelWithoutAStoreOrFollowerIsLeftAlone) {
  Model m = Model::from_search(*IdeaSearch::follow_kept(dir_.path()));
  m.follow([this] { wakes_.notify(); });  // nothing to follow: no worker starts
  add_ideas(40, 41);
  EXPECT_FALSE(m.take_news());
  EXPECT_EQ(m.search().idea_count(), 40u);
}

}  // namespace
}  // namespace tessary::desktop
