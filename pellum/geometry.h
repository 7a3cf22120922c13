#pragma once
// Plain geometry records of the drawing library: a rectangle in canvas pixels and an RGBA
// colour with channels meant to lie in 0..1. Both are trivially copyable values.

namespace pellum {

// Top-left corner (x, y), y growing downwards, and a width and height, all in pixels.
struct Rect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;

  bool operator==(const Rect&) const = default;
};

// Red, green, blue and opacity; out-of-range channels are clamped when painted.
struct Color {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 1;

  bool operator==(const Color&) const = default;
};

// A width and height in pixels.
struct Size {
  float w = 0;
  float h = 0;

  bool operator==(const Size&) const = default;
};

}  // namespace pellum
