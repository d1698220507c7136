// The HEIF module: libheif, which brings its own video decoders.

#include <cstddef>

#include "platform/codecs/codec_formats.h"
#include "platform/module_loader.h"

PW_MODULE_EXPORT bool pwDecodeHeif(const char* data, size_t size, pw::Image* image) {
  std::optional<pw::Image> decoded = pw::codec::decodeHeifNow(std::string_view(data, size));
  if (!decoded) return false;
  *image = std::move(*decoded);
  return true;
}
