// Painting whole frames of every view: the glyph cache must not change a single pixel, and
// a window of another size shows the same canvas cut or surrounded by black.
#include <gtest/gtest.h>

#include <filesystem>

#include "pellum/font.h"
#include "pellum/glyph_cache.h"
#include "pellum/rasterizer.h"
#include "pellum/text_shaper.h"
#include "tessary-desktop/palette.h"
#include "tessary-desktop/scene.h"
#include "tessary-desktop/viewport.h"
#include "tessary-ffi/citation_audit.h"
#include "tessary-ffi/pick_ranking.h"
#include "tessary-ffi/seed_corpus.h"

namespace tessary::desktop {
namespace {

constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Variant {
  const char* name;
  void (*setup)(ViewState&);
};

// Each view in the states that draw differently.
const Variant kVariants[] = {
    {"search empty", [](ViewState&) {}},
    {"search six hits",
     [](ViewState& s) {
       s.query = "Landauer \u00e9\u00e8 \u4e2d\u6587 \U0001F600";
       for (int i = 0; i < 6; ++i)
         s.hits.push_back({i % 2 ? "" : "Rolf Landauer",
                           std::string(110, 'a' + i) + " \u2026 \u00b7",
                           "https://tessary.app/watch?v=yt:abc&t=" + std::to_string(60 * i)});
     }},
    {"picks", [](ViewState& s) { s.tab = 1; }},
    {"picks why open",
     [](ViewState& s) {
       s.tab = 1;
       s.why_open = true;
       s.selected_pick = 1;
       s.neutral_thumbs = false;
     }},
    {"plates", [](ViewState& s) { s.tab = 2; }},
    {"plates ligo at 0",
     [](ViewState& s) {
       s.tab = 2;
       s.plate_id = "ligo-michelson-phase";
       s.plate_t = 0;
     }},
    {"plates crispr at 1000",
     [](ViewState& s) {
       s.tab = 2;
       s.plate_id = "crispr-cas9-rloop";
       s.plate_t = 1000;
     }},
    {"search later page, a hit selected",
     [](ViewState& s) {
       s.query = "claim";
       for (int i = 0; i < 40; ++i)
         s.hits.push_back({"Speaker", "claim " + std::to_string(i), "https://tessary.app/x"});
       s.hit_scroll = 12;
       s.selected_hit = 14;
     }},
    {"search detail panel",
     [](ViewState& s) {
       s.query = "Landauer heat";
       s.hits.push_back({"Rolf Landauer", "Landauer", "https://tessary.app/watch?v=yt:abc&t=60"});
       s.selected_hit = 0;
       s.detail_open = true;
       s.detail = HitDetail{"Rolf Landauer",
                            std::string(300, 'a') + " Landauer heat",
                            "heat is " + std::string(200, 'q'),
                            "A talk",
                            "av",
                            "2026-11-15",
                            {"heat"},
                            "https://tessary.app/watch?v=yt:abc&t=60"};
     }},
    {"picks evidence panel",
     [](ViewState& s) {
       s.tab = 1;
       s.evidence_open = true;
       s.selected_evidence = 1;
     }},
    {"verify", [](ViewState& s) { s.tab = 3; }},
    {"devices", [](ViewState& s) { s.tab = 4; }},
};

class PaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kFontPath)) GTEST_SKIP() << "no " << kFontPath;
    auto font = pellum::Font::from_file(kFontPath);
    ASSERT_TRUE(font) << font.error();
    font_.emplace(std::move(*font));
  }
  static ViewState state_for(const Variant& v) {
    ViewState s;
    s.banner = "Zero-config offline store + FFI v0.72.0 \u00b7 Tab: switch view";
    s.picks = ffi::rank_picks(ffi::bundled_seed_comments());
    s.audit = ffi::cindral_bib_audit(s.probe_bib);
    v.setup(s);
    return s;
  }
  std::vector<std::uint32_t> paint(const ViewState& s, pellum::GlyphSource& glyphs, int w = 1040,
                                   int h = 740) {
    std::vector<std::uint32_t> buffer(static_cast<std::size_t>(w) * h, 0);
    pellum::paint(render_scene(s), glyphs, pellum::Canvas{buffer.data(), w, h, w});
    return buffer;
  }
  std::optional<pellum::Font> font_;
};

TEST_F(PaintTest, GlyphCacheKeepsEveryPixel) {
  pellum::GlyphCache cache(*font_);
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    const ViewState s = state_for(v);
    const auto direct = paint(s, *font_);
    const auto cached_cold = paint(s, cache);
    const auto cached_warm = paint(s, cache);  // every glyph from the cache now
    // A whole frame over a buffer holding an older picture.
    std::vector<std::uint32_t> reused(direct.size(), 0x00FF00FF);
    pellum::paint_frame(render_scene(s), cache, pellum::Canvas{reused.data(), 1040, 740, 1040});
    EXPECT_TRUE(reused == direct);
    ASSERT_EQ(direct.size(), cached_cold.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < direct.size(); ++i) {
      differing += direct[i] != cached_cold[i];
      differing += direct[i] != cached_warm[i];
    }
    EXPECT_EQ(differing, 0u);
    // The frame is not trivially empty: text was painted over the panels.
    std::size_t text_pixels = 0;
    for (std::uint32_t px : direct) text_pixels += px != 0x000E1013 && px != 0x00161A1F;
    EXPECT_GT(text_pixels, 1000u);
  }
  EXPECT_GT(cache.size(), 100u);
}

// Scaled into other window sizes, every glyph is rasterised at its scaled size, through the
// cache as directly, and the whole canvas (its last tab too) is in the window.
TEST_F(PaintTest, ScaledFramesKeepEveryPixelAndTheWholeCanvas) {
  pellum::GlyphCache cache(*font_);
  const ViewState s = state_for(kVariants[0]);
  for (auto [w, h] : {std::pair{800, 600}, {1600, 1200}}) {
    SCOPED_TRACE(w);
    const Viewport v = Viewport::fit(w, h);
    const auto commands = place(render_scene(s), v, w, h);
    std::vector<std::uint32_t> direct(static_cast<std::size_t>(w) * h, 0);
    std::vector<std::uint32_t> cached(direct.size(), 0x00FF00FF);
    pellum::paint(commands, *font_, pellum::Canvas{direct.data(), w, h, w});
    pellum::paint_frame(commands, cache, pellum::Canvas{cached.data(), w, h, w});
    EXPECT_TRUE(direct == cached);
    // Inside the fifth tab's right end: its label's panel colour, not a cut edge.
    const int x = static_cast<int>(v.x + 1010 * v.scale), y = static_cast<int>(v.y + 100 * v.scale);
    EXPECT_EQ(direct[static_cast<std::size_t>(y) * w + x], 0x00161A1Fu);
    EXPECT_EQ(direct[static_cast<std::size_t>(w / 2)], 0x000E1013u);  // the margin's colour
  }
}

// Text in any script goes through the shaper, but what the primary font already drew alone
// is painted word for word as before: every view, and every line of the six hits but the
// query, whose ideographs and emoji now come from fallback fonts.
TEST_F(PaintTest, ShaperKeepsEveryPixelOfLatinText) {
  pellum::TextShaper shaper(*font_);
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    const ViewState s = state_for(v);
    const auto direct = paint(s, *font_);
    const auto shaped = paint(s, shaper);
    const bool query_has_other_scripts = !shaper.unshaped(s.query);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < direct.size(); ++i) {
      const std::size_t y = i / 1040;
      if (query_has_other_scripts && y >= 130 && y < 172) continue;  // the query box
      differing += direct[i] != shaped[i];
    }
    EXPECT_EQ(differing, 0u);
  }
}

// The query's terms are marked where their glyphs are painted. In right-to-left text that is
// not where the text before the term would end: the second Arabic word of a line is drawn at
// its left edge, and the first two letters of a Hebrew word inside a Latin line at the right
// end of that word. Latin lines are marked exactly as when measured glyph after glyph.
TEST_F(PaintTest, TermMarksSitOnTheGlyphsOfTheTerm) {
  pellum::TextShaper shaper(*font_);
  const TextWidth width = glyph_text_width(shaper);
  const std::string kitab = "\u0643\u062a\u0627\u0628", ilm = "\u0627\u0644\u0639\u0644\u0645";
  ViewState s = state_for(kVariants[0]);
  s.query = ilm + " \u05e9\u05dc";
  s.hits.push_back({"", kitab + " " + ilm, "https://tessary.app/x"});
  s.selected_hit = 0;
  s.detail_open = true;
  s.detail = HitDetail{"", kitab + " " + ilm,      "ab \u05e9\u05dc\u05d5\u05dd cd", "", "", "",
                       {}, "https://tessary.app/x"};
  std::vector<pellum::FillRect> marks;
  float statement_x = -1;
  for (const auto& cmd : render_scene(s, width)) {
    if (const auto* f = std::get_if<pellum::FillRect>(&cmd); f && f->color == palette::kHighlight) {
      marks.push_back(*f);
    }
    if (const auto* t = std::get_if<pellum::FillText>(&cmd); t && t->size == 14) {
      statement_x = t->rect.x;
    }
  }
  // The Arabic statement is set against the right edge of the column.
  EXPECT_GT(statement_x, 38 + 800);
  ASSERT_EQ(marks.size(), 2u);
  const auto extent = [&](const std::string& text, float size) {
    float w = 0;
    for (const pellum::PlacedGlyph& g : *shaper.shape(text, size)) {
      w = std::max(w, g.x + g.advance);
    }
    return w;
  };
  // The statement (14 px): the word "al-ilm" is the leftmost on screen.
  EXPECT_NEAR(marks[0].rect.x, statement_x, 0.02);
  EXPECT_NEAR(marks[0].rect.w, extent(ilm, 14), 0.02);
  // The quote (13 px, between curly quotes): shin and lamed end where the Hebrew word ends.
  const std::string quote = "\u201cab \u05e9\u05dc\u05d5\u05dd cd\u201d";
  const float hebrew_end = extent("\u201cab \u05e9\u05dc\u05d5\u05dd", 13);
  EXPECT_NEAR(marks[1].rect.x + marks[1].rect.w, 38 + hebrew_end, 0.02);
  EXPECT_LT(marks[1].rect.w, extent("\u05e9\u05dc\u05d5\u05dd", 13) * 0.75f);
  EXPECT_GT(marks[1].rect.w, 0);

  // The marks that give a wrapped line its paragraph's direction turn it round: behind a
  // right-to-left mark, "ab" then alef runs right to left, alef leftmost.
  const pellum::Glyph alef = font_->rasterize(font_->glyph_index(U'\u05d0'), 13);
  const std::vector<pellum::PlacedGlyph>* marked = shaper.shape("\u200fab \u05d0", 13);
  ASSERT_NE(marked, nullptr);
  float leftmost = 1e9f;
  const pellum::Glyph* first = nullptr;
  for (const pellum::PlacedGlyph& g : *marked) {
    if (g.advance > 0 && g.x < leftmost) leftmost = g.x, first = g.glyph;
  }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, alef);

  // Latin: the same commands and pixels through the shaper as through the plain glyph cache.
  pellum::GlyphCache cache(*font_);
  const ViewState latin = state_for(kVariants[8]);
  ASSERT_TRUE(latin.detail_open);
  const auto plain = render_scene(latin, glyph_text_width(cache));
  const auto shaped = render_scene(latin, width);
  EXPECT_TRUE(plain == shaped);
  std::vector<std::uint32_t> a(1040 * 740), b(1040 * 740);
  pellum::paint_frame(plain, cache, pellum::Canvas{a.data(), 1040, 740, 1040});
  pellum::paint_frame(shaped, shaper, pellum::Canvas{b.data(), 1040, 740, 1040});
  EXPECT_TRUE(a == b);
}

// A caret inside an Arabic word leaves its letters joined: shaped with the caret, the line
// holds the very glyphs of the word without it (and the bar's); a caret at the end or in
// Latin text is the plain bar.
TEST_F(PaintTest, CaretInsideAJoinedWordKeepsItsLettersJoined) {
  pellum::TextShaper shaper(*font_);
  const TextWidth width = glyph_text_width(shaper);
  const std::string word = "\u062a\u0635\u062d\u064a\u062d";  // tashih
  const auto query_text = [&](const std::string& query, std::size_t caret) {
    ViewState s = state_for(kVariants[0]);
    s.query = query;
    s.caret = caret;
    for (const auto& cmd : render_scene(s, width)) {
      if (const auto* t = std::get_if<pellum::FillText>(&cmd); t && t->size == 15) return t->text;
    }
    return std::string();
  };
  const auto glyphs = [&](const std::string& text) {
    std::vector<pellum::Glyph> out;
    for (const pellum::PlacedGlyph& g : *shaper.shape(text, 15)) {
      if (g.advance > 0) out.push_back(*g.glyph);  // not the joiners
    }
    return out;
  };
  const pellum::Glyph bar = font_->rasterize(font_->glyph_index(U'|'), 15);
  std::vector<pellum::Glyph> with_caret = glyphs(query_text(word, 6));  // after the third letter
  ASSERT_EQ(with_caret.size(), 6u);
  std::erase(with_caret, bar);
  std::vector<pellum::Glyph> whole = glyphs(word);
  ASSERT_EQ(with_caret.size(), whole.size());
  EXPECT_TRUE(with_caret == whole);
  EXPECT_EQ(query_text(word, std::string::npos), word + "|");
  EXPECT_EQ(query_text("Landauer", 3), "Lan|dauer");
  EXPECT_EQ(query_text("\u062a\u0635 x", 4), "\u062a\u0635| x");
}

TEST_F(PaintTest, OtherWindowSizesCutOrSurroundTheCanvas) {
  pellum::GlyphCache cache(*font_);
  const ViewState s = state_for(kVariants[3]);
  const auto canvas = paint(s, cache);
  const auto big = paint(s, cache, 2080, 1480);  // a display with scale factor 2
  const auto small = paint(s, cache, 500, 300);
  for (int y = 0; y < 1480; ++y) {
    for (int x = 0; x < 2080; ++x) {
      const std::uint32_t px = big[static_cast<std::size_t>(y) * 2080 + x];
      if (x < 1040 && y < 740) {
        ASSERT_EQ(px, canvas[static_cast<std::size_t>(y) * 1040 + x]) << x << "," << y;
      } else {
        ASSERT_EQ(px, 0u) << x << "," << y;  // black outside the canvas
      }
    }
  }
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 500; ++x)
      ASSERT_EQ(small[static_cast<std::size_t>(y) * 500 + x],
                canvas[static_cast<std::size_t>(y) * 1040 + x])
          << x << "," << y;
}

}  // namespace
}  // namespace tessary::desktop
