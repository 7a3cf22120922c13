#include "pellum/cluster_spans.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "pellum/font_testing.h"
#include "pellum/text_shaper.h"
#include "pellum/utf8_decode.h"

namespace pellum {
namespace {

// Lines built by hand: glyphs of known boxes and clusters, as a shaper could give them.
struct Case {
  const char* name;
  std::vector<PlacedGlyph> line;
  std::size_t text_size, begin, end;
  std::vector<XSpan> want;
};

// A glyph at pen `x` of cluster `cluster` that the line advances `advance` past.
PlacedGlyph at(float x, std::uint32_t cluster, float advance = 10) {
  return PlacedGlyph{nullptr, x, 0, cluster, advance};
}

TEST(ClusterSpans, HandBuiltLines) {
  const std::vector<Case> cases = {
      {"left to right, one glyph per byte", {at(0, 0), at(10, 1), at(20, 2)}, 3, 1, 3, {{10, 20}}},
      // Right to left: byte 0 is drawn rightmost.
      {"right to left", {at(0, 2), at(10, 1), at(20, 0)}, 3, 0, 2, {{10, 20}}},
      // Two-byte characters: a range inside one character still finds its glyph.
      {"multi-byte clusters", {at(0, 4), at(10, 2), at(20, 0)}, 6, 2, 3, {{10, 10}}},
      // A ligature of bytes 0-1 (one glyph) with 2 after it: half of it marks it whole.
      {"part of a ligature", {at(0, 2), at(10, 0, 6)}, 3, 1, 2, {{10, 6}}},
      // A base and its mark share a cluster; the mark sits inside the base's box.
      {"base and mark", {at(0, 0), at(4, 0, 0), at(10, 2)}, 3, 0, 2, {{0, 10}}},
      // A joiner the shaper gave no advance widens nothing.
      {"invisible joiner", {at(0, 0), at(10, 1, 0), at(10, 4)}, 7, 0, 4, {{0, 10}}},
      // Range over the boundary of two directions: two pieces, left one first.
      {"split by direction",
       {at(0, 0), at(10, 1), at(20, 4), at(30, 3), at(40, 2)},
       5,
       1,
       3,
       {{10, 10}, {40, 10}}},
      {"empty range", {at(0, 0)}, 1, 1, 1, {}},
      {"range past every cluster", {at(0, 0)}, 1, 1, 4, {}},
      {"only a mark's cluster", {at(0, 0), at(6, 1, 0)}, 2, 1, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cluster_spans(c.line, c.text_size, c.begin, c.end), c.want);
  }
}

// Real lines shaped with DejaVu Sans, which has Hebrew and Arabic: each span is checked
// against where the term's own glyphs were placed.
constexpr float kSize = 20;

class ShapedSpans : public WithTestFont {
 protected:
  void SetUp() override {
    WithTestFont::SetUp();
    if (font_loaded()) shaper_.emplace(*font_);
  }
  // The spans of the first occurrence of `term` in `text`.
  std::vector<XSpan> spans(const std::string& text, const std::string& term) {
    const std::size_t at = text.find(term);
    EXPECT_NE(at, std::string::npos);
    const std::vector<PlacedGlyph>* line = shaper_->shape(text, kSize);
    EXPECT_NE(line, nullptr) << "not shaped: " << text;
    if (line == nullptr) return {};
    line_ = *line;
    return cluster_spans(line_, text.size(), at, at + term.size());
  }
  // The box of the glyph of `ch` in the last line spanned (its only occurrence there).
  XSpan box_of(char32_t ch) {
    const Glyph g = font_->rasterize(font_->glyph_index(ch), kSize);
    std::optional<XSpan> found;
    for (const PlacedGlyph& p : line_) {
      if (*p.glyph != g) continue;
      EXPECT_FALSE(found) << "glyph of U+" << std::hex << static_cast<int>(ch) << " twice";
      found = XSpan{p.x, p.advance};
    }
    EXPECT_TRUE(found) << "no glyph of U+" << std::hex << static_cast<int>(ch);
    return found.value_or(XSpan{});
  }
  float line_width() const {
    float w = 0;
    for (const PlacedGlyph& p : line_) w = std::max(w, p.x + p.advance);
    return w;
  }
  // The width of `text` laid out on its own.
  float alone_width(const std::string& text) {
    float w = 0;
    const std::vector<PlacedGlyph>* line = shaper_->shape(text, kSize);
    if (line == nullptr) {  // Latin: glyph after glyph
      Utf8Decoder chars(text);
      for (char32_t ch; chars.next(ch);) w += shaper_->glyph(ch, kSize).advance;
      return w;
    }
    for (const PlacedGlyph& p : *line) w = std::max(w, p.x + p.advance);
    return w;
  }

  std::optional<TextShaper> shaper_;
  std::vector<PlacedGlyph> line_;
};

constexpr float kEps = 0.02f;

TEST_F(ShapedSpans, ArabicTermInAnArabicLine) {
  // "kitab al-ilm": read from the right, so the second word is drawn at the left edge.
  const std::string first = "\u0643\u062a\u0627\u0628";
  const std::string second = "\u0627\u0644\u0639\u0644\u0645";
  const std::string text = first + " " + second;
  const std::vector<XSpan> s2 = spans(text, second);
  ASSERT_EQ(s2.size(), 1u);
  EXPECT_NEAR(s2[0].x, 0, kEps);
  EXPECT_NEAR(s2[0].w, alone_width(second), kEps);  // joined forms as in the word alone
  const std::vector<XSpan> s1 = spans(text, first);
  ASSERT_EQ(s1.size(), 1u);
  EXPECT_NEAR(s1[0].x + s1[0].w, line_width(), kEps);
  EXPECT_NEAR(s1[0].w, alone_width(first), kEps);
  // The space between them is in neither.
  EXPECT_GT(s1[0].x, s2[0].x + s2[0].w + 1);
}

TEST_F(ShapedSpans, HebrewTermInAMixedLine) {
  // "shalom" in a Latin sentence: its first two letters (shin, lamed) are drawn rightmost of
  // the Hebrew word, shin at the right.
  const std::string text = "ab \u05e9\u05dc\u05d5\u05dd cd";
  const std::vector<XSpan> s = spans(text, "\u05e9\u05dc");
  ASSERT_EQ(s.size(), 1u);
  const XSpan shin = box_of(U'\u05e9'), lamed = box_of(U'\u05dc'), vav = box_of(U'\u05d5');
  EXPECT_NEAR(s[0].x, lamed.x, kEps);
  EXPECT_NEAR(s[0].x + s[0].w, shin.x + shin.w, kEps);
  EXPECT_GE(s[0].x, vav.x + vav.w - kEps);  // the rest of the word stays unmarked
  // Glyph by glyph from the line's start, the range would have begun at "ab ".
  EXPECT_GT(s[0].x, alone_width("ab ") + vav.w);
}

TEST_F(ShapedSpans, LatinTermInARightToLeftLine) {
  // A right-to-left paragraph with a Latin word inside: the word keeps its own order in the
  // middle, "olam" (the last word in memory) is at the left.
  const std::string text = "\u05e9\u05dc\u05d5\u05dd hello \u05e2\u05d5\u05dc\u05dd";
  const std::vector<XSpan> s = spans(text, "hello");
  ASSERT_EQ(s.size(), 1u);
  const XSpan h = box_of(U'h'), o = box_of(U'o');
  EXPECT_NEAR(s[0].x, h.x, kEps);
  EXPECT_NEAR(s[0].x + s[0].w, o.x + o.w, kEps);
  EXPECT_NEAR(s[0].w, alone_width("hello"), kEps);
  EXPECT_NEAR(s[0].x, alone_width("\u05e2\u05d5\u05dc\u05dd "), kEps);
}

TEST_F(ShapedSpans, RangeAcrossDirectionsGivesTwoPieces) {
  // "abc" then alef-bet-gimel: 'c' and alef are neighbours in memory, not on screen.
  const std::string text = "abc\u05d0\u05d1\u05d2";
  const std::vector<XSpan> s = spans(text, "c\u05d0");
  ASSERT_EQ(s.size(), 2u);
  const XSpan c = box_of(U'c'), alef = box_of(U'\u05d0');
  EXPECT_NEAR(s[0].x, c.x, kEps);
  EXPECT_NEAR(s[0].w, c.w, kEps);
  EXPECT_NEAR(s[1].x, alef.x, kEps);
  EXPECT_NEAR(s[1].w, alef.w, kEps);
  EXPECT_NEAR(s[1].x + s[1].w, line_width(), kEps);  // alef is drawn rightmost
}

}  // namespace
}  // namespace pellum
