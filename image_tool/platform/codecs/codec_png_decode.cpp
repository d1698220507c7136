// PNG decoding with libspng. (Encoding is in png_encode.cpp.)

#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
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

// Reads the header, picks the output format, then decodes straight into the image's own buffer. A
// file that can't be decoded gives nullopt; running out of memory during the pixel decode throws
// instead.
std::optional<Image> decodePng(std::string_view bytes, GreyPixels grey) {
  SpngPtr ctx(spng_ctx_new(0));
  if (!ctx) return std::nullopt;
  spng_set_image_limits(ctx.get(), 1u << 31, 1u << 31);
  spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
  if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0) return std::nullopt;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
  // Checked before the pixel buffer is allocated, so a header claiming enormous dimensions is
  // turned away cheaply.
  if (!isImageSizeAllowed(ihdr.width, ihdr.height)) return std::nullopt;
  spng_trns trns{};
  // A tRNS chunk makes a palette, grey or RGB picture count as having alpha too; spng_get_trns
  // returns 0 only when the file has one.
  bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
               ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
               spng_get_trns(ctx.get(), &trns) == 0;
  // The library turns grey of up to 8 bits into 8-bit grey, scaled as it scales them into RGB.
  bool keepGrey = grey == GreyPixels::Keep && !alpha &&
                  ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr.bit_depth <= 8;
  // Grey with 16 bits, or with a tRNS chunk, is not kept even when asked for: the first becomes
  // RGB8, the second RGBA8.
  int fmt = keepGrey ? SPNG_FMT_G8 : alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), fmt, &size) != 0) return std::nullopt;
  Image image(static_cast<int>(ihdr.height), static_cast<int>(ihdr.width),
              keepGrey ? 1
              : alpha  ? 4
                       : 3);
  // The decoder writes size bytes into image.data, so both sides must agree: 10 by 4 pixels of RGB
  // need exactly 120.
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

// Each byte goes through uint8_t first: where char is signed, 0x89 would otherwise sign-extend and
// overwrite the higher bytes. The caller guarantees four bytes from at.
uint32_t bigEndian32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3]));
}

}  // namespace

// feed() also accepts a file that merely stops early, so complete() must agree. Chunk order and
// checksums are checked here; the compressed pixels are not inflated.
bool isIntactPng(std::string_view bytes) {
  PngIntegrityCheck check;
  return check.feed(bytes) && check.complete();
}

PngIntegrityCheck::PngIntegrityCheck() {
  libdeflate_crc32(0, nullptr, 0);
}

// Takes the file in pieces cut anywhere, keeping its place in state_, held_ and left_ between
// calls. True means nothing wrong so far; once broken, later pieces are refused too.
bool PngIntegrityCheck::feed(std::string_view piece) {
  constexpr size_t SIGNATURE = 8, HEAD = 8, CRC = 4;
  while (!piece.empty()) {
    // The fixed-size parts (signature, length and type, checksum) may arrive split.
    auto take = [&](size_t size) {
      // held_ never grows past size. If three checksum bytes arrive, take returns false with the
      // piece used up, the loop ends, and the next call adds the fourth.
      size_t n = std::min(size - held_.size(), piece.size());
      held_.append(piece.substr(0, n));
      piece.remove_prefix(n);
      return held_.size() == size;
    };
    switch (state_) {
      case State::Signature:
        if (!take(SIGNATURE)) break;
        if (sniffRasterFormat(held_) != RasterFormat::Png)
          state_ = State::Broken;
        else
          state_ = State::ChunkHead;
        held_.clear();
        break;
      case State::ChunkHead:
        if (take(HEAD) && !endHead()) state_ = State::Broken;
        break;
      case State::ChunkData: {
        size_t n = std::min<size_t>(left_, piece.size());
        crc_ = libdeflate_crc32(crc_, piece.data(), n);
        // endHead() lets the first chunk through only with a length of 13, so ihdr_ stays that
        // small.
        if (first_) ihdr_.append(piece.substr(0, n));
        left_ -= static_cast<uint32_t>(n);
        piece.remove_prefix(n);
        if (left_ == 0) state_ = State::ChunkCrc;
        break;
      }
      case State::ChunkCrc:
        if (take(CRC) && !endChunk()) state_ = State::Broken;
        break;
      case State::Done:
        // What follows the end marker is no part of the picture, as for any PNG reader.
        return true;
      case State::Broken:
        return false;
    }
    if (state_ == State::Broken) return false;
  }
  return state_ != State::Broken;
}

bool PngIntegrityCheck::endHead() {
  length_ = bigEndian32(held_, 0);
  type_ = held_.substr(4, 4);
  held_.clear();
  // A chunk's length is below 2^31; the header comes first and has 13 bytes.
  if (length_ > 0x7fffffffu || (first_ && (type_ != "IHDR" || length_ != 13))) return false;
  // A PNG checksum covers the type and the data but not the length, so it starts from the type
  // here and feed() carries it on over the data.
  crc_ = libdeflate_crc32(0, type_.data(), type_.size());
  left_ = length_;
  state_ = length_ == 0 ? State::ChunkCrc : State::ChunkData;
  return true;
}

bool PngIntegrityCheck::endChunk() {
  uint32_t crc = bigEndian32(held_, 0);
  held_.clear();
  if (crc != crc_) return false;
  if (first_) {
    // Width is in bytes 0 to 3 and height in 4 to 7, read only once the checksum has vouched for
    // them.
    if (!isImageSizeAllowed(bigEndian32(ihdr_, 0), bigEndian32(ihdr_, 4))) return false;
    first_ = false;
  }
  if (type_ == "IDAT") sawData_ = true;
  if (type_ == "IEND") {
    if (!sawData_) return false;
    state_ = State::Done;
  } else {
    state_ = State::ChunkHead;
  }
  return true;
}

}  // namespace pw
