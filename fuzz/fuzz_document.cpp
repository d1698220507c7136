// Any bytes through the document engine's first-page reader (BMP and other pictures MuPDF knows,
// PDF, SVG, XPS), under its render time budget and size limit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/image_codec.h"
#include "platform/image_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first byte picks the name, which tells an XPS document by its extension.
  static const char* const NAMES[] = {"fuzz.pdf", "fuzz.svg", "fuzz.xps", "fuzz.bmp"};
  const std::string name = NAMES[size > 0 ? data[0] % 4 : 0];
  pw::Image image;
  std::string err;
  if (pw::loadDocumentImage(bytes, name, &image, &err)) {
    if (!pw::isImageSizeAllowed(image.cols, image.rows)) __builtin_trap();
  } else if (err.empty()) {
    __builtin_trap();  // a failure always says why
  }
  return 0;
}
