/*
 * Decodes UTF-8 one scalar value per call: the lead byte fixes the length, its payload bits and
 * the smallest value allowed, continuation bytes add six bits each, and pos_ moves on so the next
 * call resumes there.
 */
#include "pellum/utf8_decode.h"

namespace pellum {

bool Utf8Decoder::next(char32_t& out) {
  if (pos_ >= text_.size()) return false;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text_[i]); };
  const std::uint8_t b0 = byte(pos_);
  if (b0 < 0x80) {
    out = b0;
    ++pos_;
    return true;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  }
  bool ok = len > 0 && pos_ + len <= text_.size();
  for (int i = 1; ok && i < len; ++i) {
    const std::uint8_t b = byte(pos_ + i);
    if ((b & 0xC0) != 0x80) ok = false;
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: C0 80 folds to 0, below 0x80.
  if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
  if (!ok) {
    out = 0xFFFD;
    ++pos_;
    return true;
  }
  out = cp;
  pos_ += len;
  return true;
}

}  // namespace pellum
