// The codecs module: the formats a picture seldom comes in (TIFF, GIF, WebP), whose libraries
// (libtiff with its compressors, giflib, libwebp) would otherwise load on every run.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codecs/codec_formats.h"
#include "platform/image_codec.h"
#include "platform/module_loader.h"

namespace {

bool give(std::optional<pw::Image> decoded, pw::Image* image) {
  if (!decoded) return false;
  *image = std::move(*decoded);
  return true;
}

}  // namespace

PW_MODULE_EXPORT bool pwDecodeTiff(const char* data, size_t size, bool keepGrey, pw::Image* image) {
  return give(pw::codec::decodeTiff(std::string_view(data, size),
                                    keepGrey ? pw::GreyPixels::Keep : pw::GreyPixels::AsRgb),
              image);
}

PW_MODULE_EXPORT bool pwDecodeGif(const char* data, size_t size, pw::Image* image) {
  return give(pw::codec::decodeGif(std::string_view(data, size)), image);
}

PW_MODULE_EXPORT bool pwDecodeWebp(const char* data, size_t size, pw::Image* image) {
  return give(pw::codec::decodeWebp(std::string_view(data, size)), image);
}

PW_MODULE_EXPORT void pwEncodeTiff(const pw::Image* image, std::string* out) {
  *out = pw::encodeTIFF(*image);
}
