// The raster formats: recognising them and handing the bytes to the decoder of each family.

#include "platform/image_codec.h"

#include "platform/codecs/codec_formats.h"

namespace pw {

// Needs only the first 12 bytes, and a shorter input simply matches less. PngIntegrityCheck passes
// just the 8 signature bytes, so PNG must stay recognisable from those.
RasterFormat sniffRasterFormat(std::string_view b) {
  auto starts = [&](std::string_view prefix) { return b.substr(0, prefix.size()) == prefix; };
  if (starts("\x89PNG\r\n\x1a\n")) return RasterFormat::Png;
  if (starts("\xff\xd8\xff")) return RasterFormat::Jpeg;
  // The explicit length keeps the zero byte: as a plain literal, the second prefix would end after
  // "MM".
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) {
    return RasterFormat::Tiff;
  }
  if (starts("GIF87a") || starts("GIF89a")) return RasterFormat::Gif;
  // The size test comes first because substr throws when its start lies beyond the end.
  if (b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP") return RasterFormat::Webp;
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp") {
    std::string_view brand = b.substr(8, 4);
    for (std::string_view known :
         {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"}) {
      if (brand == known) return RasterFormat::Heif;
    }
  }
  return RasterFormat::Unknown;
}

// Single-channel grey is refused, so a picture decoded with GreyPixels::Keep may need widening
// before it passes.
bool isEncodableImage(const Image& image) {
  return !image.empty() && (image.channels() == 3 || image.channels() == 4);
}

// GIF, WebP and HEIF decoders take no grey choice.
std::optional<Image> decodeRasterImage(std::string_view bytes, GreyPixels grey) {
  switch (sniffRasterFormat(bytes)) {
    case RasterFormat::Png:
      return codec::decodePng(bytes, grey);
    case RasterFormat::Jpeg:
      return codec::decodeJpeg(bytes, grey);
    case RasterFormat::Tiff:
      return codec::decodeTiff(bytes, grey);
    case RasterFormat::Gif:
      return codec::decodeGif(bytes);
    case RasterFormat::Webp:
      return codec::decodeWebp(bytes);
    case RasterFormat::Heif:
      return codec::decodeHeif(bytes);
    case RasterFormat::Unknown:
      break;
  }
  return std::nullopt;
}

}  // namespace pw
