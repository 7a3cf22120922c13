/*
 * Checks the key functions on their own, then the writing of ideas through an in-memory store. The
 * store tests compare the returned key with one built by core::id from the expected parts, and
 * read the stored properties, edges and counts back. Together they fix which inputs enter the key,
 * which are normalized on the way in, and what a second write under a known key may still change.
 */
#include "tessary-store/idea_write.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <limits>

#include "tessary-core/content_key.h"
#include "tessary-core/digest.h"
#include "tessary-store/store_testing.h"
#include "tessary-store/tessary_store.h"

namespace tessary::store {
namespace {

using testing::prop_of;
using testing::text_of;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sets or clears the quote-keyed variable for one scope.
class KeysEnv {
 public:
  // Null stands for "unset", which differs from an empty value; the last argument of setenv lets
  // it overwrite a value already there.
  explicit KeysEnv(const char* value) {
    if (value) {
      setenv("TESSARY_DETERMINISTIC_IDEA_KEYS", value, 1);
    } else {
      unsetenv("TESSARY_DETERMINISTIC_IDEA_KEYS");
    }
  }
  // Clears the variable and doesn't restore an earlier value, so a setting inherited from the
  // shell is gone after the first scope.
  ~KeysEnv() { unsetenv("TESSARY_DETERMINISTIC_IDEA_KEYS"); }
};

TEST(IdeaWrite, Defaults) {
  IdeaWrite w;
  EXPECT_EQ(w.kind, "idea");
  EXPECT_EQ(w.channel, "speech");
  EXPECT_EQ(w.source, "human_caption");
  EXPECT_EQ(w.confidence, 0.7);
  EXPECT_EQ(w.t_start, 0.0);
  EXPECT_EQ(w.t_end, 0.0);
  EXPECT_TRUE(w.statement.empty() && w.quote.empty() && w.entities.empty());
  EXPECT_FALSE(w.speaker || w.visual || w.entity_context || w.entity_type);
}

TEST(KeyTimeText, Cases) {
  struct Case {
    double t;
    std::string expected;
  };
  // The sign of -0.0 is kept, so it keys differently from 0. The values 1e21 and 1e-7 are there
  // because a general format would give them an exponent.
  const Case cases[] = {
      {12, "12.0"},
      {12.5, "12.5"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {-5, "-5.0"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {1e21, "1000000000000000000000.0"},
      {1e-7, "0.0000001"},
      {123456.789, "123456.789"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNaN, "NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(key_time_text(c.t), c.expected);
  }
  // The smallest double is about 4.94e-324, whose shortest round-trip form is a single 5 in the
  // 324th decimal place, hence 323 zeros before it.
  EXPECT_EQ(key_time_text(std::numeric_limits<double>::denorm_min()),
            "0." + std::string(323, '0') + "5");
  // 309 digits and the ".0" of an integral value.
  EXPECT_EQ(key_time_text(std::numeric_limits<double>::max()).size(), 311u);
}

TEST(QuoteKeyedMode, OnlyTheExactValueOne) {
  struct Case {
    const char* value;
    bool on;
  };
  // "01" fails on its first character and "1 " on its second; an exact match is asked for, not a
  // number or a truth value.
  const Case cases[] = {{"1", true},   {nullptr, false}, {"", false}, {"true", false},
                        {"01", false}, {"1 ", false},    {"0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "<unset>");
    KeysEnv env(c.value);
    EXPECT_EQ(quote_keyed_mode(), c.on);
  }
}

TEST(IdeaKey, Parts) {
  IdeaWrite w;
  w.statement = " Raw statement ";
  w.quote = "  the quote ";
  w.t_start = 12;
  EXPECT_EQ(idea_key("m:1", w, false), core::id({"m:1", "12.0", " Raw statement "}));
  EXPECT_EQ(idea_key("m:1", w, true), core::id({"m:1", "12.0", "the quote"}));
  // A quote that is blank after trimming gives way to the statement, which enters the key with its
  // outer spaces, whereas a quote enters trimmed.
  w.quote = " \t ";
  EXPECT_EQ(idea_key("m:1", w, true), core::id({"m:1", "12.0", " Raw statement "}));
}

class IdeaStore : public ::testing::Test {
 protected:
  // Each test starts with a fresh store holding one media item, "m", the default target of add().
  IdeaStore() : store_(TessaryStore::memory()) {
    core::MediaRecord r;
    r.id = "m";
    r.platform = "test";
    r.url = "https://example.org/m";
    store_->add_media(r).value();
  }
  std::string add(IdeaWrite w, std::string media = "m") {
    return store_->add_idea(media, w).value();
  }
  std::optional<ostrune::Value> prop(const std::string& key, const char* name) {
    return prop_of(*store_, KeySpace::Idea, key, name);
  }
  size_t ideas() const { return store_->db().find_nodes("idea", std::nullopt).size(); }
  // Dereferences the lookup unchecked, so `key` must belong to an idea already stored.
  size_t out_edges(const std::string& key, const char* label) {
    return store_->db()
        .neighbors(*store_->lookup(KeySpace::Idea, key), ostrune::Direction::Outgoing, label)
        .size();
  }

  std::unique_ptr<TessaryStore> store_;
};

TEST_F(IdeaStore, SecondWriteOfTheSameKeyChangesNothing) {
  IdeaWrite w;
  w.statement = "Heat flows downhill";
  w.t_start = 4;
  std::string key = add(w);
  // None of the three changed fields enters the key here: media, time and statement stay the same,
  // so the write meets the first idea and leaves its values alone.
  w.confidence = 0.1;
  w.speaker = "Bo";
  w.quote = "another quote";
  EXPECT_EQ(add(w), key);
  EXPECT_EQ(ideas(), 1u);
  EXPECT_EQ(*prop(key, "confidence")->as_float(), 0.7);
  EXPECT_TRUE(prop(key, "speaker")->is_null());
  EXPECT_FALSE(prop(key, "quote_blake3"));
  EXPECT_EQ(out_edges(key, "in_media"), 1u);
}

TEST_F(IdeaStore, PropertiesOfAFullWrite) {
  IdeaWrite w;
  w.statement = "Binding rose 40% in 2021";
  w.quote = "  binding rose  ";
  w.speaker = "Ann";
  w.visual = "chart";
  w.kind = "claim";
  w.channel = "slide";
  w.source = "asr";
  w.t_start = 12.5;
  w.t_end = 20;
  w.confidence = 0.9;
  std::string key = add(w);
  EXPECT_EQ(key, core::id({"m", "12.5", "Binding rose 40% in 2021"}));
  EXPECT_EQ(text_of(prop(key, "id")), key);
  EXPECT_EQ(text_of(prop(key, "media_id")), "m");
  EXPECT_EQ(text_of(prop(key, "statement")), w.statement);
  EXPECT_EQ(text_of(prop(key, "kind")), "claim");
  EXPECT_EQ(text_of(prop(key, "speaker")), "Ann");
  EXPECT_EQ(text_of(prop(key, "quote")), "  binding rose  ");
  EXPECT_EQ(*prop(key, "t_start")->as_float(), 12.5);
  EXPECT_EQ(*prop(key, "t_end")->as_float(), 20.0);
  EXPECT_EQ(text_of(prop(key, "channel")), "slide");
  EXPECT_EQ(text_of(prop(key, "source")), "asr");
  EXPECT_EQ(*prop(key, "confidence")->as_float(), 0.9);
  EXPECT_EQ(text_of(prop(key, "visual")), "chart");
  EXPECT_EQ(text_of(prop(key, "tx_in")).size(), 10u);
  EXPECT_EQ(text_of(prop(key, "granularity")), "quantitative");
  EXPECT_EQ(text_of(prop(key, "quote_blake3")), core::blake3_hex("binding rose"));
}

TEST_F(IdeaStore, StatementFallbacks) {
  IdeaWrite empty;
  std::string key = add(empty);
  EXPECT_EQ(text_of(prop(key, "statement")), "Grounded moment in m");
  EXPECT_FALSE(prop(key, "quote_blake3"));
  EXPECT_EQ(text_of(prop(key, "granularity")), "directional");

  IdeaWrite blank;
  // U+3000 is the ideographic space; the statement counts as blank only if trimming knows Unicode
  // white space and not just ASCII.
  blank.statement = " \u3000 ";
  blank.quote = "  words with space  ";
  key = add(blank);
  EXPECT_EQ(text_of(prop(key, "statement")), "words with space");
  EXPECT_EQ(text_of(prop(key, "quote")), "  words with space  ");
  EXPECT_EQ(key, core::id({"m", "0.0", " \u3000 "}));  // keyed by the raw statement

  // Granularity reads the raw statement, not the fallback.
  IdeaWrite mech;
  mech.quote = "It works because of heat";
  // Keeps this idea apart from `empty`: both have an empty statement, so with the same start time
  // they would share a key and the second write would find the first idea.
  mech.t_start = 1;
  key = add(mech);
  EXPECT_EQ(text_of(prop(key, "granularity")), "mechanistic");
}

TEST_F(IdeaStore, TimesAreClamped) {
  struct Case {
    double start, end;
    double stored_start, stored_end;
    std::string key_time;
  };
  // A negative or non-finite time is stored as 0. A positive end before its start is raised to it,
  // so (5, 3) is stored as (5, 5), but an end of 0 stays 0, as in (5, 0). The key takes the start
  // as given: -5 is stored as 0 and keyed as "-5.0".
  const Case cases[] = {
      {-5, 0, 0, 0, "-5.0"},  {5, 3, 5, 5, "5.0"},    {5, 0, 5, 0, "5.0"},
      {2, 9, 2, 9, "2.0"},    {1, -1, 1, 0, "1.0"},   {3, kNaN, 3, 0, "3.0"},
      {3, kInf, 3, 0, "3.0"}, {kNaN, 4, 0, 4, "NaN"}, {-kInf, 4, 0, 4, "-inf"},
      {kInf, 4, 0, 4, "inf"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    IdeaWrite w;
    // The number makes each statement its own; otherwise (5, 3) and (5, 0) would share a key, and
    // the second would read back the times of the first.
    w.statement = "case " + std::to_string(n++);
    w.t_start = c.start;
    w.t_end = c.end;
    std::string key = add(w);
    EXPECT_EQ(key, core::id({"m", c.key_time, w.statement}));
    EXPECT_EQ(*prop(key, "t_start")->as_float(), c.stored_start);
    EXPECT_EQ(*prop(key, "t_end")->as_float(), c.stored_end);
  }
}

TEST_F(IdeaStore, QuoteKeyedMode) {
  IdeaWrite a;
  a.statement = "First wording";
  a.quote = " same quote ";
  a.t_start = 7;
  IdeaWrite b = a;
  b.statement = "Second wording";
  {
    KeysEnv env("1");
    std::string ka = add(a);
    // Both writes are keyed by "m", "7.0" and "same quote", so the second finds the idea of the
    // first, whose statement stays.
    EXPECT_EQ(add(b), ka);
    EXPECT_EQ(ideas(), 1u);
    EXPECT_EQ(text_of(prop(ka, "statement")), "First wording");
    IdeaWrite blank_quote = a;
    blank_quote.quote = "  ";
    EXPECT_EQ(add(blank_quote), core::id({"m", "7.0", "First wording"}));
  }
  // The cast gives the list one element type; a bare nullptr beside string literals would not let
  // it be deduced.
  for (const char* off : {static_cast<const char*>(nullptr), "true", "01"}) {
    SCOPED_TRACE(off ? off : "<unset>");
    KeysEnv env(off);
    EXPECT_NE(idea_key("m", a, quote_keyed_mode()), idea_key("m", b, quote_keyed_mode()));
  }
}

TEST_F(IdeaStore, EntitiesAreTrimmedSkippedAndLinkedOnce) {
  IdeaWrite w;
  w.statement = "Caches and logs";
  // Of five names two are blank and dropped, and " Cache " and "cache" fall on one entity, which
  // leaves two edges. The alias list holds the first spelling, trimmed.
  w.entities = {" Cache ", "", "   ", "cache", "Log"};
  w.entity_type = "concept";
  std::string key = add(w);
  EXPECT_EQ(out_edges(key, "mentions"), 2u);
  EXPECT_EQ(text_of(prop_of(*store_, KeySpace::Entity, "e:cache", "aliases")), "[\"Cache\"]");
  EXPECT_EQ(text_of(prop_of(*store_, KeySpace::Entity, "e:cache", "type")), "concept");

  // The idea exists already, but a new entity is still linked.
  w.entities = {"Memory"};
  EXPECT_EQ(add(w), key);
  EXPECT_EQ(out_edges(key, "mentions"), 3u);
  EXPECT_EQ(store_->stats().entities, 3u);
}

// One idea naming 100,000 entities (each twice) is written in linear time: checking every
// name against all the mentions written before it took minutes at this size. The ctest
// timeout of this test binary is the guard; the figures are in bench/README.md.
TEST_F(IdeaStore, ManyEntitiesOfOneIdeaAreLinkedOnceEach) {
  constexpr size_t kNames = 100'000;
  IdeaWrite w;
  w.statement = "An idea about everything";
  for (size_t i = 0; i < kNames; ++i) w.entities.push_back("entity " + std::to_string(i));
  // The same names again with a capital and a double space: "Entity  7" must fall on the entity of
  // "entity 7", so 200,000 names give 100,000 edges.
  for (size_t i = 0; i < kNames; ++i) w.entities.push_back("Entity  " + std::to_string(i));
  std::string key = add(w);
  EXPECT_EQ(out_edges(key, "mentions"), kNames);
  // Writing it again adds nothing, and one more name adds one edge.
  w.entities.push_back("one more");
  EXPECT_EQ(add(w), key);
  Stats s = store_->stats();
  EXPECT_EQ(s.mentions, kNames + 1);
  EXPECT_EQ(s.entities, kNames + 1);
}

TEST_F(IdeaStore, UnknownMediaGetsNoEdgeAndCountsAsSpoken) {
  IdeaWrite w;
  w.statement = "Orphan";
  // No media item has this key. The idea is stored all the same, without the edge, and is counted
  // as spoken.
  std::string key = add(w, "nowhere");
  EXPECT_EQ(out_edges(key, "in_media"), 0u);
  Stats s = store_->stats();
  EXPECT_EQ(s.ideas, 1u);
  EXPECT_EQ(s.spoken, 1u);
  EXPECT_EQ(s.written, 0u);
  // Also an empty media key is accepted.
  add(w, "");
  EXPECT_EQ(store_->stats().ideas, 2u);
}

TEST_F(IdeaStore, InvalidUtf8IsReplacedBeforeKeying) {
  IdeaWrite w;
  // The byte c3 opens a two-byte sequence, but a space follows it, so the byte is invalid and
  // becomes one U+FFFD. Writing the same raw bytes again gives the same key, because they are
  // replaced in the same way before hashing.
  w.statement = "bad \xc3 byte";
  std::string key = add(w);
  EXPECT_EQ(key, core::id({"m", "0.0", "bad \ufffd byte"}));
  EXPECT_EQ(text_of(prop(key, "statement")), "bad \ufffd byte");
  EXPECT_EQ(add(w), key);
  EXPECT_EQ(ideas(), 1u);
}

}  // namespace
}  // namespace tessary::store
