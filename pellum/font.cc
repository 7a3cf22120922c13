/*
 * Loads a scalable face through FreeType and turns its glyphs into 8-bit coverage bitmaps with
 * metrics in pixels. Bytes from a file or from the caller go through one loading path, which hands
 * a heap-allocated state block to the Font that owns it. Rasterizing and handing out the sized
 * face both act on the same FT_Face and share a record of its current size, so a call with another
 * size changes the face for everyone holding it. Glyph results are returned by reference to one
 * scratch object, which the next rasterization overwrites.
 */
#include "pellum/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace pellum {
namespace {

std::string ft_error_text(FT_Error err) {
  const char* text = FT_Error_String(err);
  if (text != nullptr) return text;
  return "FreeType error " + std::to_string(err);
}

}  // namespace

struct Font::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::vector<std::uint8_t> bytes;  // FreeType reads the face from here; must outlive it
  FT_F26Dot6 char_size = -1;        // the size currently set on the face
  Glyph scratch;

  // The face goes before the library that owns it, and both before `bytes`, since members are
  // destroyed only after this body. Null checks let a partly built Impl be destroyed on the error
  // paths.
  ~Impl() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

std::expected<Font, std::string> Font::from_bytes(std::vector<std::uint8_t> bytes, int face_index) {
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  if (FT_Error err = FT_Init_FreeType(&impl->library)) {
    impl->library = nullptr;
    return std::unexpected(ft_error_text(err));
  }
  if (FT_Error err =
          FT_New_Memory_Face(impl->library, impl->bytes.data(),
                             static_cast<FT_Long>(impl->bytes.size()), face_index, &impl->face)) {
    impl->face = nullptr;
    return std::unexpected(ft_error_text(err));
  }
  if (!FT_IS_SCALABLE(impl->face)) return std::unexpected("not a scalable font");
  return Font(impl.release());
}

std::expected<Font, std::string> Font::from_file(const std::string& path, int face_index) {
  // C stdio: a directory or an unreadable file shows as a read error, never an exception.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::unexpected("cannot open " + path + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[1 << 16];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may overwrite errno.
  const int err = errno;
  std::fclose(file);
  if (failed) return std::unexpected("cannot read " + path + ": " + std::strerror(err));
  auto font = from_bytes(std::move(bytes), face_index);
  if (!font) return std::unexpected(path + ": " + font.error());
  return font;
}

// A moved-from Font holds null, so it may only be destroyed or assigned to; the other methods
// dereference `impl_` unchecked.
Font::Font(Font&& other) noexcept : impl_(std::exchange(other.impl_, nullptr)) {}

Font& Font::operator=(Font&& other) noexcept {
  if (this != &other) {
    delete impl_;
    impl_ = std::exchange(other.impl_, nullptr);
  }
  return *this;
}

Font::~Font() {
  delete impl_;
}

std::uint32_t Font::glyph_index(char32_t ch) const {
  // FreeType gives 0 for a character the font does not map, which is the index of its
  // missing-glyph shape.
  return FT_Get_Char_Index(impl_->face, static_cast<FT_ULong>(ch));
}

const Glyph& Font::rasterize(std::uint32_t index, float size) {
  Glyph& g = impl_->scratch;
  g.left = g.bottom = 0;
  g.width = g.height = 0;
  g.advance = 0;
  g.coverage.clear();
  g.row_extents.clear();
  // 26.6 fixed point; below 1/64 px or beyond FreeType's range there is nothing to draw.
  if (!std::isfinite(size) || size * 64.0f < 1.0f || size > 16384.0f) return g;
  const auto char_size = static_cast<FT_F26Dot6>(std::lround(size * 64.0f));
  FT_Face face = impl_->face;
  if (char_size != impl_->char_size) {
    // At 72 dpi a point equals a pixel, so size 20 is passed as 1280.
    if (FT_Set_Char_Size(face, 0, char_size, 72, 72) != 0) {
      // -1 matches no valid size, so the next call sets the size again.
      impl_->char_size = -1;
      return g;
    }
    impl_->char_size = char_size;
  }
  if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING) != 0) return g;
  FT_GlyphSlot slot = face->glyph;
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return g;
  // Set before the bitmap check, so a space keeps its advance though it has no coverage.
  g.advance = static_cast<float>(slot->advance.x) / 64.0f;
  const FT_Bitmap& bm = slot->bitmap;
  if (bm.width == 0 || bm.rows == 0 || bm.pixel_mode != FT_PIXEL_MODE_GRAY) return g;
  g.width = bm.width;
  g.height = bm.rows;
  g.left = slot->bitmap_left;
  // The bottom edge relative to the baseline, y up: top 12 with 15 rows gives -3.
  g.bottom = slot->bitmap_top - static_cast<int>(bm.rows);
  g.coverage.resize(static_cast<std::size_t>(bm.width) * bm.rows);
  const int pitch = bm.pitch;
  for (unsigned row = 0; row < bm.rows; ++row) {
    // A negative pitch means the rows are stored bottom-up.
    const unsigned char* src =
        pitch >= 0 ? bm.buffer + static_cast<std::ptrdiff_t>(row) * pitch
                   : bm.buffer + static_cast<std::ptrdiff_t>(bm.rows - 1 - row) * -pitch;
    std::memcpy(g.coverage.data() + static_cast<std::size_t>(row) * bm.width, src, bm.width);
  }
  g.compute_row_extents();
  return g;
}

void Glyph::compute_row_extents() {
  row_extents.assign(height, 0);
  for (unsigned y = 0; y < height; ++y) {
    const std::uint8_t* row = coverage.data() + static_cast<std::size_t>(y) * width;
    unsigned begin = 0, end = width;
    while (begin < end && row[begin] == 0) ++begin;
    while (end > begin && row[end - 1] == 0) --end;
    // Packs the half-open span of nonzero pixels: the row 0 0 5 9 0 gives begin 2, end 4, stored
    // as 0x00020004. A blank row has both equal to `width`.
    row_extents[y] = (begin << 16) | end;
  }
}

const Glyph& Font::glyph(char32_t ch, float size) {
  return rasterize(glyph_index(ch), size);
}

std::string Font::family_name() const {
  const char* name = impl_->face->family_name;
  return name != nullptr ? name : "";
}

FT_FaceRec_* Font::sized_face(float size) {
  if (!std::isfinite(size) || size * 64.0f < 1.0f || size > 16384.0f) return nullptr;
  const auto char_size = static_cast<FT_F26Dot6>(std::lround(size * 64.0f));
  if (char_size != impl_->char_size) {
    if (FT_Set_Char_Size(impl_->face, 0, char_size, 72, 72) != 0) {
      impl_->char_size = -1;
      return nullptr;
    }
    impl_->char_size = char_size;
  }
  return impl_->face;
}

}  // namespace pellum
