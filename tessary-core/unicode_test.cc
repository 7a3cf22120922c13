#include "tessary-core/unicode.h"

#include <gtest/gtest.h>

namespace tessary::core {
namespace {

TEST(UnicodeTest, LowerCasingIsFullWithFinalSigma) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ΣΑΣ", "σας"},           // final sigma at the end of the word
      {"ΣΑΣ ΟΔΟΣ", "σας οδος"},  // and before a space
      {"Straße", "straße"},     // ß stays ß
      {"İ", "i̇"},               // one code point becomes two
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
  EXPECT_EQ(nfkc("ﬁne"), "fine");            // ligature
  EXPECT_EQ(nfkc("µ"), "μ");                 // MICRO SIGN to Greek mu
  EXPECT_EQ(nfkc("plain"), "plain");
}

TEST(UnicodeTest, NfcComposesButKeepsCompatibilityForms) {
  EXPECT_EQ(nfc("o\u0308"), "\u00f6");
  EXPECT_EQ(nfc("c\u0327a"), "\u00e7a");
  EXPECT_EQ(nfc("\ufb01ne"), "\ufb01ne");  // the ligature stays, unlike under Form KC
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

}  // namespace
}  // namespace tessary::core
