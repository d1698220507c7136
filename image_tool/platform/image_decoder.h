#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/image.h"

namespace pw {

// Turns the bytes of a picture file (or of clipboard content) into pixels.
class ImageDecoder {
 public:
  virtual ~ImageDecoder() = default;

  // The first image in its stored pixel order (no orientation metadata applied): bytes in one of
  // the raster formats go to that format's decoder only (when it fails the data is damaged, and a
  // more lenient reader would only hide it); anything else goes to the document engine (BMP; first
  // page of PDF, SVG, XPS at 72 dpi). name (a path) tells an XPS document by its extension. False,
  // with the reason in err, for data that none of them reads, and for damaged or oversized data.
  virtual bool decodeImage(std::string_view bytes, const std::string& name, Image* image,
                           std::string* err) = 0;

  // Like decodeImage, for a caller that only moves pixels about: a picture that holds only grey
  // levels may come back as one 8-bit channel (see GreyPixels), a third of the memory. The default
  // decodes as decodeImage does.
  virtual bool decodeImageKeepingGrey(std::string_view bytes, const std::string& name, Image* image,
                                      std::string* err) {
    return decodeImage(bytes, name, image, err);
  }

  // Like decodeImage, for a caller that needs the picture only at a reduced size: it may come back
  // smaller, its long side still at least minLongSide pixels (or whole when the picture is not
  // larger). fullSize is the stored size. The default decodes the whole picture.
  virtual bool decodeImageReduced(std::string_view bytes, const std::string& name, int minLongSide,
                                  Image* image, ImageSize* fullSize, std::string* err) {
    (void)minLongSide;
    if (!decodeImage(bytes, name, image, err)) return false;
    *fullSize = image->size();
    return true;
  }
};

// The raster decoders, then the document engine.
std::unique_ptr<ImageDecoder> makeSystemImageDecoder();

}  // namespace pw
