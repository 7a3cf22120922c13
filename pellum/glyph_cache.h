#pragma once
// Remembers every glyph a Font has rasterised, keyed by character and exact size, so each
// is rasterised once. FreeType is deterministic, so a cached glyph is byte-for-byte the glyph
// the font would give again: painting through the cache gives the same pixels.
//
// The cache grows without bound (a frame uses a few hundred distinct glyphs); not
// thread-safe. References stay valid while the cache lives (node-based map).

#include <cstdint>
#include <unordered_map>

#include "pellum/font.h"
#include "pellum/glyph.h"

namespace pellum {

class GlyphCache final : public GlyphSource {
 public:
  // `font` must outlive the cache.
  explicit GlyphCache(Font& font) : font_(&font) {}

  const Glyph& glyph(char32_t ch, float size) override;

  std::size_t size() const { return glyphs_.size(); }
  void clear() { glyphs_.clear(); }

 private:
  Font* font_;
  std::unordered_map<std::uint64_t, Glyph> glyphs_;
};

}  // namespace pellum
