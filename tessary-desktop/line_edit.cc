/*
 * Turns editing keys and typed text into changes to a string and a caret that the caller owns,
 * both held by reference. A window key goes through line_key first; apply then moves the caret or
 * erases a range ending or starting at it, while insert takes text directly. Both work from the
 * clamped caret_pos(), and a caret they leave at the end is stored as npos.
 */
#include "tessary-desktop/line_edit.h"

#include "tessary-base/utf8.h"
#include "tessary-core/unicode.h"

namespace tessary::desktop {
namespace {

// The offset of the character boundary before `pos` in `text`, where decoding places it (so
// that a caret steps over an ill-formed sequence as over the U+FFFD drawn for it).
std::size_t prev_boundary(std::string_view text, std::size_t pos) {
  return pos == 0 ? 0 : tessary::base::utf8::previous(text, pos);
}

char32_t scalar_at(std::string_view text, std::size_t pos) {
  return pos >= text.size() ? U'\0' : tessary::base::utf8::next_or_replacement(text, pos);
}

bool is_control(char32_t ch) {
  // Covers line breaks and tabs too, so pasting "a\nb" inserts "ab" and the text stays one line.
  return ch <= 31 || (ch >= 127 && ch <= 159);
}

// The start of the word before `pos`: white space first, then everything up to the previous
// white space.
std::size_t word_start(std::string_view text, std::size_t pos) {
  // With "ab cd" followed by two spaces and `pos` 7, this loop stops at 5 and the next at 3,
  // leaving "ab " once erased.
  while (pos > 0) {
    const std::size_t prev = prev_boundary(text, pos);
    if (!core::is_white_space(scalar_at(text, prev))) break;
    pos = prev;
  }
  while (pos > 0) {
    const std::size_t prev = prev_boundary(text, pos);
    if (core::is_white_space(scalar_at(text, prev))) break;
    pos = prev;
  }
  return pos;
}

}  // namespace

std::optional<LineKey> line_key(NamedKey key, bool ctrl) {
  switch (key) {
    case NamedKey::Left:
      return LineKey::Left;
    case NamedKey::Right:
      return LineKey::Right;
    case NamedKey::Home:
      return LineKey::Home;
    case NamedKey::End:
      return LineKey::End;
    case NamedKey::Delete:
      return LineKey::Delete;
    case NamedKey::Backspace:
      // Ctrl matters for Backspace alone; the other keys map the same with or without it.
      return ctrl ? LineKey::WordBackspace : LineKey::Backspace;
    default:
      return std::nullopt;
  }
}

LineChange LineEdit::apply(LineKey key) {
  const std::size_t at = caret_pos();
  const auto move_to = [this](std::size_t pos) {
    caret = pos >= text.size() ? std::string::npos : pos;
    return LineChange::Caret;
  };
  const auto erase = [this, &move_to](std::size_t from, std::size_t to) {
    // Backspace at offset 0 arrives here as the empty range 0..0.
    if (from >= to) return LineChange::None;
    text.erase(from, to - from);
    // Must follow the erase, since move_to compares with the shortened text: deleting the "c" of
    // "abc" at 2 gives npos.
    move_to(from);
    return LineChange::Text;
  };
  switch (key) {
    case LineKey::Left:
      return move_to(core::previous_grapheme(text, at));
    case LineKey::Right:
      return move_to(core::next_grapheme(text, at));
    case LineKey::Home:
      return move_to(0);
    case LineKey::End:
      return move_to(std::string::npos);
    case LineKey::Delete:
      return erase(at, core::next_grapheme(text, at));
    case LineKey::Backspace:
      return erase(prev_boundary(text, at), at);
    case LineKey::WordBackspace:
      return erase(word_start(text, at), at);
  }
  return LineChange::None;
}

bool LineEdit::insert(std::string_view typed) {
  std::string clean;
  for (char32_t ch : core::decode_utf8(typed)) {
    if (!is_control(ch)) core::append_utf8(clean, ch);
  }
  if (clean.empty()) return false;
  const std::size_t at = caret_pos();
  // Taken before the insertion, which makes the text longer than `at`.
  const bool at_end = at == text.size();
  text.insert(at, clean);
  caret = at_end ? std::string::npos : at + clean.size();
  return true;
}

}  // namespace tessary::desktop
