/*
 * Turns the bytes of a picture into an Image, choosing the route by the signature at their start.
 * Recognised raster formats go to the codecs, and unrecognised bytes are tried as a document. The
 * decoder object holds no state, and failures end in one message carrying the given name.
 */
#include "platform/image_decoder.h"

#include "platform/image_codec.h"
#include "platform/image_document.h"

namespace pw {

namespace {

class SystemImageDecoder : public ImageDecoder {
 public:
  bool decodeImage(std::string_view bytes, const std::string& name, Image* image,
                   std::string* err) override {
    return decode(bytes, name, GreyPixels::AsRgb, image, err);
  }

  bool decodeImageKeepingGrey(std::string_view bytes, const std::string& name, Image* image,
                              std::string* err) override {
    return decode(bytes, name, GreyPixels::Keep, image, err);
  }

  // JPEG is decoded at a reduced scale; everything else as decodeImage does.
  bool decodeImageReduced(std::string_view bytes, const std::string& name, int minLongSide,
                          Image* image, ImageSize* fullSize, std::string* err) override {
    if (sniffRasterFormat(bytes) != RasterFormat::Jpeg) {
      // The qualified name calls the base version directly; a plain call would come back here
      // without end.
      return ImageDecoder::decodeImageReduced(bytes, name, minLongSide, image, fullSize, err);
    }
    if (std::optional<Image> decoded = decodeRasterImageReduced(bytes, minLongSide, fullSize)) {
      *image = std::move(*decoded);
      return true;
    }
    *err = "The image could not be read: " + name;
    return false;
  }

 private:
  static bool decode(std::string_view bytes, const std::string& name, GreyPixels grey, Image* image,
                     std::string* err) {
    // A recognised format that fails to decode is not retried as a document. The document loader's
    // own reason stays in why and is not passed on, nor does the loader receive grey.
    if (sniffRasterFormat(bytes) == RasterFormat::Unknown) {
      std::string why;
      if (loadDocumentImage(bytes, name, image, &why)) return true;
    } else if (std::optional<Image> decoded = decodeRasterImage(bytes, grey)) {
      *image = std::move(*decoded);
      return true;
    }
    *err = "The image could not be read: " + name;
    return false;
  }
};

}  // namespace

std::unique_ptr<ImageDecoder> makeSystemImageDecoder() {
  return std::make_unique<SystemImageDecoder>();
}

}  // namespace pw
