#include "pellum/rasterizer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pellum/utf8_decode.h"

namespace pellum {
namespace {

// Truncation towards zero that saturates at the 32-bit range and maps NaN to 0, so that any
// float coordinate gives a defined pixel index.
std::int64_t trunc_coord(float v) {
  if (std::isnan(v)) return 0;
  constexpr float kMax = 2147483520.0f;  // the largest float below 2^31
  if (v >= kMax) return std::numeric_limits<std::int32_t>::max();
  if (v <= -kMax) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int64_t>(static_cast<std::int32_t>(v));
}

std::uint32_t pack(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return (r << 16) | (g << 8) | b;
}

std::uint32_t blend_channel(std::uint32_t src, std::uint32_t dst, float a) {
  const float v = static_cast<float>(src) * a + static_cast<float>(dst) * (1.0f - a);
  if (!(v > 0)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint32_t>(v);
}

std::uint32_t blend(std::uint32_t pixel, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                    float a) {
  return pack(blend_channel(r, (pixel >> 16) & 0xff, a), blend_channel(g, (pixel >> 8) & 0xff, a),
              blend_channel(b, pixel & 0xff, a));
}

struct Span {
  std::int64_t x0, x1, y0, y1;  // half-open, already clipped to the canvas
};

// The rectangle's pixel bounds before clipping; false when it covers no pixel at all.
bool pixel_bounds(const Rect& r, std::int64_t& x0, std::int64_t& x1, std::int64_t& y0,
                  std::int64_t& y1) {
  y0 = trunc_coord(r.y);
  y1 = trunc_coord(r.y + r.h);
  x0 = trunc_coord(r.x);
  x1 = trunc_coord(r.x + r.w);
  return y0 < y1 && x0 < x1;
}

void fill_span(Canvas c, std::int64_t x0, std::int64_t x1, std::int64_t y0, std::int64_t y1,
               std::uint32_t value) {
  x0 = std::max<std::int64_t>(x0, 0);
  y0 = std::max<std::int64_t>(y0, 0);
  x1 = std::min<std::int64_t>(x1, c.width);
  y1 = std::min<std::int64_t>(y1, c.height);
  if (x0 >= x1 || y0 >= y1) return;
  for (std::int64_t y = y0; y < y1; ++y) {
    std::uint32_t* row = c.pixels + y * c.stride;
    std::fill(row + x0, row + x1, value);
  }
}

}  // namespace

std::uint32_t channel_to_int(float c) {
  if (!(c > 0)) return 0;
  const float v = std::min(c, 1.0f) * 255.0f;
  return std::min<std::uint32_t>(static_cast<std::uint32_t>(v), 255);
}

void paint_fill_rect(const FillRect& cmd, Canvas canvas) {
  std::int64_t x0, x1, y0, y1;
  if (!pixel_bounds(cmd.rect, x0, x1, y0, y1)) return;
  const std::uint32_t r = channel_to_int(cmd.color.r);
  const std::uint32_t g = channel_to_int(cmd.color.g);
  const std::uint32_t b = channel_to_int(cmd.color.b);
  const float a = cmd.color.a;
  if (a >= 0.999f) {
    fill_span(canvas, x0, x1, y0, y1, pack(r, g, b));
    return;
  }
  x0 = std::max<std::int64_t>(x0, 0);
  y0 = std::max<std::int64_t>(y0, 0);
  x1 = std::min<std::int64_t>(x1, canvas.width);
  y1 = std::min<std::int64_t>(y1, canvas.height);
  // A translucent fill mostly lies over one colour (a panel, a card): each distinct pixel
  // value is blended once and its result reused while the same value follows.
  std::uint64_t last_in = ~0ull;  // no pixel word: the first pixel is always blended
  std::uint32_t last_out = 0;
  for (std::int64_t y = y0; y < y1; ++y) {
    std::uint32_t* row = canvas.pixels + y * canvas.stride;
    for (std::int64_t x = x0; x < x1; ++x) {
      if (row[x] != last_in) {
        last_in = row[x];
        last_out = blend(row[x], r, g, b, a);
      }
      row[x] = last_out;
    }
  }
}

void paint_stroke_rect(const StrokeRect& cmd, Canvas canvas) {
  std::int64_t x0, x1, y0, y1;
  if (!pixel_bounds(cmd.rect, x0, x1, y0, y1)) return;
  const std::int64_t t = std::max<std::int64_t>(trunc_coord(cmd.width), 1);
  const std::uint32_t value =
      pack(channel_to_int(cmd.color.r), channel_to_int(cmd.color.g), channel_to_int(cmd.color.b));
  // Top and bottom bands across the whole width; they overlap when the rectangle is thinner
  // than 2t, which paints it solid.
  fill_span(canvas, x0, x1, y0, std::min(y0 + t, y1), value);
  fill_span(canvas, x0, x1, std::max(y1 - t, y0), y1, value);
  // Left and right bands over the rows in between.
  const std::int64_t mid0 = y0 + t;
  const std::int64_t mid1 = y1 - t;
  if (mid0 < mid1) {
    fill_span(canvas, x0, std::min(x0 + t, x1), mid0, mid1, value);
    fill_span(canvas, std::max(x1 - t, x0), x1, mid0, mid1, value);
  }
}

void paint_fill_text(const FillText& cmd, GlyphSource& glyphs, Canvas canvas) {
  const float size = cmd.size;
  const std::int64_t baseline = trunc_coord(cmd.rect.y + 0.82f * size);
  const std::uint32_t r = channel_to_int(cmd.color.r);
  const std::uint32_t g = channel_to_int(cmd.color.g);
  const std::uint32_t b = channel_to_int(cmd.color.b);
  const float alpha = cmd.color.a;
  // A non-finite opacity has no defined result; such text is never recorded anyway.
  if (!std::isfinite(alpha)) return;
  // Per coverage byte: its opacity and the colour's share of each channel, the very float
  // operations of the per-pixel formula done once per byte value, so no painted value
  // changes. A byte that is skipped (coverage <= 0.01) gets the weights that leave a pixel
  // exactly as it is (c * 1 + 0 = c), which keeps the pixel loop free of branches.
  struct Weight {
    float keep = 1;  // 1 - opacity
    float sr = 0, sg = 0, sb = 0;
  };
  Weight weights[256];
  bool skipped[256];
  skipped[0] = true;
  for (int byte = 1; byte < 256; ++byte) {
    const float coverage = static_cast<float>(byte) / 255.0f;
    skipped[byte] = coverage <= 0.01f;
    if (skipped[byte]) continue;
    const float a = coverage * alpha;
    weights[byte] = Weight{1.0f - a, static_cast<float>(r) * a, static_cast<float>(g) * a,
                           static_cast<float>(b) * a};
  }
  const auto mix = [](float share, std::uint32_t dst, float keep) {
    const float v = share + static_cast<float>(dst) * keep;
    return static_cast<std::uint32_t>(std::min(std::max(v, 0.0f), 255.0f));
  };
  // Text mostly lies over one colour, so per coverage byte the last pixel value it was
  // blended over and the result are kept; the same pair again reuses the result.
  std::uint64_t seen[256];  // a value no pixel word has: nothing seen yet
  std::uint32_t result[256];
  std::fill(std::begin(seen), std::end(seen), ~0ull);
  // Paints one glyph with its pen at `pen` and its baseline on row `base`.
  const auto draw = [&](const Glyph& glyph, float pen, std::int64_t base) {
    if (glyph.width != 0 && glyph.height != 0) {
      const std::int64_t top = base - (static_cast<std::int64_t>(glyph.bottom) + glyph.height);
      const std::int64_t left = trunc_coord(pen) + glyph.left;
      // Only the part of the bitmap inside the canvas is visited.
      const std::int64_t row0 = std::max<std::int64_t>(0, -top);
      const std::int64_t row1 = std::min<std::int64_t>(glyph.height, canvas.height - top);
      const std::int64_t col0 = std::max<std::int64_t>(0, -left);
      const std::int64_t col1 = std::min<std::int64_t>(glyph.width, canvas.width - left);
      const bool extents = glyph.row_extents.size() == glyph.height;
      for (std::int64_t gy = row0; gy < row1; ++gy) {
        const std::uint8_t* src = glyph.coverage.data() + gy * glyph.width;
        std::uint32_t* dst = canvas.pixels + (top + gy) * canvas.stride + left;
        std::int64_t x0 = col0, x1 = col1;
        if (extents) {  // the zero coverage at either end of the row changes nothing
          const std::uint32_t e = glyph.row_extents[gy];
          x0 = std::max<std::int64_t>(x0, e >> 16);
          x1 = std::min<std::int64_t>(x1, e & 0xffff);
        }
        // One path for every byte, without branches that depend on the glyph's shape: a
        // skipped byte blends to the pixel itself (c * 1 + 0) and full coverage of an opaque
        // colour to the colour (255 * 1 + c * 0), so the memo gives those too.
        const auto blend_range = [&](std::int64_t from, std::int64_t to) {
          for (std::int64_t gx = from; gx < to; ++gx) {
            const std::uint8_t byte = src[gx];
            const std::uint32_t px = dst[gx];
            if (seen[byte] != px) {
              const Weight& w = weights[byte];
              seen[byte] = px;
              // A skipped byte leaves the whole word as it is, top byte included.
              result[byte] = skipped[byte] ? px
                                           : pack(mix(w.sr, (px >> 16) & 0xff, w.keep),
                                                  mix(w.sg, (px >> 8) & 0xff, w.keep),
                                                  mix(w.sb, px & 0xff, w.keep));
            }
            dst[gx] = result[byte];
          }
        };
        blend_range(x0, x1);
      }
    }
  };
  // A shaped line places its glyphs itself; otherwise each character's glyph follows the last.
  if (const std::vector<PlacedGlyph>* placed = glyphs.shape(cmd.text, size)) {
    for (const PlacedGlyph& p : *placed) {
      draw(*p.glyph, cmd.rect.x + p.x, baseline - trunc_coord(p.y));
    }
    return;
  }
  float pen = cmd.rect.x;
  Utf8Decoder chars(cmd.text);
  for (char32_t ch; chars.next(ch);) {
    const Glyph& glyph = glyphs.glyph(ch, size);
    draw(glyph, pen, baseline);
    pen += glyph.advance;
  }
}

void paint(std::span<const DrawCommand> commands, GlyphSource& glyphs, Canvas canvas) {
  if (canvas.pixels == nullptr || canvas.width <= 0 || canvas.height <= 0) return;
  for (const DrawCommand& cmd : commands) {
    if (const auto* fill = std::get_if<FillRect>(&cmd)) {
      paint_fill_rect(*fill, canvas);
    } else if (const auto* stroke = std::get_if<StrokeRect>(&cmd)) {
      paint_stroke_rect(*stroke, canvas);
    } else if (const auto* text = std::get_if<FillText>(&cmd)) {
      paint_fill_text(*text, glyphs, canvas);
    }
  }
}

void paint_frame(std::span<const DrawCommand> commands, GlyphSource& glyphs, Canvas canvas) {
  if (canvas.pixels == nullptr || canvas.width <= 0 || canvas.height <= 0) return;
  // The part of the canvas the first command covers opaquely: [x0, x1) x [y0, y1).
  std::int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  if (!commands.empty()) {
    const auto* fill = std::get_if<FillRect>(&commands.front());
    if (fill != nullptr && fill->color.a >= 0.999f && pixel_bounds(fill->rect, x0, x1, y0, y1)) {
      x0 = std::clamp<std::int64_t>(x0, 0, canvas.width);
      x1 = std::clamp<std::int64_t>(x1, 0, canvas.width);
      y0 = std::clamp<std::int64_t>(y0, 0, canvas.height);
      y1 = std::clamp<std::int64_t>(y1, 0, canvas.height);
    } else {
      x0 = x1 = y0 = y1 = 0;
    }
  }
  for (std::int64_t y = 0; y < canvas.height; ++y) {
    std::uint32_t* row = canvas.pixels + y * canvas.stride;
    if (y >= y0 && y < y1 && x0 < x1) {
      std::fill(row, row + x0, 0u);
      std::fill(row + x1, row + canvas.width, 0u);
    } else {
      std::fill(row, row + canvas.width, 0u);
    }
  }
  paint(commands, glyphs, canvas);
}

}  // namespace pellum
