// Any bytes through the raster decoders (and the PNG integrity check): a picture within the size
// limit, or nothing; never a crash, a hang or a read out of bounds.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/image_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  pw::isIntactPng(bytes);
  std::optional<pw::Image> image = pw::decodeRasterImage(bytes);
  if (image) {
    if (!pw::isImageSizeAllowed(image->cols, image->rows)) __builtin_trap();
    if (image->channels() != 3 && image->channels() != 4) {
      __builtin_trap();
    }
  }
  return 0;
}
