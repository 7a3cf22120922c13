/*
 * Rewrites text for display in one pass: each step looks at the byte at the current position,
 * emits an escape or the original bytes, and advances by what it consumed. Bytes from 0x80 up go
 * through the shared UTF-8 decoder, so its idea of a character decides what is kept. For an error
 * chain, the messages are escaped one by one and a new chain is built from them.
 */
#include "tessary-base/printable.h"

#include <cstdio>
#include <vector>

#include "tessary-base/utf8.h"

namespace tessary::base {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is not one.
size_t utf8_sequence_length(std::string_view s) {
  size_t len = 0;
  return tessary::base::utf8::next(s, len) == tessary::base::utf8::kIllFormed ? 0 : len;
}

char32_t decoded(std::string_view sequence) {
  size_t len = 0;
  return tessary::base::utf8::next(sequence, len);
}

bool is_bidi_control(char32_t code) {
  return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void append_hex(std::string& out, const char* format, unsigned value) {
  char buf[12];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '\r') {
      out += "\\r";
      ++i;
    } else if (c == '\t') {
      out += "\\t";
      ++i;
    } else if (c < 0x80) {
      append_hex(out, "\\x%02X", c);
      ++i;
    } else if (size_t len = utf8_sequence_length(text.substr(i)); len == 0) {
      // Only one byte is consumed and decoding starts afresh at the next: E6 9D before a space
      // gives \xE6, then \x9D.
      append_hex(out, "\\x%02X", c);
      ++i;
    } else if (len == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      append_hex(out, "\\u{%02X}", static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else if (char32_t code = len == 3 ? decoded(text.substr(i, 3)) : 0; is_bidi_control(code)) {
      // The bidirectional controls all take three bytes; other lengths are tested as code 0, which
      // never matches.
      append_hex(out, "\\u{%04X}", static_cast<unsigned>(code));
      i += 3;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string printable_chain(const tessary::base::Error& error) {
  std::vector<std::string> parts{printable(error.message())};
  for (const std::string& cause : error.causes()) parts.push_back(printable(cause));
  tessary::base::Error shown(parts.back());
  // Wraps from the last cause outwards: parts A, B, C start as C, then gain B, then A. Testing
  // before the decrement ends the unsigned count at zero, and a lone message skips the loop.
  for (size_t i = parts.size() - 1; i-- > 0;) shown = std::move(shown).context(parts[i]);
  return shown.debug_string();
}

}  // namespace tessary::base
