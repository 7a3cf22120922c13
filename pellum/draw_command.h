#pragma once
// The drawing commands a view records and the rasteriser paints. Views never draw: they
// append these records in order, and a later record covers an earlier one.

#include <string>
#include <variant>

#include "pellum/geometry.h"

namespace pellum {

// Fills `rect`; blended unless the colour is (almost) opaque.
struct FillRect {
  Rect rect;
  Color color;

  bool operator==(const FillRect&) const = default;
};

// Paints the border of `rect`, `width` pixels thick, inside the rectangle, always opaque.
struct StrokeRect {
  Rect rect;
  float width = 1;
  Color color;

  bool operator==(const StrokeRect&) const = default;
};

// One line of UTF-8 text. rect.x and rect.y place it; rect.w and rect.h are kept for the
// record but the rasteriser neither wraps nor clips to them. `size` is in pixels.
struct FillText {
  std::string text;
  Rect rect;
  Color color;
  float size = 12;

  bool operator==(const FillText&) const = default;
};

using DrawCommand = std::variant<FillRect, StrokeRect, FillText>;

}  // namespace pellum
