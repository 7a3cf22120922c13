/*
 * Checks the JSON Lines reader from single lines up to whole stores. The parsing tests pass one
 * line at a time to parse_jsonl_line and look at the variant alternative or error that comes back,
 * with no store involved. The ingest tests run streams through ingest_jsonl into in-memory stores
 * and compare the counts and the stores' statistics. The last test closes the loop: what
 * export_jsonl writes for one store is ingested into a second, which must end up with equal
 * statistics.
 */
#include "tessary-import/jsonl_ingest.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tessary-store/store_export.h"
#include "tessary-store/tessary_store.h"

namespace tessary::import {
namespace {

// A media line with its optional fields filled, some by an explicit null. Null leaves an optional
// field unset, and "extra" keeps whatever JSON it was given, nested arrays included.
TEST(JsonlLine, Media) {
  auto item = parse_jsonl_line(
      R"({"type":"media","id":"debian:zstd","platform":"debian","url":"https://x/zstd",)"
      R"("kind":"PDF","title":"zstd","uploader":null,"upload_date":"2026-11-15",)"
      R"("native_language":"en","license":"unknown","duration_s":3,"provenance":"p",)"
      R"("extra_text":null,"segments":[{"text":"a"},{"text":"b","t_start":1,"speaker":null}],)"
      R"("extra":{"any":[1,2]}})");
  ASSERT_TRUE(item) << item.error().to_string();
  const auto& r = std::get<core::MediaRecord>(*item);
  EXPECT_EQ(r.id, "debian:zstd");
  // The line says "PDF", so the kind's text is mapped to a MediaKind and need not be spelled like
  // the enumerator.
  EXPECT_EQ(r.kind, core::MediaKind::Document);
  // Written as the integer 3 in the line: whole numbers are accepted where the record holds a
  // double.
  EXPECT_EQ(r.duration_s, 3.0);
  EXPECT_FALSE(r.uploader);
  ASSERT_EQ(r.segments.size(), 2u);
  EXPECT_EQ(r.segments[1].text, "b");
  EXPECT_EQ(r.extra["any"][1], 2);

  // Only id, platform and url are required. Without a "kind" the item reads as Av, and without an
  // "extra" the member stays a JSON null, not an empty object.
  auto minimal = parse_jsonl_line(R"({"type":"media","id":"a","platform":"p","url":"u"})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(std::get<core::MediaRecord>(*minimal).kind, core::MediaKind::Av);
  EXPECT_TRUE(std::get<core::MediaRecord>(*minimal).extra.is_null());
}

TEST(JsonlLine, Idea) {
  auto item = parse_jsonl_line(
      R"({"type":"idea","media_id":"debian:zstd","statement":"s","quote":"q","speaker":"x",)"
      R"("t_start":1234.5,"t_end":1240,"confidence":1,"entities":["utils","zstd"],)"
      R"("kind":"k","channel":"c","source":"src","visual":null,"entity_context":"ctx",)"
      R"("entity_type":null})");
  ASSERT_TRUE(item) << item.error().to_string();
  const auto& line = std::get<IdeaLine>(*item);
  EXPECT_EQ(line.media_id, "debian:zstd");
  // Times and confidence come back as doubles whether the line wrote 1234.5, 1240 or 1.
  EXPECT_EQ(line.write.t_start, 1234.5);
  EXPECT_EQ(line.write.t_end, 1240.0);
  EXPECT_EQ(line.write.confidence, 1.0);
  EXPECT_EQ(line.write.entities, (std::vector<std::string>{"utils", "zstd"}));
  EXPECT_EQ(line.write.entity_context, "ctx");

  // An idea line requires only "media_id". Comparing with a default IdeaWrite pins that an absent
  // field leaves the struct's own default in place, so a changed default there changes what short
  // lines mean.
  auto defaults = parse_jsonl_line(R"({"type":"idea","media_id":"m"})");
  ASSERT_TRUE(defaults);
  store::IdeaWrite expected;
  EXPECT_EQ(std::get<IdeaLine>(*defaults).write, expected);
}

TEST(JsonlLine, BlankLinesAreSkipped) {
  // The carriage return cases matter for files with CRLF line ends: cutting at the line feed
  // leaves "\r" on an otherwise empty line.
  for (const char* line : {"", "   ", "\t\r", "\r"}) {
    auto item = parse_jsonl_line(line);
    ASSERT_TRUE(item);
    EXPECT_TRUE(std::holds_alternative<BlankLine>(*item));
  }
}

TEST(JsonlLine, ErrorsNameTheProblem) {
  struct Case {
    std::string line;
    std::string message;
  };
  // Each line has one defect, and the misspelled names are deliberate. Null is refused for "kind"
  // and "t_start" but allowed for "duration_s" and "speaker", because the field lists read the
  // first two with string and number and the others with string_or_null and number_or_null. An
  // error inside a segment carries its index, as in "segments[0]: ...".
  const Case cases[] = {
      {R"({"type":"media","id":"a","platform":"p"})", "missing required field \"url\""},
      {R"({"type":"media","id":"a","platform":"p","url":"u","colour":"red"})",
       "unknown field \"colour\""},
      {R"({"type":"media","id":1,"platform":"p","url":"u"})", "field \"id\" must be a string"},
      {R"({"type":"media","id":"a","platform":"p","url":"u","kind":null})",
       "field \"kind\" must be a string"},
      {R"({"type":"media","id":"a","platform":"p","url":"u","duration_s":"3"})",
       "field \"duration_s\" must be a number or null"},
      {R"({"type":"media","id":"a","platform":"p","url":"u","segments":{}})",
       "field \"segments\" must be an array"},
      {R"({"type":"media","id":"a","platform":"p","url":"u","segments":[{"txt":"x"}]})",
       "segments[0]: missing required field \"text\""},
      {R"({"type":"idea"})", "missing required field \"media_id\""},
      {R"({"type":"idea","media_id":"m","t_start":"1"})", "field \"t_start\" must be a number"},
      {R"({"type":"idea","media_id":"m","t_start":null})", "field \"t_start\" must be a number"},
      {R"({"type":"idea","media_id":"m","entities":["a",1]})",
       "field \"entities\" must be an array of strings"},
      {R"({"type":"idea","media_id":"m","speaker":5})",
       "field \"speaker\" must be a string or null"},
      {R"({"type":"idea","media_id":"m","statment":"typo"})", "unknown field \"statment\""},
      {R"({"type":"wrok","id":"w"})", "unknown type \"wrok\""},
      {R"({"type":"work","id":"w"})", "work: Work: missing member \"title\""},
      {R"({"type":3})", "field \"type\" must be a string"},
      {R"({"id":"x"})", "missing required field \"type\""},
      {R"([1,2])", "expected a JSON object"},
      {R"({"type":"idea",)", "not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto item = parse_jsonl_line(c.line);
    ASSERT_FALSE(item);
    // A substring search, because the full message can carry a prefix such as "idea: " before the
    // part named in the case.
    EXPECT_NE(item.error().to_string().find(c.message), std::string::npos)
        << item.error().to_string();
  }
}

// "extra" takes any JSON, but not nested deeper than a line may nest at all: refused as an
// error of the line at any depth, where copying the value once crashed from 70,000 levels.
TEST(JsonlLine, DeepNestingIsAnErrorOfTheLine) {
  // Builds a media line whose "extra" is `inner` wrapped in `depth` arrays or objects. Depth 2
  // gives [[1]] with '[' and {"k":{"k":1}} with '{'.
  auto media_with_extra = [](int depth, char open = '[', const char* inner = "1") {
    std::string close(1, open == '[' ? ']' : '}');
    std::string nested;
    for (int i = 0; i < depth; ++i) nested += open == '[' ? "[" : "{\"k\":";
    nested += inner;
    for (int i = 0; i < depth; ++i) nested += close;
    return R"({"type":"media","id":"a","platform":"p","url":"u","extra":)" + nested + "}";
  };
  // The line's own object is one level.
  auto deepest = parse_jsonl_line(media_with_extra(63));
  // 63 levels inside the line's own object make 64, the deepest nesting that is still accepted.
  ASSERT_TRUE(deepest) << deepest.error().to_string();
  // 63 opening brackets, 63 closing ones and the digit 1 make 127 characters, so no level was lost
  // on the way.
  EXPECT_EQ(std::get<core::MediaRecord>(*deepest).extra.dump().size(), 63u * 2 + 1);
  // Brackets inside strings do not count.
  const std::string brackets = "\"" + std::string(80, '[') + "\\\"" + std::string(8, '[') + "\"";
  // The string holds 88 opening brackets, more than the limit if they were counted. The escaped
  // quote after the first 80 must not be taken for the string's end.
  EXPECT_TRUE(parse_jsonl_line(media_with_extra(10, '[', brackets.c_str())));
  // 64 is the first depth refused, since the line's object makes it 65. The larger depths check
  // that the refusal itself does not exhaust the stack.
  for (int depth : {64, 1000, 250'000}) {
    for (char open : {'[', '{'}) {
      SCOPED_TRACE(std::to_string(depth) + open);
      auto item = parse_jsonl_line(media_with_extra(depth, open));
      ASSERT_FALSE(item);
      EXPECT_EQ(item.error().to_string(), "arrays and objects nest more than 64 levels deep");
    }
  }
}

TEST(JsonlIngest, AppliesLinesAndStopsAtTheFirstBadOne) {
  auto store = store::TessaryStore::memory();
  std::istringstream in(
      R"({"type":"media","id":"m","platform":"p","url":"https://x/m","kind":"document"})"
      "\n\n"
      R"({"type":"idea","media_id":"m","statement":"One","entities":["a","b"]})"
      "\n"
      R"({"type":"idea","media_id":"m","statement":"One","entities":["a","b"]})"
      "\n");
  auto counts = ingest_jsonl(*store, in);
  ASSERT_TRUE(counts) << counts.error().to_string();
  // Four lines are read: the media line, the blank one and two ideas. The line feed at the end
  // does not start a fifth. Both idea lines are counted although they are identical; works stays
  // at its default of 0.
  EXPECT_EQ(*counts, (IngestCounts{4, 1, 2}));
  EXPECT_EQ(store->stats(), (store::Stats{1, 1, 0, 1, 2, 2}));

  std::istringstream bad(R"({"type":"idea","media_id":"m","statement":"Two"})"
                         "\n"
                         R"({"type":"idea","media_id":"m","bogus":1})"
                         "\n");
  auto failed = ingest_jsonl(*store, bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "line 2: idea: unknown field \"bogus\"");
  EXPECT_EQ(store->stats().ideas, 2u);
}

core::MediaRecord talk() {
  core::MediaRecord m;
  m.id = "talk";
  m.platform = "test";
  m.url = "https://example.org/talk";
  m.kind = core::MediaKind::Video;
  return m;
}

store::IdeaWrite said(std::string statement, double t, std::string quote = "") {
  store::IdeaWrite w;
  w.statement = std::move(statement);
  w.t_start = t;
  w.quote = std::move(quote);
  return w;
}

// What the store exports reads back in as the same store.
TEST(JsonlIngest, BlankStatementsKeepTheirKeysThroughAnExportRoundTrip) {
  auto a = store::TessaryStore::memory(8);
  a->add_media(talk()).value();
  // Three ideas whose statements are blank in different ways: empty with a quote, empty without
  // one, and spaces only. Their keys are kept to see which can still be looked up after the round
  // trip.
  const std::string blank = a->add_idea("talk", said("", 3, "  a quote  ")).value();
  const std::string fallback = a->add_idea("talk", said("", 4)).value();
  const std::string spaces = a->add_idea("talk", said("   ", 6, "q")).value();
  std::ostringstream out;
  const store::ExportCounts counts = store::export_jsonl(*a, out);
  EXPECT_EQ(counts.rekeyed, 1u);  // the statement of spaces cannot be told from ""

  auto b = store::TessaryStore::memory(8);
  std::istringstream in(out.str());
  ASSERT_TRUE(ingest_jsonl(*b, in));
  EXPECT_TRUE(b->lookup(store::KeySpace::Idea, blank));
  EXPECT_TRUE(b->lookup(store::KeySpace::Idea, fallback));
  // The idea of spaces is still there, as the equal statistics below show, but under another key:
  // this is the one the export counted as rekeyed.
  EXPECT_FALSE(b->lookup(store::KeySpace::Idea, spaces));
  EXPECT_EQ(b->stats(), a->stats());
}

}  // namespace
}  // namespace tessary::import
