/*
 * Draws single characters from a font file as dark ink on white, in 8-bit grey. openGlyphDrawer
 * hands a FreeType library and face to the drawer, which releases both; draw returns an empty Mat
 * when it has no picture to give.
 */
#include "platform/ocr/glyph_drawer_freetype.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace pw {

namespace {

class FreeTypeGlyphDrawer : public GlyphDrawer {
 public:
  FreeTypeGlyphDrawer(FT_Library library, FT_Face face) : library_(library), face_(face) {}
  ~FreeTypeGlyphDrawer() override {
    // The face belongs to the library, so it must go first.
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }

  cv::Mat draw(char32_t c, int height) override {
    FT_UInt index = FT_Get_Char_Index(face_, c);
    // Index 0 means the font has no glyph for c.
    if (index == 0 || height < 4 || height > 1024) return {};
    // CJK ink fills about nine tenths of the em.
    if (FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(height * 10 / 9)) != 0 ||
        FT_Load_Glyph(face_, index, FT_LOAD_RENDER) != 0) {
      return {};
    }
    const FT_Bitmap& bitmap = face_->glyph->bitmap;
    // Blank characters such as a space have an empty bitmap.
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.width == 0 || bitmap.rows == 0) {
      return {};
    }
    cv::Mat coverage(static_cast<int>(bitmap.rows), static_cast<int>(bitmap.width), CV_8UC1,
                     bitmap.buffer, static_cast<size_t>(bitmap.pitch));
    // The subtraction also allocates new pixels, so the result does not share the glyph slot's
    // buffer, which the next load overwrites.
    return 255 - coverage;
  }

 private:
  FT_Library library_;
  FT_Face face_;
};

}  // namespace

std::unique_ptr<GlyphDrawer> openGlyphDrawer(const std::string& path) {
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return nullptr;
  FT_Face face;
  if (FT_New_Face(library, path.c_str(), 0, &face) != 0) {
    FT_Done_FreeType(library);
    return nullptr;
  }
  return std::make_unique<FreeTypeGlyphDrawer>(library, face);
}

}  // namespace pw
