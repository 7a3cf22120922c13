#pragma once
// How the fixed 1040 × 740 canvas sits in a window of any size: scaled by one factor that
// keeps its aspect ratio, centred, the margins painted in the background colour. Scaling
// happens on the command list (rectangles, stroke widths and text sizes), so text is laid out
// and rasterised at the scaled pixel size and stays crisp. At a scale of exactly 1 with no
// offset the commands are left as they are.

#include <vector>

#include "pellum/draw_command.h"

namespace tessary::desktop {

struct Viewport {
  float scale = 1;
  float x = 0;  // the canvas's top-left corner in window pixels
  float y = 0;

  // The largest scale at which the canvas fits a window of w × h pixels, centred.
  static Viewport fit(int w, int h);
  bool is_identity() const { return scale == 1 && x == 0 && y == 0; }

  // A window pixel position as a canvas point.
  float canvas_x(float window_x) const { return (window_x - x) / scale; }
  float canvas_y(float window_y) const { return (window_y - y) / scale; }
};

// The scale a display of `dpi` dots per inch asks of a window sized for 96: whole quarters,
// and 1 below 1.25 (ordinary displays of 100 to 119 dpi keep the canvas's own size).
float display_scale(float dpi);

// The commands placed in a window of w × h pixels through `viewport`: the margins around the
// canvas first (when there are any), then every command scaled and moved.
std::vector<pellum::DrawCommand> place(std::vector<pellum::DrawCommand> commands,
                                       const Viewport& viewport, int w, int h);

}  // namespace tessary::desktop
