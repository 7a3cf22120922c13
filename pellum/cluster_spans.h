#pragma once
// Where a range of a line's characters is painted once the line is shaped. Right-to-left runs,
// mixed directions and ligatures mean that the characters of one range need not sit together
// nor in the order of the text: the glyphs shaped from them are found through their clusters
// and returned as the horizontal runs they cover, from left to right.

#include <cstddef>
#include <vector>

#include "pellum/glyph.h"

namespace pellum {

// A horizontal run of a line, `x` pixels right of the line's start and `w` wide.
struct XSpan {
  float x = 0;
  float w = 0;

  bool operator==(const XSpan&) const = default;
};

// The runs covered by the glyphs of `line` (in visual order, as TextShaper::shape gives it,
// for a text of `text_size` bytes) whose cluster shares a byte with [begin, end). A glyph
// counts with its advance box, from its pen position to the pen plus its advance (its
// `advance`, as the shaper placed it); a cluster
// that the range only partly covers (one glyph for several letters) counts whole. Touching
// boxes join into one run; a glyph outside the range with a width of its own separates runs.
// Empty when the range is empty or covers no glyph.
std::vector<XSpan> cluster_spans(const std::vector<PlacedGlyph>& line, std::size_t text_size,
                                 std::size_t begin, std::size_t end);

}  // namespace pellum
