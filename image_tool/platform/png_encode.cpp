// PNG encoder: adaptive per-row filters (computed on two threads for large images) and one
// libdeflate pass, which is several times faster than zlib at the same or smaller size.

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "platform/image_codec.h"

namespace pw {

namespace {

enum Filter : uint8_t { NONE = 0, SUB = 1, UP = 2, AVERAGE = 3, PAETH = 4 };

inline uint8_t paethPredictor(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Filters one row with filter f into out; returns the sum of the filtered bytes read as signed
// values, the usual measure of how well a row will compress.
uint64_t filterRow(Filter f, const uint8_t* cur, const uint8_t* up, size_t n, int bpp,
                   uint8_t* out) {
  uint64_t sum = 0;
  auto add = [&sum](uint8_t v) { sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(v))); };
  size_t first = std::min<size_t>(static_cast<size_t>(bpp), n);
  switch (f) {
    case NONE:
      for (size_t i = 0; i < n; ++i) add(out[i] = cur[i]);
      break;
    case SUB:
      for (size_t i = 0; i < first; ++i) add(out[i] = cur[i]);
      for (size_t i = first; i < n; ++i) add(out[i] = static_cast<uint8_t>(cur[i] - cur[i - bpp]));
      break;
    case UP:
      for (size_t i = 0; i < n; ++i) add(out[i] = static_cast<uint8_t>(cur[i] - up[i]));
      break;
    case AVERAGE:
      for (size_t i = 0; i < first; ++i) add(out[i] = static_cast<uint8_t>(cur[i] - (up[i] >> 1)));
      for (size_t i = first; i < n; ++i) {
        add(out[i] = static_cast<uint8_t>(cur[i] - ((cur[i - bpp] + up[i]) >> 1)));
      }
      break;
    case PAETH:
      for (size_t i = 0; i < first; ++i) add(out[i] = static_cast<uint8_t>(cur[i] - up[i]));
      for (size_t i = first; i < n; ++i) {
        add(out[i] =
                static_cast<uint8_t>(cur[i] - paethPredictor(cur[i - bpp], up[i], up[i - bpp])));
      }
      break;
  }
  return sum;
}

// Filters rows [begin, end) of the image into `out` (one filter byte + the row, per row), each
// with the filter that suits it best, or all with no filter when `adaptive` is false.
void filterRows(const cv::Mat& image, int begin, int end, bool adaptive, uint8_t* out) {
  const int bpp = image.channels();
  const size_t rowBytes = static_cast<size_t>(image.cols) * bpp;
  if (!adaptive) {
    for (int y = begin; y < end; ++y) {
      uint8_t* dst = out + static_cast<size_t>(y - begin) * (rowBytes + 1);
      dst[0] = NONE;
      std::memcpy(dst + 1, image.ptr<uint8_t>(y), rowBytes);
    }
    return;
  }
  std::vector<uint8_t> zeros(rowBytes, 0), scratch(rowBytes);
  for (int y = begin; y < end; ++y) {
    const uint8_t* cur = image.ptr<uint8_t>(y);
    const uint8_t* up = y > 0 ? image.ptr<uint8_t>(y - 1) : zeros.data();
    uint8_t* dst = out + static_cast<size_t>(y - begin) * (rowBytes + 1);
    // Keep the best candidate in dst, try the others in scratch.
    Filter best = NONE;
    uint64_t bestSum = filterRow(NONE, cur, up, rowBytes, bpp, dst + 1);
    for (Filter f : {SUB, UP, AVERAGE, PAETH}) {
      uint64_t sum = filterRow(f, cur, up, rowBytes, bpp, scratch.data());
      if (sum < bestSum) {
        bestSum = sum;
        best = f;
        std::memcpy(dst + 1, scratch.data(), rowBytes);
      }
    }
    dst[0] = best;
  }
}

void appendBigEndian(std::string& s, uint32_t v) {
  char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
               static_cast<char>(v)};
  s.append(b, 4);
}

void appendChunk(std::string& png, const char* type, const uint8_t* data, size_t size) {
  appendBigEndian(png, static_cast<uint32_t>(size));
  size_t typeAt = png.size();
  png.append(type, 4);
  png.append(reinterpret_cast<const char*>(data), size);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + typeAt), 4);
  if (size > 0) crc = crc32_z(crc, data, size);
  appendBigEndian(png, static_cast<uint32_t>(crc));
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

std::string encodePNG(const cv::Mat& image, PngProfile profile) {
  if (image.empty() || image.depth() != CV_8U || (image.channels() != 3 && image.channels() != 4)) {
    return {};
  }
  const size_t rowBytes = static_cast<size_t>(image.cols) * image.channels();
  const size_t filteredSize = (rowBytes + 1) * static_cast<size_t>(image.rows);
  // Buffers are written before they are read: leave them uninitialised rather than paying for
  // zero-filling tens of megabytes.
  std::unique_ptr<uint8_t[]> filtered(new (std::nothrow) uint8_t[filteredSize]);
  if (!filtered) return {};

  // Photos: adaptive filters and the fastest level, which is also about the smallest, as noise
  // defeats long matches. Rendered pages: unfiltered rows keep the runs of flat colour and
  // repeated glyphs intact for a deeper search; measured on rendered pages this is both faster
  // and smaller than adaptive filtering.
  const bool adaptive = profile == PngProfile::Photo;
  const int level = profile == PngProfile::Photo ? 1 : 6;

  // Each row's filter depends only on the unfiltered rows, so bands filter independently.
  const int rows = image.rows;
  if (adaptive && static_cast<uint64_t>(image.total()) >= (uint64_t{1} << 20) && rows >= 2) {
    int middle = rows / 2;
    std::thread second(filterRows, std::cref(image), middle, rows, adaptive,
                       filtered.get() + static_cast<size_t>(middle) * (rowBytes + 1));
    filterRows(image, 0, middle, adaptive, filtered.get());
    second.join();
  } else {
    filterRows(image, 0, rows, adaptive, filtered.get());
  }

  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(level));
  if (!compressor) return {};
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filteredSize);
  std::unique_ptr<uint8_t[]> zdata(new (std::nothrow) uint8_t[bound]);
  if (!zdata) return {};
  size_t zsize =
      libdeflate_zlib_compress(compressor.get(), filtered.get(), filteredSize, zdata.get(), bound);
  if (zsize == 0) return {};
  filtered.reset();

  std::string png;
  png.reserve(zsize + zsize / 65536 * 12 + 128);
  png.append("\x89PNG\r\n\x1a\n", 8);
  uint8_t ihdr[13];
  auto put32 = [](uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
  };
  put32(ihdr, static_cast<uint32_t>(image.cols));
  put32(ihdr + 4, static_cast<uint32_t>(image.rows));
  ihdr[8] = 8;                              // bit depth
  ihdr[9] = image.channels() == 4 ? 6 : 2;  // truecolour with or without alpha
  ihdr[10] = ihdr[11] = ihdr[12] = 0;       // deflate, adaptive filtering, no interlace
  appendChunk(png, "IHDR", ihdr, sizeof ihdr);
  // IDAT chunks of at most 1 MiB, as readers that stream expect.
  const size_t piece = size_t{1} << 20;
  for (size_t at = 0; at < zsize; at += piece) {
    appendChunk(png, "IDAT", zdata.get() + at, std::min(piece, zsize - at));
  }
  appendChunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace pw
