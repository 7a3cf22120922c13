#include "tessary-embed/piece_tokenizer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tessary-embed/model_testing.h"

namespace tessary::embed {
namespace {

PieceTokenizer tokenizer_of(const std::string& vocab_json) {
  auto t = PieceTokenizer::parse(vocab_json);
  EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().to_string());
  return std::move(*t);
}

// Six reserved entries, then the pieces of each case.
std::string vocab(const std::string& pieces) {
  return R"([["\ufffd",0],["<s>",0],["</s>",0],["x1",0],["x2",0],["x3",0])" +
         (pieces.empty() ? "" : "," + pieces) + "]";
}

TEST(TokenizerInput, NormalisesAndMarksSpaces) {
  struct Case {
    const char* text;
    std::u32string expected;
  } cases[] = {
      {"", U""},
      {"a b", U"\u2581a\u2581b"},
      {" ", U"\u2581\u2581"},
      {"\xEF\xAC\x81", U"\u2581fi"},              // the ligature ﬁ
      {"e\xCC\x81", U"\u2581\u00e9"},             // e + combining acute composes
      {"\xEF\xBC\xA1", U"\u2581A"},               // fullwidth A
      {"a\tb", U"\u2581a\tb"},                    // only U+0020 is a separator
      {"\xFF", U"\u2581\ufffd"},                  // invalid UTF-8
      {"\xF0\x9F\x98\x80", U"\u2581\U0001F600"},  // one symbol beyond the BMP
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tokenizer_input(c.text), c.expected);
  }
}

TEST(PieceTokenizer, ChoosesTheMostLikelySegmentation) {
  // "▁ab" whole is likelier than "▁a" + "b"; "▁abc" takes "▁ab" + "c".
  PieceTokenizer t = tokenizer_of(
      vocab(R"(["▁a",-1.0],["b",-1.0],["▁ab",-1.5],["c",-1.0],["▁",-0.5],["a",-1.0])"));
  EXPECT_EQ(t.encode("ab"), (std::vector<int32_t>{8}));
  EXPECT_EQ(t.encode("abc"), (std::vector<int32_t>{8, 9}));
  EXPECT_EQ(t.encode(""), (std::vector<int32_t>{}));
}

TEST(PieceTokenizer, UnknownRunsBecomeOneUnknownPiece) {
  PieceTokenizer t = tokenizer_of(vocab(R"(["▁",-1.0],["a",-1.0])"));
  EXPECT_EQ(t.encode("\xE6\x9D\xB1\xE4\xBA\xAC"), (std::vector<int32_t>{6, 0}));  // 東京
  EXPECT_EQ(t.encode("a\xE6\x9D\xB1"
                     "a\xE4\xBA\xAC"),
            (std::vector<int32_t>{6, 7, 0, 7, 0}));
  // A symbol beyond the BMP is one unknown piece as well.
  EXPECT_EQ(t.encode("\xF0\x9F\x98\x80"
                     "a"),
            (std::vector<int32_t>{6, 0, 7}));
}

TEST(PieceTokenizer, KeepsTheReferenceQuirks) {
  // A null score counts as 0, so "▁" + ":" (-1) beats the whole "▁:" (-1.5).
  PieceTokenizer nulls = tokenizer_of(vocab(R"(["▁",-1.0],[":",null],["▁:",-1.5])"));
  EXPECT_EQ(nulls.encode(":"), (std::vector<int32_t>{6, 7}));
  // The last of duplicate pieces wins.
  PieceTokenizer dups = tokenizer_of(vocab(R"(["▁",-1.0],["q",-1.0],["q",-2.0])"));
  EXPECT_EQ(dups.encode("q"), (std::vector<int32_t>{6, 8}));
  // Between equal totals the piece starting later wins: "▁a" + "b" over "▁" + "ab".
  PieceTokenizer ties = tokenizer_of(vocab(R"(["▁a",-2.0],["b",-1.0],["▁",-1.0],["ab",-2.0])"));
  EXPECT_EQ(ties.encode("ab"), (std::vector<int32_t>{6, 7}));
  // A character no piece starts with scores 0, above any real piece.
  PieceTokenizer unknown = tokenizer_of(vocab(R"(["▁",-1.0],["▁z",-1.5])"));
  EXPECT_EQ(unknown.encode("z"), (std::vector<int32_t>{6, 0}));
}

TEST(PieceTokenizer, RefusesVocabulariesThatAreNotPairs) {
  for (const char* bad : {"", "{}", "[]", "[1]", "[[1, 2]]", "not json"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(PieceTokenizer::parse(bad).has_value());
  }
}

// The tables a weight image keeps make the same tokenizer; bytes that are cut or point
// outside the tables are refused.
TEST(PieceTokenizer, TablesMakeTheSameTokenizerAndRefuseBadBytes) {
  PieceTokenizer t = tokenizer_of(
      vocab(R"(["▁a",-1.0],["b",-1.0],["▁ab",-1.5],["c",-1.0],["▁",-0.5],["æ±",-1.0])"));
  const std::vector<uint8_t> tables = t.tables();
  auto again = PieceTokenizer::from_tables(tables);
  ASSERT_TRUE(again) << again.error().to_string();
  for (const char* text : {"ab", "abc", "", "c a æ±äº¬", "zz"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(again->encode(text), t.encode(text));
  }
  EXPECT_EQ(again->vocabulary_size(), t.vocabulary_size());

  struct Case {
    const char* what;
    size_t at;  // byte to change, or the length to cut to
    bool cut;
  } cases[] = {{"empty", 0, true},
               {"counts only", 12, true},
               {"one byte short", tables.size() - 1, true},
               {"a node id out of range", 12 + 16 + 4 + 3, false},
               {"an end flag that is not 0 or 1", 12 + 16, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = tables;
    if (c.cut) {
      bad.resize(c.at);
    } else {
      bad[c.at] ^= 0x40;
    }
    EXPECT_FALSE(PieceTokenizer::from_tables(bad).has_value());
  }
}

TEST(PieceTokenizer, MatchesTheReferencePipelineOnTheFixture) {
  TESSARY_NEED_MODEL(embedder);
  std::ifstream in(testing::testdata("reference_vectors.json"));
  ASSERT_TRUE(in) << "fixture missing";
  nlohmann::json fixture = nlohmann::json::parse(in);
  ASSERT_GE(fixture.size(), 50u);
  for (const auto& r : fixture) {
    SCOPED_TRACE(r["text"].get<std::string>());
    EXPECT_EQ(embedder->tokenizer().encode(r["text"].get<std::string>()),
              r["ids"].get<std::vector<int32_t>>());
  }
}

}  // namespace
}  // namespace tessary::embed
