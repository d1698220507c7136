#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/byte_sink.h"
#include "platform/image.h"

namespace pw {

// Images pass between the units as Image (platform/image.h): 8-bit samples in RGB or RGBA order,
// rows from the top of the picture down, straight (not premultiplied) alpha. A caller that only
// moves pixels about may ask for grey pictures as one channel that stands for R = G = B: a third
// of the memory.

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
std::optional<Image> decodeRasterImage(std::string_view bytes, GreyPixels grey = GreyPixels::AsRgb);

// Decodes like decodeRasterImage, but may return the picture reduced as long as its long side
// stays at least minLongSide pixels: JPEG is decoded at 1/2, 1/4 or 1/8 of its size straight from
// the compressed data; the other formats come back whole. fullSize is the stored size.
std::optional<Image> decodeRasterImageReduced(std::string_view bytes, int minLongSide,
                                              ImageSize* fullSize);

// True for PNG bytes whose chunks are all whole with matching checksums, from a header of an
// allowed size through image data to the end marker: the file is as its writer made it, so it can
// be passed on as it is. The compressed image data is not inflated.
bool isIntactPng(std::string_view bytes);

// The check of isIntactPng made on bytes that arrive piece by piece (a clipboard transfer), so
// that they can be written on as they come and still be known whole once the last piece is in.
class PngIntegrityCheck {
 public:
  // Has the checksum's library loaded (the tool opens it on first use), so that a transfer
  // checked as it arrives does not wait for it after its first piece.
  PngIntegrityCheck();
  // Takes the next piece. False as soon as the bytes cannot be an intact PNG; bytes after the end
  // marker are let be, as every PNG reader lets them be.
  bool feed(std::string_view piece);
  // True once the bytes so far are a whole intact PNG, ending with its end marker.
  bool complete() const { return state_ == State::Done; }

 private:
  enum class State { Signature, ChunkHead, ChunkData, ChunkCrc, Done, Broken };
  bool endHead();
  bool endChunk();

  State state_ = State::Signature;
  std::string held_;     // the part of the signature, chunk head or checksum read so far
  uint32_t length_ = 0;  // of the chunk being read
  uint32_t left_ = 0;    // of its data
  std::string type_;
  std::string ihdr_;  // the header chunk's data, kept to check the picture's size
  uint32_t crc_ = 0;  // of the chunk's type and data so far
  bool first_ = true;
  bool sawData_ = false;
};

// True for an image the encoders take: 8-bit RGB or RGBA.
bool isEncodableImage(const Image& image);

// How a PNG is compressed: photos favour speed, rendered pages compress well at the usual level.
enum class PngProfile { Photo, Document };

// A picture that an encoder reads a band of rows at a time, from the top down, so that it need
// never be held whole in the form that is written (turned, or widened from grey). channels is 1
// (grey, written as RGB with R = G = B), 3 (RGB) or 4 (RGBA). band(first, count) gives rows
// [first, first + count) as a count x width 8-bit image with that many channels; it may be a view
// that is used only until the next call. Calls come one at a time, not always from one thread.
struct ImageRows {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::function<Image(int first, int count)> band;
};

// The rows of an image as it is: 8-bit grey, RGB or RGBA.
ImageRows rowsOf(const Image& image);

// About how many bytes of rows, as written, the PNG encoder asks for and filters at a time.
constexpr size_t PNG_BAND_BYTES = size_t{2} << 20;

// Encodes the picture (8-bit rows) as 8-bit RGB or RGBA PNG, handing the file to sink piece by
// piece as it is made. A photo takes a few bands of rows of memory whatever its size; a rendered
// page is compressed whole. False when the picture cannot be encoded (empty, or not 1, 3 or 4
// channels) or the sink refused a piece. bandBytes sets the size of a band (at least one row); the
// pixels written are the same whatever it is, and a small one makes many bands of a small picture
// for a test to check.
bool writePNG(const ImageRows& rows, const ByteSink& sink, PngProfile profile = PngProfile::Photo,
              size_t bandBytes = PNG_BAND_BYTES);

// Encoders to memory; an empty string when the image cannot be encoded (see isEncodableImage).
std::string encodePNG(const Image& image, PngProfile profile = PngProfile::Photo);
std::string encodeJPEG(const Image& image, int quality);
std::string encodeTIFF(const Image& image);

// Whether this process can encode TIFF: the tool reaches TIFF through a module that may be
// missing. With `open`, the module is opened now, so that a process about to fork while other
// threads run (an engine's thread pool) has it loaded already: the child of such a process must
// not enter the dynamic loader. Without, it is only looked for (a single-threaded copy, whose
// serving process opens it if a reader asks for TIFF).
enum class TiffEncoderUse { Open, LookOnly };
bool canEncodeTIFF(TiffEncoderUse use);

}  // namespace pw
