/*
 * Fits the fixed canvas into a window and rewrites a frame's draw commands to match. The viewport
 * made by fit() goes to place() with the same window size, which place() needs for the margins.
 */
#include "tessary-desktop/viewport.h"

#include <algorithm>
#include <cmath>

#include "tessary-desktop/palette.h"
#include "tessary-desktop/scene.h"

namespace tessary::desktop {

Viewport Viewport::fit(int w, int h) {
  // A zero or negative size counts as one pixel, so the scale stays positive and canvas_x() can
  // divide by it.
  w = std::max(w, 1);
  h = std::max(h, 1);
  Viewport v;
  v.scale = std::min(static_cast<float>(w) / kCanvasWidth, static_cast<float>(h) / kCanvasHeight);
  // Whole pixels for the offset, so that the canvas's edges fall on pixel boundaries.
  v.x = std::floor((static_cast<float>(w) - kCanvasWidth * v.scale) / 2);
  v.y = std::floor((static_cast<float>(h) - kCanvasHeight * v.scale) / 2);
  return v;
}

float display_scale(float dpi) {
  // The negated comparison also catches NaN.
  if (!(dpi > 0) || dpi > 96 * 8) return 1;
  const float scale = std::floor(dpi / 96 * 4) / 4;
  return scale >= 1.25f ? scale : 1;
}

std::vector<pellum::DrawCommand> place(std::vector<pellum::DrawCommand> commands, const Viewport& v,
                                       int w, int h) {
  // A 1041 × 740 window also gives an identity viewport, since its half-pixel offset floors to 0;
  // without the size check its last column would stay unpainted.
  if (v.is_identity() && w == kCanvasWidth && h == kCanvasHeight) return commands;
  auto rect = [&](pellum::Rect& r) {
    r = {v.x + r.x * v.scale, v.y + r.y * v.scale, r.w * v.scale, r.h * v.scale};
  };
  for (pellum::DrawCommand& c : commands) {
    if (auto* f = std::get_if<pellum::FillRect>(&c)) {
      rect(f->rect);
    } else if (auto* s = std::get_if<pellum::StrokeRect>(&c)) {
      rect(s->rect);
      s->width *= v.scale;
    } else if (auto* t = std::get_if<pellum::FillText>(&c)) {
      rect(t->rect);
      t->size *= v.scale;
    }
  }
  const pellum::FillRect margins{{0, 0, static_cast<float>(w), static_cast<float>(h)},
                                 palette::kBackground};
  // First in the list, so that the canvas is painted over it.
  commands.insert(commands.begin(), margins);
  return commands;
}

}  // namespace tessary::desktop
