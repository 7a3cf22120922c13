/*
 * Checks the CPU painter pixel by pixel on frames of a few rows. Most cases paint a command list
 * into a Frame through paint(), with FakeGlyphs standing in for a font, then compare the visible
 * words with a drawn picture or a worked colour; many also check that the padding beside the rows
 * is untouched. The text cases use the glyph source's record of lookups to see which characters
 * were decoded. Further cases compare paint_frame() on a dirty canvas with paint() on a zeroed
 * one, and check the row extents that let the painter skip empty glyph ends.
 */
#include "pellum/rasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tessary-base/utf8_testing.h"

namespace pellum {
namespace {

// A glyph source with hand-made glyphs: known characters map to their own glyph, every
// other character to "glyph 0", as a font does.
class FakeGlyphs : public GlyphSource {
 public:
  std::map<char32_t, Glyph> glyphs;
  Glyph fallback;
  // One entry per glyph() call, in call order. Only the character-by-character path fills it: a
  // line placed by shape() would be drawn without calling glyph(), so tests reading this list rely
  // on shape() giving no placement.
  std::vector<std::pair<char32_t, float>> asked;

  const Glyph& glyph(char32_t ch, float size) override {
    asked.emplace_back(ch, size);
    auto it = glyphs.find(ch);
    return it == glyphs.end() ? fallback : it->second;
  }
};

// `bottom` counts rows up from the baseline to the bitmap's lower edge: with bottom 0 and h 2 on
// baseline row 5, rows 3 and 4 are painted and row 5 is not. Row extents are not computed, so the
// painter visits the full width.
Glyph solid_glyph(unsigned w, unsigned h, float advance, int left = 0, int bottom = 0,
                  std::uint8_t value = 255) {
  Glyph g;
  g.width = w;
  g.height = h;
  g.advance = advance;
  g.left = left;
  g.bottom = bottom;
  g.coverage.assign(static_cast<std::size_t>(w) * h, value);
  return g;
}

// A small frame with a guard band of padding words on the right of every row.
class Frame {
 public:
  // Every word starts as kGuard and only the visible ones are then overwritten, which leaves the
  // guard in the padding. A 4 x 3 frame with pad 3 has a stride of 7 and 21 words, 9 of them
  // guard.
  Frame(int w, int h, std::uint32_t fill = 0, int pad = 3)
      : w_(w), h_(h), stride_(w + pad), words_(static_cast<std::size_t>(stride_) * h, kGuard) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) at(x, y) = fill;
  }
  // The canvas points into words_, so it must not outlive the frame.
  Canvas canvas() { return Canvas{words_.data(), w_, h_, stride_}; }
  std::uint32_t& at(int x, int y) { return words_[static_cast<std::size_t>(y) * stride_ + x]; }
  // The frame as rows of characters: '.' for `empty`, '#' for anything else.
  std::string picture(std::uint32_t empty = 0) {
    std::string out;
    // A pixel painted in exactly the `empty` colour still shows as '.', so a test must paint in a
    // colour that differs from the background.
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) out += at(x, y) == empty ? '.' : '#';
      out += '\n';
    }
    return out;
  }
  // The padding also catches writes slightly left of column 0 on rows after the first, because
  // those words are the end of the row above.
  bool guard_intact() const {
    for (int y = 0; y < h_; ++y)
      for (int x = w_; x < stride_; ++x)
        if (words_[static_cast<std::size_t>(y) * stride_ + x] != kGuard) return false;
    return true;
  }
  // Uses paint(), which does not clear, so the constructor's `fill` is what translucent colours
  // blend over.
  void paint_all(const std::vector<DrawCommand>& cmds, GlyphSource& glyphs) {
    paint(cmds, glyphs, canvas());
  }

  // The top byte is non-zero, whereas packed colours have a zero top byte, so no painted colour
  // can pass for an intact guard.
  static constexpr std::uint32_t kGuard = 0xDEADBEEF;

 private:
  // stride_ must stay declared before words_: members are initialised in declaration order and the
  // size of words_ is computed from stride_.
  int w_, h_, stride_;
  std::vector<std::uint32_t> words_;
};

constexpr Color kWhite{1, 1, 1, 1};

// The fractions show truncation rather than rounding: 0.5 * 255 = 127.5 gives 127 and 0.905 * 255
// = 230.775 gives 230. NaN fails the `c > 0` test and so becomes 0.
TEST(ChannelToInt, ClampsScalesAndTruncates) {
  struct Case {
    float in;
    std::uint32_t out;
  } cases[] = {{0.0f, 0},    {1.0f, 255},   {1.5f, 255},   {-0.2f, 0}, {0.5f, 127},
               {0.055f, 14}, {0.905f, 230}, {0.999f, 254}, {NAN, 0},   {INFINITY, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(channel_to_int(c.in), c.out);
  }
}

TEST(FillRect, OpaqueAndBlendedTable) {
  struct Case {
    const char* name;
    Color color;
    std::uint32_t below;  // existing pixel
    std::uint32_t expect;
  } cases[] = {
      {"opaque", {1, 0, 0, 1}, 0x00000000, 0x00FF0000},
      {"a=0.9995 paints opaque", {0, 0, 1, 0.9995f}, 0x00FFFFFF, 0x000000FF},
      {"a=0.999 paints opaque", {0, 1, 0, 0.999f}, 0x00FFFFFF, 0x0000FF00},
      // trunc(255 * 0.5 + 0 * 0.5) = 127; trunc(0 * 0.5 + 255 * 0.5) = 127
      {"half over black", {1, 1, 1, 0.5f}, 0x00000000, 0x007F7F7F},
      {"half black over white", {0, 0, 0, 0.5f}, 0x00FFFFFF, 0x007F7F7F},
      // a = 0.998 blends: trunc(0*0.998 + 255*0.002) = 0 (0.51 truncates)
      {"a=0.998 still blends", {0, 0, 0, 0.998f}, 0x00FFFFFF, 0x00000000},
      // red channel: trunc(200*0.25 + 100*0.75) = trunc(125) = 125 -> 0x7D
      {"quarter", {200.0f / 255.0f, 0, 0, 0.25f}, 0x00640000, 0x007D0000},
      {"channels clamp", {1.5f, -0.2f, 0.5f, 1}, 0, 0x00FF007F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f(4, 3, c.below);
    FakeGlyphs glyphs;
    // The rectangle covers just (1, 1) and (2, 1). Both hold the same value beforehand, so in a
    // translucent fill the second pixel takes the remembered blend of the first; the four
    // neighbours checked below must keep their old value.
    f.paint_all({FillRect{{1, 1, 2, 1}, c.color}}, glyphs);
    EXPECT_EQ(f.at(1, 1), c.expect);
    EXPECT_EQ(f.at(2, 1), c.expect);
    EXPECT_EQ(f.at(0, 1), c.below);
    EXPECT_EQ(f.at(3, 1), c.below);
    EXPECT_EQ(f.at(1, 0), c.below);
    EXPECT_EQ(f.at(1, 2), c.below);
    EXPECT_TRUE(f.guard_intact());
  }
}

// Each edge is truncated after position and size are added, so the size alone does not tell the
// pixel count: x 1.9 with width 2.2 runs from trunc(1.9) = 1 to trunc(4.1) = 4, which is three
// columns.
TEST(FillRect, BoundsAreTruncatedTowardsZeroAndClipped) {
  struct Case {
    const char* name;
    Rect rect;
    const char* picture;
  } cases[] = {
      {"negative x paints columns 0..9 of a 20-wide rect at -10",
       {-10, 0, 20, 1},
       "##########....\n..............\n"},
      {"fractions truncate", {1.9f, 0.5f, 2.2f, 1.6f}, ".###..........\n.###..........\n"},
      {"zero width paints nothing", {3, 0, 0, 2}, "..............\n..............\n"},
      {"negative height paints nothing", {3, 2, 4, -2}, "..............\n..............\n"},
      {"past every edge", {-5, -5, 100, 100}, "##############\n##############\n"},
      {"wholly outside", {20, 0, 5, 2}, "..............\n..............\n"},
      {"huge coordinates saturate", {-3e9f, 1, 6e9f, 1e12f}, "..............\n##############\n"},
      // NaN truncates to 0 on both edges, leaving no columns.
      {"NaN is zero", {NAN, 0, 2, 1}, "..............\n..............\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f(14, 2);
    FakeGlyphs glyphs;
    f.paint_all({FillRect{c.rect, kWhite}}, glyphs);
    EXPECT_EQ(f.picture(), c.picture);
    EXPECT_TRUE(f.guard_intact());
  }
}

// The thickness t is the truncated width but at least 1, so 0.5 still draws a line. In the solid
// case t = 2 on rows 2..4: the top band takes rows 2 and 3, the bottom band rows 3 and 4, and no
// rows remain for side bands. Clipping hides edges without moving them: the rectangle at -2 shows
// only its right and bottom edges, at column 3 and row 3.
TEST(StrokeRect, ThicknessBandsAndThinRectangles) {
  struct Case {
    const char* name;
    Rect rect;
    float width;
    const char* picture;
  } cases[] = {
      {"width 0.5 paints one pixel",
       {1, 1, 6, 5},
       0.5f,
       "........\n"
       ".######.\n"
       ".#....#.\n"
       ".#....#.\n"
       ".#....#.\n"
       ".######.\n"
       "........\n"},
      {"width 2.9 truncates to 2",
       {0, 0, 8, 7},
       2.9f,
       "########\n"
       "########\n"
       "##....##\n"
       "##....##\n"
       "##....##\n"
       "########\n"
       "########\n"},
      {"thinner than 2t is solid",
       {1, 2, 6, 3},
       2.0f,
       "........\n"
       "........\n"
       ".######.\n"
       ".######.\n"
       ".######.\n"
       "........\n"
       "........\n"},
      {"one-pixel separator",
       {0, 3, 8, 1},
       1.0f,
       "........\n"
       "........\n"
       "........\n"
       "########\n"
       "........\n"
       "........\n"
       "........\n"},
      {"clipped at the top-left",
       {-2, -2, 6, 6},
       1.0f,
       "...#....\n"
       "...#....\n"
       "...#....\n"
       "####....\n"
       "........\n"
       "........\n"
       "........\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f(8, 7);
    FakeGlyphs glyphs;
    f.paint_all({StrokeRect{c.rect, c.width, kWhite}}, glyphs);
    EXPECT_EQ(f.picture(), c.picture);
    EXPECT_TRUE(f.guard_intact());
  }
}

// Opacity decides nothing in a stroke's colour: at 0.2 the border is still full red over white.
// The centre pixel lies inside the one-pixel border and stays white.
TEST(StrokeRect, IgnoresOpacity) {
  Frame f(3, 3, 0x00FFFFFF);
  FakeGlyphs glyphs;
  f.paint_all({StrokeRect{{0, 0, 3, 3}, 1, {1, 0, 0, 0.2f}}}, glyphs);
  EXPECT_EQ(f.at(0, 0), 0x00FF0000u);
  EXPECT_EQ(f.at(1, 1), 0x00FFFFFFu);
}

TEST(FillText, PlacesGlyphsOnTheBaselineAndAdvancesThePen) {
  FakeGlyphs glyphs;
  glyphs.glyphs['a'] = solid_glyph(2, 2, 2.5f);
  glyphs.glyphs['g'] = solid_glyph(1, 3, 1.5f, /*left=*/1, /*bottom=*/-1);
  Frame f(10, 8);
  // size 5 at y 1: baseline = trunc(1 + 4.1) = 5
  f.paint_all({FillText{"aag", {0.6f, 1, 0, 0}, kWhite, 5}}, glyphs);
  // pen 0.6 -> col 0; 3.1 -> col 3; 5.6 -> col 5 + left 1 = 6; "g" rows 5-(-1+3)=3..5
  EXPECT_EQ(f.picture(),
            "..........\n"
            "..........\n"
            "..........\n"
            "##.##.#...\n"
            "##.##.#...\n"
            "......#...\n"
            "..........\n"
            "..........\n");
  // Repeated characters are looked up again, since the painter keeps no glyphs between characters;
  // GlyphCache does that.
  ASSERT_EQ(glyphs.asked.size(), 3u);
  EXPECT_EQ(glyphs.asked[0], std::make_pair(U'a', 5.0f));
}

// The three bytes E2 98 83 are one character, so the pens are 0, 2 and 5, the fallback's advance
// of 3 included. The literal is split after \x83 because a following 'a' is a hex digit and would
// be read as part of the escape.
TEST(FillText, MissingCharacterDrawsGlyphZeroAndStillAdvances) {
  FakeGlyphs glyphs;
  glyphs.glyphs['a'] = solid_glyph(1, 1, 2);
  glyphs.fallback = solid_glyph(1, 2, 3);  // a tall box
  Frame f(8, 4);
  // size 1 at y 2: baseline = trunc(2.82) = 2
  f.paint_all({FillText{"a\xE2\x98\x83"
                        "a",
                        {0, 2, 0, 0},
                        kWhite,
                        1}},
              glyphs);
  EXPECT_EQ(f.picture(),
            "..#.....\n"
            "#.#..#..\n"
            "........\n"
            "........\n");
  // The source is asked for the real character; choosing the fallback is left to the source, not
  // the painter.
  EXPECT_EQ(glyphs.asked[1].first, U'\u2603');
}

// Text that is not well-formed draws what the core counts: one U+FFFD per maximal subpart.
TEST(FillText, DrawsTheCharactersTheDecoderGives) {
  for (const auto& c : tessary::base::utf8_testing::decode_cases()) {
    SCOPED_TRACE(c.what);
    FakeGlyphs glyphs;
    Frame f(200, 4);
    f.paint_all({FillText{c.bytes, {0, 2, 0, 0}, kWhite, 1}}, glyphs);
    std::u32string drawn;
    // The sequence of lookups is the decoded text, so it is compared instead of pixels.
    for (const auto& [ch, size] : glyphs.asked) drawn.push_back(ch);
    EXPECT_EQ(drawn, c.decoded);
  }
}

// The pens are 0, 2, 4, 6, 8 and 10. The third glyph keeps one of its two columns, and for the
// later ones the column range is empty, so nothing spills into the padding or the next row.
TEST(FillText, CutAtTheRightEdgeWithoutWrapping) {
  FakeGlyphs glyphs;
  glyphs.glyphs['x'] = solid_glyph(2, 1, 2);
  Frame f(5, 3);
  f.paint_all({FillText{"xxxxxx", {0, 1, 0, 0}, kWhite, 1}}, glyphs);
  // baseline trunc(1.82) = 1, so the one-row glyphs fill row 0
  EXPECT_EQ(f.picture(),
            "#####\n"
            ".....\n"
            ".....\n");
  EXPECT_TRUE(f.guard_intact());
}

// Only the bitmap's last row reaches the canvas, on row 0. The first glyph shows its last column
// at column 0; the second, with pen 3 and left -2, fills columns 1..3.
TEST(FillText, ClippedAboveLeftAndBelow) {
  FakeGlyphs glyphs;
  glyphs.glyphs['x'] = solid_glyph(3, 3, 3, /*left=*/-2, /*bottom=*/-1);
  Frame f(4, 2);
  // baseline trunc(0 + 0.82) = 0: rows -2..0, columns -2..0 for the first glyph
  f.paint_all({FillText{"xx", {0, 0, 0, 0}, kWhite, 1}}, glyphs);
  EXPECT_EQ(f.picture(),
            "####\n"
            "....\n");
  EXPECT_TRUE(f.guard_intact());
}

// The skip threshold applies to coverage before opacity is multiplied in: byte 3 at opacity 0.5 is
// still painted although its final weight is about 0.006.
TEST(FillText, CoverageBlendsAndFaintCoverageIsSkipped) {
  struct Case {
    std::uint8_t coverage;
    float alpha;
    bool painted;
  } cases[] = {
      {255, 1, true}, {2, 1, false},  // 2/255 <= 0.01 is skipped
      {3, 1, true},                   // 3/255 > 0.01 is painted
      {128, 1, true}, {255, 0.5f, true}, {3, 0.5f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.coverage));
    FakeGlyphs glyphs;
    glyphs.glyphs['x'] = solid_glyph(1, 1, 1, 0, 0, c.coverage);
    Frame f(1, 1, 0x00102030);
    // With y 0.5 and size 1 the baseline is trunc(1.32) = 1, which puts the one-row glyph on row
    // 0.
    f.paint_all({FillText{"x", {0, 0.5f, 0, 0}, {1, 1, 1, c.alpha}, 1}}, glyphs);
    if (!c.painted) {
      EXPECT_EQ(f.at(0, 0), 0x00102030u);
      continue;
    }
    // Each channel: trunc(255 * a + old * (1 - a)), a = coverage / 255 * alpha.
    const float a = static_cast<float>(c.coverage) / 255.0f * c.alpha;
    // Repeats the painter's float operations in the same order, so that truncation falls on the
    // same integer.
    const auto mix = [&](std::uint32_t old) {
      return static_cast<std::uint32_t>(255.0f * a + static_cast<float>(old) * (1.0f - a));
    };
    EXPECT_EQ(f.at(0, 0), (mix(0x10) << 16) | (mix(0x20) << 8) | mix(0x30));
  }
  // Half coverage of white over black at full opacity: trunc(255 * 128/255) = 127 or 128.
  FakeGlyphs glyphs;
  glyphs.glyphs['x'] = solid_glyph(1, 1, 1, 0, 0, 255);
  Frame f(1, 1);
  f.paint_all({FillText{"x", {0, 0.5f, 0, 0}, {1, 0.5f, 0, 0.5f}, 1}}, glyphs);
  // Coverage is full here and the colour's opacity is 0.5. Green is truncated twice: 0.5 becomes
  // 127, then 127 * 0.5 = 63.5 becomes 63 (0x3F). Red is trunc(127.5) = 127 (0x7F).
  EXPECT_EQ(f.at(0, 0), 0x007F3F00u);
}

TEST(Paint, LaterCommandsCoverEarlierOnes) {
  FakeGlyphs glyphs;
  Frame f(2, 1);
  f.paint_all({FillRect{{0, 0, 2, 1}, {1, 0, 0, 1}}, FillRect{{1, 0, 1, 1}, {0, 0, 1, 1}}}, glyphs);
  EXPECT_EQ(f.at(0, 0), 0x00FF0000u);
  EXPECT_EQ(f.at(1, 0), 0x000000FFu);
}

}  // namespace
}  // namespace pellum

namespace pellum {
namespace {

// Every coverage byte over every existing channel value, for several opacities, against the
// formula trunc(S * a + c * (1 - a)) with a = coverage / 255 * alpha, painted one pixel at a
// time; a glyph with row extents must paint the same as one without.
TEST(FillText, EveryCoverageAndChannelMatchesTheFormula) {
  // Opacity 1.5 drives the blend outside 0..255 both ways, since the weight kept from the old
  // pixel turns negative: white at full coverage exceeds 255 and black falls below 0, so both
  // clamps are exercised.
  for (float alpha : {1.0f, 0.999f, 0.5f, 0.3f, 1.2e-7f, 1.5f}) {
    for (const Color color :
         {Color{1, 1, 1, alpha}, Color{0.812f, 0.667f, 0.357f, alpha}, Color{0, 0, 0, alpha}}) {
      SCOPED_TRACE(alpha);
      FakeGlyphs plain, trimmed;
      Glyph row;  // one row holding every coverage byte
      row.width = 256;
      row.height = 1;
      for (int b = 0; b < 256; ++b) row.coverage.push_back(static_cast<std::uint8_t>(b));
      // The glyph is stored here before its extents are computed, so `plain` takes the full-width
      // path and `trimmed` the one that starts after the zero byte in column 0.
      plain.glyphs['x'] = row;
      row.compute_row_extents();
      trimmed.glyphs['x'] = row;
      for (std::uint32_t c = 0; c < 256; c += 5) {
        // The three channels get different values, for example 5, 250 and 2 for c = 5, so a mix-up
        // between channels would show.
        const std::uint32_t below = (c << 16) | ((255 - c) << 8) | (c / 2);
        Frame a(256, 1, below), b(256, 1, below);
        a.paint_all({FillText{"x", {0, 0.5f, 0, 0}, color, 1}}, plain);
        b.paint_all({FillText{"x", {0, 0.5f, 0, 0}, color, 1}}, trimmed);
        // Column number and coverage byte are the same, so each column checks one byte.
        for (int byte = 0; byte < 256; ++byte) {
          const float coverage = static_cast<float>(byte) / 255.0f;
          std::uint32_t expect = below;
          if (coverage > 0.01f) {
            const float al = coverage * alpha;
            const auto mix = [&](float s, std::uint32_t old) {
              const float v = static_cast<float>(channel_to_int(s)) * al +
                              static_cast<float>(old) * (1.0f - al);
              return v <= 0 ? 0u : v >= 255 ? 255u : static_cast<std::uint32_t>(v);
            };
            expect = (mix(color.r, below >> 16) << 16) | (mix(color.g, (below >> 8) & 0xff) << 8) |
                     mix(color.b, below & 0xff);
          }
          ASSERT_EQ(a.at(byte, 0), expect) << "byte " << byte << " below " << below;
          ASSERT_EQ(b.at(byte, 0), expect) << "byte " << byte << " below " << below;
        }
      }
    }
  }
}

// The second frame starts with leftover colour, so any pixel that is neither cleared nor opaquely
// covered differs from the zeroed frame. A partial fill needs clearing around it; a translucent,
// empty or stroked first command needs the whole canvas cleared.
TEST(PaintFrame, SameAsPaintingOntoZeroes) {
  struct Case {
    const char* name;
    std::vector<DrawCommand> commands;
  } cases[] = {
      {"nothing", {}},
      {"full opaque fill", {FillRect{{0, 0, 9, 6}, {0.5f, 0.5f, 0.5f, 1}}}},
      {"partial opaque fill", {FillRect{{2, 1, 4, 3}, {1, 0, 0, 1}}}},
      {"fill beyond the edges", {FillRect{{-3, -3, 30, 30}, {1, 0, 0, 1}}}},
      {"translucent first fill", {FillRect{{0, 0, 9, 6}, {1, 1, 1, 0.5f}}}},
      {"empty first fill", {FillRect{{3, 3, 0, 0}, {1, 1, 1, 1}}, FillRect{{1, 1, 1, 1}, kWhite}}},
      {"stroke first", {StrokeRect{{0, 0, 9, 6}, 1, kWhite}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGlyphs glyphs;
    Frame expect(9, 6, 0), got(9, 6, 0x00ABCDEF);
    paint(c.commands, glyphs, expect.canvas());
    paint_frame(c.commands, glyphs, got.canvas());
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 9; ++x) ASSERT_EQ(got.at(x, y), expect.at(x, y)) << x << "," << y;
    EXPECT_TRUE(got.guard_intact());
  }
}

// Each extent packs a half-open column range as start << 16 | end. The first row gives 2..3; the
// all-zero row gives 5..5, an empty range at the width, so the painter's loop does nothing; the
// last gives 0..5, because zeros between painted columns are not trimmed.
TEST(Glyph, RowExtentsTrimZeroEnds) {
  Glyph g;
  g.width = 5;
  g.height = 3;
  g.coverage = {0, 0, 9, 0, 0,  //
                0, 0, 0, 0, 0,  //
                7, 0, 0, 0, 1};
  g.compute_row_extents();
  EXPECT_EQ(g.row_extents, (std::vector<std::uint32_t>{(2u << 16) | 3u, (5u << 16) | 5u, 5u}));
}

}  // namespace
}  // namespace pellum
