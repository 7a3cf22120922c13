#pragma once
// A forward cursor over UTF-8 text for drawing: one scalar value per call, read through the
// tree's one decoder (tessary-base/utf8.h). An ill-formed sequence draws one U+FFFD for each of
// its maximal subparts, so any byte string can be drawn, with exactly as many characters as
// the core counts and clips.

#include <cstddef>
#include <string_view>

#include "tessary-base/utf8.h"

namespace pellum {

class Utf8Decoder {
 public:
  explicit Utf8Decoder(std::string_view text) : text_(text) {}

  // Stores the next scalar value in `out`; false at the end of the text.
  bool next(char32_t& out) {
    if (pos_ >= text_.size()) return false;
    out = tessary::base::utf8::next_or_replacement(text_, pos_);
    return true;
  }
  // The byte offset where the next scalar value starts (the text's size at its end).
  std::size_t offset() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace pellum
