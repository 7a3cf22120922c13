/*
 * Checks the query parser from outside, by comparing the fields of the ParsedQuery or the full
 * error message with what each query should give. One long query mixes the kinds of pieces, a
 * table holds queries that must fail, and the last test covers the entry point that does no
 * parsing.
 */
#include "tessary-search/query_syntax.h"

#include <gtest/gtest.h>

namespace tessary::search {
namespace {

using Words = std::vector<std::string>;

TEST(QuerySyntaxTest, WordsPhrasesExclusionsAndFilters) {
  const ParsedQuery q = *parse_query(
      "  Landauer \"erasure costs\" -limit -\"clock tree\" speaker:\"Ada Smith\" Speaker:okafor "
      "kind:pdf source:seminar work:bennett1982 tag:todo lang:EN from:2024 to:2025-02-28 "
      "https://example.org/x 10:30 e-mail \"unterminated phrase");
  // The address and the time both hold a colon but are not filters: one has // behind it, the
  // other no letters before it.
  EXPECT_EQ(q.words, (Words{"Landauer", "https://example.org/x", "10:30", "e-mail"}));
  // The second phrase has no closing quote and runs to the end of the text.
  EXPECT_EQ(q.phrases, (Words{"erasure costs", "unterminated phrase"}));
  EXPECT_EQ(q.excluded, (Words{"limit", "clock tree"}));
  // Speaker: with a capital reaches the same list, in the order typed.
  EXPECT_EQ(q.speakers, (Words{"Ada Smith", "okafor"}));
  EXPECT_EQ(q.kinds, std::vector<core::MediaKind>{core::MediaKind::Document});
  EXPECT_EQ(q.sources, Words{"seminar"});
  EXPECT_EQ(q.works, Words{"bennett1982"});
  EXPECT_EQ(q.tags, Words{"todo"});
  EXPECT_EQ(q.languages, Words{"en"});
  EXPECT_EQ(q.from, "2024");
  EXPECT_EQ(q.to, "2025-02-28");
  EXPECT_FALSE(q.kind_work);
  EXPECT_TRUE(q.has_filters());
  EXPECT_FALSE(q.only_words());
  const ParsedQuery works = *parse_query("landauer kind:Work kind:video");
  // kind:Work sets the flag and adds nothing to kinds, so the list below holds video alone.
  EXPECT_TRUE(works.kind_work);
  EXPECT_EQ(works.kinds, std::vector<core::MediaKind>{core::MediaKind::Video});
  EXPECT_TRUE(parse_query("kind:work")->has_filters());

  const ParsedQuery plain = *parse_query("how close are chips - to the limit");
  EXPECT_TRUE(plain.only_words());
  EXPECT_EQ(plain.words.size(), 8u);  // a lone dash is a word (the tokenizer drops it)
}

TEST(QuerySyntaxTest, MistakesGetAMessage) {
  // Messages are compared whole, so a new filter or media kind changes the expected text here too.
  struct Case {
    const char* query;
    const char* message;
  } cases[] = {
      {"speeker:ada",
       "unknown filter \"speeker:\"; the filters are speaker: kind: source: "
       "work: tag: lang: from: to:"},
      {"from:2024-13", "from: wants a date as YYYY, YYYY-MM or YYYY-MM-DD, not \"2024-13\""},
      {"to:2023-02-29", "to: wants a date as YYYY, YYYY-MM or YYYY-MM-DD, not \"2023-02-29\""},
      {"from:24", "from: wants a date as YYYY, YYYY-MM or YYYY-MM-DD, not \"24\""},
      {"kind:podcast",
       "kind: wants one of av, video, audio, image, document, structure3d, work, not "
       "\"podcast\""},
      {"speaker: ada", "speaker: needs a value, as in speaker:\"Ada Smith\""},
      {"lang:\"\"", "lang: needs a value, as in lang:en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto parsed = parse_query(c.query);
    // Stops the test before error() is asked of a result that holds a value.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), c.message);
  }
  EXPECT_TRUE(parse_query("to:2024-02-29"));  // a leap day
}

TEST(QuerySyntaxTest, PlainWordsKeepTheWholeText) {
  const ParsedQuery q = plain_words("\"a b\" -c kind:x");
  EXPECT_TRUE(q.plain_words);
  // Quotes, dash and colon all survive in a single word.
  EXPECT_EQ(q.words, Words{"\"a b\" -c kind:x"});
}

}  // namespace
}  // namespace tessary::search
