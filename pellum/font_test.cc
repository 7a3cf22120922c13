#include "pellum/font.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "pellum/font_testing.h"
#include "pellum/glyph_cache.h"

namespace pellum {
namespace {

// The font tests skip where the system font is not installed.
class FontTest : public WithTestFont {};

TEST_F(FontTest, GlyphMetricsAtFractionalSizes) {
  const Glyph a12 = font_->glyph(U'A', 12.0f);
  EXPECT_GT(a12.width, 0u);
  EXPECT_GT(a12.height, 0u);
  EXPECT_EQ(a12.coverage.size(), a12.width * a12.height);
  EXPECT_EQ(a12.bottom, 0);  // a capital sits on the baseline
  // Unhinted advances stay fractional and grow with the size.
  const Glyph a125 = font_->glyph(U'A', 12.5f);
  EXPECT_NE(a12.advance, std::floor(a12.advance));
  EXPECT_GT(a125.advance, a12.advance);
  // A descender reaches below the baseline.
  EXPECT_LT(font_->glyph(U'g', 12.0f).bottom, 0);
  // A space has no bitmap but advances.
  const Glyph space = font_->glyph(U' ', 12.0f);
  EXPECT_EQ(space.width * space.height, 0u);
  EXPECT_GT(space.advance, 0.0f);
}

TEST_F(FontTest, MissingCharacterUsesGlyphZero) {
  EXPECT_EQ(font_->glyph_index(U'\U0010FFFD'), 0u);
  const Glyph missing = font_->glyph(U'\U0010FFFD', 14.0f);
  const Glyph zero = font_->rasterize(0, 14.0f);
  EXPECT_EQ(missing, zero);
  EXPECT_GT(missing.advance, 0.0f);
  EXPECT_GT(missing.width, 0u);
}

TEST_F(FontTest, OddSizesGiveEmptyGlyphs) {
  for (float size : {0.0f, -3.0f, NAN, INFINITY, 0.001f}) {
    SCOPED_TRACE(size);
    const Glyph g = font_->glyph(U'A', size);
    EXPECT_EQ(g.width, 0u);
    EXPECT_EQ(g.advance, 0.0f);
  }
}

TEST_F(FontTest, RasterisingAgainGivesTheSameGlyph) {
  GlyphCache cache(*font_);
  for (float size : {11.0f, 11.5f, 12.0f, 12.5f, 13.0f, 13.5f, 14.0f, 15.0f, 22.0f}) {
    for (char32_t ch : {U'a', U'W', U'\u2026', U'\u00B7', U'\n', U'|'}) {
      const Glyph first = font_->glyph(ch, size);
      // Another size in between must not leak into the next glyph.
      (void)font_->glyph(ch, size + 1);
      EXPECT_EQ(font_->glyph(ch, size), first);
      EXPECT_EQ(cache.glyph(ch, size), first);
      EXPECT_EQ(cache.glyph(ch, size), first);
    }
  }
  EXPECT_EQ(cache.size(), 9u * 6u);
}

TEST(FontLoad, RejectsWhatIsNotAFont) {
  EXPECT_FALSE(Font::from_bytes({}));
  EXPECT_FALSE(Font::from_bytes({'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'}));
  auto missing = Font::from_file("/nonexistent/font.ttf");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("/nonexistent/font.ttf"), std::string::npos);
}

}  // namespace
}  // namespace pellum
