#pragma once
// Editing one line of text at a caret, as the query box and the write-back box both do it.
// The caret is a byte offset into the text, always on a character boundary; npos (and
// anything past the end) means after the last character, so that text written directly
// still finds the caret after it. Left, Right and Delete take whole graphemes (a letter with
// its marks, a whole emoji); Backspace takes one character, so that a mark typed last can be
// taken back alone, and with Ctrl the word before the caret. Typed and pasted text goes in
// without its control characters.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tessary-desktop/keys.h"

namespace tessary::desktop {

enum class LineKey { Left, Right, Home, End, Delete, Backspace, WordBackspace };

// What a key did to the line.
enum class LineChange { None, Caret, Text };

// The editing a key stands for: arrows, Home, End, Delete, Backspace (with Ctrl: the word).
std::optional<LineKey> line_key(NamedKey key, bool ctrl);

struct LineEdit {
  std::string& text;
  std::size_t& caret;

  // The caret's byte offset, within 0..text.size().
  std::size_t caret_pos() const { return caret < text.size() ? caret : text.size(); }
  // Applies `key`; None when it changed nothing (as Backspace at the start).
  LineChange apply(LineKey key);
  // Inserts the characters of `typed` that are not control characters at the caret and moves
  // the caret after them. Returns whether anything was inserted.
  bool insert(std::string_view typed);
};

}  // namespace tessary::desktop
