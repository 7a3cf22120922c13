#include "pellum/glyph_cache.h"

#include <bit>

namespace pellum {

const Glyph& GlyphCache::glyph(char32_t ch, float size) {
  // The size's bit pattern keeps 12 and 12.000001 apart.
  const std::uint64_t key =
      (static_cast<std::uint64_t>(ch) << 32) | std::bit_cast<std::uint32_t>(size);
  auto it = glyphs_.find(key);
  if (it == glyphs_.end()) it = glyphs_.emplace(key, font_->glyph(ch, size)).first;
  return it->second;
}

}  // namespace pellum
