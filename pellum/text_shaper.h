#pragma once
// A glyph source for text in any script. Text whose every character the primary font has and
// that needs no shaping (Latin, Greek, Cyrillic, punctuation and symbols) is drawn exactly as
// before: one cached glyph of the primary font after another, advancing by each advance.
// Characters the primary font lacks come from fallback fonts (font_fallback.h). A line of
// such text and ideographs, kana or Hangul syllables is still placed one glyph after another;
// any other line is laid out by HarfBuzz through libraqm: the bidirectional algorithm
// (FriBidi) orders right-to-left runs, and joining scripts such as Arabic take their
// contextual forms.
//
// Glyphs and shaped lines are kept, so a frame repainted with the same texts shapes and
// rasterises nothing again; both are dropped together once the line cache is full. Not
// thread-safe.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pellum/font.h"
#include "pellum/font_fallback.h"
#include "pellum/glyph.h"
#include "pellum/glyph_cache.h"

namespace pellum {

// True when `ch` is drawn the same way with or without shaping: a character of the scripts
// written one spacing glyph after another (Latin, Greek, Cyrillic, common punctuation,
// symbols). Combining marks, right-to-left and joining scripts, the Indic and Southeast Asian
// scripts, Hangul jamo and formatting controls are not.
bool is_unshaped(char32_t ch);
// True for ideographs, kana, Bopomofo, precomposed Hangul syllables and full-width forms:
// drawn one glyph after another like unshaped text, only from a fallback font where the
// primary lacks them (their combining marks and Hangul jamo are not).
bool is_unshaped_ideographic(char32_t ch);

class TextShaper final : public GlyphSource {
 public:
  // `primary` must outlive the shaper.
  explicit TextShaper(Font& primary);
  ~TextShaper() override;
  TextShaper(const TextShaper&) = delete;
  TextShaper& operator=(const TextShaper&) = delete;

  // The primary font's glyph, cached (GlyphCache).
  const Glyph& glyph(char32_t ch, float size) override;
  // Null for text on the unshaped path; otherwise the shaped line.
  const std::vector<PlacedGlyph>* shape(std::string_view text, float size) override;

  // Whether `text` takes the unshaped path with this primary font.
  bool unshaped(std::string_view text);
  // Lines shaped since the shaper was made (cache misses), for tests and benchmarks.
  std::size_t lines_shaped() const { return lines_shaped_; }

 private:
  const Glyph& font_glyph(Font& font, std::uint32_t index, float size);
  std::vector<PlacedGlyph> layout(std::string_view text, float size);

  Font* primary_;
  GlyphCache primary_glyphs_;
  FontFallback fallback_;
  std::unordered_map<std::string, std::vector<PlacedGlyph>> lines_;  // key: size bits + text
  std::unordered_map<const void*, Font*> font_of_face_;
  struct GlyphKey {
    const Font* font;
    std::uint32_t index;
    std::uint32_t size_bits;
    bool operator==(const GlyphKey&) const = default;
  };
  struct GlyphKeyHash {
    std::size_t operator()(const GlyphKey& k) const;
  };
  std::unordered_map<GlyphKey, Glyph, GlyphKeyHash> glyphs_;
  std::size_t lines_shaped_ = 0;
};

}  // namespace pellum
