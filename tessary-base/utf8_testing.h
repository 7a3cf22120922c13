#pragma once
// For tests: byte strings, well-formed and not, with what decoding them gives, one entry per
// decoded character (0xFFFD for each maximal subpart of an ill-formed sequence). Every user
// of the decoder (validation, counting, clipping, tokenizing, drawing, editing) is checked
// against this one table.

#include <string>
#include <string_view>
#include <vector>

namespace tessary::base::utf8_testing {

struct DecodeCase {
  const char* what;
  std::string bytes;
  std::u32string decoded;
};

inline const std::vector<DecodeCase>& decode_cases() {
  static const std::vector<DecodeCase> cases = {
      {"empty", "", U""},
      {"ascii", "ab", U"ab"},
      {"two bytes", "\xC3\xA9", U"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", U"\u20AC"},
      {"four bytes", "a\xF0\x9F\x98\x80z", U"a\U0001F600z"},
      {"highest scalar", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
      {"a real U+FFFD", "\xEF\xBF\xBD", U"\uFFFD"},
      {"truncated two-byte", "\xC3", U"\uFFFD"},
      {"truncated two-byte, then ascii", "\xC3z", U"\uFFFDz"},
      {"truncated three-byte", "\xE2\x82", U"\uFFFD"},
      {"truncated three-byte, then ascii", "\xE2\x82z", U"\uFFFDz"},
      {"truncated four-byte", "\xF0\x9F\x98", U"\uFFFD"},
      {"truncated four-byte, then a character", "\xF0\x9F\x98\xC3\xA9", U"\uFFFD\u00E9"},
      {"two truncated in a row", "\xE2\x82\xE2\x82", U"\uFFFD\uFFFD"},
      {"overlong two-byte", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"overlong two-byte C1", "\xC1\xBF", U"\uFFFD\uFFFD"},
      {"overlong three-byte", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
      {"overlong four-byte", "\xF0\x80\x80\xAF", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"high surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"low surrogate", "\xED\xBF\xBF", U"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lead byte F5", "\xF5\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lone continuation byte", "a\x80z", U"a\uFFFDz"},
      {"run of continuation bytes", "\x80\xBF\x80\xBF\x80\xBF",
       U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"byte FF", "\xFF", U"\uFFFD"},
      {"byte FE amid ascii",
       "a\xFE"
       "b",
       U"a\uFFFDb"},
      {"bad second byte", "\xE2\x28\xA1", U"\uFFFD(\uFFFD"},
      {"four-byte cut by a lead", "\xF1\x80\xE2\x82\xAC", U"\uFFFD\u20AC"},
  };
  return cases;
}

}  // namespace tessary::base::utf8_testing
