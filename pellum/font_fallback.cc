/*
 * Finds a font for a character by trying the cheapest source first: the primary font, the answer
 * remembered for that character, the fallback fonts already loaded, and last a fontconfig search
 * that may load one more. Whatever the later steps settle on is stored per character, so a
 * repeated character ends at a map lookup.
 */
#include "pellum/font_fallback.h"

#include <fontconfig/fontconfig.h>

namespace pellum {

FontFallback::FontFallback(Font& primary) : primary_(&primary) {}

FontFallback::~FontFallback() = default;

Font& FontFallback::font_for(char32_t ch) {
  if (primary_->glyph_index(ch) != 0) return *primary_;
  if (auto it = by_char_.find(ch); it != by_char_.end()) return *it->second;
  Font* found = nullptr;
  for (const Loaded& loaded : fallbacks_) {
    if (loaded.font->glyph_index(ch) != 0) {
      found = loaded.font.get();
      break;
    }
  }
  if (found == nullptr) found = query(ch);
  if (found == nullptr) found = primary_;
  // A failed search is remembered too, with the primary as its answer, so a character that no font
  // covers is not searched for again.
  by_char_.emplace(ch, found);
  return *found;
}

Font* FontFallback::query(char32_t ch) {
  // Controls, surrogates and non-characters are never drawn from another font.
  if (ch < 0x20 || (ch >= 0x7f && ch < 0xa0) || (ch >= 0xd800 && ch < 0xe000) || ch > 0x10ffff) {
    return nullptr;
  }
  FcConfig* config = FcConfigGetCurrent();  // loads the system configuration once
  if (config == nullptr) return nullptr;
  FcPattern* pattern = FcPatternCreate();
  FcCharSet* wanted = FcCharSetCreate();
  FcCharSetAddChar(wanted, static_cast<FcChar32>(ch));
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // The character set in the pattern only influences the order, so proposed faces may still lack
  // the character; the loop checks each one.
  FcFontSet* set = FcFontSort(config, pattern, FcFalse, nullptr, &result);
  Font* found = nullptr;
  for (int i = 0; set != nullptr && i < set->nfont && found == nullptr; ++i) {
    FcPattern* face = set->fonts[i];
    FcCharSet* covered = nullptr;
    if (FcPatternGetCharSet(face, FC_CHARSET, 0, &covered) != FcResultMatch ||
        !FcCharSetHasChar(covered, static_cast<FcChar32>(ch))) {
      continue;
    }
    FcChar8* file = nullptr;
    if (FcPatternGetString(face, FC_FILE, 0, &file) != FcResultMatch) continue;
    int index = 0;
    FcPatternGetInteger(face, FC_INDEX, 0, &index);
    // The string belongs to the font set destroyed below, so the path is copied.
    const std::string path(reinterpret_cast<const char*>(file));
    bool known = false;
    for (const Loaded& loaded : fallbacks_)
      known = known || (loaded.path == path && loaded.index == index);
    if (known) continue;  // already tried above and it lacks the character
    auto font = Font::from_file(path, index);
    if (!font || font->glyph_index(ch) == 0) continue;
    // Holding each Font through a pointer keeps its address fixed when the vector grows; by_char_
    // relies on that.
    fallbacks_.push_back(Loaded{path, index, std::make_unique<Font>(std::move(*font))});
    found = fallbacks_.back().font.get();
  }
  if (set != nullptr) FcFontSetDestroy(set);
  FcPatternDestroy(pattern);
  FcCharSetDestroy(wanted);
  return found;
}

}  // namespace pellum
