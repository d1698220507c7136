#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

namespace pw {

// Images pass between the units as cv::Mat with 8-bit samples in RGB (CV_8UC3) or RGBA (CV_8UC4)
// order, rows from the top of the picture down, straight (not premultiplied) alpha. A caller that
// only moves pixels about may ask for grey pictures as one 8-bit channel (CV_8UC1) that stands for
// R = G = B: a third of the memory.

// The largest image any decoder produces: 2^28 pixels (1 GiB as RGBA). Larger images are refused
// from their declared size, before anything is allocated for them.
constexpr uint64_t MAX_IMAGE_PIXELS = uint64_t{1} << 28;

inline bool isImageSizeAllowed(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= (uint64_t{1} << 31) && height <= (uint64_t{1} << 31) &&
         width * height <= MAX_IMAGE_PIXELS;
}

enum class RasterFormat { Unknown, Png, Jpeg, Tiff, Gif, Webp, Heif };

// The raster format that the leading bytes announce.
RasterFormat sniffRasterFormat(std::string_view bytes);

// What a decoder makes of a picture that holds only grey levels and no transparency: RGB with
// R = G = B, or one grey channel. Grey stays grey for 8-bit (and smaller) grey PNG, grey JPEG and
// 8-bit grey TIFF; every other picture comes back as RGB or RGBA either way.
enum class GreyPixels { AsRgb, Keep };

// Decodes the first image (frame, page) of PNG, JPEG, TIFF, GIF, WebP or HEIF/HEIC bytes in its
// stored pixel order: no orientation metadata is applied. Nothing for other, truncated, corrupt or
// oversized data.
std::optional<cv::Mat> decodeRasterImage(std::string_view bytes,
                                         GreyPixels grey = GreyPixels::AsRgb);

// Decodes like decodeRasterImage, but may return the picture reduced as long as its long side
// stays at least minLongSide pixels: JPEG is decoded at 1/2, 1/4 or 1/8 of its size straight from
// the compressed data; the other formats come back whole. fullSize is the stored size.
std::optional<cv::Mat> decodeRasterImageReduced(std::string_view bytes, int minLongSide,
                                                cv::Size* fullSize);

// True for PNG bytes whose chunks are all whole with matching checksums, from a header of an
// allowed size through image data to the end marker: the file is as its writer made it, so it can
// be passed on as it is. The compressed image data is not inflated.
bool isIntactPng(std::string_view bytes);

// True for an image the encoders take: 8-bit RGB or RGBA.
bool isEncodableImage(const cv::Mat& image);

// How a PNG is compressed: photos favour speed, rendered pages compress well at the usual level.
enum class PngProfile { Photo, Document };

// Encoders to memory; an empty string when the image cannot be encoded.
std::string encodePNG(const cv::Mat& image, PngProfile profile = PngProfile::Photo);
std::string encodeJPEG(const cv::Mat& image, int quality);
std::string encodeTIFF(const cv::Mat& image);

}  // namespace pw
