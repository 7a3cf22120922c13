/*
 * Exercises TessaryStore on in-memory stores and on stores opened in a temporary directory: media,
 * entity and idea writes, citations, counts, and the bibliographic index built from graph nodes.
 * Cases write through the store's own methods and read back through lookups, rows or prop_of,
 * while a few insert nodes straight through db() to show how foreign data is read. Several durable
 * cases share write_fixture and kFixtureStats, which have to change together. They also depend on
 * scope: a writing handle must be closed before the same directory can be opened for writing
 * again. Exit codes carry the result wherever the checks run in a child process.
 */
#include "tessary-store/tessary_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "tessary-core/content_key.h"
#include "tessary-core/digest.h"
#include "tessary-store/store_testing.h"

// POSIX leaves the declaration of this variable to the program. run_child copies it so that the
// child keeps the parent's environment.
extern char** environ;

namespace tessary::store {
namespace {

using core::MediaKind;
using core::MediaRecord;
using testing::prop_of;
using testing::TempDir;
using testing::text_of;

// Title, license, duration, language and segments stay at their defaults. The fixed platform
// "test" reappears in the expected digest input and in the expected media_fields value.
MediaRecord media(std::string id, MediaKind kind, std::string url) {
  MediaRecord r;
  r.id = std::move(id);
  r.platform = "test";
  r.url = std::move(url);
  r.kind = kind;
  return r;
}

// Quote, speaker and source keep their defaults, so a case that checks them sets them on the
// returned value before calling add_idea.
IdeaWrite idea(std::string statement, double t, std::vector<std::string> entities = {}) {
  IdeaWrite w;
  w.statement = std::move(statement);
  w.t_start = t;
  w.entities = std::move(entities);
  return w;
}

// Counts in the graph itself instead of asking stats() or lookup(), so a second node written for
// the same id would show up here.
size_t nodes_with_label(const TessaryStore& s, const std::string& label) {
  return s.db().find_nodes(label, std::nullopt).size();
}

TEST(StoreMemory, FreshStoreIsEmpty) {
  auto store = TessaryStore::memory();
  EXPECT_EQ(store->stats(), Stats{});
  EXPECT_TRUE(store->all_ideas().empty());
  EXPECT_EQ(store->dim(), 384u);
  EXPECT_FALSE(store->dir());
  EXPECT_EQ(store->spaces().hnsw_space_count(), 0u);
}

TEST(StoreMemory, CreatesTheEightPropertyIndexes) {
  auto store = TessaryStore::memory();
  // Only the first element names its type. That fixes the element type of the deduced initializer
  // list, and the remaining braced pairs convert to it.
  for (auto [label, key] : {std::pair{"media", "id"},
                            {"idea", "id"},
                            {"entity", "id"},
                            {"media_atom", "id"},
                            {"danmaku", "id"},
                            {"idea", "media_id"},
                            {"media_atom", "media_id"},
                            {"danmaku", "media_id"}}) {
    SCOPED_TRACE(std::string(label) + "." + key);
    EXPECT_TRUE(store->db().graph().property_index(label, key));
  }
}

// The id alone decides whether a record is new. The second call succeeds and returns the same id,
// but the node keeps the url of the first write.
TEST(StoreMedia, AddTwiceWritesOnce) {
  auto store = TessaryStore::memory();
  MediaRecord r = media("yt:abc", MediaKind::Video, "https://example.org/v");
  EXPECT_EQ(store->add_media(r).value(), "yt:abc");
  r.url = "https://example.org/other";  // a changed field does not matter
  EXPECT_EQ(store->add_media(r).value(), "yt:abc");
  EXPECT_EQ(nodes_with_label(*store, "media"), 1u);
  EXPECT_EQ(text_of(prop_of(*store, KeySpace::Media, "yt:abc", "url")), "https://example.org/v");
}

TEST(StoreMedia, PropertiesAndDigest) {
  auto store = TessaryStore::memory();
  MediaRecord r = media("doc:1", MediaKind::Document, "https://example.org/a.pdf");
  r.duration_s = 12.5;
  r.native_language = "de";
  store->add_media(r).value();
  auto p = [&](const char* key) { return prop_of(*store, KeySpace::Media, "doc:1", key); };
  // Without segments the digest input is id, platform and url joined by "|". With segments it is
  // their texts instead, each followed by a newline, as the two records further down show.
  EXPECT_EQ(text_of(p("source_blake3")), core::blake3_hex("doc:1|test|https://example.org/a.pdf"));
  EXPECT_EQ(text_of(p("kind")), "document");
  EXPECT_TRUE(p("title")->is_null());  // absent title is Null, not ""
  EXPECT_TRUE(p("license")->is_null());
  EXPECT_EQ(*p("duration_s")->as_float(), 12.5);
  EXPECT_EQ(text_of(p("native_language")), "de");
  // The value is not fixed by the input, so only its shape is checked: ten characters with a dash
  // at index 4, as in a YYYY-MM-DD date.
  std::string tx = text_of(p("tx_in"));
  EXPECT_EQ(tx.size(), 10u);
  EXPECT_EQ(tx[4], '-');

  MediaRecord with_segments = media("doc:2", MediaKind::Audio, "u");
  with_segments.segments.push_back(core::Segment{"first words", 0, 1, std::nullopt});
  store->add_media(with_segments).value();
  EXPECT_EQ(text_of(prop_of(*store, KeySpace::Media, "doc:2", "source_blake3")),
            core::blake3_hex("first words\n"));
  // A new id is needed here: adding doc:2 again would return the existing node, and its digest
  // would still cover the first segment only.
  with_segments.id = "doc:3";
  with_segments.segments.push_back(core::Segment{"second", 1, 2, std::nullopt});
  store->add_media(with_segments).value();
  EXPECT_EQ(text_of(prop_of(*store, KeySpace::Media, "doc:3", "source_blake3")),
            core::blake3_hex("first words\nsecond\n"));
}

TEST(StoreEntity, CanonicalAcrossCaseSpacingAndWidth) {
  auto store = TessaryStore::memory();
  // The third form writes "Dual" in full-width letters and separates the words with an ideographic
  // space. All three fold to one key by lowering case, trimming, collapsing runs of spaces and
  // mapping wide characters to their plain forms.
  const std::string forms[] = {"Dual-Rail LOGIC", "  dual-rail   logic ",
                               "\uff24\uff55\uff41\uff4c-Rail\u3000Logic"};
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    EXPECT_EQ(store->canonical_entity(form, "concept").value(), "e:dual-rail logic");
  }
  EXPECT_EQ(nodes_with_label(*store, "entity"), 1u);
  // The alias list is stored as JSON text. It holds only the spelling that created the entity; the
  // two later spellings resolve to the same node without being added.
  EXPECT_EQ(text_of(prop_of(*store, KeySpace::Entity, "e:dual-rail logic", "aliases")),
            "[\"Dual-Rail LOGIC\"]");
  EXPECT_EQ(text_of(prop_of(*store, KeySpace::Entity, "e:dual-rail logic", "type")), "concept");
  EXPECT_EQ(text_of(prop_of(*store, KeySpace::Entity, "e:dual-rail logic", "label")),
            "Dual-Rail LOGIC");

  // Quotes inside a name must be escaped in the alias JSON, while the key keeps them as they are.
  // A missing type is stored as empty text, unlike a missing media title, which is Null.
  store->canonical_entity("Quote \"me\"").value();
  EXPECT_EQ(text_of(prop_of(*store, KeySpace::Entity, "e:quote \"me\"", "aliases")),
            R"(["Quote \"me\""])");
  EXPECT_EQ(text_of(prop_of(*store, KeySpace::Entity, "e:quote \"me\"", "type")), "");
  // upsert_entity takes the key as given. A second call with that key returns the same node and
  // leaves the aliases alone, so "c" is not merged into ["a","b"].
  auto id = store->upsert_entity("k", "K", "", {"a", "b"}).value();
  EXPECT_EQ(store->upsert_entity("k", "other", "t", {"c"}).value(), id);
  EXPECT_EQ(text_of(prop_of(*store, KeySpace::Entity, "k", "aliases")), R"(["a","b"])");
}

// Gives the three possible answers: an id with a label, an id with an empty label, and no match.
// It ignores its second argument, so the rule that grounding needs a context is kept by the store
// and not by this class.
class FixedGrounder : public Grounder {
 public:
  std::optional<std::pair<std::string, std::string>> ground(std::string_view name,
                                                            std::string_view) override {
    if (name == "Paris") return std::pair<std::string, std::string>{"Q90", "Paris, France"};
    if (name == "Nowhere") return std::pair<std::string, std::string>{"Q0", ""};
    return std::nullopt;
  }
};

TEST(StoreEntity, GrounderOnlyWithContext) {
  auto store = TessaryStore::memory();
  store->set_grounder(std::make_unique<FixedGrounder>());
  EXPECT_EQ(store->canonical_entity("Paris").value(), "e:paris");  // no context: not grounded
  // The earlier call already created e:paris, yet the same name with a context resolves to the
  // grounded key, so an existing ungrounded entity does not short-circuit the grounder.
  EXPECT_EQ(store->canonical_entity("Paris", std::nullopt, "travel").value(), "wd:Q90");
  EXPECT_EQ(text_of(prop_of(*store, KeySpace::Entity, "wd:Q90", "label")), "Paris, France");
  // An empty label from the grounder falls back to the name that was passed in. When the grounder
  // has no match, as for Lyon below, the key is the folded name again.
  EXPECT_EQ(store->canonical_entity("Nowhere", std::nullopt, "x").value(), "wd:Q0");
  EXPECT_EQ(text_of(prop_of(*store, KeySpace::Entity, "wd:Q0", "label")), "Nowhere");
  EXPECT_EQ(store->canonical_entity("Lyon", std::nullopt, "x").value(), "e:lyon");
}

TEST(StoreLink, OnceAndOnlyForKnownKeys) {
  auto store = TessaryStore::memory();
  store->add_media(media("m", MediaKind::Av, "u")).value();
  std::string key = store->add_idea("m", idea("Heat flows", 1)).value();
  std::string entity = store->canonical_entity("heat").value();
  // Linking is idempotent: the second identical call succeeds and the pair still counts as one
  // mention.
  store->link(key, entity).value();
  store->link(key, entity).value();
  EXPECT_EQ(store->stats().mentions, 1u);
  // A key the store does not know, on either side, is not an error. The call returns success and
  // adds no edge, so a caller cannot tell from the result that nothing was linked.
  store->link("0000000000000000", entity).value();
  store->link(key, "e:unknown").value();
  EXPECT_EQ(store->stats().mentions, 1u);
}

TEST(StoreCitation, EveryKind) {
  auto store = TessaryStore::memory();
  struct Case {
    MediaKind kind;
    std::string url;
    double t;
    std::string expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Times are cut to whole seconds, not rounded: 90.9 gives t=90s. A url that already has a query
  // gets "&" instead of "?". An image loses its old fragment and gets no time. PDF pages are cut
  // too (3.9 gives 3) and kept within 1 and 4294967295, with NaN giving page 1, while a document
  // url without a .pdf ending is returned unchanged. The 3D case yields a pose that does not
  // contain its time value.
  const Case cases[] = {
      {MediaKind::Av, "https://example.org/watch?v=1", 754.2,
       "https://example.org/watch?v=1&t=754s"},
      {MediaKind::Video, "https://example.org/v", 90.9, "https://example.org/v?t=90s"},
      {MediaKind::Audio, "https://example.org/a.mp3", 12, "https://example.org/a.mp3#t=12"},
      {MediaKind::Image, "https://example.org/fig.png#old", 5, "https://example.org/fig.png"},
      {MediaKind::Document, "https://example.org/p.pdf", 0, "https://example.org/p.pdf#page=1"},
      {MediaKind::Document, "https://example.org/p.pdf", 3.9, "https://example.org/p.pdf#page=3"},
      {MediaKind::Document, "https://example.org/p.pdf", nan, "https://example.org/p.pdf#page=1"},
      {MediaKind::Document, "https://example.org/p.pdf", 1e12,
       "https://example.org/p.pdf#page=4294967295"},
      {MediaKind::Document, "https://example.org/book/", -4, "https://example.org/book/"},
      {MediaKind::Structure3d, "https://example.org/m.glb", 7,
       "https://example.org/m.glb#pose=35.0,25.0,1.00"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case needs an id of its own, because add_media keeps the first record for an id and
    // would ignore the kind and url of later cases.
    std::string key = "m" + std::to_string(n++);
    SCOPED_TRACE(key + " " + c.url);
    store->add_media(media(key, c.kind, c.url)).value();
    EXPECT_EQ(store->media_kind(key), c.kind);
    EXPECT_EQ(store->citation(key, c.t), c.expected);
  }
  // Unknown media never fails: the citation is empty, the kind falls back to Av and the fields are
  // default ones. The Av fallback is also what makes ideas on unknown media count as spoken.
  EXPECT_EQ(store->citation("unknown", 10), "");
  EXPECT_EQ(store->media_kind("unknown"), MediaKind::Av);
  EXPECT_EQ(store->media_fields("unknown"), MediaFields{});
  EXPECT_EQ(store->media_fields("m0"),
            (MediaFields{"https://example.org/watch?v=1", std::nullopt, "test"}));
}

TEST(StoreStats, SpokenWrittenAndMentions) {
  auto store = TessaryStore::memory();
  for (MediaKind kind : core::kAllMediaKinds) {
    std::string key(core::media_kind_name(kind));
    store->add_media(media(key, kind, "https://example.org/" + key)).value();
    store->add_idea(key, idea("On " + key, 1, {"alpha", "beta"})).value();
  }
  // add_idea accepts a media id that was never added. The idea is stored and counted, but no media
  // node is created for it, so the media count stays at six.
  store->add_idea("not-in-store", idea("Orphan", 2, {"alpha"})).value();
  Stats s = store->stats();
  EXPECT_EQ(s.media, 6u);
  EXPECT_EQ(s.ideas, 7u);
  // Document is the only kind whose ideas count as written; ideas on the other five count as
  // spoken.
  EXPECT_EQ(s.written, 1u);
  EXPECT_EQ(s.spoken, 6u);  // five kinds plus the orphan (an unknown key is Av)
  EXPECT_EQ(s.entities, 2u);
  // Six ideas with two entities each and the orphan with one give 6 * 2 + 1 = 13 mentions, while
  // the entity count stays at two because the names repeat.
  EXPECT_EQ(s.mentions, 13u);
}

TEST(StoreStats, KindsWrittenByAnotherToolAreParsed) {
  auto store = TessaryStore::memory();
  // Media nodes written straight through the handle, with kind texts the store never writes.
  struct Case {
    const char* key;
    ostrune::Value kind;
    bool written;
  };
  // " PDF " shows that kind texts are trimmed and matched without regard to case, and "doc" that
  // short names are accepted. An integer or Null kind is read as something other than Document
  // instead of failing.
  const Case cases[] = {{"pdf", ostrune::Value(" PDF "), true},
                        {"doc", ostrune::Value("doc"), true},
                        {"mp3", ostrune::Value("mp3"), false},
                        {"int", ostrune::Value(int64_t{4}), false},
                        {"none", ostrune::Value(), false}};
  for (const Case& c : cases) {
    ASSERT_TRUE(store->db().insert_node(
        "media", ostrune::Props().insert("id", c.key).insert("kind", c.kind)));
  }
  // Nodes inserted through db() bypass the store's own bookkeeping, so the index is rebuilt before
  // the store is asked about their kinds.
  store->rebuild_index();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(store->media_kind(c.key) == MediaKind::Document, c.written);
    store->add_idea(c.key, idea(std::string("On ") + c.key, 1)).value();
  }
  ASSERT_TRUE(store->db().insert_node("idea", ostrune::Props().insert("media_id", int64_t{1})));
  Stats s = store->stats();
  // Five ideas come from the loop and one from the raw insert. Spoken and written add up to 2 + 3
  // = 5, so their sum can be lower than the idea count.
  EXPECT_EQ(s.ideas, 6u);
  EXPECT_EQ(s.written, 2u);
  EXPECT_EQ(s.spoken, 3u);  // the idea without a String media_id counts in neither
}

TEST(StoreIdeas, AllIdeasRows) {
  auto store = TessaryStore::memory();
  MediaRecord r = media("m", MediaKind::Video, "u");
  r.native_language = "fr";
  store->add_media(r).value();
  IdeaWrite w = idea("Statement", 42.5);
  w.quote = "q";
  w.speaker = "Ann";
  w.source = "asr";
  std::string key = store->add_idea("m", w).value();
  store->add_idea("elsewhere", idea("Second", 1)).value();
  auto rows = store->all_ideas();
  ASSERT_EQ(rows.size(), 2u);
  // Rows are matched by id here, so this case does not depend on the order of all_ideas; the
  // checkpoint case further down covers the order.
  const IdeaRow& row = rows[0].id == key ? rows[0] : rows[1];
  const IdeaRow& other = rows[0].id == key ? rows[1] : rows[0];
  // The "fr" was set on the media record, not on the idea: all_ideas takes the language from the
  // idea's media node. The second idea names media that is not in the store, so its language is
  // absent.
  EXPECT_EQ(row, (IdeaRow{key, "m", "Statement", "q", "asr", "Ann", "fr", 42.5}));
  EXPECT_EQ(other.native_language, std::nullopt);
  EXPECT_EQ(other.speaker, std::nullopt);

  // An idea node written by another tool: missing texts read as empty, an Int start converts.
  ASSERT_TRUE(store->db().insert_node("idea", ostrune::Props()
                                                  .insert("id", "raw")
                                                  .insert("t_start", int64_t{7})
                                                  .insert("statement", int64_t{3})));
  // No rebuild_index comes between the raw insert and this call, so all_ideas sees nodes that were
  // written straight to the graph. The integer statement reads as empty text, whereas the integer
  // start 7 becomes 7.0.
  rows = store->all_ideas();
  ASSERT_EQ(rows.size(), 3u);
  for (const IdeaRow& r : rows) {
    if (r.id != "raw") continue;
    EXPECT_EQ(r, (IdeaRow{"raw", "", "", "", "", std::nullopt, std::nullopt, 7.0}));
  }
}

// A store directory with media, ideas and entities; the same writes again add nothing.
void write_fixture(TessaryStore& store) {
  store.add_media(media("yt:1", MediaKind::Video, "https://example.org/1")).value();
  store.add_media(media("doc:1", MediaKind::Document, "https://example.org/1.pdf")).value();
  store.add_idea("yt:1", idea("Caches keep hot data", 10, {"cache", "memory"})).value();
  store.add_idea("doc:1", idea("Logs are append only", 2.5, {"log", "cache"})).value();
  // Neither \xff nor \xfe can occur in valid UTF-8. The entity is stored with U+FFFD in place of
  // the bad byte, and writing the same bytes again must lead to the same keys, or the repeated
  // fixture would add nodes.
  IdeaWrite bad = idea("Invalid \xff text", 3, {"bad\xfe name"});
  store.add_idea("yt:1", bad).value();
}

// Two media; three ideas, two on the video and one on the document; four entities, since "cache"
// is shared; and 2 + 2 + 1 = 5 mentions. Any change to write_fixture has to be carried over here.
const Stats kFixtureStats{2, 3, 2, 1, 4, 5};

TEST(StoreDurable, ReopenFindsEverythingAndWritesNothingNew) {
  TempDir dir;
  {
    // Neither "nested" nor "store" exists yet, so open has to create the whole path.
    auto store = TessaryStore::open(dir.path() / "nested" / "store");
    ASSERT_TRUE(store) << store.error().to_string();
    write_fixture(**store);
    EXPECT_EQ((*store)->stats(), kFixtureStats);
  }
  auto wal = dir.path() / "nested" / "store" / "ostrune.wal";
  // Measured between the two scopes, after the first handle has closed and before the second
  // opens, so the final comparison covers everything the reopened store does.
  auto size = std::filesystem::file_size(wal);
  {
    auto store = TessaryStore::open(dir.path() / "nested" / "store");
    ASSERT_TRUE(store) << store.error().to_string();
    EXPECT_EQ((*store)->stats(), kFixtureStats);
    // These lookups come before the second write_fixture, so they can only succeed if opening
    // rebuilt the key index from the stored graph.
    EXPECT_TRUE((*store)->lookup(KeySpace::Media, "yt:1"));
    EXPECT_TRUE((*store)->lookup(KeySpace::Entity, "e:cache"));
    EXPECT_TRUE((*store)->lookup(KeySpace::Entity, "e:bad\ufffd name"));
    write_fixture(**store);
    EXPECT_EQ((*store)->stats(), kFixtureStats);
    EXPECT_EQ((*store)->bib().work_nodes.size(), 0u);  // this system writes no bib nodes
  }
  // Equal counts alone would not reveal a record that was appended again with the same content. An
  // unchanged log size does.
  EXPECT_EQ(std::filesystem::file_size(wal), size);
}

// Searches break ties by this order, so it must not change when the store is compacted and
// reopened: it is the order the ideas were written in.
TEST(StoreDurable, IdeasKeepTheirOrderThroughACheckpoint) {
  TempDir dir;
  std::vector<std::string> written;
  {
    auto store = TessaryStore::open(dir.path());
    ASSERT_TRUE(store) << store.error().to_string();
    (*store)->add_media(media("m:1", MediaKind::Video, "https://x.org/v")).value();
    for (int i = 0; i < 300; ++i) {
      // The number goes into the statement so that the ideas differ; an idea written twice would
      // add no new row and the two lists could not match.
      written.push_back((*store)->add_idea("m:1", idea("idea " + std::to_string(i), i)).value());
    }
    // The checkpoint runs before the handle closes, so the reopened store reads its ideas from the
    // compacted state.
    ASSERT_TRUE((*store)->db().checkpoint());
  }
  auto store = TessaryStore::open(dir.path());
  ASSERT_TRUE(store) << store.error().to_string();
  std::vector<std::string> read;
  for (const IdeaRow& row : (*store)->all_ideas()) read.push_back(row.id);
  EXPECT_EQ(read, written);
}

// The child half of the two-process test: rewrites the fixture into the directory named by
// the environment and exits 0 only when nothing new was written.
TEST(StoreChild, RewriteFixture) {
  const char* dir = std::getenv("TESSARY_STORE_CHILD_DIR");
  if (!dir) GTEST_SKIP() << "runs only as a child of StoreDurable.SecondProcess";
  auto store = TessaryStore::open(dir);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().to_string().c_str());
    // Each exit code names the step that failed: 3 the open, 4 the fixture missing on arrival, 5
    // counts changed by the second write. The parent expects 3 while it holds the directory and 0
    // afterwards. _Exit ends the process at once, without returning to the test runner or running
    // destructors.
    std::_Exit(3);
  }
  if ((*store)->stats() != kFixtureStats) std::_Exit(4);
  write_fixture(**store);
  std::_Exit((*store)->stats() == kFixtureStats ? 0 : 5);
}

// Runs this same binary with only the child test selected and waits for it. Returns the exit code,
// -1 when the spawn fails or -2 when the child did not exit normally; the negative values cannot
// be mistaken for an exit code.
int run_child(const std::filesystem::path& dir) {
  std::string filter = "--gtest_filter=StoreChild.RewriteFixture";
  // Linux exposes the running executable through this link, so the child is started from the same
  // binary whatever the working directory or argv[0].
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  char* argv[] = {exe.data(), filter.data(), nullptr};
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back("TESSARY_STORE_CHILD_DIR=" + dir.string());
  std::vector<char*> envp;
  // The pointers refer into env_text, so they are taken only after its last push_back, which could
  // move the strings, and env_text has to outlive the spawn call. The list must end with a null
  // pointer.
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST(StoreDurable, SecondProcessFindsTheStoreAndWritesNothing) {
  TempDir dir;
  {
    auto store = TessaryStore::open(dir.path());
    ASSERT_TRUE(store);
    write_fixture(**store);
    // While this handle lives, the child cannot open the directory.
    EXPECT_EQ(run_child(dir.path()), 3);
  }
  // The writing handle has closed by now, so the child can open the directory. Exit code 0 shows
  // unchanged counts, and the size comparison shows that the log did not grow either.
  auto size = std::filesystem::file_size(dir.path() / "ostrune.wal");
  EXPECT_EQ(run_child(dir.path()), 0);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "ostrune.wal"), size);
}

// The directory is held per handle, not per process: a second open fails while `first` is alive,
// and the message speaks of another process even though the holder is this one.
TEST(StoreDurable, SecondOpenInOneProcessFails) {
  TempDir dir;
  auto first = TessaryStore::open(dir.path());
  ASSERT_TRUE(first);
  auto second = TessaryStore::open(dir.path());
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message().find("store is held by another process"), std::string::npos);
}

TEST(StoreDurable, ReadOnlyOpenReadsBesideTheWriter) {
  TempDir dir;
  auto writer = TessaryStore::open(dir.path());
  ASSERT_TRUE(writer);
  write_fixture(**writer);
  auto wal_size = std::filesystem::file_size(dir.path() / "ostrune.wal");
  // The writer is still open here. A read-only open is not refused by its hold on the directory,
  // sees what it has written, and leaves the log size as it was.
  auto reader = TessaryStore::open_read_only(dir.path());
  ASSERT_TRUE(reader) << reader.error().to_string();
  EXPECT_EQ((*reader)->stats(), kFixtureStats);
  EXPECT_EQ((*reader)->all_ideas().size(), 3u);
  EXPECT_TRUE((*reader)->lookup(KeySpace::Media, "doc:1"));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "ostrune.wal"), wal_size);
  // Unlike open, which creates missing directories, a read-only open of a missing path fails and
  // leaves nothing behind on disk.
  EXPECT_FALSE(TessaryStore::open_read_only(dir.path() / "missing"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(StoreDurable, OpenReportsTheDatabaseError) {
  TempDir dir;
  // A regular file stands where a parent directory is needed, so creating "file/store" must fail.
  // The temporary stream closes at the end of the statement, before the store is opened.
  std::ofstream(dir / "file") << "x";
  auto store = TessaryStore::open(dir.path() / "file" / "store");
  ASSERT_FALSE(store);
  EXPECT_NE(store.error().message().find("creating db dir: "), std::string::npos);
}

// Bibliographic nodes written straight through the database handle, as another tool would.
void write_bib_fixture(TessaryStore& store) {
  // Uses EXPECT_TRUE because the ASSERT macros return from the enclosing function without a value,
  // which a lambda returning an id cannot do. After a failure it hands back a default NodeId and
  // the fixture goes on.
  auto node = [&](const char* label, ostrune::Props props) {
    auto id = store.db().insert_node(label, std::move(props));
    EXPECT_TRUE(id);
    return id.value_or(NodeId());
  };
  auto record = [](std::string text) { return ostrune::Props().insert("record", std::move(text)); };
  // w1 and w2 share title, year, DOI and author, with the name written in two orders, so they
  // compete for the same keys. Only w1 has an OpenAlex id, an author id, a concept and an
  // abstract, so those entries have a single possible owner.
  node("work", record(R"({"id":"w1","title":"Dual Rail Logic Gates","year":2017,
      "author_names":["Tam Oduya"],"author_ids":["au1"],"doi":"10.1/dup","openalex_id":"W1",
      "concept_ids":["wd:Q5"],"abstract":"Gates switch","source":"crossref"})"));
  node("work", record(R"({"id":"w2","title":"Dual Rail Logic Gates","year":2017,
      "author_names":["Oduya, Tam"],"doi":"10.1/dup","source":"openalex"})"));
  node("work", record(R"({"id":"w3","title":"No Source Here At All"})"));  // not a Work
  node("work", ostrune::Props().insert("record", int64_t{5}));             // not a String
  node("work", record("{not json"));
  node("author", ostrune::Props().insert("id", "au1"));
  node("author", ostrune::Props().insert("name", "no id"));
  node("venue", ostrune::Props().insert("id", "v1"));
  // The two sides use different notations on purpose. The index keys become doi:10.9/z and oa:W1,
  // while the stored values keep the text as written.
  node("citation", ostrune::Props()
                       .insert("id", "c1")
                       .insert("citing", "crossref:10.9/Z")
                       .insert("cited", "https://openalex.org/W1"));
  node("citation", ostrune::Props().insert("id", "c2").insert("citing", "x"));  // one side only
  const std::string work = R"({"id":"w2","title":"T","source":"s"})";
  const std::string before = R"({"id":"w1","title":"T","source":"s"})";
  node("bib_merge", ostrune::Props()
                        .insert("id", "m1")
                        .insert("record", R"({"id":"m1","canonical":"w1","incoming":)" + work +
                                              R"(,"before":)" + before + R"(,"rule":"doi"})"));
  // Written after m1 but expected first in merge_nodes, which shows that the entries are not kept
  // in write order. If undone were ignored, w2 would also be recorded as merged into w9.
  node("bib_merge",
       ostrune::Props()
           .insert("id", "m0")
           .insert("record", R"({"id":"m0","canonical":"w9","undone":true,"incoming":)" + work +
                                 R"(,"before":)" + before + "}"));
  node("media", ostrune::Props().insert("id", "talk:1").insert("work_id", "w1"));
  // An empty work_id counts as no link, so this node must not add an entry to media_by_work.
  node("media", ostrune::Props().insert("id", "talk:2").insert("work_id", ""));
  node("authority", record(R"({"id":"VIAF:7","authority":"viaf","preferred_label":"Tam Oduya",
      "aliases":["T. Oduya"]})"));
  node("authority", record(R"({"id":"VIAF:8","authority":"viaf"})"));  // no label: skipped
}

TEST(StoreBib, RebuiltFromTheGraphOnOpen) {
  TempDir dir;
  std::vector<uint64_t> ids;
  {
    auto store = TessaryStore::open(dir.path());
    ASSERT_TRUE(store);
    write_bib_fixture(**store);
    EXPECT_TRUE((*store)->bib().work_nodes.empty());  // built on open and on request only
    (*store)->rebuild_bib_index();
    EXPECT_EQ((*store)->bib().work_nodes.size(), 2u);
  }
  auto store = TessaryStore::open(dir.path());
  ASSERT_TRUE(store);
  BibIndex bib = (*store)->bib();
  EXPECT_EQ(bib.work_nodes.size(), 2u);
  EXPECT_FALSE(bib.work_nodes.contains("w3"));
  // First wins, in the database's order: either work may hold the shared keys.
  ASSERT_TRUE(bib.work_by_doi.contains("10.1/dup"));
  EXPECT_TRUE(bib.work_by_doi.at("10.1/dup") == "w1" || bib.work_by_doi.at("10.1/dup") == "w2");
  // "Tam Oduya" and "Oduya, Tam" lead to the same key, so the two works share one entry here.
  EXPECT_EQ(bib.work_by_tyf.size(), 1u);
  EXPECT_EQ(bib.work_by_openalex.at("W1"), "w1");
  EXPECT_EQ(bib.works_by_author.at("au1"), std::vector<std::string>{"w1"});
  // The concept was written as "wd:Q5"; the index drops the prefix, so lookups have to use the
  // bare id.
  EXPECT_EQ(bib.works_by_concept.at("Q5"), std::vector<std::string>{"w1"});
  // "gates" occurs in both titles. "switch" comes from the abstract, which only w1 has, so terms
  // are gathered from both fields.
  EXPECT_EQ(bib.works_by_term.at("gates").size(), 2u);
  EXPECT_EQ(bib.works_by_term.at("switch"), std::vector<std::string>{"w1"});
  EXPECT_EQ(bib.author_nodes.size(), 1u);
  EXPECT_TRUE(bib.venue_nodes.contains("v1"));
  // c2 has only a citing side. Its node is listed, but it adds no edge, which is why
  // citations_by_cited below has a single entry.
  EXPECT_EQ(bib.citation_nodes.size(), 2u);
  EXPECT_EQ(bib.cited_by_citing.at("doi:10.9/z"),
            std::vector<std::string>{"https://openalex.org/W1"});
  EXPECT_EQ(bib.citing_by_cited.at("oa:W1"), std::vector<std::string>{"crossref:10.9/Z"});
  EXPECT_EQ(bib.citations_by_citing.at("doi:10.9/z"),
            std::vector<NodeId>{bib.citation_nodes.at("c1")});
  EXPECT_EQ(bib.citations_by_cited.size(), 1u);
  // Both merges are listed, the undone one adds nothing.
  EXPECT_EQ(bib.merge_nodes.size(), 2u);
  EXPECT_EQ(bib.merge_nodes.begin()->first, "m0");
  EXPECT_EQ(bib.merged_into, (std::unordered_map<std::string, std::string>{{"w2", "w1"}}));
  EXPECT_EQ(bib.merges_of.at("w1"), std::vector<std::string>{"w2"});
  EXPECT_FALSE(bib.merges_of.contains("w9"));
  EXPECT_EQ(bib.media_by_work.size(), 1u);
  EXPECT_EQ(bib.media_by_work.at("w1"), std::vector<std::string>{"talk:1"});
  EXPECT_EQ(bib.authorities.size(), 1u);
  // An authority is found by its own id and by its aliases, both lowered in case, and the value
  // keeps the original spelling of the id.
  EXPECT_EQ(bib.authority_by_name.at("viaf:7"), "VIAF:7");
  EXPECT_EQ(bib.authority_by_name.at("t. oduya"), "VIAF:7");
  // The media nodes written by another tool are keyed like the store's own.
  EXPECT_TRUE((*store)->lookup(KeySpace::Media, "talk:1"));
}

// Opens a store, writes one large item, then lets no file grow beyond the log's size, so that
// the next append fails with EFBIG. Runs in a child process (the limit is the process's), which
// exits 0 when the failed write and every write after it returned the error, and reads went on.
void write_beyond_file_size_limit(const std::filesystem::path& dir) {
  auto store = TessaryStore::open(dir);
  if (!store) std::_Exit(7);
  (*store)->add_media(media("first", MediaKind::Av, std::string(8192, 'u'))).value();
  // By default this signal would kill the process at the first write over the limit. Ignored, it
  // lets the write fail with an error that the store can report.
  signal(SIGXFSZ, SIG_IGN);
  auto size = static_cast<rlim_t>(std::filesystem::file_size(dir / "ostrune.wal"));
  // Soft and hard limit both equal the current log size, so even one more appended byte is over
  // the limit.
  rlimit limit{size, size};
  setrlimit(RLIMIT_FSIZE, &limit);
  auto failed = (*store)->add_media(media("m", MediaKind::Av, "u"));
  if (failed || failed.error().message() != "durable write failed") std::_Exit(2);
  if (failed.error().kind() != tessary::base::ErrorKind::Io) std::_Exit(3);
  if (!(*store)->write_failure()) std::_Exit(4);
  // Nothing after the failure is written, not even to a store that would take it.
  IdeaWrite idea;
  idea.statement = "later";
  auto later = (*store)->add_idea("first", idea);
  // The later write returns the very error of the first failure, so the store keeps that error and
  // hands it out again.
  if (later || later.error() != failed.error()) std::_Exit(5);
  // The refused idea must not be visible in memory either, and the item written before the limit
  // must still be found.
  if ((*store)->stats().ideas != 0 || !(*store)->lookup(KeySpace::Media, "first")) std::_Exit(6);
  std::_Exit(0);
}

TEST(StoreDeathTest, AFailedWriteReturnsItsErrorAndRefusesTheWritesAfterIt) {
  // In this style the child starts the binary afresh and runs the test body again from the top, so
  // it creates a TempDir of its own. The file size limit and the ignored signal stay in that child
  // and do not affect other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  EXPECT_EXIT(write_beyond_file_size_limit(dir.path()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessary::store
