/*
 * Checks the viewport arithmetic with tables of window sizes and densities, then runs a rendered
 * scene through place() and compares it command by command. The expected values are written out as
 * numbers for a canvas of 1040 × 740, so a change of the canvas size has to be carried into the
 * tables.
 */
#include "tessary-desktop/viewport.h"

#include <gtest/gtest.h>

#include "tessary-desktop/palette.h"
#include "tessary-desktop/scene.h"

namespace tessary::desktop {
namespace {

using pellum::DrawCommand;
using pellum::FillRect;
using pellum::FillText;
using pellum::StrokeRect;

// The smaller of the two ratios wins. For 800 × 600 that is 800 / 1040 = 0.769, the canvas becomes
// 569.2 pixels high, and half of the remaining 30.8 floors to an offset of 15.
TEST(Viewport, FitKeepsTheAspectRatioAndCentres) {
  struct Case {
    int w, h;
    float scale, x, y;
  } cases[] = {
      {1040, 740, 1, 0, 0},
      {2080, 1480, 2, 0, 0},
      {800, 600, 800.0f / 1040, 0, 15},
      {1600, 1200, 1600.0f / 1040, 0, 30},
      {1040, 1000, 1, 0, 130},
      {3000, 740, 1, 980, 0},
      {0, 0, 1.0f / 1040, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Viewport v = Viewport::fit(c.w, c.h);
    EXPECT_FLOAT_EQ(v.scale, c.scale);
    EXPECT_FLOAT_EQ(v.x, c.x);
    EXPECT_FLOAT_EQ(v.y, c.y);
    // The canvas's corners map back to the canvas.
    EXPECT_NEAR(v.canvas_x(v.x + 1040 * v.scale), 1040, 1e-3);
    EXPECT_NEAR(v.canvas_y(v.y), 0, 1e-3);
  }
  // is_identity() compares floats exactly, so the scale must come out as 1 with no rounding error.
  EXPECT_TRUE(Viewport::fit(1040, 740).is_identity());
}

// 119 dpi is 4.96 quarters, floored to 4, so the scale stays 1; 163 dpi is 6.79 quarters, giving
// 1.5. 1e9 exceeds the limit of 768 and falls back to 1.
TEST(Viewport, DisplayScaleInQuarters) {
  struct Case {
    float dpi, scale;
  } cases[] = {{0, 1},       {-5, 1},     {72, 1},     {96, 1},  {110, 1}, {119, 1},
               {120, 1.25f}, {144, 1.5f}, {163, 1.5f}, {192, 2}, {288, 3}, {1e9f, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_FLOAT_EQ(display_scale(c.dpi), c.scale);
  }
}

TEST(Viewport, PlaceScalesEveryCommandAndFillsTheMargins) {
  ViewState s;
  const std::vector<DrawCommand> scene = render_scene(s);
  EXPECT_EQ(place(scene, Viewport::fit(1040, 740), 1040, 740), scene);  // untouched at 1:1

  const Viewport v = Viewport::fit(1600, 1200);
  const std::vector<DrawCommand> placed = place(scene, v, 1600, 1200);
  // The extra command is the background rectangle at index 0, which is why scene[i] is matched
  // with placed[i + 1] below.
  ASSERT_EQ(placed.size(), scene.size() + 1);
  EXPECT_EQ(std::get<FillRect>(placed[0]), (FillRect{{0, 0, 1600, 1200}, palette::kBackground}));
  for (std::size_t i = 0; i < scene.size(); ++i) {
    SCOPED_TRACE(i);
    const DrawCommand& before = scene[i];
    const DrawCommand& after = placed[i + 1];
    // Fatal on a mismatch, because std::get below would throw on a command of another kind.
    ASSERT_EQ(before.index(), after.index());
    if (const auto* t = std::get_if<FillText>(&before)) {
      const auto& u = std::get<FillText>(after);
      EXPECT_EQ(u.text, t->text);
      EXPECT_FLOAT_EQ(u.size, t->size * v.scale);  // rasterised at the scaled size
      EXPECT_FLOAT_EQ(u.rect.x, v.x + t->rect.x * v.scale);
      EXPECT_FLOAT_EQ(u.rect.y, v.y + t->rect.y * v.scale);
    } else if (const auto* r = std::get_if<StrokeRect>(&before)) {
      EXPECT_FLOAT_EQ(std::get<StrokeRect>(after).width, r->width * v.scale);
    }
  }
  // The last tab ends inside the window at any size.
  for (auto [w, h] : {std::pair{800, 600}, {1600, 1200}, {500, 900}, {1300, 300}}) {
    // 500 × 900 is limited by its width and 1300 × 300 by its height, so both branches of the
    // minimum are covered.
    const Viewport f = Viewport::fit(w, h);
    const pellum::Rect tab = tab_rect(4);
    EXPECT_LE(f.x + (tab.x + tab.w) * f.scale, static_cast<float>(w));
    EXPECT_LE(f.y + (tab.y + tab.h) * f.scale, static_cast<float>(h));
  }
}

}  // namespace
}  // namespace tessary::desktop
