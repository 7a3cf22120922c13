#include "pellum/text_shaper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "pellum/font_fallback.h"
#include "pellum/font_testing.h"
#include "pellum/rasterizer.h"

namespace pellum {
namespace {

// Over the tests' primary font; fallback cases also need an installed CJK font and skip
// where fontconfig has none.
class ShaperTest : public WithTestFont {
 protected:
  void SetUp() override {
    WithTestFont::SetUp();
    if (font_loaded()) shaper_.emplace(*font_);
  }
  void need_cjk() {
    FontFallback probe(*font_);
    if (&probe.font_for(U'\u65E5') == &*font_) GTEST_SKIP() << "no CJK font installed";
  }
  std::vector<std::uint32_t> paint_text(GlyphSource& glyphs, const std::string& text,
                                        float size = 15) {
    std::vector<std::uint32_t> buffer(400 * 40, 0);
    const DrawCommand cmd = FillText{text, {10, 5, 380, 20}, {1, 1, 1, 1}, size};
    paint(std::span(&cmd, 1), glyphs, Canvas{buffer.data(), 400, 40, 400});
    return buffer;
  }
  const Glyph& glyph_of(char32_t ch, float size) {
    scratch_ = font_->rasterize(font_->glyph_index(ch), size);
    return scratch_;
  }
  std::optional<TextShaper> shaper_;
  Glyph scratch_;
};

TEST_F(ShaperTest, LatinTextTakesThePathOfOneGlyphAfterAnother) {
  for (const char* text : {"Landauer", "\u00e9\u00e8 \u2026 \u00b7 \u2014 |", "\u0391\u03b2\u0436",
                           "6 cited results (BM25 + CJK bigrams)", "caf\u00e9 na\u00efve 10 %"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(shaper_->unshaped(text));
    EXPECT_EQ(shaper_->shape(text, 13.5f), nullptr);
    // And so paints word for word as the font itself does.
    EXPECT_EQ(paint_text(*shaper_, text), paint_text(*font_, text));
  }
  EXPECT_EQ(shaper_->lines_shaped(), 0u);
}

TEST_F(ShaperTest, TextNeedingShapingLeavesThatPath) {
  for (const char* text :
       {"\u05d0\u05d1", "\u0633\u0644\u0627\u0645", "e\u0301", "a\u200db", "\u65e5\u672c"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(shaper_->unshaped(text));
    EXPECT_NE(shaper_->shape(text, 15), nullptr);
  }
}

TEST_F(ShaperTest, HebrewRunsRightToLeft) {
  // Alef then bet in memory: bet is drawn first, on the left.
  const std::vector<PlacedGlyph>* line = shaper_->shape("\u05d0\u05d1", 20);
  ASSERT_NE(line, nullptr);
  ASSERT_EQ(line->size(), 2u);
  EXPECT_EQ(*(*line)[0].glyph, glyph_of(U'\u05d1', 20));
  EXPECT_EQ(*(*line)[1].glyph, glyph_of(U'\u05d0', 20));
  EXPECT_LT((*line)[0].x, (*line)[1].x);
  // Embedded in a Latin line, the Hebrew pair turns round while the words around it do not.
  const std::vector<PlacedGlyph>* mixed = shaper_->shape("ab \u05d0\u05d1 cd", 20);
  ASSERT_NE(mixed, nullptr);
  ASSERT_EQ(mixed->size(), 8u);
  EXPECT_EQ(*(*mixed)[0].glyph, glyph_of(U'a', 20));
  EXPECT_EQ(*(*mixed)[3].glyph, glyph_of(U'\u05d1', 20));
  EXPECT_EQ(*(*mixed)[4].glyph, glyph_of(U'\u05d0', 20));
  EXPECT_EQ(*(*mixed)[7].glyph, glyph_of(U'd', 20));
  for (std::size_t i = 1; i < mixed->size(); ++i) EXPECT_LT((*mixed)[i - 1].x, (*mixed)[i].x);
}

TEST_F(ShaperTest, ArabicLettersJoin) {
  // Three behs joined: the middle one takes its medial form, unlike the isolated letter; the
  // line runs right to left, so its glyphs are placed in the reverse of memory order.
  const std::vector<PlacedGlyph>* line = shaper_->shape("\u0628\u0628\u0628", 20);
  ASSERT_NE(line, nullptr);
  ASSERT_EQ(line->size(), 3u);
  const Glyph isolated = glyph_of(U'\u0628', 20);
  EXPECT_NE(*(*line)[1].glyph, isolated);
  EXPECT_NE(*(*line)[0].glyph, *(*line)[2].glyph);  // final on the left, initial on the right
  // Painted, the joined word is narrower than three isolated letters side by side.
  EXPECT_LT((*line)[2].x + (*line)[2].glyph->advance, 3 * isolated.advance);
}

TEST_F(ShaperTest, CjkComesFromAFallbackFontWithRealGlyphs) {
  need_cjk();
  const std::vector<PlacedGlyph>* line = shaper_->shape("\u65e5\u672c\u8a9e\u306e\u691c\u7d22", 15);
  ASSERT_NE(line, nullptr);
  ASSERT_EQ(line->size(), 6u);
  for (const PlacedGlyph& g : *line) {
    EXPECT_GT(g.glyph->width * g.glyph->height, 0u);  // no empty box, no blank
    EXPECT_NE(*g.glyph, font_->rasterize(0, 15));     // not the primary's missing glyph
  }
  for (std::size_t i = 1; i < line->size(); ++i) EXPECT_GT((*line)[i].x, (*line)[i - 1].x);
  // Painted, the line lights up pixels where the primary font alone draws boxes only.
  const auto shaped = paint_text(*shaper_, "\u65e5\u672c\u8a9e");
  const auto boxes = paint_text(*font_, "\u65e5\u672c\u8a9e");
  EXPECT_NE(shaped, boxes);
  // The same line again is served from the cache.
  const std::size_t shaped_before = shaper_->lines_shaped();
  EXPECT_EQ(shaper_->shape("\u65e5\u672c\u8a9e\u306e\u691c\u7d22", 15), line);
  EXPECT_EQ(shaper_->lines_shaped(), shaped_before);
}

TEST_F(ShaperTest, FallbackAsksOnceForAScriptAndKeepsThePrimaryFirst) {
  need_cjk();
  FontFallback fallback(*font_);
  EXPECT_EQ(&fallback.font_for(U'A'), &*font_);
  EXPECT_EQ(&fallback.font_for(U'\u05d0'), &*font_);  // the primary has Hebrew
  Font& cjk = fallback.font_for(U'\u65e5');
  EXPECT_NE(&cjk, &*font_);
  EXPECT_NE(cjk.glyph_index(U'\u65e5'), 0u);
  EXPECT_EQ(fallback.loaded(), 1u);
  // Further ideographs and kana come from the font already loaded.
  for (char32_t ch : {U'\u672c', U'\u8a9e', U'\u3042', U'\u30a2', U'\uc11c'}) {
    EXPECT_NE(fallback.font_for(ch).glyph_index(ch), 0u);
  }
  EXPECT_EQ(&fallback.font_for(U'\u672c'), &cjk);
  EXPECT_EQ(fallback.loaded(), 1u);
  // A character no font has stays with the primary (and its glyph 0).
  EXPECT_EQ(&fallback.font_for(U'\U0010FFFD'), &*font_);
}

TEST_F(ShaperTest, MissingCharacterStillDrawsGlyphZeroAndAdvances) {
  const std::vector<PlacedGlyph>* line = shaper_->shape("a\U0010FFFDb", 14);
  ASSERT_NE(line, nullptr);
  ASSERT_EQ(line->size(), 3u);
  EXPECT_EQ(*(*line)[1].glyph, font_->rasterize(0, 14));
  EXPECT_GT((*line)[2].x, (*line)[1].x);
}

}  // namespace
}  // namespace pellum
