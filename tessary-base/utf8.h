#pragma once
// The UTF-8 decoder of the whole tree: the database's text checks, the core's counting and
// clipping, the tokenizer, the drawing and the editing of text all read sequences through it,
// so they agree on every byte string. An ill-formed sequence decodes to one U+FFFD for each
// of its maximal subparts (the longest start of a well-formed sequence, or one byte where
// none starts), as Unicode recommends and ICU and the WHATWG decoder do: a truncated
// character is one replacement, a stray byte another, and no valid character after them is
// lost. Well-formed means the shortest form of a scalar value: no overlong forms, no
// surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessary::base::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';
// What next() gives for an ill-formed sequence (outside the code space, so never a scalar).
inline constexpr char32_t kIllFormed = 0xFFFFFFFFu;

namespace detail {
// A sequence of two or more bytes at s[pos] (s[pos] >= 0x80).
inline char32_t next_multibyte(const uint8_t* s, size_t n, size_t& pos) {
  const uint8_t b0 = s[pos];
  // The common three-byte case (kana, CJK, Thai and most other scripts of the BMP) first.
  if (b0 >= 0xE1 && b0 <= 0xEF && b0 != 0xED && pos + 2 < n && (s[pos + 1] & 0xC0) == 0x80 &&
      (s[pos + 2] & 0xC0) == 0x80) {
    const char32_t c = (char32_t{b0 & 0x0Fu} << 12) | (char32_t{s[pos + 1] & 0x3Fu} << 6) |
                       char32_t{s[pos + 2] & 0x3Fu};
    pos += 3;
    return c;
  }
  ++pos;
  int need;
  char32_t c;
  // The range of the second byte: narrower after E0, ED, F0 and F4, which rules out
  // overlong forms, surrogates and values above U+10FFFF at the first byte that shows them.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kIllFormed;  // a continuation byte, C0, C1 or F5 to FF: a subpart of one byte
  }
  for (int k = 0; k < need; ++k) {
    if (pos >= n || s[pos] < lo || s[pos] > hi) return kIllFormed;  // the subpart ends here
    c = (c << 6) | (s[pos] & 0x3F);
    lo = 0x80;
    hi = 0xBF;
    ++pos;
  }
  return c;
}
}  // namespace detail

// Decodes the sequence at text[pos] (pos < text.size()) and moves pos past it: the scalar
// value, or kIllFormed with pos past the sequence's maximal subpart (at least one byte).
[[gnu::always_inline]] inline char32_t next(std::string_view text, size_t& pos) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  if (s[pos] < 0x80) return s[pos++];
  return detail::next_multibyte(s, text.size(), pos);
}

// The same with U+FFFD for an ill-formed sequence: what is counted, clipped and drawn.
[[gnu::always_inline]] inline char32_t next_or_replacement(std::string_view text, size_t& pos) {
  const char32_t c = next(text, pos);
  return c == kIllFormed ? kReplacement : c;
}

// Where the decoded character before `pos` begins (0 < pos <= text.size(), pos where a
// character begins or the end): the start that decoding the whole text from its beginning
// reaches. Every byte that is not a continuation byte starts a character, so decoding
// resumes at the nearest one within four bytes; when there is none, the byte before pos is
// a stray continuation byte, a character of its own.
inline size_t previous(std::string_view text, size_t pos) {
  const auto continuation = [&](size_t i) {
    return (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80;
  };
  const size_t limit = pos >= 4 ? pos - 4 : 0;
  size_t start = pos - 1;
  while (start > limit && continuation(start)) --start;
  if (start > 0 && continuation(start)) return pos - 1;
  size_t unit = start;
  for (size_t p = start; p < pos;) {
    unit = p;
    next(text, p);
  }
  return unit;
}

// The number of decoded characters (each maximal subpart of an ill-formed sequence counts
// one, as the U+FFFD it draws).
size_t count(std::string_view text);
// The first `n` decoded characters of `text` (all of it when it is shorter).
std::string_view first(std::string_view text, size_t n);

}  // namespace tessary::base::utf8

namespace tessary::base {
// Whether `text` is well-formed UTF-8 throughout (ASCII runs are checked eight and sixteen
// bytes at a time).
bool is_valid_utf8(std::string_view text);
}  // namespace tessary::base
