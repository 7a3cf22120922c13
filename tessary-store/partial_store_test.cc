// One key's part of a store, read through the kept places file, against the whole store
// opened read-only: the same description for every kind of key, before and after writes,
// updates and removals that follow the snapshot; and no part at all (so the caller opens the
// store in full) whenever the files cannot vouch for it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tessary-base/fs.h"
#include "tessary-store/key_index.h"
#include "tessary-store/node_places.h"
#include "tessary-store/partial_store.h"
#include "tessary-store/store_appender.h"
#include "tessary-store/store_browse.h"
#include "tessary-store/store_testing.h"

namespace tessary::store {
namespace {

using testing::TempDir;
namespace fsys = std::filesystem;

core::MediaRecord media(const std::string& key, std::optional<std::string> work = {}) {
  core::MediaRecord m;
  m.id = key;
  m.platform = "test";
  m.url = "https://example.org/" + key;
  m.title = "Title of " + key;
  m.kind = key.back() % 2 ? core::MediaKind::Document : core::MediaKind::Video;
  m.work = std::move(work);
  return m;
}

IdeaWrite idea(const std::string& statement, double t, std::vector<std::string> entities) {
  IdeaWrite w;
  w.statement = statement;
  w.quote = "quote of " + statement;
  w.t_start = t;
  w.entities = std::move(entities);
  return w;
}

Work work(const std::string& id, const std::string& cite_key) {
  Work w;
  w.id = id;
  w.title = "A work called " + id;
  w.cite_key = cite_key;
  w.doi = "10.1000/" + id;
  w.year = 2001;
  w.source = "bibtex";
  return w;
}

class PartialStoreTest : public ::testing::Test {
 public:
  std::unique_ptr<TessaryStore> open() {
    auto store = TessaryStore::open(dir_.path());
    EXPECT_TRUE(store) << store.error().debug_string();
    return std::move(*store);
  }
  // Fills the store and compacts it, as `tessary compact` does.
  void fill_and_compact() {
    auto store = open();
    ASSERT_TRUE(store->insert_work(work("w1", "Knuth84")));
    ASSERT_TRUE(store->insert_work(work("w2", "Lamport78")));
    for (int m = 0; m < 6; ++m) {
      const std::string key = "m" + std::to_string(m);
      ASSERT_TRUE(store->add_media(media(key, m < 2 ? std::optional("w1") : std::nullopt)));
      for (int i = 0; i < 5; ++i) {
        const std::string entity = i % 2 ? "heat" : "entropy " + std::to_string(m);
        ASSERT_TRUE(store->add_idea(
            key, idea(key + " claim " + std::to_string(i), 5.0 - i, {entity, "gates"})));
      }
    }
    // The researcher's records: notes on an item, an idea and a work, tags, a correction.
    remember(store->add_note("m0", "a note on m0"));
    remember(store->add_note(idea_key_of("m1", 1), "a note on an idea"));
    remember(store->add_note("Knuth84", "a note on a work"));
    ASSERT_TRUE(store->add_tags("m0", {"Open question"}));
    ASSERT_TRUE(store->add_tags(idea_key_of("m3", 2), {"open question", "later"}));
    // A tagged idea corrected twice: three versions, the tag on the first.
    ASSERT_TRUE(store->add_tags(idea_key_of("m2", 1), {"later"}));
    for (const char* statement : {"m2 claim 1, corrected", "m2 claim 1, corrected again"}) {
      IdeaEdit edit;
      edit.statement = statement;
      remember(store->edit_idea(idea_key_of("m2", 1), edit));
    }
    ASSERT_TRUE(store->db().checkpoint());
    ASSERT_TRUE(keep_key_index(*store));
    ASSERT_TRUE(keep_places(*store).value_or(false));
  }
  void remember(tessary::base::Result<std::string> key) {
    ASSERT_TRUE(key) << key.error().debug_string();
    extra_keys_.push_back(*key);
  }
  std::string idea_key_of(const std::string& media_key, int i) const {
    return store::idea_key(media_key, idea(media_key + " claim " + std::to_string(i), 5.0 - i, {}),
                           false);
  }
  // Keys of every kind, some of them unknown.
  std::vector<std::string> keys() const {
    std::vector<std::string> out = {"m0",      "m1",         "m3",      "m5",
                                    "m7",      "e:heat",     "e:gates", "e:entropy 2",
                                    "Knuth84", "10.1000/w1", "w2",      "nothing"};
    for (const char* m : {"m0", "m2", "m3", "m7"}) {
      for (int i : {0, 1, 3}) out.push_back(idea_key_of(m, i));
    }
    return out;
  }
  // Every key described from its part and from the whole store.
  void expect_same_descriptions() {
    auto whole = TessaryStore::open_read_only(dir_.path());
    ASSERT_TRUE(whole) << whole.error().debug_string();
    for (const std::string& key : keys()) {
      std::unique_ptr<TessaryStore> part = open_around_key(dir_.path(), key);
      ASSERT_NE(part, nullptr) << key;
      EXPECT_EQ(describe_key(*part, key).dump(1), describe_key(**whole, key).dump(1)) << key;
    }
  }
  void set_mtime(const fsys::path& path, const struct stat& st) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  TempDir dir_;
  std::vector<std::string> extra_keys_;
};

TEST_F(PartialStoreTest, DescribesEveryKeyAsTheWholeStoreDoes) {
  fill_and_compact();
  expect_same_descriptions();
}

TEST_F(PartialStoreTest, FollowsWritesUpdatesAndRemovalsAfterTheSnapshot) {
  fill_and_compact();
  // The log appender's writes: a new item, and an idea grounded in an item of the snapshot
  // that mentions its entities.
  {
    auto appender = StoreAppender::open(dir_.path());
    ASSERT_TRUE(appender) << appender.error().debug_string();
    ASSERT_TRUE(appender->has_value());
    ASSERT_TRUE((*appender)->add_media(media("m7")));
    ASSERT_TRUE((*appender)->add_idea("m7", idea("m7 claim 0", 5.0, {"heat", "fresh"})));
    ASSERT_TRUE((*appender)->add_idea("m1", idea("appended claim", 7.0, {"gates"})));
    ASSERT_TRUE((*appender)->finish(0));
  }
  expect_same_descriptions();
  // A full writer's: an item tied to a work afterwards, a corrected idea, removals, and a
  // removed item written again.
  {
    auto store = open();
    ASSERT_TRUE(store->add_idea("m7", idea("m7 claim 3", 2.0, {"gates"})));
    ASSERT_TRUE(store->add_idea("m3", idea("late claim", 9.0, {"heat"})));
    ASSERT_TRUE(store->link_media_to_work("m3", "w1"));
    IdeaWrite changed = idea("m0 claim 3", 2.0, {"entropy 9"});
    changed.speaker = "Ada";
    ASSERT_TRUE(store->update_idea("m0", changed));
    ASSERT_TRUE(store->remove_idea(idea_key_of("m3", 0)));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(store->remove_idea(idea_key_of("m5", i)));
    ASSERT_TRUE(store->remove_media("m5"));
    ASSERT_TRUE(store->remove_idea(idea_key_of("m0", 0)));
    ASSERT_TRUE(store->add_idea("m0", idea("m0 claim 0", 5.0, {"heat"})));
    // A correction of a corrected idea, a note on its first version, tags on and off.
    IdeaEdit edit;
    edit.statement = "m2 claim 1, corrected twice";
    remember(store->edit_idea(idea_key_of("m2", 1), edit));
    remember(store->add_note(idea_key_of("m2", 1), "a note on the first wording"));
    remember(store->add_note("m7", "a note on a new item"));
    ASSERT_TRUE(store->add_tags("m7", {"later"}));
    ASSERT_TRUE(store->drop_tags(idea_key_of("m3", 2), {"open question"}));
    ASSERT_TRUE(store->db().sync());
  }
  expect_same_descriptions();
}

TEST_F(PartialStoreTest, LeavesToTheFullOpeningWhatItCannotVouchFor) {
  const fsys::path places = dir_.path() / kPlacesFileName;
  const fsys::path snapshot = dir_.path() / "ostrune.bin";
  const fsys::path log = dir_.path() / "ostrune.wal";
  struct Case {
    const char* what;
    std::function<void(PartialStoreTest&)> spoil;
  };
  const std::vector<Case> cases = {
      {"no places file", [&](PartialStoreTest&) { fsys::remove(places); }},
      {"a damaged places file",
       [&](PartialStoreTest&) {
         // Every bit of one byte flipped, so the byte differs whatever it held.
         std::fstream f(places, std::ios::in | std::ios::out | std::ios::binary);
         f.seekg(40);
         const int held = f.get();
         ASSERT_NE(held, std::char_traits<char>::eof());
         f.seekp(40);
         f.put(static_cast<char>(held ^ 0xff));
       }},
      {"the places of an older snapshot",
       [&](PartialStoreTest& t) {
         const std::vector<uint8_t> old = *tessary::base::fs::read_file(places);
         ASSERT_TRUE(t.open()->db().checkpoint());
         ASSERT_TRUE(tessary::base::fs::write_file_atomic(places, old));
       }},
      {"a snapshot run that does not match its checksum, the file's time kept",
       [&](PartialStoreTest& t) {
         struct stat st {};
         ASSERT_EQ(::stat(snapshot.c_str(), &st), 0);
         const NodePlaces p = *read_current_places(t.dir_.path());
         tessary::base::fs::File f = *tessary::base::fs::File::open(snapshot, O_RDWR);
         const uint64_t at = p.node_runs.front().offset + 3;
         uint8_t b = 0;
         ASSERT_EQ(*f.read_at(&b, 1, at), 1u);
         b ^= 0x20;
         ASSERT_EQ(::pwrite(f.fd(), &b, 1, static_cast<off_t>(at)), 1);
         t.set_mtime(snapshot, st);
       }},
      {"a log with garbage after its last frame",
       [&](PartialStoreTest&) {
         std::ofstream(log, std::ios::app | std::ios::binary) << std::string(40, '\x5a');
       }},
      {"no key index",
       [&](PartialStoreTest& t) { fsys::remove(t.dir_.path() / kKeyIndexFileName); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fsys::remove_all(dir_.path());
    fsys::create_directories(dir_.path());
    fill_and_compact();
    ASSERT_NE(open_around_key(dir_.path(), "m0"), nullptr);
    c.spoil(*this);
    EXPECT_EQ(open_around_key(dir_.path(), "m0"), nullptr);
  }
}

TEST(NodePlacesTest, ReadsBackWhatItWrites) {
  NodePlaces p;
  p.snapshot = {true, 7, 99};
  p.snapshot_size = 1234;
  p.snapshot_mtime_ns = -5;
  p.snapshot_sum = ostrune::FileSum{"ostrune.bin", 1234, 0xdeadbeef, 17, 0x1234};
  p.checkpoint_lsn = 17;
  p.unique_keys = true;
  p.node_runs = {{1, 4, 100, 7}, {40, 104, 80, 8}};
  p.edge_runs = {{1, 184, 9, 3}};
  p.always = {NodeId(2), NodeId(41)};
  const std::vector<uint8_t> bytes = encode_places(p);
  auto back = decode_places(bytes);
  ASSERT_TRUE(back) << back.error().debug_string();
  EXPECT_EQ(*back, p);
  for (size_t cut : {size_t{0}, size_t{11}, bytes.size() - 1}) {
    EXPECT_FALSE(decode_places(std::span(bytes).first(cut))) << cut;
  }
}

}  // namespace
}  // namespace tessary::store
