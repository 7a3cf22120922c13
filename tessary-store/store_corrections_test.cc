// Corrections, removals and browsing of a store, checked on durable stores that are
// reopened, so that what the log keeps is what is tested.
#include <gtest/gtest.h>

#include <sstream>

#include "tessary-store/removal.h"
#include "tessary-store/store_browse.h"
#include "tessary-store/store_export.h"
#include "tessary-store/store_testing.h"
#include "tessary-store/tessary_store.h"

namespace tessary::store {
namespace {

using testing::prop_of;
using testing::TempDir;
using testing::text_of;

// The id is fixed, so a second talk() with another URL names the same stored item, and
// update_media() replaces it instead of adding one.
core::MediaRecord talk(std::string url = "https://example.org/talk") {
  core::MediaRecord m;
  m.id = "talk";
  m.platform = "test";
  m.url = std::move(url);
  m.kind = core::MediaKind::Video;
  return m;
}

IdeaWrite said(std::string statement, double t, std::vector<std::string> entities,
               std::string quote = "") {
  IdeaWrite w;
  w.statement = std::move(statement);
  w.t_start = t;
  w.entities = std::move(entities);
  w.quote = std::move(quote);
  return w;
}

class CorrectionsTest : public ::testing::Test {
 protected:
  // The old store is destroyed before its directory is opened again, so the new one holds only
  // what was logged. References from an earlier call dangle afterwards.
  TessaryStore& open() {
    store_.reset();
    store_ = std::move(*TessaryStore::open(dir_.path()));
    return *store_;
  }
  uint64_t count(const char* label) const {
    return store_->db().find_nodes(std::string(label), std::nullopt).size();
  }

  // Declared before store_, so it is destroyed after it and the directory outlives the open store.
  TempDir dir_;
  std::unique_ptr<TessaryStore> store_;
};

TEST_F(CorrectionsTest, UpdateReplacesFieldsAndKeepsKeyNodeAndDate) {
  TessaryStore& s = open();
  s.add_media(talk()).value();
  IdeaWrite first = said("Heat flows", 5, {"heat", "flow"}, "heat flows downhill");
  const std::string key = s.add_idea("talk", first).value();
  const NodeId node = *s.lookup(KeySpace::Idea, key);
  ASSERT_TRUE(prop_of(s, KeySpace::Idea, key, "quote_blake3"));

  // Unchanged needs every step of update_idea() to find nothing to do: equal properties (the date
  // is taken from the stored node), the same mentions and an existing "in_media" edge.
  EXPECT_EQ(s.update_idea("talk", first).value(), WriteOutcome::Unchanged);
  IdeaWrite fixed = first;
  // Neither the speaker nor the entities change the key, so the write still finds the stored idea.
  // Relinking keeps "heat", drops "flow" and adds "entropy".
  fixed.speaker = "Edda";
  fixed.entities = {"heat", "entropy"};
  EXPECT_EQ(s.update_idea("talk", fixed).value(), WriteOutcome::Replaced);
  EXPECT_EQ(*s.lookup(KeySpace::Idea, key), node);  // merged in place

  // A blank quote takes "quote_blake3" away, which needs the node written anew.
  fixed.quote.clear();
  EXPECT_EQ(s.update_idea("talk", fixed).value(), WriteOutcome::Replaced);
  EXPECT_EQ(s.update_media(talk("https://example.org/v2")).value(), WriteOutcome::Replaced);
  EXPECT_EQ(s.update_media(talk("https://example.org/v2")).value(), WriteOutcome::Unchanged);

  TessaryStore& again = open();
  EXPECT_EQ(text_of(prop_of(again, KeySpace::Idea, key, "speaker")), "Edda");
  EXPECT_FALSE(prop_of(again, KeySpace::Idea, key, "quote_blake3"));
  // The citation takes its URL from the media item, so update_media() alone moves it, without a
  // write to the idea.
  EXPECT_EQ(again.citation("talk", 5), "https://example.org/v2?t=5s");
  const nlohmann::json shown = describe_key(again, key)[0];
  EXPECT_EQ(shown["media"]["id"], "talk");
  // Arrays compare in order: "heat", mentioned since the first write, stays ahead of "entropy"
  // even though the idea's edges were inserted again on its new node. The types are empty because
  // said() sets none.
  EXPECT_EQ(shown["entities"], nlohmann::json::parse(
                                   R"([{"id":"e:heat","label":"heat","type":""},
                                       {"id":"e:entropy","label":"entropy","type":""}])"));
  // "flow" lost its only mention and went; the idea is still tied to its media item.
  EXPECT_FALSE(again.lookup(KeySpace::Entity, "e:flow"));
  EXPECT_EQ(again.stats().mentions, 2u);
  EXPECT_EQ(describe_key(again, "talk")[0]["ideas"].size(), 1u);
  // replace_idea() gives the new node its "in_media" edge, and tie_to_media() must then see that
  // edge and not insert a second one.
  EXPECT_EQ(again.db()
                .neighbors(*again.lookup(KeySpace::Idea, key), ostrune::Direction::Outgoing,
                           std::string("in_media"))
                .size(),
            1u);
}

TEST_F(CorrectionsTest, RemovalIsCheckedFirstAndSurvivesCompaction) {
  TessaryStore& s = open();
  s.add_media(talk()).value();
  const std::string a = s.add_idea("talk", said("one", 1, {"shared", "only a"})).value();
  const std::string b = s.add_idea("talk", said("two", 2, {"shared"})).value();

  // "talk" still has two ideas, so it is refused without WithIdeas::Yes, while a key that names
  // nothing is reported apart in not_found.
  RemovalPlan refused = plan_removal(s, {"talk", "nothing"}, WithIdeas::No);
  ASSERT_EQ(refused.refused.size(), 1u);
  EXPECT_EQ(refused.not_found, std::vector<std::string>{"nothing"});

  // The key given twice counts as one idea. "only a" loses its sole mention and goes with it;
  // "shared" stays because the second idea still mentions it.
  RemovalCounts counts = apply_removal(s, plan_removal(s, {a, a}, WithIdeas::No)).value();
  EXPECT_EQ((std::tuple{counts.ideas, counts.media, counts.entities}), (std::tuple{1u, 0u, 1u}));
  ASSERT_TRUE(open().db().checkpoint());
  TessaryStore& again = open();
  EXPECT_FALSE(again.lookup(KeySpace::Idea, a));
  EXPECT_TRUE(again.lookup(KeySpace::Idea, b));
  EXPECT_EQ(again.stats().entities, 1u);

  // With its ideas included, the media item takes the remaining idea along, and "shared" goes as
  // its last mention disappears: one of each.
  counts = apply_removal(again, plan_removal(again, {"talk"}, WithIdeas::Yes)).value();
  EXPECT_EQ((std::tuple{counts.ideas, counts.media, counts.entities}), (std::tuple{1u, 1u, 1u}));
  EXPECT_EQ(open().stats(), Stats{});
}

TEST(StoreBrowse, WorksAreShownAndListedFromTheirRecords) {
  auto s = TessaryStore::memory(8);
  ASSERT_TRUE(s->db().insert_node(
      "work", ostrune::Props().insert("record", R"({"id":"w1","title":"On heat","year":1961,
                                                   "doi":"10.1/x","source":"refs.bib"})")));
  core::MediaRecord m = talk();
  s->add_media(m).value();
  ASSERT_TRUE(s->db().update_props(*s->lookup(KeySpace::Media, "talk"),
                                   ostrune::Props().insert("work_id", "w1")));
  // The work node and "work_id" were written straight through the database handle, so the index
  // has to be rebuilt to take them in.
  s->rebuild_bib_index();
  // The record has no cite key, so "key" falls back to the id "w1"; a missing venue is listed as
  // empty text.
  EXPECT_EQ(list_items(*s, ItemKind::Works),
            nlohmann::json::parse(
                R"([{"id":"w1","doi":"10.1/x","title":"On heat","year":1961,"source":"refs.bib",
                "key":"w1","venue":"","retracted":false}])"));
  const nlohmann::json shown = describe_key(*s, "w1");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["item"], "work");
  EXPECT_EQ(shown[0]["media"][0]["id"], "talk");
  EXPECT_EQ(shown[0]["media"][0]["url"], "https://example.org/talk");
  EXPECT_TRUE(describe_key(*s, "unknown").empty());
}

}  // namespace
}  // namespace tessary::store
