#include "tessary-core/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <unicode/utf8.h>

#include "tessary-base/utf8_testing.h"

namespace tessary::core {
namespace {

TEST(UnicodeTest, LowerCasingIsFullWithFinalSigma) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ΣΑΣ", "σας"},            // final sigma at the end of the word
      {"ΣΑΣ ΟΔΟΣ", "σας οδος"},  // and before a space
      {"Straße", "straße"},      // ß stays ß
      {"İ", "i̇"},                // one code point becomes two
      {"ABC xyz", "abc xyz"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_lower(c.in), c.out);
  }
}

TEST(UnicodeTest, NfkcMapsCompatibilityForms) {
  EXPECT_EQ(nfkc("ＡＢＣ１２３"), "ABC123");  // full-width letters and digits
  EXPECT_EQ(nfkc("ﬁne"), "fine");             // ligature
  EXPECT_EQ(nfkc("µ"), "μ");                  // MICRO SIGN to Greek mu
  EXPECT_EQ(nfkc("plain"), "plain");
}

TEST(UnicodeTest, NfcComposesButKeepsCompatibilityForms) {
  EXPECT_EQ(nfc("o\u0308"), "\u00f6");
  EXPECT_EQ(nfc("c\u0327a"), "\u00e7a");
  EXPECT_EQ(nfc("\ufb01ne"), "\ufb01ne");  // the ligature stays, unlike under Form KC
}

// The plain trim: decode every character (first_scalars gives the boundaries) and test it.
std::string_view naive_trim(std::string_view text) {
  std::vector<size_t> bounds{0};
  for (size_t k = 1; bounds.back() < text.size(); ++k) {
    bounds.push_back(first_scalars(text, k).size());
  }
  size_t begin = text.size(), end = 0;
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::u32string c = decode_utf8(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
    if (c.size() == 1 && is_white_space(c[0])) continue;
    begin = std::min(begin, bounds[i]);
    end = bounds[i + 1];
  }
  return begin >= end ? text.substr(text.size(), 0) : text.substr(begin, end - begin);
}

TEST(UnicodeTest, TrimAgreesWithDecodingEveryCharacter) {
  // ASCII and Unicode white space, letters, and ill-formed pieces (a lone continuation byte,
  // cut-off sequences, a raw 0x85, which is not NEL unless encoded).
  const char* pieces[] = {" ",      "\t",       "\n",     "\v",     "a",        "Z",
                          "\u00A0", "\u3000",   "\u2029", "\u0085", "é",        "東",
                          "\xC3",   "\xE3\x80", "\x80",   "\x85",   "\xF0\x9F", "\x1F"};
  uint32_t state = 12345;
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    state = state * 1103515245 + 12345;
    const int n = static_cast<int>(state >> 16) % 7;
    for (int j = 0; j < n; ++j) {
      state = state * 1103515245 + 12345;
      text += pieces[(state >> 16) % std::size(pieces)];
    }
    SCOPED_TRACE(testing::PrintToString(text));
    const std::string_view got = trim_white_space(text);
    const std::string_view want = naive_trim(text);
    EXPECT_EQ(got, want);
    if (!want.empty()) {
      EXPECT_EQ(got.data(), want.data());
    }
  }
}

TEST(UnicodeTest, TrimsAndSplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("\u3000 a b\u00A0\n"), "a b");
  EXPECT_EQ(trim_white_space(" \t "), "");
  const auto parts = split_white_space("a\u3000bb\u00A0 c ");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], "a");
  EXPECT_EQ(parts[1], "bb");
  EXPECT_EQ(parts[2], "c");
  EXPECT_TRUE(split_white_space("\u2003").empty());
  EXPECT_TRUE(is_blank("\u2028 "));
  EXPECT_FALSE(is_blank("\u200B"));  // ZERO WIDTH SPACE is Cf, not White_Space
}

TEST(UnicodeTest, SingleLineCollapsesBreaksAndMarksControls) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view text;
    const char* line;
  } cases[] = {
      {"A title\r\nover two lines", "A title over two lines"},
      {"  tabs\tand\u00A0spaces\r  ", "tabs and spaces"},
      {"nul\0 esc\x1b del\x7f c1\xc2\x85x\xc2\x80"sv,
       "nul\uFFFD esc\uFFFD del\uFFFD c1 x\uFFFD"},  // U+0085 is White_Space, U+0080 not
      {"bad \xff byte", "bad \uFFFD byte"},
      {"\n\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(single_line(c.text), c.line);
  }
  EXPECT_TRUE(is_control(U'\0') && is_control(U'\x9F') && !is_control(U'\xA0'));
}

TEST(UnicodeTest, ClassesAndScalarCounting) {
  EXPECT_TRUE(is_alphabetic(U'ß'));
  EXPECT_TRUE(is_alphabetic(U'量'));
  EXPECT_TRUE(is_number(U'Ⅻ'));  // Nl
  EXPECT_TRUE(is_number(U'²'));  // No
  EXPECT_FALSE(is_decimal_digit(U'²'));
  EXPECT_TRUE(is_format(U'\u200D'));
  EXPECT_EQ(scalar_count("a—b"), 3u);
  EXPECT_EQ(first_scalars("a—bc", 2), "a—");
  EXPECT_EQ(first_scalars("ab", 5), "ab");
}

// Counting, clipping, decoding and validation read every case as the one decoder does.
TEST(Unicode, CountingAndClippingAgreeWithDecoding) {
  for (const auto& c : tessary::base::utf8_testing::decode_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_utf8(c.bytes), c.decoded);
    EXPECT_EQ(scalar_count(c.bytes), c.decoded.size());
    EXPECT_EQ(is_valid_utf8(c.bytes), encode_utf8(c.decoded) == c.bytes);
    for (size_t n = 0; n <= c.decoded.size(); ++n) {
      EXPECT_EQ(scalar_count(first_scalars(c.bytes, n)), n);
      EXPECT_EQ(decode_utf8(first_scalars(c.bytes, n)), c.decoded.substr(0, n));
    }
  }
}

// The decoder replaces as ICU does (maximal subparts), on byte strings of every kind.
TEST(Unicode, DecodingMatchesIcuOnArbitraryBytes) {
  const std::string alphabet =
      "a\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xC2\xDF\xE0\xE1\xED\xEF\xF0\xF1\xF4\xF5\xFF";
  uint64_t state = 1;
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    const size_t len = 1 + round % 9;
    for (size_t i = 0; i < len; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      bytes.push_back(alphabet[(state >> 33) % alphabet.size()]);
    }
    std::u32string icu;
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const int32_t n = static_cast<int32_t>(bytes.size());
    for (int32_t i = 0; i < n;) {
      UChar32 ch;
      U8_NEXT(s, i, n, ch);
      icu.push_back(ch < 0 ? U'\uFFFD' : static_cast<char32_t>(ch));
    }
    ASSERT_EQ(decode_utf8(bytes), icu) << testing::PrintToString(bytes);
  }
}

TEST(Unicode, FirstGraphemesWithinCutsOnClusterBoundaries) {
  struct Case {
    std::string text;
    size_t n;
    std::string out;
  } cases[] = {
      {"abcdef", 3, "abc"},  // plain text: as first_scalars
      {"ab", 5, "ab"},          {"", 2, ""},
      {"cafés", 4, "caf"},                                // e + acute stays whole
      {"cafés", 5, "café"},     {"각x", 2, ""},       // one Hangul syllable of jamo
      {"각x", 3, "각"}, {"👩‍🔬!", 2, ""},  // a ZWJ emoji sequence
      {"بِسْم", 3, "بِ"},                                    // Arabic letters with their marks
      {"東京大学", 2, "東京"},                            // ideographs: every one a cluster
      {"\r\nx", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.n));
    EXPECT_EQ(first_graphemes_within(c.text, c.n), c.out);
  }
  EXPECT_EQ(decode_utf8("a\xFF"), (std::u32string{U'a', U'\uFFFD'}));
  EXPECT_FALSE(is_valid_utf8("\xC3("));
  EXPECT_EQ(encode_utf8(U"量子"), "量子");
}

TEST(Unicode, FirstStrongDirection) {
  struct Case {
    std::string text;
    TextDirection want;
  } cases[] = {
      {"abc", TextDirection::LeftToRight},
      {"", TextDirection::Neutral},
      {"12 - ...", TextDirection::Neutral},
      {"\u05e9\u05dc\u05d5\u05dd abc", TextDirection::RightToLeft},
      {"\u201c42 \u0643\u062a\u0627\u0628", TextDirection::RightToLeft},  // Arabic after neutrals
      {"(abc \u05d0)", TextDirection::LeftToRight},
      {"\u6771\u4eac", TextDirection::LeftToRight},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(first_strong_direction(c.text), c.want);
  }
}

TEST(Unicode, GraphemeNeighboursOfAnOffset) {
  struct Case {
    std::string text;
    size_t pos, previous, next;
  } cases[] = {
      {"abc", 1, 0, 2},
      {"", 0, 0, 0},
      {"ab", 2, 1, 2},                             // at the end: nothing after
      {"ab", 0, 0, 1},                             // at the start: nothing before
      {"cafe\u0301s", 4, 3, 6},                    // inside "e + acute": the boundaries around it
      {"cafe\u0301s", 6, 3, 7},                    // after it: the whole letter before
      {"\u1100\u1161\u11a8x", 9, 0, 10},           // one Hangul syllable of three jamo
      {"\U0001F469\u200D\U0001F52C!", 11, 0, 12},  // a ZWJ emoji sequence
      {"\u0628\u0650\u0633", 4, 0, 6},             // beh with kasra, then seen
      {"\u6771\u4eac", 3, 0, 6},                   // ideographs: one at a time
      {"\r\nx", 2, 0, 3},                          // CR LF is one cluster
      {"abc", 99, 2, 3},                           // past the end counts as the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " @" + std::to_string(c.pos));
    EXPECT_EQ(previous_grapheme(c.text, c.pos), c.previous);
    EXPECT_EQ(next_grapheme(c.text, c.pos), c.next);
  }
}

}  // namespace
}  // namespace tessary::core
