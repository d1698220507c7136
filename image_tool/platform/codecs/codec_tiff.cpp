// TIFF decoding and encoding with libtiff, in memory. The tool links codec_module_client.cpp in
// place of this file's functions (so that libtiff loads only for a TIFF picture): keep to the
// functions it replaces.

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codecs/codec_formats.h"
#include "platform/image_codec.h"

namespace pw {

namespace codec {

namespace {

struct MemoryFile {
  std::string_view in;         // read mode
  std::string* out = nullptr;  // write mode
  uint64_t pos = 0;
};

tmsize_t memRead(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (f->out) {
    uint64_t avail = f->pos < f->out->size() ? f->out->size() - f->pos : 0;
    uint64_t n = std::min<uint64_t>(avail, static_cast<uint64_t>(size));
    std::memcpy(buf, f->out->data() + f->pos, n);
    f->pos += n;
    return static_cast<tmsize_t>(n);
  }
  uint64_t avail = f->pos < f->in.size() ? f->in.size() - f->pos : 0;
  uint64_t n = std::min<uint64_t>(avail, static_cast<uint64_t>(size));
  std::memcpy(buf, f->in.data() + f->pos, n);
  f->pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t memWrite(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (!f->out || size < 0) return -1;
  uint64_t end = f->pos + static_cast<uint64_t>(size);
  if (end > f->out->size()) f->out->resize(end);
  std::memcpy(f->out->data() + f->pos, buf, static_cast<size_t>(size));
  f->pos = end;
  return size;
}

toff_t memSize(thandle_t h) {
  auto* f = static_cast<MemoryFile*>(h);
  return f->out ? f->out->size() : f->in.size();
}

toff_t memSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : memSize(h);
  f->pos = base + off;
  return f->pos;
}

int memClose(thandle_t) {
  return 0;
}
int memMap(thandle_t, void**, toff_t*) {
  return 0;
}
void memUnmap(thandle_t, void*, toff_t) {}

void closeTiff(TIFF* t) {
  TIFFClose(t);
}
using TiffPtr = std::unique_ptr<TIFF, Deleter<TIFF, closeTiff>>;

// Whether the library failed to allocate memory since the flag was last cleared.
thread_local bool tiffOutOfMemory = false;

// The library reports problems through global handlers that print; this tool prints nothing but
// its result. Errors are only looked at for allocation failures, which the library reports in
// words of its own ("Out of memory", "No space for ...", "Failed to allocate ..."); other
// messages that name memory ("Memory mapped files not currently supported ...") are no such
// failure.
void noteTiffError(const char*, const char* format, va_list) {
  if (format == nullptr) return;
  for (const char* words : {"Out of memory", "Not enough memory", "Failed to allocate",
                            "Cannot allocate", "No space"}) {
    if (std::strstr(format, words) != nullptr) tiffOutOfMemory = true;
  }
}

void silenceTiff() {
  static bool done = [] {
    TIFFSetErrorHandler(noteTiffError);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)done;
  tiffOutOfMemory = false;
}

// After a failed read: nothing when the file is at fault, the run's memory error when the library
// ran out of memory.
std::nullopt_t failedRead() {
  if (tiffOutOfMemory) throwNoMemory();
  return std::nullopt;
}

// A tiled picture of 8-bit samples stored together (grey, RGB or RGB with straight alpha), read
// tile by tile in the stored pixel order. Used when the RGBA reader refuses a file: that reader
// insists that every tile's byte count is exactly right, while reading a whole tile of an
// uncompressed file does not, so a file whose counts are slightly off (as some writers make them)
// still reads. channels is 1, 3 or 4 as stored; grey is spread over RGB unless kept.
std::optional<Image> readTiles(TIFF* tif, uint32_t width, uint32_t height, int channels,
                               bool whiteIsZero, bool keepGrey) {
  uint32_t tileWidth = 0, tileHeight = 0;
  if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) ||
      !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight) || tileWidth == 0 || tileHeight == 0) {
    return std::nullopt;
  }
  const tmsize_t tileBytes = TIFFTileSize(tif);
  if (tileBytes <= 0 || static_cast<uint64_t>(tileBytes) !=
                            static_cast<uint64_t>(tileWidth) * tileHeight * channels) {
    return std::nullopt;
  }
  std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
  const int outChannels = channels == 1 && !keepGrey ? 3 : channels;
  Image image(static_cast<int>(height), static_cast<int>(width), (outChannels));
  for (uint32_t top = 0; top < height; top += tileHeight) {
    for (uint32_t left = 0; left < width; left += tileWidth) {
      if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, left, top, 0, 0), tile.data(), tileBytes) !=
          tileBytes) {
        return failedRead();
      }
      const uint32_t rows = std::min(tileHeight, height - top);
      const uint32_t columns = std::min(tileWidth, width - left);
      for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* in = tile.data() + static_cast<size_t>(r) * tileWidth * channels;
        uint8_t* out =
            image.ptr(static_cast<int>(top + r)) + static_cast<size_t>(left) * outChannels;
        if (channels != 1) {
          std::memcpy(out, in, static_cast<size_t>(columns) * channels);
          continue;
        }
        for (uint32_t x = 0; x < columns; ++x) {
          const uint8_t level = whiteIsZero ? static_cast<uint8_t>(255 - in[x]) : in[x];
          for (int c = 0; c < outChannels; ++c) out[x * outChannels + c] = level;
        }
      }
    }
  }
  return image;
}

}  // namespace

std::optional<Image> decodeTiff(std::string_view bytes, GreyPixels grey) {
  silenceTiff();
  MemoryFile file{bytes};
  TiffPtr tif(TIFFClientOpen("memory", "rm", &file, memRead, memWrite, memSeek, memClose, memSize,
                             memMap, memUnmap));
  if (!tif) return std::nullopt;
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) ||
      !isImageSizeAllowed(width, height)) {
    return std::nullopt;
  }
  uint16_t extraCount = 0;
  uint16_t* extraTypes = nullptr;
  bool alpha =
      TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0;
  uint16_t photometric = 0, bits = 0, samples = 0, planar = 0, sampleFormat = 0;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  // Plain 8-bit grey strips are read row by row, kept grey or spread over RGB one row at a time
  // (the library's RGBA reader would take four bytes a pixel, then a copy to drop alpha), with the
  // levels that reader gives: the stored ones, inverted where white is zero.
  const bool whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
  if (!TIFFIsTiled(tif.get()) && (photometric == PHOTOMETRIC_MINISBLACK || whiteIsZero) &&
      bits == 8 && samples == 1 && extraCount == 0 && sampleFormat == SAMPLEFORMAT_UINT &&
      TIFFScanlineSize64(tif.get()) == width) {
    const bool keepGrey = grey == GreyPixels::Keep;
    Image image(static_cast<int>(height), static_cast<int>(width), keepGrey ? 1 : 3);
    std::vector<uint8_t> row(keepGrey ? 0 : width);
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* out = image.ptr(static_cast<int>(y));
      uint8_t* levels = keepGrey ? out : row.data();
      if (TIFFReadScanline(tif.get(), levels, y, 0) < 0) return failedRead();
      if (whiteIsZero) {
        for (uint32_t x = 0; x < width; ++x) levels[x] = static_cast<uint8_t>(255 - levels[x]);
      }
      if (!keepGrey) {
        for (uint32_t x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = levels[x];
      }
    }
    return image;
  }
  // Plain 8-bit RGB strips (what encoders write for the clipboard) are read row by row, exactly.
  bool straightAlpha = extraCount == 1 && extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
  if (!TIFFIsTiled(tif.get()) && photometric == PHOTOMETRIC_RGB && bits == 8 &&
      planar == PLANARCONFIG_CONTIG && (samples == 3 || (samples == 4 && straightAlpha)) &&
      TIFFScanlineSize64(tif.get()) == static_cast<uint64_t>(width) * samples) {
    Image image(static_cast<int>(height), static_cast<int>(width), samples == 4 ? 4 : 3);
    for (uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(tif.get(), image.ptr(static_cast<int>(y)), y, 0) < 0) {
        return failedRead();
      }
    }
    return image;
  }
  // Everything else goes through the library's RGBA reader. Keep the stored pixel order whatever
  // orientation the file records.
  TIFFSetField(tif.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  Image rgba(static_cast<int>(height), static_cast<int>(width), 4);
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, reinterpret_cast<uint32_t*>(rgba.data),
                                 ORIENTATION_TOPLEFT, 1)) {
    if (tiffOutOfMemory) throwNoMemory();
    const bool storedGrey =
        (photometric == PHOTOMETRIC_MINISBLACK || whiteIsZero) && samples == 1 && extraCount == 0;
    const bool storedRgb = photometric == PHOTOMETRIC_RGB &&
                           ((samples == 3 && extraCount == 0) || (samples == 4 && straightAlpha));
    if (TIFFIsTiled(tif.get()) && bits == 8 && planar == PLANARCONFIG_CONTIG &&
        sampleFormat == SAMPLEFORMAT_UINT && (storedGrey || storedRgb)) {
      rgba = Image();
      return readTiles(tif.get(), width, height, samples, whiteIsZero, grey == GreyPixels::Keep);
    }
    return std::nullopt;
  }
  // The raster holds R, G, B, A bytes in memory order on a little-endian machine.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "RGBA raster byte order");
  if (!alpha) {
    Image rgb(rgba.rows, rgba.cols, 3);
    for (int y = 0; y < rgba.rows; ++y) {
      const uint8_t* in = rgba.ptr(y);
      uint8_t* out = rgb.ptr(y);
      for (int x = 0; x < rgba.cols; ++x, in += 4, out += 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
      }
    }
    return rgb;
  }
  // The reader premultiplies colour by alpha; undo it.
  for (int y = 0; y < rgba.rows; ++y) {
    uint8_t* p = rgba.ptr(y);
    for (int x = 0; x < rgba.cols; ++x, p += 4) {
      unsigned a = p[3];
      if (a == 0 || a == 255) continue;
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
  }
  return rgba;
}

}  // namespace codec

using namespace codec;

std::string encodeTIFF(const Image& image) {
  if (!isEncodableImage(image)) return {};
  silenceTiff();
  std::string out;
  MemoryFile file{{}, &out};
  TiffPtr tif(TIFFClientOpen("memory", "w", &file, memRead, memWrite, memSeek, memClose, memSize,
                             memMap, memUnmap));
  if (!tif) return {};
  const int channels = image.channels();
  TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.cols));
  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.rows));
  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  if (channels == 4) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif.get(), TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  const size_t rowBytes = static_cast<size_t>(image.cols) * channels;
  uint32_t rowsPerStrip = static_cast<uint32_t>(std::max<size_t>(1, (256u << 10) / rowBytes));
  TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  for (int y = 0; y < image.rows; ++y) {
    if (TIFFWriteScanline(tif.get(), const_cast<uint8_t*>(image.ptr(y)), static_cast<uint32_t>(y),
                          0) < 0) {
      return {};
    }
  }
  if (!TIFFFlush(tif.get())) return {};
  tif.reset();
  return out;
}

bool canEncodeTIFF(TiffEncoderUse) {
  return true;
}

}  // namespace pw
