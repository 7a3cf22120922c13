#include "tessary-import/bibtex_segments.h"

#include <algorithm>
#include <cctype>

namespace tessary::import {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_type_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ':' ||
         c == '+';
}

// The offset one past the delimiter that closes the body opened at text[open], or npos.
size_t body_end(std::string_view text, size_t open) {
  const bool parens = text[open] == '(';
  int depth = 0;
  bool quoted = false;
  for (size_t i = open + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (depth == 0 && !parens) return i + 1;
      if (depth > 0) --depth;
    } else if (parens && depth == 0) {
      if (c == '"') quoted = !quoted;
      if (c == ')' && !quoted) return i + 1;
    }
  }
  return std::string_view::npos;
}

// The start of the first line after the one holding `pos` whose first character other than
// white space is "@"; the text's end when there is none.
size_t next_at_line(std::string_view text, size_t pos) {
  for (size_t nl = text.find_first_of("\r\n", pos); nl != std::string_view::npos;
       nl = text.find_first_of("\r\n", nl + 1)) {
    size_t i = nl + 1;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && text[i] == '@') return nl + 1;
  }
  return text.size();
}

}  // namespace

std::vector<BibSegment> bibtex_segments(std::string_view text) {
  std::vector<BibSegment> segments;
  // Lines are counted at line feeds, as the parser counts them.
  uint64_t line = 1;
  size_t counted = 0;  // `line` is the line of offset `counted`
  auto line_of = [&](size_t pos) {
    for (; counted < pos; ++counted) {
      if (text[counted] == '\n') ++line;
    }
    return line;
  };
  size_t pos = 0;
  while ((pos = text.find('@', pos)) != std::string_view::npos) {
    BibSegment s;
    s.begin = pos;
    s.line = line_of(pos);
    size_t i = pos + 1;
    while (i < text.size() && is_space(text[i])) ++i;
    const size_t type_start = i;
    while (i < text.size() && is_type_char(text[i])) ++i;
    for (size_t t = type_start; t < i && t < type_start + 40; ++t) {
      s.type += static_cast<char>(std::tolower(static_cast<unsigned char>(text[t])));
    }
    while (i < text.size() && is_space(text[i])) ++i;
    if (i >= text.size() || (text[i] != '{' && text[i] != '(')) {
      // No body. "@comment" alone is a comment word, as in BibTeX; anything else is an entry
      // the parser will say is wrong. Reading goes on at the next "@".
      s.end = std::min(text.find('@', pos + 1), text.size());
      s.closed = true;
      pos = s.end;
      if (s.type != "comment") segments.push_back(std::move(s));
      continue;
    }
    size_t k = i + 1;
    while (k < text.size() && is_space(text[k])) ++k;
    const size_t key_end = text.find_first_of(",}) \t\r\n", k);
    s.key = std::string(text.substr(k, std::min({key_end, text.size(), k + 200}) - k));
    s.end = body_end(text, i);
    s.closed = s.end != std::string_view::npos;
    if (!s.closed) s.end = next_at_line(text, pos);
    pos = s.end;
    segments.push_back(std::move(s));
  }
  return segments;
}

}  // namespace tessary::import
