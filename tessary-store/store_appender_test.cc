// The log appender against the store's own writes: the same items written either way must
// open to the same graph, ids included; and an appender whose key index cannot vouch for
// the store must refuse, so that the caller opens the store in full.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <tuple>
#include <variant>

#include "tessary-base/fs.h"
#include "tessary-core/content_key.h"
#include "tessary-store/key_index.h"
#include "tessary-store/store_appender.h"
#include "tessary-store/store_testing.h"
#include "tessary-store/tessary_store.h"

namespace tessary::store {
namespace {

using testing::TempDir;

// An idea with the key of the media item it belongs to, since add_idea() takes the two separately.
struct IdeaItem {
  std::string media;
  IdeaWrite write;
};
using Item = std::variant<core::MediaRecord, IdeaItem>;

// Even numbers give a Video and odd ones a Document, so media(3) is the document m3. Equal numbers
// give equal records, so a repeated draw writes an unchanged item.
core::MediaRecord media(int i) {
  core::MediaRecord m;
  m.id = "m" + std::to_string(i);
  m.platform = "test";
  m.url = "https://example.org/" + m.id;
  m.kind = i % 2 ? core::MediaKind::Document : core::MediaKind::Video;
  return m;
}

// Batches of media and ideas drawn from small pools, so that keys repeat within and across
// batches, entities are shared, and some ideas name media no batch gives.
std::vector<std::vector<Item>> random_batches(uint32_t seed, int batches) {
  // The standard fixes the output of mt19937 for a seed, so a failing seed fails again. Plain
  // remainders are used because the library distributions may differ between platforms.
  std::mt19937 rnd(seed);
  // Two names differ only in case, one has spaces around it and one is empty, so both writers must
  // treat such names alike.
  const std::vector<std::string> names = {"heat", "Heat", " entropy ", "", "gates", "noise"};
  std::vector<std::vector<Item>> out(batches);
  for (auto& batch : out) {
    for (int n = 0; n < 12; ++n) {
      // About one item in four is a media item, numbered 0 to 4. Ideas draw from 0 to 5, so those
      // of m5 name an item that is never written.
      if (rnd() % 4 == 0) {
        batch.emplace_back(media(static_cast<int>(rnd() % 5)));
        continue;
      }
      IdeaItem idea{"m" + std::to_string(rnd() % 6), {}};
      idea.write.statement = "claim " + std::to_string(rnd() % 9);
      idea.write.t_start = static_cast<double>(rnd() % 3);
      // Runs zero to three times and may draw a name twice, so an idea can have no entities or a
      // repeated one.
      for (uint32_t e = rnd() % 4; e > 0; --e) idea.write.entities.push_back(names[rnd() % 6]);
      batch.emplace_back(std::move(idea));
    }
  }
  return out;
}

// The graph of a store opened in full: every node and edge by id, "tx_in" set aside (it is
// the day of the write).
struct GraphView {
  std::vector<std::tuple<uint64_t, std::string, ostrune::Props>> nodes;
  std::vector<std::tuple<uint64_t, std::string, uint64_t, uint64_t>> edges;
  bool operator==(const GraphView&) const = default;
};

// Opens the store itself, so nothing else may hold the directory's lock during the call.
GraphView graph_of(const std::filesystem::path& dir) {
  auto store = TessaryStore::open(dir);
  EXPECT_TRUE(store) << store.error().debug_string();
  const ostrune::GraphSnapshot graph = (*store)->db().graph().snapshot();
  GraphView view;
  for (const auto& [id, node] : graph.nodes) {
    ostrune::Props props = node.props;
    // Set to null on every node, even one that had no such property, so both graphs are treated
    // alike.
    props.set("tx_in", ostrune::Value());
    view.nodes.emplace_back(id.value(), node.label, std::move(props));
  }
  for (const auto& [id, edge] : graph.edges) {
    view.edges.emplace_back(id.value(), edge.label, edge.from.value(), edge.to.value());
  }
  // The snapshot's order is not relied on. Nodes are sorted by id alone, which leaves their
  // properties out of the ordering, while edge tuples compare as a whole.
  std::sort(view.nodes.begin(), view.nodes.end(),
            [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  std::sort(view.edges.begin(), view.edges.end());
  return view;
}

class AppenderTest : public ::testing::Test {
 public:
  // Empty both for an error and for a refusal. Only the error fails the test here, so callers
  // check has_value() themselves.
  std::optional<StoreAppender> appender() {
    auto opened = StoreAppender::open(dir_.path());
    EXPECT_TRUE(opened) << opened.error().debug_string();
    return opened ? std::move(*opened) : std::nullopt;
  }
  // A failed ASSERT returns from this helper only, not from the test that called it. The appender
  // is dropped at the end, which frees the lock for the next opening.
  void append(const std::vector<Item>& items, uint64_t rewrite_after) {
    std::optional<StoreAppender> a = appender();
    ASSERT_TRUE(a.has_value());
    for (const Item& item : items) {
      if (const auto* m = std::get_if<core::MediaRecord>(&item)) {
        ASSERT_TRUE(a->add_media(*m));
      } else {
        const auto& idea = std::get<IdeaItem>(item);
        ASSERT_TRUE(a->add_idea(idea.media, idea.write));
      }
    }
    ASSERT_TRUE(a->finish(rewrite_after));
  }
  void flip_byte(const std::filesystem::path& path, uint64_t offset) {
    tessary::base::fs::File f = *tessary::base::fs::File::open(path, O_RDWR);
    uint8_t b = 0;
    ASSERT_EQ(*f.read_at(&b, 1, offset), 1u);
    // Flips one bit, so the byte is sure to change while the file keeps its size: 0x41 becomes
    // 0x01.
    b ^= 0x40;
    ASSERT_EQ(::pwrite(f.fd(), &b, 1, static_cast<off_t>(offset)), 1);
  }
  std::filesystem::path log() const { return dir_.path() / "ostrune.wal"; }

  TempDir dir_;
};

TEST_F(AppenderTest, WritesTheGraphTheStoreWrites) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    TempDir full;
    // Key index rewritten after every batch, after some, or only when first made.
    for (uint64_t rewrite_after : {uint64_t{0}, uint64_t{600}, ~uint64_t{0}}) {
      SCOPED_TRACE(rewrite_after);
      TempDir appended;
      std::vector<std::vector<Item>> batches = random_batches(seed, 6);
      for (const auto& batch : batches) {
        // Both are opened anew for each batch, so from the second batch on the appender depends on
        // its key index and the log after it.
        auto store = std::move(*TessaryStore::open(full.path()));
        auto a = std::move(*StoreAppender::open(appended.path()));
        ASSERT_TRUE(a.has_value());
        for (const Item& item : batch) {
          WriteOutcome by_store, by_appender;
          if (const auto* m = std::get_if<core::MediaRecord>(&item)) {
            store->add_media(*m, &by_store).value();
            ASSERT_EQ(*a->add_media(*m, &by_appender), m->id);
          } else {
            const auto& idea = std::get<IdeaItem>(item);
            const std::string key = store->add_idea(idea.media, idea.write, &by_store).value();
            ASSERT_EQ(*a->add_idea(idea.media, idea.write, &by_appender), key);
          }
          // Compared item by item, so a lookup that finds or misses a key wrongly shows at the
          // write it affects, not just in the final graph.
          EXPECT_EQ(by_appender, by_store);
        }
        // ~0 is the largest uint64_t, which no growth exceeds: the file made after the first batch
        // then stays, and each opening replays a longer log.
        ASSERT_TRUE(a->finish(rewrite_after));
      }
      const GraphView want = graph_of(full.path());
      // Two equal graphs without edges would prove little.
      EXPECT_FALSE(want.edges.empty());
      EXPECT_TRUE(graph_of(appended.path()) == want);
      // One full store serves all three settings of a seed, so it is emptied by hand between them,
      // whereas appended is new each time.
      std::filesystem::remove_all(full.path());
      std::filesystem::create_directory(full.path());
    }
  }
}

TEST_F(AppenderTest, CatchesUpFromWhatAFullWriterAppended) {
  append({media(1)}, 0);
  {
    // This write lands in the log behind the key index. The block closes the store before the
    // appender needs the lock.
    auto store = std::move(*TessaryStore::open(dir_.path()));
    IdeaWrite w;
    w.statement = "written by the store";
    w.entities = {"heat"};
    store->add_idea("m1", w).value();
  }
  std::optional<StoreAppender> a = appender();
  ASSERT_TRUE(a.has_value());
  // The entity came in through the store's own write, so finding it shows that the log was
  // replayed.
  EXPECT_TRUE(a->lookup(KeySpace::Entity, core::entity_key("heat"))->has_value());
  IdeaWrite again;
  again.statement = "written by the store";
  again.entities = {"heat", "noise"};
  WriteOutcome outcome;
  ASSERT_TRUE(a->add_idea("m1", again, &outcome));
  // The idea itself is the same, so the outcome is Unchanged although the mention of noise is new.
  // The counts below show it was still added: two mentions on one idea.
  EXPECT_EQ(outcome, WriteOutcome::Unchanged);
  ASSERT_TRUE(a->finish());
  a.reset();
  auto store = std::move(*TessaryStore::open(dir_.path()));
  EXPECT_EQ(store->stats().mentions, 2u);
  EXPECT_EQ(store->stats().ideas, 1u);
}

TEST_F(AppenderTest, RefusesWhatItsKeyIndexCannotVouchFor) {
  // The change gets the fixture as an argument, so lambdas without captures can reach its
  // directory and helpers.
  struct Case {
    const char* name;
    std::function<void(AppenderTest&)> change;
  };
  const Case cases[] = {
      {"a store without a key index",
       [](AppenderTest& t) { std::filesystem::remove(t.dir_.path() / kKeyIndexFileName); }},
      {"a log written in place", [](AppenderTest& t) { t.flip_byte(t.log(), 20); }},
      {"a removal after the key index",
       [](AppenderTest& t) {
         auto store = std::move(*TessaryStore::open(t.dir_.path()));
         ASSERT_TRUE(store->remove_media("m2"));
       }},
      {"a compaction",
       [](AppenderTest& t) {
         auto store = std::move(*TessaryStore::open(t.dir_.path()));
         ASSERT_TRUE(store->db().checkpoint());
       }},
      {"a damaged key index header",
       [](AppenderTest& t) { t.flip_byte(t.dir_.path() / kKeyIndexFileName, 100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty state, so the damage of one does not reach the next; the
    // appender creates the directory again.
    std::filesystem::remove_all(dir_.path());
    append({media(1), media(2)}, 0);
    c.change(*this);
    auto opened = StoreAppender::open(dir_.path());
    // A refusal is a good result holding an empty optional, not an error, so the two levels are
    // checked apart.
    ASSERT_TRUE(opened) << opened.error().debug_string();
    EXPECT_FALSE(opened->has_value());
    // The lock went with the refusal: the store opens in full (or, for the damaged log, is
    // refused for its damage, not for the lock).
    opened = {};
    auto full = TessaryStore::open(dir_.path());
    if (!full) {
      EXPECT_NE(full.error().debug_string().find("intact frames lie behind the damage"),
                std::string::npos)
          << full.error().debug_string();
    }
  }
}

TEST_F(AppenderTest, DamagedKeysFailTheLookupThatReadsThem) {
  std::vector<Item> items;
  // Enough items that offset 256 + 5000 = 5256 lies within the file; flip_byte() fails if it
  // cannot read a byte there.
  for (int i = 0; i < 400; ++i) items.emplace_back(media(i));
  append(items, 0);
  const auto keys = dir_.path() / kKeyIndexFileName;
  flip_byte(keys, 256 + 5000);  // inside the entries, past the header
  std::optional<StoreAppender> a = appender();
  // The appender still opens: the damage shows only when a lookup reads the part that holds it.
  ASSERT_TRUE(a.has_value());
  bool failed = false;
  // Which key meets the flipped byte is not known, so they are tried in turn. A key that is merely
  // not found would not end the loop, as that is a good result without a value.
  for (int i = 0; i < 400 && !failed; ++i) {
    failed = !a->lookup(KeySpace::Media, media(i).id);
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(a->key_index_failed());
}

TEST_F(AppenderTest, CutsATornTailAfterItsKeyIndexAndKeepsIt) {
  append({media(1)}, 0);
  // Taken while the log ends in a whole frame, so the cut must come back to exactly this size.
  const uint64_t size = std::filesystem::file_size(log());
  {
    std::ofstream out(log(), std::ios::binary | std::ios::app);
    out << "half a frame";
  }
  std::optional<StoreAppender> a = appender();
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(std::filesystem::file_size(log()), size);
  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    // The rest of the name is not known to the test, so only its start is matched.
    kept = kept || entry.path().filename().string().starts_with("ostrune.wal.dropped-after-lsn-");
  }
  EXPECT_TRUE(kept);
  EXPECT_TRUE(a->lookup(KeySpace::Media, "m1")->has_value());
}

TEST(KeyIndexTest, KeepsTheNewerNodeOfAKeyAndTheEdgesOfEach) {
  TempDir dir;
  KeySet first;
  // The key "a" names different nodes in two key spaces, so a lookup that ignored the space would
  // confuse 5 with 6.
  first.add_node(KeySpace::Idea, "a", NodeId(5));
  first.add_node(KeySpace::Media, "a", NodeId(6));
  first.add_edge(NodeId(5), KeyEdge::InMedia, NodeId(6));
  KeyIndexHeader header;
  header.next_node = 7;
  ASSERT_TRUE(KeyIndex::write(dir.path(), header, nullptr, first));
  auto base = KeyIndex::open(dir.path());
  ASSERT_TRUE(base) << base.error().debug_string();
  KeySet later;
  later.add_node(KeySpace::Idea, "a", NodeId(9));  // a newer node with the same key
  later.add_node(KeySpace::Entity, "e", NodeId(8));
  later.add_edge(NodeId(9), KeyEdge::Mentions, NodeId(8));
  header.next_node = 10;
  // base was opened from the file this call replaces, so the old index is read as the older layer
  // while the new one is made.
  ASSERT_TRUE(KeyIndex::write(dir.path(), header, &*base, later));
  auto merged = KeyIndex::open(dir.path());
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->header().next_node, 10u);
  EXPECT_EQ(**merged->find(KeySpace::Idea, "a"), NodeId(9));
  EXPECT_EQ(**merged->find(KeySpace::Media, "a"), NodeId(6));
  EXPECT_EQ(**merged->find(KeySpace::Entity, "e"), NodeId(8));
  EXPECT_FALSE(merged->find(KeySpace::Entity, "a")->has_value());
  std::vector<NodeId> out;
  ASSERT_TRUE(merged->targets(KeySpace::Idea, "a", NodeId(9), KeyEdge::Mentions, out));
  // Node 9 has only its mention of 8. The InMedia edge belongs to node 5, the older holder of the
  // key, and must not appear. Both calls append to out, so a stray target from either would break
  // the comparison.
  ASSERT_TRUE(merged->targets(KeySpace::Idea, "a", NodeId(9), KeyEdge::InMedia, out));
  EXPECT_EQ(out, std::vector<NodeId>{NodeId(8)});
}

}  // namespace
}  // namespace tessary::store
