#pragma once
// Paints a command list into a CPU pixel buffer of 0x00RRGGBB words. Coordinates are
// truncated towards zero, colour channels clamped to 0..1 and scaled to 0..255; pixels outside
// the canvas are clipped silently. Commands are painted in order, later ones on top.
//
// Text is one line: the baseline sits 0.82 × size below the command's y, the pen starts at
// its x and advances by each glyph's (fractional) advance, with no kerning or wrapping.

#include <cstdint>
#include <span>

#include "pellum/draw_command.h"
#include "pellum/glyph.h"

namespace pellum {

// A view of width × height pixels; row r starts at pixels + r × stride (stride in words,
// at least width). The rasteriser never writes outside it.
struct Canvas {
  std::uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

// A colour channel as an integer: clamp to 0..1, × 255, truncated, at most 255 (NaN gives 0).
std::uint32_t channel_to_int(float c);

void paint_fill_rect(const FillRect& cmd, Canvas canvas);
void paint_stroke_rect(const StrokeRect& cmd, Canvas canvas);
void paint_fill_text(const FillText& cmd, GlyphSource& glyphs, Canvas canvas);

// Paints every command in order onto the canvas as it is.
void paint(std::span<const DrawCommand> commands, GlyphSource& glyphs, Canvas canvas);

// One frame: the canvas becomes black, then the commands are painted onto it. Pixels that the
// first command paints opaquely are not cleared first, since nothing of the black would show;
// the result equals paint() onto a zeroed canvas whatever the canvas held before.
void paint_frame(std::span<const DrawCommand> commands, GlyphSource& glyphs, Canvas canvas);

}  // namespace pellum
