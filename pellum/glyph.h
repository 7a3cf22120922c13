#pragma once
// One rasterised glyph and the interface the rasteriser asks for glyphs through.

#include <cstdint>
#include <string_view>
#include <vector>

namespace pellum {

// Metrics and coverage of one glyph at one pixel size. The bitmap's left column sits `left`
// pixels right of the pen; its bottom row lies `bottom` pixels above the baseline (negative
// for descenders). `coverage` holds width × height bytes, rows from the top, 0 empty, 255 full.
struct Glyph {
  // Fills row_extents from the coverage.
  void compute_row_extents();

  int left = 0;
  int bottom = 0;
  unsigned width = 0;
  unsigned height = 0;
  float advance = 0;
  std::vector<std::uint8_t> coverage;
  // Optional, one per row: the columns [begin, end) outside which the row's coverage is 0,
  // packed as (begin << 16) | end. Empty means every row is visited whole.
  std::vector<std::uint32_t> row_extents;

  bool operator==(const Glyph&) const = default;
};

// One glyph of a shaped line: its pen position `x` pixels right of the line's start and its
// baseline `y` pixels above the line's baseline. `cluster` is the byte offset in the line's
// text of the first character the glyph was shaped from; glyphs of one cluster (a base and
// its marks, a ligature of several letters) share it, and a cluster covers the bytes up to
// the next larger cluster offset of the line. `advance` is how far the line moves on after
// it, which the shaper decides: 0 for marks and for invisible joiners, whatever the glyph's
// own advance says.
struct PlacedGlyph {
  const Glyph* glyph = nullptr;
  float x = 0;
  float y = 0;
  std::uint32_t cluster = 0;
  float advance = 0;
};

// Gives the glyph for a character at a size (the face's glyph 0 when it lacks the
// character). The reference stays valid until the next call on the same source.
class GlyphSource {
 public:
  virtual ~GlyphSource() = default;
  virtual const Glyph& glyph(char32_t ch, float size) = 0;
  // The line laid out by a shaper, in visual order from left to right, or null when the text
  // is drawn one character after another through glyph(). The result stays valid until the
  // next call on the same source.
  virtual const std::vector<PlacedGlyph>* shape(std::string_view /*text*/, float /*size*/) {
    return nullptr;
  }
};

}  // namespace pellum
