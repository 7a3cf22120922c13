#include "tessary-import/tex_text.h"

#include <string_view>
#include <unordered_map>

#include "tessary-core/unicode.h"

namespace tessary::import {
namespace {

// clang-format off
// Accent commands and the combining mark each puts after the first letter of its argument.
const std::unordered_map<std::string_view, std::string_view>& accents() {
  static const auto* table = new std::unordered_map<std::string_view, std::string_view>{
      {"'", "\u0301"}, {"`", "\u0300"}, {"^", "\u0302"}, {"\"", "\u0308"}, {"~", "\u0303"},
      {"=", "\u0304"}, {".", "\u0307"}, {"c", "\u0327"}, {"v", "\u030C"}, {"u", "\u0306"},
      {"H", "\u030B"}, {"k", "\u0328"}, {"r", "\u030A"}, {"d", "\u0323"}, {"b", "\u0331"},
      {"t", "\u0361"}};
  return *table;
}

// Control words that stand for a character or a short text.
const std::unordered_map<std::string_view, std::string_view>& symbols() {
  static const auto* table = new std::unordered_map<std::string_view, std::string_view>{
      {"aa", "\u00E5"}, {"AA", "\u00C5"}, {"ae", "\u00E6"}, {"AE", "\u00C6"},
      {"oe", "\u0153"}, {"OE", "\u0152"}, {"o", "\u00F8"}, {"O", "\u00D8"},
      {"ss", "\u00DF"}, {"l", "\u0142"}, {"L", "\u0141"}, {"i", "\u0131"},
      {"j", "\u0237"}, {"dh", "\u00F0"}, {"DH", "\u00D0"}, {"th", "\u00FE"},
      {"TH", "\u00DE"}, {"ng", "\u014B"}, {"NG", "\u014A"}, {"dj", "\u0111"},
      {"DJ", "\u0110"}, {"textendash", "\u2013"}, {"textemdash", "\u2014"},
      {"ldots", "\u2026"}, {"dots", "\u2026"}, {"textellipsis", "\u2026"},
      {"copyright", "\u00A9"}, {"textcopyright", "\u00A9"}, {"textregistered", "\u00AE"},
      {"texttrademark", "\u2122"}, {"S", "\u00A7"}, {"P", "\u00B6"}, {"pounds", "\u00A3"},
      {"textsterling", "\u00A3"}, {"euro", "\u20AC"}, {"texteuro", "\u20AC"},
      {"textdegree", "\u00B0"}, {"textquoteleft", "\u2018"}, {"textquoteright", "\u2019"},
      {"textquotedblleft", "\u201C"}, {"textquotedblright", "\u201D"},
      {"guillemotleft", "\u00AB"}, {"guillemotright", "\u00BB"}, {"textbackslash", "\\"},
      {"textasciitilde", "~"}, {"textasciicircum", "^"}, {"textunderscore", "_"},
      {"textbar", "|"}, {"textless", "<"}, {"textgreater", ">"}, {"TeX", "TeX"},
      {"LaTeX", "LaTeX"}, {"BibTeX", "BibTeX"}, {"times", "\u00D7"}, {"pm", "\u00B1"},
      {"deg", "\u00B0"}, {"cdot", "\u00B7"}, {"infty", "\u221E"}, {"leq", "\u2264"},
      {"le", "\u2264"}, {"geq", "\u2265"}, {"ge", "\u2265"}, {"neq", "\u2260"},
      {"approx", "\u2248"}, {"to", "\u2192"}, {"rightarrow", "\u2192"},
      {"leftarrow", "\u2190"}, {"alpha", "\u03B1"}, {"beta", "\u03B2"},
      {"gamma", "\u03B3"}, {"delta", "\u03B4"}, {"epsilon", "\u03B5"},
      {"varepsilon", "\u03B5"}, {"zeta", "\u03B6"}, {"eta", "\u03B7"}, {"theta", "\u03B8"},
      {"vartheta", "\u03D1"}, {"iota", "\u03B9"}, {"kappa", "\u03BA"}, {"lambda", "\u03BB"},
      {"mu", "\u03BC"}, {"nu", "\u03BD"}, {"xi", "\u03BE"}, {"pi", "\u03C0"},
      {"rho", "\u03C1"}, {"sigma", "\u03C3"}, {"tau", "\u03C4"}, {"upsilon", "\u03C5"},
      {"phi", "\u03C6"}, {"varphi", "\u03C6"}, {"chi", "\u03C7"}, {"psi", "\u03C8"},
      {"omega", "\u03C9"}, {"Gamma", "\u0393"}, {"Delta", "\u0394"}, {"Theta", "\u0398"},
      {"Lambda", "\u039B"}, {"Xi", "\u039E"}, {"Pi", "\u03A0"}, {"Sigma", "\u03A3"},
      {"Phi", "\u03A6"}, {"Psi", "\u03A8"}, {"Omega", "\u03A9"}, {"quad", " "},
      {"qquad", " "}};
  return *table;
}

// clang-format on

// Nested accent arguments deeper than this are copied without their accents, which keeps
// the recursion bounded on hostile input.
constexpr int kMaxDepth = 32;

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

class Converter {
 public:
  explicit Converter(std::string_view text) : text_(text) {}

  std::string run(int depth) {
    std::string out;
    while (pos_ < text_.size()) step(out, depth);
    return out;
  }

 private:
  void step(std::string& out, int depth) {
    const char c = text_[pos_];
    switch (c) {
      case '\\':
        command(out, depth);
        return;
      case '{':
      case '}':
      case '$':
        ++pos_;
        return;
      case '~':
        out += ' ';
        ++pos_;
        return;
      case '-':
        if (text_.substr(pos_, 3) == "---") {
          out += "\u2014";
          pos_ += 3;
        } else if (text_.substr(pos_, 2) == "--") {
          out += "\u2013";
          pos_ += 2;
        } else {
          out += '-';
          ++pos_;
        }
        return;
      case '`':
      case '\'':
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == c) {
          out += c == '`' ? "\u201C" : "\u201D";
          pos_ += 2;
          return;
        }
        [[fallthrough]];
      default:
        out += c;
        ++pos_;
    }
  }

  // At a backslash: a control symbol (one non-letter) or a control word (letters), the
  // white space after a word being part of it as in TeX.
  void command(std::string& out, int depth) {
    ++pos_;
    if (pos_ >= text_.size()) return;
    std::string_view name;
    if (is_letter(text_[pos_])) {
      const size_t start = pos_;
      while (pos_ < text_.size() && is_letter(text_[pos_])) ++pos_;
      name = text_.substr(start, pos_ - start);
      while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                     text_[pos_] == '\n' || text_[pos_] == '\r')) {
        ++pos_;
      }
    } else {
      name = text_.substr(pos_, utf8_length(static_cast<unsigned char>(text_[pos_])));
      pos_ += name.size();
    }
    if (const auto a = accents().find(name); a != accents().end()) {
      accent(out, a->second, depth);
      return;
    }
    if (const auto s = symbols().find(name); s != symbols().end()) {
      out += s->second;
      return;
    }
    if (name.size() == 1 && !is_letter(name[0])) {
      // \& \% \$ \_ \# \{ \} stand for themselves; \\ \, \; and "\ " are spaces; \- (a
      // hyphenation point) and \/ (italic correction) are nothing.
      const char s = name[0];
      if (s == '\\' || s == ',' || s == ';' || s == ' ' || s == ':' || s == '!') {
        out += ' ';
      } else if (s != '-' && s != '/' && s != '@') {
        out += name;
      }
    }
    // Any other control word (\emph, \textbf, \url, \mbox, unknown ones) disappears and its
    // argument, in braces, follows as ordinary text.
  }

  // The argument of an accent: a braced group, a control word such as \i, or one character.
  // The mark goes after the argument's first character.
  void accent(std::string& out, std::string_view mark, int depth) {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    if (pos_ >= text_.size()) return;
    std::string arg;
    if (text_[pos_] == '{') {
      const size_t close = matching_brace(pos_);
      const std::string_view inner = text_.substr(pos_ + 1, close - pos_ - 1);
      pos_ = close < text_.size() ? close + 1 : close;
      if (depth >= kMaxDepth) {
        out += inner;
        return;
      }
      arg = Converter(inner).run(depth + 1);
    } else if (text_[pos_] == '\\') {
      // A dotless i or j under an accent is the ordinary letter: the accent replaces its dot.
      const std::string_view rest = text_.substr(pos_);
      if (rest.starts_with("\\i") && (rest.size() == 2 || !is_letter(rest[2]))) {
        arg = "i";
        pos_ += 2;
      } else if (rest.starts_with("\\j") && (rest.size() == 2 || !is_letter(rest[2]))) {
        arg = "j";
        pos_ += 2;
      } else {
        command(arg, depth + 1);
      }
    } else {
      const size_t n = utf8_length(static_cast<unsigned char>(text_[pos_]));
      arg = std::string(text_.substr(pos_, n));
      pos_ += n;
    }
    if (arg == "\u0131") arg = "i";
    if (arg == "\u0237") arg = "j";
    if (arg.empty()) {
      out += mark;
      return;
    }
    const size_t first = utf8_length(static_cast<unsigned char>(arg[0]));
    out += arg.substr(0, first);
    out += mark;
    out += arg.substr(std::min(first, arg.size()));
  }

  // The index of the brace that closes the one at `open`, or the end of the text.
  size_t matching_brace(size_t open) const {
    int level = 0;
    for (size_t i = open; i < text_.size(); ++i) {
      if (text_[i] == '\\') {
        ++i;
      } else if (text_[i] == '{') {
        ++level;
      } else if (text_[i] == '}' && --level == 0) {
        return i;
      }
    }
    return text_.size();
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::string tex_to_unicode(std::string_view tex) {
  const std::string converted = Converter(tex).run(0);
  std::string collapsed;
  collapsed.reserve(converted.size());
  for (std::string_view word : core::split_white_space(converted)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += word;
  }
  return core::nfc(collapsed);
}

}  // namespace tessary::import
