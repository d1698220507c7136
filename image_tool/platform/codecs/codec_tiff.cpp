// TIFF decoding and encoding with libtiff, in memory. The tool links codec_module_client.cpp in
// place of this file's functions (so that libtiff loads only for a TIFF picture): keep to the
// functions it replaces.

#include <tiffio.h>

#include <algorithm>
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

// The library reports problems through global handlers that print; this tool prints nothing but
// its result.
void silenceTiff() {
  static bool done = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)done;
}

}  // namespace

std::optional<cv::Mat> decodeTiff(std::string_view bytes, GreyPixels grey) {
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
    cv::Mat image(static_cast<int>(height), static_cast<int>(width), keepGrey ? CV_8UC1 : CV_8UC3);
    std::vector<uint8_t> row(keepGrey ? 0 : width);
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* out = image.ptr<uint8_t>(static_cast<int>(y));
      uint8_t* levels = keepGrey ? out : row.data();
      if (TIFFReadScanline(tif.get(), levels, y, 0) < 0) return std::nullopt;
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
    cv::Mat image(static_cast<int>(height), static_cast<int>(width),
                  samples == 4 ? CV_8UC4 : CV_8UC3);
    for (uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(tif.get(), image.ptr<uint8_t>(static_cast<int>(y)), y, 0) < 0) {
        return std::nullopt;
      }
    }
    return image;
  }
  // Everything else goes through the library's RGBA reader. Keep the stored pixel order whatever
  // orientation the file records.
  TIFFSetField(tif.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  cv::Mat rgba(static_cast<int>(height), static_cast<int>(width), CV_8UC4);
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, reinterpret_cast<uint32_t*>(rgba.data),
                                 ORIENTATION_TOPLEFT, 1)) {
    return std::nullopt;
  }
  // The raster holds R, G, B, A bytes in memory order on a little-endian machine.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "RGBA raster byte order");
  if (!alpha) {
    cv::Mat rgb(rgba.size(), CV_8UC3);
    const int fromTo[] = {0, 0, 1, 1, 2, 2};
    cv::mixChannels(&rgba, 1, &rgb, 1, fromTo, 3);
    return rgb;
  }
  // The reader premultiplies colour by alpha; undo it.
  for (int y = 0; y < rgba.rows; ++y) {
    uint8_t* p = rgba.ptr<uint8_t>(y);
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

std::string encodeTIFF(const cv::Mat& image) {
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
    if (TIFFWriteScanline(tif.get(), const_cast<uint8_t*>(image.ptr<uint8_t>(y)),
                          static_cast<uint32_t>(y), 0) < 0) {
      return {};
    }
  }
  if (!TIFFFlush(tif.get())) return {};
  tif.reset();
  return out;
}

bool canEncodeTIFF() {
  return true;
}

}  // namespace pw
