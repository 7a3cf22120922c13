#pragma once
// Chooses the font that draws each character: the primary font when it has a glyph for it,
// otherwise a font that fontconfig proposes for it (Noto CJK for Japanese, Chinese and Korean,
// Noto for most other scripts, wherever they are installed). Fallback fonts are loaded once
// and tried again for later characters before fontconfig is asked, so a line of Japanese
// asks fontconfig once, not once per ideograph.
//
// Not thread-safe: one FontFallback per painting thread. Fonts live as long as it does.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pellum/font.h"

namespace pellum {

class FontFallback {
 public:
  // `primary` must outlive this object; it is tried first for every character.
  explicit FontFallback(Font& primary);
  ~FontFallback();
  FontFallback(const FontFallback&) = delete;
  FontFallback& operator=(const FontFallback&) = delete;

  // The font to draw `ch` with; the primary (and so its glyph 0) when no installed font has
  // the character.
  Font& font_for(char32_t ch);

  Font& primary() { return *primary_; }
  // Fallback fonts loaded so far, in the order they were first needed.
  std::size_t loaded() const { return fallbacks_.size(); }

 private:
  struct Loaded {
    std::string path;
    int index = 0;
    std::unique_ptr<Font> font;
  };

  // Asks fontconfig for installed faces covering `ch`; null when none can be loaded.
  Font* query(char32_t ch);

  Font* primary_;
  std::vector<Loaded> fallbacks_;
  std::unordered_map<char32_t, Font*> by_char_;
};

}  // namespace pellum
