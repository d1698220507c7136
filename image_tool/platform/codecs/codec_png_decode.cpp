// PNG decoding with libspng. (Encoding is in png_encode.cpp.)

#include <libdeflate.h>
#include <spng.h>

#include <cstdint>

#include "platform/codecs/codec_formats.h"
#include "platform/image_codec.h"

namespace pw::codec {

namespace {

void freeSpng(spng_ctx* c) {
  spng_ctx_free(c);
}
using SpngPtr = std::unique_ptr<spng_ctx, Deleter<spng_ctx, freeSpng>>;

}  // namespace

std::optional<Image> decodePng(std::string_view bytes, GreyPixels grey) {
  SpngPtr ctx(spng_ctx_new(0));
  if (!ctx) return std::nullopt;
  spng_set_image_limits(ctx.get(), 1u << 31, 1u << 31);
  spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
  if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0) return std::nullopt;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
  if (!isImageSizeAllowed(ihdr.width, ihdr.height)) return std::nullopt;
  spng_trns trns{};
  bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
               ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
               spng_get_trns(ctx.get(), &trns) == 0;
  // The library turns grey of up to 8 bits into 8-bit grey, scaled as it scales them into RGB.
  bool keepGrey = grey == GreyPixels::Keep && !alpha &&
                  ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr.bit_depth <= 8;
  int fmt = keepGrey ? SPNG_FMT_G8 : alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), fmt, &size) != 0) return std::nullopt;
  Image image(static_cast<int>(ihdr.height), static_cast<int>(ihdr.width),
              keepGrey ? 1
              : alpha  ? 4
                       : 3);
  if (size != image.total() * image.channels()) return std::nullopt;
  if (int rc = spng_decode_image(ctx.get(), image.data, size, fmt, SPNG_DECODE_TRNS); rc != 0) {
    if (rc == SPNG_EMEM) throwNoMemory();
    return std::nullopt;
  }
  return image;
}

}  // namespace pw::codec

namespace pw {

namespace {

uint32_t bigEndian32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3]));
}

}  // namespace

bool isIntactPng(std::string_view bytes) {
  constexpr size_t SIGNATURE = 8;
  if (sniffRasterFormat(bytes) != RasterFormat::Png) return false;
  size_t at = SIGNATURE;
  bool first = true;
  bool sawData = false;
  while (bytes.size() - at >= 12) {
    uint32_t length = bigEndian32(bytes, at);
    if (length > bytes.size() - at - 12) return false;
    std::string_view type = bytes.substr(at + 4, 4);
    std::string_view typeAndData = bytes.substr(at + 4, 4 + length);
    uint32_t crc = libdeflate_crc32(0, typeAndData.data(), typeAndData.size());
    if (crc != bigEndian32(bytes, at + 8 + length)) return false;
    if (first) {
      if (type != "IHDR" || length != 13) return false;
      if (!isImageSizeAllowed(bigEndian32(bytes, at + 8), bigEndian32(bytes, at + 12))) {
        return false;
      }
      first = false;
    }
    if (type == "IDAT") sawData = true;
    at += 12 + length;
    if (type == "IEND") return sawData;
  }
  return false;
}

}  // namespace pw
