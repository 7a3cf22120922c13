#pragma once
// A forward UTF-8 decoder for drawing text: yields one scalar value per call. A malformed or
// truncated sequence yields U+FFFD and skips one byte, so any byte string can be drawn.

#include <cstdint>
#include <string_view>

namespace pellum {

class Utf8Decoder {
 public:
  explicit Utf8Decoder(std::string_view text) : text_(text) {}

  // Stores the next scalar value in `out`; false at the end of the text.
  bool next(char32_t& out);
  // The byte offset where the next scalar value starts (the text's size at its end).
  std::size_t offset() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace pellum
