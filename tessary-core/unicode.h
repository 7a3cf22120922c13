#pragma once
// Unicode helpers over UTF-8 std::string, backed by ICU. Every "white space" in this code
// base means the Unicode White_Space property, never only ASCII. Lengths for clipping and
// excerpts count Unicode scalar values, never bytes. Invalid UTF-8 sequences decode to
// U+FFFD; none of these functions fails.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::core {

// Decoding and encoding.
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);
void append_utf8(std::string& out, char32_t c);
bool is_valid_utf8(std::string_view text);

// Character classes.
bool is_white_space(char32_t c);    // White_Space
bool is_alphabetic(char32_t c);     // Alphabetic
bool is_number(char32_t c);         // general category Nd, Nl or No
bool is_decimal_digit(char32_t c);  // general category Nd
bool is_format(char32_t c);         // general category Cf
bool is_control(char32_t c);        // general category Cc: U+0000-U+001F, U+007F-U+009F

// The direction of the first strongly directional character of `text` (bidi class L, R or
// AL), which is how a paragraph's own direction is found; Neutral when there is none.
enum class TextDirection { Neutral, LeftToRight, RightToLeft };
TextDirection first_strong_direction(std::string_view text);

// Whole-string transforms.
// Full default lower-case mapping (one code point may become several; "ß" stays "ß"),
// with the final-sigma rule decided in the context of the whole text.
std::string to_lower(std::string_view text);
std::string nfkc(std::string_view text);
// Canonical composition only (Form C): a letter followed by combining marks becomes the
// precomposed letter where one exists; compatibility characters are kept.
std::string nfc(std::string_view text);

// White_Space trimming and splitting (splitting drops empty pieces).
std::string_view trim_white_space(std::string_view text);
std::vector<std::string_view> split_white_space(std::string_view text);
bool is_blank(std::string_view text);  // empty or White_Space only
// Text for a field of one line: each run of White_Space (line breaks and tabs included)
// becomes one space, the ends are trimmed, and other control characters (NUL, ESC, DEL, C1)
// become U+FFFD, as do invalid UTF-8 sequences.
std::string single_line(std::string_view text);

// Scalar-value counting and clipping.
size_t scalar_count(std::string_view text);
// The first `n` scalar values of `text` (the whole text when it is shorter).
std::string_view first_scalars(std::string_view text, size_t n);
// The longest start of `text` of at most `n` scalar values that ends on a grapheme cluster
// boundary, so that no base letter is cut from its marks and no emoji or Hangul syllable
// sequence is split: first_scalars() when that already ends on a boundary.
std::string_view first_graphemes_within(std::string_view text, size_t n);
// The grapheme cluster boundaries either side of byte offset `pos` of `text`: the last one
// before it (0 at the start) and the first one after it (the text's size at the end). A
// caret stepping by these never parts a letter from its marks or splits an emoji sequence.
size_t previous_grapheme(std::string_view text, size_t pos);
size_t next_grapheme(std::string_view text, size_t pos);

}  // namespace tessary::core
