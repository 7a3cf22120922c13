/*
 * Builds the readable text for decode failures and holds the decoder's out-of-line steps: its one
 * failure path and the text readers. Failures go through fail_at, which records the first one and
 * moves the read position to the end of the buffer. The text readers share one routine that checks
 * length and encoding on a view, so a copy is made only from text that passed.
 */
#include "ostrune/record_codec.h"

#include <cstdio>

namespace ostrune {

namespace {

std::string hex_byte(uint64_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(b & 0xFF));
  return buf;
}

const char* marker_width(uint64_t marker) {
  switch (marker) {
    case kVarint16:
      return "a 2-byte value";
    case kVarint32:
      return "a 4-byte value";
    case kVarint64:
      return "an 8-byte value";
    case kVarint128:
      return "a 16-byte value, which is never valid";
    default:
      return "no valid width";
  }
}

}  // namespace

std::string DecodeError::message() const {
  std::string m;
  switch (kind) {
    case DecodeErrorKind::kUnexpectedEnd:
      m = "unexpected end of input: " + std::to_string(a) +
          (a == 1 ? " more byte" : " more bytes") + " needed";
      break;
    case DecodeErrorKind::kInvalidIntegerWidth:
      m = "invalid integer width: marker " + hex_byte(a) + " (" + marker_width(a) + ") for a " +
          std::to_string(b) + "-bit integer";
      break;
    case DecodeErrorKind::kInvalidBool:
      m = "invalid boolean byte " + hex_byte(a) + " (expected 0 or 1)";
      break;
    case DecodeErrorKind::kInvalidUtf8:
      m = "invalid UTF-8 in a text of " + std::to_string(a) + " bytes";
      break;
    case DecodeErrorKind::kInvalidOptionalTag:
      m = "invalid optional tag " + std::to_string(a) + " (allowed range 0 to 1)";
      break;
    case DecodeErrorKind::kVariantIndexOutOfRange:
      m = "invalid variant index " + std::to_string(a) + ": expected variant index 0 <= i < " +
          std::to_string(b);
      break;
    case DecodeErrorKind::kNestingTooDeep:
      m = "values nested deeper than " + std::to_string(a) + " levels";
      break;
  }
  return m + " (at byte " + std::to_string(offset) + ")";
}

// The position is passed in because a caller may already have read past the start of the failing
// item. After a failure consumed() equals the whole buffer size, so only error().offset tells
// where decoding stopped.
bool Decoder::fail_at(const uint8_t* where, DecodeErrorKind kind, uint64_t a, uint64_t b) {
  if (!failed_) {
    failed_ = true;
    error_ = DecodeError{kind, a, b, static_cast<size_t>(where - begin_)};
  }
  // Nothing more can be read once a record is known to be broken.
  p_ = end_;
  return false;
}

bool Decoder::get_text_view(std::string_view& out) {
  const uint8_t* start = p_;
  uint64_t n = 0;
  if (!get_varint(n, 64)) return false;
  // This comparison must precede the cast and every read through p_, since n comes straight from
  // the input. Length 10 with 2 bytes left reports 8 missing.
  if (n > remaining()) return unexpected_end(n - remaining());
  std::string_view bytes(reinterpret_cast<const char*>(p_), static_cast<size_t>(n));
  if (check_utf8_) {
    // Most texts are ASCII: check that inline, and run the full check only past a high byte.
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p_ + i, 8);
      if (w & 0x8080808080808080ull) break;
    }
    while (i < n && p_[i] < 0x80) ++i;
    // Everything before i is ASCII, so the suffix starts on a character boundary and can be
    // checked alone.
    if (i < n && !tessary::base::is_valid_utf8(bytes.substr(i))) {
      return fail_at(start, DecodeErrorKind::kInvalidUtf8, n, 0);
    }
  }
  out = bytes;
  p_ += n;
  return true;
}

bool Decoder::get_text(std::string& out) {
  std::string_view view;
  if (!get_text_view(view)) return false;
  out.assign(view);
  return true;
}

}  // namespace ostrune
