/*
 * Checks the codec from outside through its public functions. Seed records go out and back to show
 * that nothing is lost, and tables of JSON texts are read with the exact error expected for each,
 * where an empty string means the input is accepted. The remaining tests look at the written text
 * itself: key order, the sign of zero and non-finite numbers. Error wording is compared in full,
 * so changing a message in the codec means changing these tables.
 */
#include "tessary-ffi/json_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>

#include "tessary-ffi/seed_corpus.h"

namespace tessary::ffi {
namespace {

using nlohmann::json;

TEST(JsonCodecTest, SeedRecordsRoundTrip) {
  const auto comments = bundled_seed_comments();
  const json written = comments_to_json(comments);
  // The fifth seed comment has no DOI, which makes the round trip cover the null form of an
  // optional member.
  EXPECT_TRUE(written[4]["doi"].is_null());
  auto read = comments_from_json(written);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(*read, comments);

  const auto docs = bundled_seed_docs();
  // Unlike the comments above, the documents also pass through text, so dump_json and the parser
  // take part in this round trip.
  auto docs_read = idea_docs_from_json(json::parse(dump_json(idea_docs_to_json(docs))));
  ASSERT_TRUE(docs_read.has_value()) << docs_read.error().to_string();
  EXPECT_EQ(*docs_read, docs);
}

TEST(JsonCodecTest, CommentShapeErrorsNameTheProblem) {
  // Left without its closing brace on purpose: each case appends either "}" or further members and
  // then the brace.
  const std::string ok =
      R"({"item_id":"1","author":"a","date":"2026-10-01","story_title":"s","text":"t")";
  struct Case {
    std::string json;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"[]", ""},
      {"[" + ok + "}]", ""},
      {"[" + ok + R"(,"doi":null,"topic":null,"extra":1}])", ""},
      {"[" + ok + R"(,"doi":"10.1234/x"}])", ""},
      {"{}", "expected an array of comments, not object"},
      {"[" + ok + "}, 3]", "comment 1: must be an object, not number"},
      {R"([{"item_id":"1"}])", "comment 0: \"author\" is missing"},
      {"[" + ok + R"(,"doi":5}])", "comment 0: \"doi\" must be a string or null, not number"},
      {R"([{"item_id":1,"author":"a","date":"d","story_title":"s","text":"t"}])",
       "comment 0: \"item_id\" must be a string, not number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The text has to parse first, so that an error seen below comes from the record shape and not
    // from the JSON syntax.
    auto parsed = parse_json(c.json);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
    auto read = comments_from_json(*parsed);
    if (c.error.empty()) {
      EXPECT_TRUE(read.has_value()) << read.error().to_string();
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().to_string(), c.error);
    }
  }
}

TEST(JsonCodecTest, ParseErrorsGiveTheOffset) {
  // Empty text, an unclosed array, a missing value, a trailing comma and a cut-off literal each
  // fail at a different point of the grammar.
  for (const char* text : {"", "[", "{\"a\":}", "[1,]", "nul"}) {
    SCOPED_TRACE(text);
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed.has_value());
    // Only the start is compared, because the offset and the library's own wording follow it.
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(parsed.error().message().rfind("invalid JSON at byte ", 0), 0u);
  }
}

TEST(JsonCodecTest, Locators) {
  struct Case {
    std::string json;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"kind":"time","t":12.5})", ""},
      {R"({"kind":"time","t":"NaN"})", ""},
      {R"({"kind":"time_range","start":"-inf","end":"inf"})", ""},
      {R"({"kind":"page","page":4294967295})", ""},
      {R"({"kind":"page_region","x":1,"y":2,"w":3,"h":4,"page":2})", ""},
      {R"({"kind":"region","x":1,"y":2,"w":3,"h":4})", ""},
      {R"({"kind":"audio_span","hz_lo":null,"start":1,"end":2})", ""},
      {R"({"kind":"pose","focus":null,"azimuth":1,"elevation":2,"zoom":3})", ""},
      {R"([])", "must be an object, not array"},
      {R"({"t":1})", "\"kind\" is missing"},
      {R"({"kind":"moment","t":1})", "unknown \"kind\" \"moment\""},
      {R"({"kind":"time"})", "\"t\" is missing"},
      {R"({"kind":"time","t":"nan"})",
       "\"t\" must be a number or \"NaN\", \"inf\", \"-inf\", not \"nan\""},
      {R"({"kind":"page","page":-1})", "\"page\" must be an integer from 0 to 4294967295, not -1"},
      {R"({"kind":"page","page":4294967296})",
       "\"page\" must be an integer from 0 to 4294967295, not 4294967296"},
      {R"({"kind":"page","page":2.0})",
       "\"page\" must be an integer from 0 to 4294967295, not 2.0"},
      {R"({"kind":"pose","focus":7,"azimuth":1,"elevation":2,"zoom":3})",
       "\"focus\" must be a string or null, not number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto read = locator_from_json(json::parse(c.json));
    if (c.error.empty()) {
      EXPECT_TRUE(read.has_value()) << read.error().to_string();
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().to_string(), c.error);
    }
  }
  // Being accepted is not enough for these values, so the result is inspected. 1e39 is a valid
  // double but exceeds the largest float, about 3.4e38, and narrows to infinity instead of
  // failing.
  auto span = locator_from_json(
      json::parse(R"({"kind":"audio_span","hz_lo":1e39,"hz_hi":"NaN","start":1,"end":2})"));
  ASSERT_TRUE(span.has_value());
  // std::get throws if the variant holds another alternative, so this line also checks that
  // "audio_span" chose the right one.
  const auto& a = std::get<core::Locator::AudioSpan>(span->value);
  EXPECT_TRUE(std::isinf(*a.hz_lo));  // beyond single precision
  EXPECT_TRUE(std::isnan(*a.hz_hi));
}

// Each fragment spans neighbouring keys, so it checks their order as well as their values. The
// "-0.0" fragment shows that the sign of a negative zero survives writing; comparing numbers could
// not, since -0.0 equals 0.0.
TEST(JsonCodecTest, PlateSpecKeysAndNegativeZero) {
  const std::string text = dump_json(plate_spec_to_json(compute_plate_layers("x", 0)));
  EXPECT_EQ(text.rfind(R"({"equation":)", 0), 0u);
  EXPECT_NE(text.find(R"("layers":[{"depth_z":0.0,"id":"L0","opacity_permille":180,)"),
            std::string::npos);
  EXPECT_NE(text.find(R"("translate_y":-0.0)"), std::string::npos);
  EXPECT_NE(
      text.find(
          R"("plate_id":"rram-40nm-landauer","schema":"vintral-plate/1","scroll_permille":0,)"),
      std::string::npos);
}

TEST(JsonCodecTest, NonFiniteFloatsAreWrittenAsNull) {
  // The 1.5 shows that a finite neighbour is still written as a number.
  EXPECT_EQ(dump_json(json::array({std::nan(""), INFINITY, -INFINITY, 1.5})),
            "[null,null,null,1.5]");
}

}  // namespace
}  // namespace tessary::ffi
