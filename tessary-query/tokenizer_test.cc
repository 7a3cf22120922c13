#include "tessary-query/tokenizer.h"

#include <gtest/gtest.h>

#include <random>

#include "tessary-core/unicode.h"

namespace tessary::query {
namespace {

using Terms = std::vector<std::string>;

std::string join(const Terms& terms) {
  std::string out;
  for (const auto& t : terms) out += (out.empty() ? "" : " · ") + t;
  return out;
}

struct Case {
  std::string text;
  Terms terms;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    EXPECT_EQ(join(tokenize_multilingual(c.text)), join(c.terms));
  }
}

TEST(TokenizerTest, WorkedExamples) {
  expect_cases({
      {"Hello, World! don't", {"hello", "world", "don", "t"}},
      {"e-mail_x", {"e", "mail", "x"}},
      {"Grüße aus München", {"grüße", "aus", "münchen"}},
      {"서울 시", {"서울", "시"}},
      {"東京大学", {"東京", "京大", "大学", "東", "京", "大", "学"}},
      {"東京大学院", {"東京", "京大", "大学", "学院"}},
      {"ai東京", {"ai", "東京", "東", "京"}},
      {"東京ai", {"東京", "東", "京", "ai"}},
      {"2024年の夏", {"2024", "年の", "の夏", "年", "の", "夏"}},
      {"สวัสดี", {"สวั", "วัส", "สดี", "ส", "วั", "ส", "ดี"}},
  });
}

TEST(TokenizerTest, EmptyAndSeparatorsOnly) {
  expect_cases({
      {"", {}},
      {" \t\n", {}},
      {"-_'.,;:!?()[]{}<>/\\|@#$%^&*+=~`\"", {}},
      {"\u3000、。・「」—…", {}},  // ideographic space and punctuation, em dash
      {"\xff\xfe\x80", {}},        // invalid UTF-8 reads as U+FFFD, a separator
  });
}

TEST(TokenizerTest, LowerCasingFoldsCaseOnly) {
  expect_cases({
      {"ÀÉÎ ÕÜ", {"àéî", "õü"}},
      {"ＡＢＣ", {"ａｂｃ"}},  // width variants stay as they are
      {"ΑΘΗΝΑ", {"αθηνα"}},
      {"ΟΔΟΣ ΟΔΟΣ.", {"οδος", "οδος"}},  // final sigma before a space and before punctuation
      {"ΣΑΣ", {"σας"}},                  // only the last of two capital sigmas is final
      {"Σ", {"σ"}},                      // a sigma on its own is no word end
      {"ΟΔΟΣ東京", {"οδος", "東京", "東", "京"}},  // a CJK ideograph is not cased: still final
      {"İstanbul", {"i̇stanbul"}},  // one character lower-cases to two, both word characters
      {"ДОМ Дом", {"дом", "дом"}},
      {"KELVIN \u212A", {"kelvin", "k"}},  // KELVIN SIGN lower-cases to an ASCII letter
      {"\U00010400\U00010401", {"\U00010428\U00010429"}},  // Deseret, outside the BMP
  });
}

TEST(TokenizerTest, WordCharacters) {
  expect_cases({
      {"x²+y³ ½", {"x²", "y³", "½"}},          // other numbers (No) are word characters
      {"ⅫⅣ", {"ⅻⅳ"}},                          // letter numbers (Nl), lower-cased too
      {"e\u0301te", {"e\u0301te"}},            // combining acute inside a word
      {"\u0301", {"\u0301"}},                  // a lone combining mark is a word
      {"नमस्ते दुनिया", {"नमस्ते", "दुनिया"}},       // Devanagari signs stay in their words
      {"שָׁלוֹם", {"שָׁלוֹם"}},                      // Hebrew points
      {"مَرْحَبًا", {"مَرْحَبًا"}},                    // Arabic harakat
      {"한국어 문장", {"한국어", "문장"}},     // Hangul: ordinary words, no bigrams
      {"a\u200Db", {"a", "b"}},                // a joiner (Cf) separates
      {"one one one", {"one", "one", "one"}},  // repeats stay
      {"a1b2 3.14", {"a1b2", "3", "14"}},
  });
}

TEST(TokenizerTest, SpaceFreeRuns) {
  expect_cases({
      {"東", {"東"}},
      {"東京", {"東京", "東", "京"}},
      {"東京大", {"東京", "京大", "東", "京", "大"}},
      {"一二三四五六", {"一二", "二三", "三四", "四五", "五六"}},
      {"ひらがな", {"ひら", "らが", "がな", "ひ", "ら", "が", "な"}},
      {"カタカナー", {"カタ", "タカ", "カナ", "ナー"}},  // the prolonged sound mark is a unit
      {"東京 大阪", {"東京", "東", "京", "大阪", "大", "阪"}},
      {"東京、大阪", {"東京", "東", "京", "大阪", "大", "阪"}},
      {"ai東京ai", {"ai", "東京", "東", "京", "ai"}},
      {"東京ai大阪", {"東京", "東", "京", "ai", "大阪", "大", "阪"}},
      {"\U00020000\U00020001", {"\U00020000\U00020001", "\U00020000", "\U00020001"}},
      {"\uF900", {"\uF900"}},  // compatibility ideograph
  });
}

TEST(TokenizerTest, DependentMarksAndCombiningSet) {
  expect_cases({
      // Thai vowel signs and tone marks stay with the consonant before them.
      {"กิ่", {"กิ่"}},
      {"ก่ข", {"ก่ข", "ก่", "ข"}},
      // U+0E32 and U+0E33 start units of their own.
      {"กา", {"กา", "ก", "า"}},
      {"กำ", {"กำ", "ก", "ำ"}},
      // A leading vowel starts a unit.
      {"เก", {"เก", "เ", "ก"}},
      // A dependent mark with nothing before it starts a unit.
      {"\u0E31ก", {"\u0E31ก", "\u0E31", "ก"}},
      // Lao, Khmer, Myanmar, Tibetan marks.
      {"ກີ", {"ກີ"}},
      {"ក៏ខ", {"ក៏ខ", "ក៏", "ខ"}},
      {"မြန်", {"မြန်", "မြ", "န်"}},
      {"བོད", {"བོད", "བོ", "ད"}},
      // Devanagari signs and letters after a CJK run join its last unit; a Latin letter
      // ends the run.
      {"東京\u0901", {"東京\u0901", "東", "京\u0901"}},
      {"東京क\u0901", {"東京क\u0901", "東", "京क\u0901"}},
      {"東京\u0901x", {"東京\u0901", "東", "京\u0901", "x"}},
      // U+0300-U+036F is not in the combining-mark set: it ends the run.
      {"東\u0301", {"東", "\u0301"}},
      // A combining-set mark before any unit opens the spaced run.
      {"\u0901東", {"\u0901", "東"}},
  });
}

TEST(TokenizerTest, RunLengths) {
  const std::string u[] = {"一", "二", "三", "四", "五"};
  for (size_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    std::string text;
    for (size_t i = 0; i < n; ++i) text += u[i];
    const Terms terms = tokenize_multilingual(text);
    const size_t expected = n == 1 ? 1 : (n - 1) + (n <= 4 ? n : 0);
    EXPECT_EQ(terms.size(), expected);
  }
}

TEST(TokenizerTest, EmitSpaceFreeUnits) {
  struct UnitCase {
    Terms units, terms;
  } cases[] = {
      {{}, {}},
      {{"ส"}, {"ส"}},
      {{"ส", "วั"}, {"สวั", "ส", "วั"}},
      {{"a", "b", "c", "d"}, {"ab", "bc", "cd", "a", "b", "c", "d"}},
      {{"a", "b", "c", "d", "e"}, {"ab", "bc", "cd", "de"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(join(c.units));
    Terms out = {"before"};
    emit_space_free_units(c.units, out);
    Terms expected = {"before"};
    expected.insert(expected.end(), c.terms.begin(), c.terms.end());
    EXPECT_EQ(out, expected);
  }
}

TEST(TokenizerTest, FlushWordEmptiesTheBuffer) {
  Terms out;
  std::string word = "ai東京";
  flush_word(word, out);
  EXPECT_TRUE(word.empty());
  EXPECT_EQ(out, (Terms{"ai", "東京", "東", "京"}));
  flush_word(word, out);  // empty: nothing more
  EXPECT_EQ(out.size(), 4u);
  word = "plain";
  flush_word(word, out);
  EXPECT_EQ(out.back(), "plain");
}

TEST(TokenizerTest, RunsSayWhereSpaceFreeUnitsStand) {
  struct Case {
    const char* text;
    std::vector<SpaceFreeRun> runs;
  } cases[] = {
      {"plain words only", {}},
      {"ai東京 大学院生です x", {{1, 2}, {4, 6}}},  // 東京: 1 bigram + 2 units; then 5 bigrams
      {"Σ 東", {{1, 1}}},                           // the text lowered whole keeps the runs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TermList terms, plain;
    std::vector<SpaceFreeRun> runs = {{9, 9}};
    tokenize_with_runs(c.text, terms, runs);
    tokenize_into(c.text, plain);
    EXPECT_EQ(terms.to_strings(), plain.to_strings());
    EXPECT_EQ(runs, c.runs);
  }
}

TEST(TokenizerTest, TermListMatchesVectorForm) {
  TermList list;
  tokenize_into("old content 東京", list);
  tokenize_into("Ab 東京", list);  // refilling replaces
  EXPECT_EQ(list.to_strings(), (Terms{"ab", "東京", "東", "京"}));
  tokenize_into("", list);
  EXPECT_TRUE(list.empty());
}

// A plain transcription of the cutting rules over decoded scalar values, using the shared
// Unicode helpers for every property; the optimised tokenizer must agree with it.
bool in(char32_t c, std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
  for (auto [a, b] : ranges)
    if (c >= a && c <= b) return true;
  return false;
}
bool ref_combining(char32_t c) {
  return in(c, {{0x0591, 0x05C7},
                {0x0610, 0x061A},
                {0x064B, 0x065F},
                {0x0670, 0x0670},
                {0x0900, 0x0DFF},
                {0x0E30, 0x0E4E},
                {0x0EB0, 0x0ECE},
                {0x0F71, 0x0FBC},
                {0x102B, 0x103E},
                {0x135D, 0x135F},
                {0x17B4, 0x17D3}});
}
bool ref_word(char32_t c) {
  return core::is_alphabetic(c) || core::is_number(c) || (c >= 0x300 && c <= 0x36F) ||
         ref_combining(c);
}
bool ref_space_free(char32_t c) {
  return in(c, {{0x0E00, 0x0EFF},
                {0x0F00, 0x0FFF},
                {0x1000, 0x109F},
                {0x1780, 0x17FF},
                {0x3040, 0x30FF},
                {0x3400, 0x4DBF},
                {0x4E00, 0x9FFF},
                {0xF900, 0xFAFF},
                {0x20000, 0x2CEAF}});
}
bool ref_dependent(char32_t c) {
  return in(c, {{0x0E31, 0x0E31},
                {0x0E34, 0x0E3A},
                {0x0E47, 0x0E4E},
                {0x0EB1, 0x0EB1},
                {0x0EB4, 0x0EBC},
                {0x0EC8, 0x0ECD},
                {0x0F71, 0x0FBC},
                {0x102B, 0x103E},
                {0x17B4, 0x17D3}});
}

void ref_emit(const std::vector<std::u32string>& units, Terms& out) {
  if (units.size() == 1) {
    out.push_back(core::encode_utf8(units[0]));
    return;
  }
  for (size_t i = 0; i + 1 < units.size(); ++i)
    out.push_back(core::encode_utf8(units[i] + units[i + 1]));
  if (units.size() <= 4)
    for (const auto& u : units) out.push_back(core::encode_utf8(u));
}

void ref_flush(std::u32string& word, Terms& out) {
  if (word.empty()) return;
  bool any = false;
  for (char32_t c : word) any |= ref_space_free(c);
  if (!any) {
    out.push_back(core::encode_utf8(word));
    word.clear();
    return;
  }
  std::u32string spaced;
  std::vector<std::u32string> units;
  for (char32_t c : word) {
    if (ref_space_free(c)) {
      if (!spaced.empty()) out.push_back(core::encode_utf8(spaced)), spaced.clear();
      if (ref_dependent(c) && !units.empty())
        units.back().push_back(c);
      else
        units.push_back(std::u32string(1, c));
    } else if (!units.empty()) {
      if (ref_combining(c)) {
        units.back().push_back(c);
        continue;
      }
      ref_emit(units, out);
      units.clear();
      spaced.push_back(c);
    } else {
      spaced.push_back(c);
    }
  }
  if (!units.empty()) ref_emit(units, out);
  if (!spaced.empty()) out.push_back(core::encode_utf8(spaced));
  word.clear();
}

Terms ref_tokenize(std::string_view text) {
  Terms out;
  std::u32string word;
  for (char32_t c : core::decode_utf8(core::to_lower(text))) {
    if (ref_word(c))
      word.push_back(c);
    else
      ref_flush(word, out);
  }
  ref_flush(word, out);
  return out;
}

TEST(TokenizerTest, AgreesWithPlainRulesOnRandomText) {
  // Characters from every class the rules distinguish, plus separators and broken bytes.
  const std::vector<std::string> pieces = {
      "a",
      "Z",
      "7",
      " ",
      "-",
      "'",
      "_",
      ".",
      "é",
      "É",
      "ß",
      "İ",
      "Σ",
      "σ",
      "ς",
      "Α",
      "\u0301",
      "\u0345",
      "Ǆ",
      "ǅ",
      "東",
      "京",
      "の",
      "カ",
      "ー",
      "・",
      "、",
      "\u3000",
      "ก",
      "ั",
      "่",
      "า",
      "ำ",
      "เ",
      "ກ",
      "ີ",
      "ཀ",
      "ི",
      "က",
      "ြ",
      "ក",
      "ំ",
      "क",
      "ि",
      "\u05B0",
      "\u064B",
      "\u0670",
      "\u135D",
      "서",
      "²",
      "Ⅻ",
      "\U00020001",
      "\U00010400",
      "\U0001F600",
      "\u200D",
      "\xff",
      "\xe6",
      "\xe6\x9d",
      "\xc0\x80",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "\u0E3F",
      "\uFB00",
      "Ω",
  };
  std::mt19937 rng(20261220);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1), len(0, 24);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (size_t n = len(rng); n > 0; --n) text += pieces[pick(rng)];
    const Terms expected = ref_tokenize(text);
    const Terms got = tokenize_multilingual(text);
    if (got != expected) {
      ADD_FAILURE() << "text bytes: " << testing::PrintToString(text) << "\n got: " << join(got)
                    << "\nwant: " << join(expected);
      return;
    }
  }
}

}  // namespace
}  // namespace tessary::query
