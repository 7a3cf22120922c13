/*
 * Counts, clips and validates text by stepping through it with utf8::next, which moves at least
 * one byte each time, so the loops also end on ill-formed input.
 */
#include "tessary-base/utf8.h"

#include <cstring>

namespace tessary::base {

namespace utf8 {

size_t count(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++n) next(text, i);
  return n;
}

std::string_view first(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < text.size(); ++k) next(text, i);
  return text.substr(0, i);
}

}  // namespace utf8

bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // ASCII runs, sixteen then eight bytes at a time.
    while (n - i >= 16) {
      uint64_t w[2];
      std::memcpy(w, s + i, 16);
      // A set top bit in either word means a non-ASCII byte; i stays put so that the smaller steps
      // below can reach it.
      if ((w[0] | w[1]) & 0x8080808080808080ull) break;
      i += 16;
    }
    while (n - i >= 8) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    // The ASCII runs may have used up the text, and next() needs a byte at i.
    if (i == n) break;
    if (utf8::next(text, i) == utf8::kIllFormed) return false;
  }
  return true;
}

}  // namespace tessary::base
