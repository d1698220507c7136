// JPEG decoding and encoding with TurboJPEG.

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/codecs/codec_formats.h"
#include "platform/image_codec.h"

namespace pw {

namespace codec {

namespace {

void freeTj(void* h) {
  tjDestroy(h);
}
struct TjDeleter {
  void operator()(void* h) const {
    if (h) freeTj(h);
  }
};
using TjPtr = std::unique_ptr<void, TjDeleter>;

// After a failed decode: nothing when the file is at fault; when the library ran out of memory
// (libjpeg's "Insufficient memory", TurboJPEG's "Memory allocation failure"), the run's memory
// error. A progressive file needs its coefficients for the whole picture besides the pixels.
std::nullopt_t failedDecode(void* tj) {
  const char* why = tjGetErrorStr2(tj);
  if (why != nullptr &&
      (std::strstr(why, "memory") != nullptr || std::strstr(why, "Memory allocation") != nullptr)) {
    throwNoMemory();
  }
  return std::nullopt;
}

// Decodes at num/denom of the stored size (one of TurboJPEG's scaling factors): the scaled inverse
// DCT makes the smaller picture straight from the coefficients, without the full-size one. The
// stored size is checked against the limit before anything is allocated. A grey picture stays one
// channel when the caller keeps grey.
std::optional<Image> decodeJpegScaled(std::string_view bytes, int num, int denom,
                                      ImageSize* fullSize, GreyPixels grey) {
  TjPtr tj(tjInitDecompress());
  if (!tj) return std::nullopt;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  unsigned long size = bytes.size();
  int fullWidth = 0, fullHeight = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), data, size, &fullWidth, &fullHeight, &subsamp, &colorspace) !=
      0) {
    return std::nullopt;
  }
  if (fullWidth <= 0 || fullHeight <= 0 || !isImageSizeAllowed(fullWidth, fullHeight)) {
    return std::nullopt;
  }
  *fullSize = ImageSize{fullWidth, fullHeight};
  const tjscalingfactor factor{num, denom};
  const int width = TJSCALED(fullWidth, factor);
  const int height = TJSCALED(fullHeight, factor);
  // Warnings (such as a premature end of data) stop the decoder: a truncated file is refused.
  const int flags = TJFLAG_STOPONWARNING;
  if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
    Image cmyk(height, width, 4);
    if (tjDecompress2(tj.get(), data, size, cmyk.data, width, 0, height, TJPF_CMYK, flags) != 0) {
      return failedDecode(tj.get());
    }
    // Such files are written inverted (Adobe convention): each channel times K is the colour.
    Image rgb(height, width, 3);
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = cmyk.ptr(y);
      uint8_t* d = rgb.ptr(y);
      for (int x = 0; x < width; ++x, s += 4, d += 3) {
        d[0] = static_cast<uint8_t>((s[0] * s[3] + 127) / 255);
        d[1] = static_cast<uint8_t>((s[1] * s[3] + 127) / 255);
        d[2] = static_cast<uint8_t>((s[2] * s[3] + 127) / 255);
      }
    }
    return rgb;
  }
  const bool keepGrey = grey == GreyPixels::Keep && colorspace == TJCS_GRAY;
  Image image(height, width, keepGrey ? 1 : 3);
  if (tjDecompress2(tj.get(), data, size, image.data, width, 0, height,
                    keepGrey ? TJPF_GRAY : TJPF_RGB, flags) != 0) {
    return failedDecode(tj.get());
  }
  return image;
}

std::optional<Image> decodeJpegReduced(std::string_view bytes, int minLongSide,
                                       ImageSize* fullSize) {
  TjPtr tj(tjInitDecompress());
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (!tj || tjDecompressHeader3(tj.get(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                 bytes.size(), &width, &height, &subsamp, &colorspace) != 0) {
    return std::nullopt;
  }
  // The smallest of 1/8, 1/4 and 1/2 that keeps the long side; these three have the decoder's
  // fast paths, the other eighths go through its slower generic ones.
  const int longSide = std::max(width, height);
  int denom = 1;
  for (int d : {8, 4, 2}) {
    if (TJSCALED(longSide, (tjscalingfactor{1, d})) >= minLongSide) {
      denom = d;
      break;
    }
  }
  return decodeJpegScaled(bytes, 1, denom, fullSize, GreyPixels::AsRgb);
}

}  // namespace

std::optional<Image> decodeJpeg(std::string_view bytes, GreyPixels grey) {
  ImageSize fullSize;
  return decodeJpegScaled(bytes, 1, 1, &fullSize, grey);
}

}  // namespace codec

using namespace codec;

std::optional<Image> decodeRasterImageReduced(std::string_view bytes, int minLongSide,
                                              ImageSize* fullSize) {
  if (sniffRasterFormat(bytes) == RasterFormat::Jpeg) {
    return decodeJpegReduced(bytes, minLongSide, fullSize);
  }
  std::optional<Image> image = decodeRasterImage(bytes);
  if (image) *fullSize = image->size();
  return image;
}

std::string encodeJPEG(const Image& image, int quality) {
  if (!isEncodableImage(image)) return {};
  TjPtr tj(tjInitCompress());
  if (!tj) return {};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  int pixelFormat = image.channels() == 4 ? TJPF_RGBA : TJPF_RGB;
  int rc = tjCompress2(tj.get(), image.data, image.cols, static_cast<int>(image.step), image.rows,
                       pixelFormat, &buffer, &size, TJSAMP_420, quality, 0);
  std::string jpeg;
  if (rc == 0 && buffer != nullptr) jpeg.assign(reinterpret_cast<const char*>(buffer), size);
  tjFree(buffer);
  return jpeg;
}

}  // namespace pw
