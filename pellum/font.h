#pragma once
// A TrueType face loaded with FreeType, rasterising one glyph at a time into 8-bit coverage.
// Sizes are fractional pixels (26.6 char sizes at 72 dpi); glyphs are loaded unhinted so that
// advances stay fractional, and rendered in FreeType's normal anti-aliased mode.
//
// A Font is move-only and not thread-safe: glyph() reuses one scratch glyph and the face's
// current size. The returned reference is valid until the next call.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "pellum/glyph.h"

struct FT_FaceRec_;

namespace pellum {

class Font final : public GlyphSource {
 public:
  // Parses face `face_index` of the font bytes (a collection holds several); the error is
  // FreeType's reason.
  static std::expected<Font, std::string> from_bytes(std::vector<std::uint8_t> bytes,
                                                     int face_index = 0);
  // Reads the whole file, then as from_bytes; the error names the path.
  static std::expected<Font, std::string> from_file(const std::string& path, int face_index = 0);

  Font(Font&& other) noexcept;
  Font& operator=(Font&& other) noexcept;
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  ~Font() override;

  // The glyph index of a character, 0 when the face has none.
  std::uint32_t glyph_index(char32_t ch) const;
  // Rasterises glyph `index` at `size` pixels. A size that is not a positive finite number,
  // or a glyph FreeType cannot load, gives an empty glyph with no advance.
  const Glyph& rasterize(std::uint32_t index, float size);

  // GlyphSource: glyph_index, then rasterize, every time.
  const Glyph& glyph(char32_t ch, float size) override;

  std::string family_name() const;

  // The FreeType face set to `size` pixels exactly as rasterize() sets it, for a shaper that
  // reads glyph metrics from the face; null when that size cannot be set. The face belongs to
  // this Font and stays valid while it lives.
  FT_FaceRec_* sized_face(float size);

 private:
  struct Impl;
  explicit Font(Impl* impl) : impl_(impl) {}
  Impl* impl_ = nullptr;
};

}  // namespace pellum
