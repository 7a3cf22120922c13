#include "pellum/text_shaper.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>
#include <raqm.h>

#include <bit>
#include <cstring>
#include <functional>

#include "pellum/utf8_decode.h"

namespace pellum {
namespace {

// Shaped lines kept before both caches start afresh (a frame shows a few dozen lines; wrapping
// a long statement measures a few hundred).
constexpr std::size_t kMaxLines = 16384;

// Characters that attach to the one before them: they are drawn from the same font when it
// has them, so that a base and its marks are shaped together.
bool attaches(char32_t ch) {
  if (ch == 0x200C || ch == 0x200D) return true;  // zero-width (non-)joiner
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), ch)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

struct RaqmDeleter {
  void operator()(raqm_t* rq) const { raqm_destroy(rq); }
};

}  // namespace

bool is_unshaped(char32_t ch) {
  if (ch <= 0x02FF) return true;                  // Latin, Latin-1, Latin Extended, IPA
  if (ch >= 0x0370 && ch <= 0x0482) return true;  // Greek, Cyrillic letters
  if (ch >= 0x048A && ch <= 0x052F) return true;  // Cyrillic (after its combining marks)
  if (ch >= 0x1E00 && ch <= 0x1FFF) return true;  // Latin Extended Additional, Greek Extended
  if (ch >= 0x2000 && ch <= 0x200B) return true;  // spaces
  if (ch >= 0x2010 && ch <= 0x2027) return true;  // dashes, quotes, bullets, ellipsis
  if (ch >= 0x2030 && ch <= 0x205E) return true;  // per mille, primes, more punctuation
  if (ch >= 0x2070 && ch <= 0x20CF) return true;  // super- and subscripts, currency
  if (ch >= 0x2100 && ch <= 0x2BFF) return true;  // letterlike, arrows, maths, shapes
  return false;
}

bool is_unshaped_ideographic(char32_t ch) {
  if (ch >= 0x2E80 && ch <= 0x2FDF) return true;                        // CJK and Kangxi radicals
  if (ch >= 0x3000 && ch <= 0x303F) return ch < 0x302A || ch > 0x302F;  // but tone marks
  if (ch >= 0x3040 && ch <= 0x30FF)
    return ch != 0x3099 && ch != 0x309A;          // kana, but the combining voicing marks
  if (ch >= 0x3100 && ch <= 0x33FF) return true;  // Bopomofo, compatibility jamo, enclosed, squared
  if (ch >= 0x3400 && ch <= 0x4DBF) return true;  // extension A
  if (ch >= 0x4E00 && ch <= 0x9FFF) return true;  // unified ideographs
  if (ch >= 0xAC00 && ch <= 0xD7A3) return true;  // precomposed Hangul syllables
  if (ch >= 0xF900 && ch <= 0xFAFF) return true;  // compatibility ideographs
  if (ch >= 0xFE30 && ch <= 0xFE4F) return true;  // compatibility forms
  if (ch >= 0xFF01 && ch <= 0xFFEF) return true;  // half- and full-width forms
  if (ch >= 0x20000 && ch <= 0x3134F) return true;  // extensions B to G
  return false;
}

std::size_t TextShaper::GlyphKeyHash::operator()(const GlyphKey& k) const {
  const std::size_t h = std::hash<const void*>()(k.font);
  return h ^
         (std::hash<std::uint64_t>()((static_cast<std::uint64_t>(k.index) << 32) | k.size_bits) +
          0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

TextShaper::TextShaper(Font& primary)
    : primary_(&primary), primary_glyphs_(primary), fallback_(primary) {}

TextShaper::~TextShaper() = default;

const Glyph& TextShaper::glyph(char32_t ch, float size) {
  return primary_glyphs_.glyph(ch, size);
}

bool TextShaper::unshaped(std::string_view text) {
  Utf8Decoder chars(text);
  for (char32_t ch; chars.next(ch);) {
    if (!is_unshaped(ch)) return false;
    // The fast path stays exactly as it was, glyph 0 included, when nothing else has the
    // character; only a character another font has leaves it.
    if (primary_->glyph_index(ch) == 0 && &fallback_.font_for(ch) != primary_) return false;
  }
  return true;
}

const std::vector<PlacedGlyph>* TextShaper::shape(std::string_view text, float size) {
  if (unshaped(text)) return nullptr;
  std::string key(sizeof(float), '\0');
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(size);
  std::memcpy(key.data(), &bits, sizeof bits);
  key.append(text);
  if (auto it = lines_.find(key); it != lines_.end()) return &it->second;
  if (lines_.size() >= kMaxLines) {
    lines_.clear();
    glyphs_.clear();
  }
  ++lines_shaped_;
  return &lines_.emplace(std::move(key), layout(text, size)).first->second;
}

const Glyph& TextShaper::font_glyph(Font& font, std::uint32_t index, float size) {
  const GlyphKey key{&font, index, std::bit_cast<std::uint32_t>(size)};
  auto it = glyphs_.find(key);
  if (it == glyphs_.end()) it = glyphs_.emplace(key, font.rasterize(index, size)).first;
  return it->second;
}

std::vector<PlacedGlyph> TextShaper::layout(std::string_view text, float size) {
  std::vector<std::uint32_t> chars;
  std::vector<std::uint32_t> starts;  // the byte offset of each character in `text`
  Utf8Decoder decoder(text);
  for (char32_t ch;;) {
    const std::size_t at = decoder.offset();
    if (!decoder.next(ch)) break;
    chars.push_back(static_cast<std::uint32_t>(ch));
    starts.push_back(static_cast<std::uint32_t>(at));
  }
  std::vector<Font*> fonts(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t ch = chars[i];
    if (i > 0 && attaches(ch) && fonts[i - 1]->glyph_index(ch) != 0) {
      fonts[i] = fonts[i - 1];
    } else {
      fonts[i] = &fallback_.font_for(ch);
    }
  }

  std::vector<PlacedGlyph> out;
  // Ideographs, kana and Hangul syllables mixed with unshaped text need fonts, not shaping:
  // each glyph follows the last (the same placement as the primary's path, in more fonts).
  bool plain = true;
  for (std::uint32_t ch : chars) plain = plain && (is_unshaped(ch) || is_unshaped_ideographic(ch));
  const auto one_after_another = [&] {
    float pen = 0;
    out.reserve(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
      const Glyph& g = font_glyph(*fonts[i], fonts[i]->glyph_index(chars[i]), size);
      out.push_back(PlacedGlyph{&g, pen, 0, starts[i], g.advance});
      pen += g.advance;
    }
    return out;
  };
  if (plain) return one_after_another();
  std::unique_ptr<raqm_t, RaqmDeleter> rq(raqm_create());
  bool ok = rq != nullptr && raqm_set_text(rq.get(), chars.data(), chars.size()) &&
            raqm_set_par_direction(rq.get(), RAQM_DIRECTION_DEFAULT) &&
            raqm_set_freetype_load_flags(rq.get(), FT_LOAD_NO_HINTING);
  for (std::size_t start = 0; ok && start < chars.size();) {
    std::size_t end = start + 1;
    while (end < chars.size() && fonts[end] == fonts[start]) ++end;
    FT_Face face = fonts[start]->sized_face(size);
    ok = face != nullptr && raqm_set_freetype_face_range(rq.get(), face, start, end - start);
    if (ok) font_of_face_[face] = fonts[start];
    start = end;
  }
  if (ok) ok = raqm_layout(rq.get());
  std::size_t count = 0;
  const raqm_glyph_t* shaped = ok ? raqm_get_glyphs(rq.get(), &count) : nullptr;
  if (shaped == nullptr) return one_after_another();  // still every glyph drawn
  std::int64_t pen = 0;                               // 26.6 pixels
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const raqm_glyph_t& g = shaped[i];
    auto it = font_of_face_.find(g.ftface);
    Font& font = it != font_of_face_.end() ? *it->second : *primary_;
    const Glyph& glyph = font_glyph(font, g.index, size);
    // libraqm numbers clusters by character (the text was given as scalar values).
    const std::uint32_t cluster = g.cluster < starts.size() ? starts[g.cluster] : 0;
    out.push_back(PlacedGlyph{&glyph, static_cast<float>(pen + g.x_offset) / 64.0f,
                              static_cast<float>(g.y_offset) / 64.0f, cluster,
                              static_cast<float>(g.x_advance) / 64.0f});
    pen += g.x_advance;
  }
  return out;
}

}  // namespace pellum
