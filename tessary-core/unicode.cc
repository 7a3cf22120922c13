/*
 * Reads, transforms, classifies and cuts UTF-8 text. Character-by-character work steps a byte
 * index through one shared decoder, so trimming, splitting and direction finding agree on where a
 * character starts. Whole-string work (non-ASCII lower-casing, normalization) converts to ICU's
 * string type and back. Cluster-aware cuts and caret steps share a per-thread ICU break iterator
 * and fall back to scalar-value boundaries when ICU cannot supply one. Functions that return views
 * point into the caller's text, which must outlive them.
 */
#include "tessary-core/unicode.h"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include "tessary-base/utf8.h"

namespace tessary::core {

namespace {

// Decodes one scalar value at `i`, advancing it; ill-formed sequences give U+FFFD.
char32_t next_scalar(std::string_view text, size_t& i) {
  return tessary::base::utf8::next_or_replacement(text, i);
}

icu::UnicodeString to_icu(std::string_view text) {
  // The conversion also turns ill-formed sequences into U+FFFD, so text that passes through ICU
  // comes back as valid UTF-8.
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string from_icu(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // Each scalar value consumes at least one byte, so the byte count is an upper bound and the loop
  // never reallocates.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out.push_back(next_scalar(text, i));
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF have no UTF-8 form; replacing them first keeps the
  // appended bytes well-formed.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = U'\uFFFD';
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // The lead byte carries the top five bits and the second byte the low six: U+00E9 gives 0xC3
    // 0xA9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

bool is_valid_utf8(std::string_view text) {
  return tessary::base::is_valid_utf8(text);
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool is_white_space(char32_t c) {
  // This ICU call tests the White_Space property itself; u_isWhitespace would leave out no-break
  // spaces such as U+00A0.
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}
TextDirection first_strong_direction(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    switch (u_charDirection(static_cast<UChar32>(next_scalar(text, i)))) {
      case U_LEFT_TO_RIGHT:
        return TextDirection::LeftToRight;
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
        return TextDirection::RightToLeft;
      default:
        // Leaves only the switch, so digits, punctuation and marks are passed over and the scan
        // goes on to the next character.
        break;
    }
  }
  return TextDirection::Neutral;
}

bool is_alphabetic(char32_t c) {
  return u_isUAlphabetic(static_cast<UChar32>(c));
}

bool is_number(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_decimal_digit(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_format(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

std::string to_lower(std::string_view text) {
  // Fast path: ASCII has a one-to-one mapping and no context rules.
  bool ascii = true;
  for (unsigned char ch : text) ascii &= ch < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }
  // The root locale gives the language-independent full mapping, final sigma included.
  icu::UnicodeString s = to_icu(text);
  // Lower-casing the string as a whole lets ICU see the neighbours of a sigma; character by
  // character, the final form could not be chosen.
  s.toLower(icu::Locale::getRoot());
  return from_icu(s);
}

std::string nfkc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // The instance is a shared one owned by ICU and must not be deleted. If ICU fails here or in
  // normalize, the input comes back byte for byte, ill-formed sequences included.
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString out = n->normalize(to_icu(text), status);
  if (U_FAILURE(status)) return std::string(text);
  return from_icu(out);
}

std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString out = n->normalize(to_icu(text), status);
  if (U_FAILURE(status)) return std::string(text);
  return from_icu(out);
}
namespace {

// White_Space among the ASCII characters: tab, line feed, vertical tab, form feed, carriage
// return and space.
inline bool is_ascii_white_space(unsigned char b) {
  return b == ' ' || (b >= 0x09 && b <= 0x0D);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  if (text.empty()) return text;
  // An ASCII byte is a whole character wherever it stands (no decoding joins it to its
  // neighbours), so text that starts and ends with ASCII non-space has nothing to trim.
  const auto first = static_cast<unsigned char>(text.front());
  const auto last = static_cast<unsigned char>(text.back());
  if (first < 0x80 && last < 0x80 && !is_ascii_white_space(first) && !is_ascii_white_space(last)) {
    return text;
  }
  size_t begin = 0;
  while (begin < text.size()) {
    const auto b = static_cast<unsigned char>(text[begin]);
    if (b < 0x80) {
      if (!is_ascii_white_space(b)) break;
      ++begin;
      continue;
    }
    // Decodes with a copy of the index, so that on the first character that is not white space
    // `begin` still stands at its start.
    size_t next = begin;
    if (!is_white_space(next_scalar(text, next))) break;
    begin = next;
  }
  // Starting at `begin` makes text of nothing but white space give an empty view.
  size_t end = begin;
  // Scans forward because characters are decoded from their first byte; `end` moves just past each
  // character that is not white space. For " a b " `begin` is 1 and `end` goes to 2, then 4,
  // giving "a b".
  for (size_t i = begin; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      if (!is_ascii_white_space(b)) end = i;
      continue;
    }
    const char32_t c = next_scalar(text, i);
    if (!is_white_space(c)) end = i;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    // Decoding advances `i` past the character, so its start is kept: a piece must end before the
    // white space, which may be several bytes long.
    const size_t at = i;
    const char32_t c = next_scalar(text, i);
    if (is_white_space(c)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  // The last piece has no white space after it to close it.
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

bool is_blank(std::string_view text) {
  return trim_white_space(text).empty();
}

std::string single_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = next_scalar(text, i);
    if (is_white_space(c)) {
      // A run is only remembered here and written before the next visible character, so a leading
      // run is dropped and a trailing one is never written.
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    // White space was handled above, so tabs and line breaks, which are control characters too, do
    // not turn into U+FFFD.
    append_utf8(out, is_control(c) ? U'\uFFFD' : c);
  }
  return out;
}

size_t scalar_count(std::string_view text) {
  return tessary::base::utf8::count(text);
}

std::string_view first_scalars(std::string_view text, size_t n) {
  return tessary::base::utf8::first(text, n);
}

namespace {

// Runs `use` with ICU's character (grapheme cluster) break iterator set on `text`; returns
// `fallback` when ICU cannot provide one. One iterator per thread, kept between calls.
template <typename F>
size_t with_graphemes(std::string_view text, size_t fallback, F use) {
  // The iterator holds a current text and position, so threads cannot share one; keeping it saves
  // creating it on each call.
  thread_local std::unique_ptr<icu::BreakIterator> breaks;
  UErrorCode status = U_ZERO_ERROR;
  if (breaks == nullptr) {
    breaks.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
      // Leaves the pointer null, so the next call on this thread tries again.
      breaks.reset();
      return fallback;
    }
  }
  // The UText reads the bytes in place and counts positions in bytes, so offsets from the iterator
  // index `text` directly.
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return fallback;
  breaks->setText(ut, status);
  size_t out = fallback;
  if (U_SUCCESS(status)) out = use(*breaks);
  // The iterator keeps a pointer to the text; give it an empty one before the UText goes.
  utext_close(ut);
  breaks->setText(icu::UnicodeString());
  return out;
}

}  // namespace

std::string_view first_graphemes_within(std::string_view text, size_t n) {
  const std::string_view prefix = first_scalars(text, n);
  // Either everything fits or nothing may be taken; neither case needs a boundary search.
  if (prefix.size() == text.size() || prefix.empty()) return prefix;
  // A boundary needs only the characters around the cut; a bounded look past it keeps long
  // texts cheap.
  const std::string_view window = first_scalars(text.substr(prefix.size()), 64);
  const std::string_view scanned = text.substr(0, prefix.size() + window.size());
  const size_t end = with_graphemes(scanned, prefix.size(), [&](icu::BreakIterator& breaks) {
    const auto cut = static_cast<int32_t>(prefix.size());
    if (breaks.isBoundary(cut)) return prefix.size();
    // The cut falls inside a cluster, so back up to its start. For "cafe", U+0301, "s" and n = 4
    // the cut is byte 4, the boundary before it is 3, and the result is "caf".
    const int32_t before = breaks.preceding(cut);
    return before == icu::BreakIterator::DONE ? size_t{0} : static_cast<size_t>(before);
  });
  return text.substr(0, end);
}

size_t previous_grapheme(std::string_view text, size_t pos) {
  pos = std::min(pos, text.size());
  if (pos == 0) return 0;
  size_t scalar = 0;  // the start of the scalar value before pos, if ICU is not there
  // Walks from the start of the text, so `scalar` ends as the start of the last character
  // beginning before `pos`, even when `pos` lies inside a multi-byte character.
  for (size_t i = 0; i < pos;) {
    scalar = i;
    next_scalar(text, i);
  }
  return with_graphemes(text, scalar, [&](icu::BreakIterator& breaks) {
    const int32_t before = breaks.preceding(static_cast<int32_t>(pos));
    return before == icu::BreakIterator::DONE ? size_t{0} : static_cast<size_t>(before);
  });
}

size_t next_grapheme(std::string_view text, size_t pos) {
  if (pos >= text.size()) return text.size();
  size_t scalar = pos;
  next_scalar(text, scalar);
  // The whole text is given to ICU, so a `pos` inside a cluster still finds that cluster's end: in
  // "cafe", U+0301, "s", offset 4 gives 6.
  return with_graphemes(text, scalar, [&](icu::BreakIterator& breaks) {
    const int32_t after = breaks.following(static_cast<int32_t>(pos));
    return after == icu::BreakIterator::DONE ? text.size() : static_cast<size_t>(after);
  });
}

}  // namespace tessary::core
