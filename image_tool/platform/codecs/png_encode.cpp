// PNG encoder, writing the file band by band to a sink. Photos (every picture a command saves):
// adaptive per-row filters and run-length matching (run_deflate.h: what zlib does at level 1 with
// its run-length strategy, four times as fast). Against libdeflate's fastest level,
// which needs the whole image at once, it measured as fast and as small on photos and up to a
// third larger on flat screenshots; in exchange it compresses a stream, so memory stays at a few
// bands of rows whatever the picture's size, and the next band is made (turned, widened from
// grey, filtered) on a second thread while one is compressed. Rendered pages: unfiltered rows
// compressed whole by libdeflate at the usual level, whose deeper search keeps the runs of flat
// colour and repeated glyphs small.

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/codecs/run_deflate.h"
#include "platform/image_codec.h"

namespace pw {

namespace {

enum Filter : uint8_t { NONE = 0, SUB = 1, UP = 2, AVERAGE = 3, PAETH = 4 };

// The Paeth predictor without branches: the loops that use it run on vector units.
inline uint8_t paethPredictor(int a, int b, int c) {
  int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  int bOrC = pb <= pc ? b : c;
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : bOrC);
}

// Bytes a filter loop takes at a time: a fixed count, which the compiler vectorises without
// needing the checks and leftovers that its cheapest setting refuses.
constexpr size_t STRIDE = 32;

// The sum of the bytes read as signed values, the usual measure of how well a row will compress.
uint64_t magnitudeSum(const uint8_t* __restrict bytes, size_t n) {
  auto magnitude = [](uint8_t v) {
    return static_cast<uint32_t>(std::abs(static_cast<int8_t>(v)));
  };
  uint64_t sum = 0;
  size_t i = 0;
  for (; i + STRIDE <= n; i += STRIDE) {
    uint32_t part = 0;
    for (size_t j = 0; j < STRIDE; ++j) part += magnitude(bytes[i + j]);
    sum += part;
  }
  for (; i < n; ++i) sum += magnitude(bytes[i]);
  return sum;
}

// Filters one row with filter f into out; returns magnitudeSum of the result. The loops have no
// dependence between iterations (they read only unfiltered bytes), so they run on vector units.
uint64_t filterRow(Filter f, const uint8_t* __restrict cur, const uint8_t* __restrict up, size_t n,
                   int bpp, uint8_t* __restrict out) {
  const size_t first = std::min<size_t>(static_cast<size_t>(bpp), n);
  // The bytes of the first pixel have no left neighbour: it counts as zero.
  for (size_t i = 0; i < first; ++i) {
    int above = up[i];
    int predicted = f == UP || f == PAETH ? above : f == AVERAGE ? above >> 1 : 0;
    out[i] = static_cast<uint8_t>(cur[i] - predicted);
  }
  // Each filter runs STRIDE bytes at a time, then the rest one by one; the byte one pixel to the
  // left of cur[k] is cur[k - b].
  const size_t b = static_cast<size_t>(bpp);
  size_t i = first;
  switch (f) {
    case NONE:
      std::memcpy(out + first, cur + first, n - first);
      break;
    case SUB:
      for (; i + STRIDE <= n; i += STRIDE) {
        for (size_t j = 0; j < STRIDE; ++j) {
          const size_t k = i + j;
          out[k] = static_cast<uint8_t>(cur[k] - cur[k - b]);
        }
      }
      for (; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - cur[i - b]);
      break;
    case UP:
      for (; i + STRIDE <= n; i += STRIDE) {
        for (size_t j = 0; j < STRIDE; ++j) {
          const size_t k = i + j;
          out[k] = static_cast<uint8_t>(cur[k] - up[k]);
        }
      }
      for (; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - up[i]);
      break;
    case AVERAGE:
      for (; i + STRIDE <= n; i += STRIDE) {
        for (size_t j = 0; j < STRIDE; ++j) {
          const size_t k = i + j;
          out[k] = static_cast<uint8_t>(cur[k] - ((cur[k - b] + up[k]) >> 1));
        }
      }
      for (; i < n; ++i) out[i] = static_cast<uint8_t>(cur[i] - ((cur[i - b] + up[i]) >> 1));
      break;
    case PAETH:
      for (; i + STRIDE <= n; i += STRIDE) {
        for (size_t j = 0; j < STRIDE; ++j) {
          const size_t k = i + j;
          out[k] = static_cast<uint8_t>(cur[k] - paethPredictor(cur[k - b], up[k], up[k - b]));
        }
      }
      for (; i < n; ++i) {
        out[i] = static_cast<uint8_t>(cur[i] - paethPredictor(cur[i - b], up[i], up[i - b]));
      }
      break;
  }
  return magnitudeSum(out, n);
}

// IDAT chunks of at most 1 MiB, as readers that stream expect.
constexpr size_t IDAT_PIECE = size_t{1} << 20;

// One band of the picture as it is written: rows of RGB or RGBA, each behind its filter byte.
struct FilteredBand {
  std::vector<uint8_t> bytes;    // count rows of (1 + rowBytes)
  std::vector<uint8_t> lastRow;  // the band's last row, unfiltered: the next band's row above
  Image widened;                 // grey rows spread over RGB
};

// Makes rows [first, first + count) into band: asks the picture for them, widens grey to RGB, and
// filters each row (with the filter that suits it best, or none when adaptive is false) against
// the row above it, `up` (zeros above the first row of the picture).
void makeBand(const ImageRows& rows, int first, int count, bool adaptive, const uint8_t* up,
              FilteredBand& band) {
  const int bpp = rows.channels == 4 ? 4 : 3;
  const size_t rowBytes = static_cast<size_t>(rows.width) * bpp;
  Image pixels = rows.band(first, count);
  if (pixels.rows != count || pixels.cols != rows.width || pixels.channels() != rows.channels) {
    throw std::logic_error("a band of rows of the wrong shape");
  }
  if (rows.channels == 1) {
    if (band.widened.rows != count || band.widened.cols != rows.width) {
      band.widened = Image(count, rows.width, 3);
    }
    for (int y = 0; y < count; ++y) {
      const uint8_t* in = pixels.ptr(y);
      uint8_t* out = band.widened.ptr(y);
      for (int x = 0; x < rows.width; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
    }
    pixels = band.widened;
  }
  band.bytes.resize((rowBytes + 1) * static_cast<size_t>(count));
  std::vector<uint8_t> scratch(adaptive ? rowBytes : 0);
  for (int y = 0; y < count; ++y) {
    const uint8_t* cur = pixels.ptr(y);
    const uint8_t* above = y > 0 ? pixels.ptr(y - 1) : up;
    uint8_t* dst = band.bytes.data() + static_cast<size_t>(y) * (rowBytes + 1);
    dst[0] = NONE;
    if (!adaptive) {
      std::memcpy(dst + 1, cur, rowBytes);
      continue;
    }
    // Keep the best candidate in dst, try the others in scratch.
    Filter best = NONE;
    uint64_t bestSum = filterRow(NONE, cur, above, rowBytes, bpp, dst + 1);
    for (Filter f : {SUB, UP, AVERAGE, PAETH}) {
      if (bestSum == 0) break;  // nothing beats a row of zeros
      uint64_t sum = filterRow(f, cur, above, rowBytes, bpp, scratch.data());
      if (sum < bestSum) {
        bestSum = sum;
        best = f;
        std::memcpy(dst + 1, scratch.data(), rowBytes);
      }
    }
    dst[0] = best;
  }
  const uint8_t* last = pixels.ptr(count - 1);
  band.lastRow.assign(last, last + rowBytes);
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Hands one chunk to the sink: length, type, data, checksum.
bool writeChunk(const ByteSink& sink, const char* type, const uint8_t* data, size_t size) {
  uint8_t head[8];
  put32(head, static_cast<uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  if (size > 0) crc = crc32_z(crc, data, size);
  uint8_t tail[4];
  put32(tail, static_cast<uint32_t>(crc));
  auto bytes = [](const uint8_t* p, size_t n) {
    return std::string_view(reinterpret_cast<const char*>(p), n);
  };
  return sink(bytes(head, sizeof head)) && (size == 0 || sink(bytes(data, size))) &&
         sink(bytes(tail, sizeof tail));
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A thread that is waited for however its scope is left.
struct JoinedThread {
  std::thread thread;
  ~JoinedThread() {
    if (thread.joinable()) thread.join();
  }
};

// Photos: bands filtered adaptively and compressed as one zlib stream, IDAT by IDAT. Band k + 1 is
// made on a second thread while band k is compressed; each band's maker reads the row above it
// from the band before, which is finished by then.
bool writePhotoData(const ImageRows& rows, const ByteSink& sink, size_t bandBytes) {
  const size_t rowBytes = static_cast<size_t>(rows.width) * (rows.channels == 4 ? 4 : 3);
  const int bandRows = static_cast<int>(std::max<size_t>(1, bandBytes / (rowBytes + 1)));
  // The zlib stream: its header (a 32 KiB window, the fastest level), the deflate data, and the
  // Adler-32 checksum of the filtered rows.
  std::vector<uint8_t> pending = {0x78, 0x01};
  pending.reserve(IDAT_PIECE + bandBytes);
  uLong adler = adler32(0, nullptr, 0);
  RunDeflater deflater;
  // Writes the pending stream in IDAT chunks of IDAT_PIECE bytes, and with `all` the rest too.
  auto writeWhole = [&](bool all) {
    size_t at = 0;
    while (pending.size() - at >= IDAT_PIECE || (all && at < pending.size())) {
      const size_t n = std::min(IDAT_PIECE, pending.size() - at);
      if (!writeChunk(sink, "IDAT", pending.data() + at, n)) return false;
      at += n;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  };

  const std::vector<uint8_t> zeros(rowBytes, 0);
  FilteredBand bands[2];
  makeBand(rows, 0, std::min(bandRows, rows.height), true, zeros.data(), bands[0]);
  for (int first = 0, k = 0; first < rows.height; first += bandRows, k ^= 1) {
    const int next = first + bandRows;
    std::exception_ptr failure;
    auto makeNext = [&] {
      try {
        makeBand(rows, next, std::min(bandRows, rows.height - next), true, bands[k].lastRow.data(),
                 bands[k ^ 1]);
      } catch (...) {
        failure = std::current_exception();
      }
    };
    {
      JoinedThread maker;
      if (next < rows.height) {
        try {
          maker.thread = std::thread(makeNext);
        } catch (const std::system_error&) {
          makeNext();  // no thread to be had: make it here, before this band is compressed
        }
      }
      // Compress band k while the next one is made.
      const std::vector<uint8_t>& band = bands[k].bytes;
      adler = adler32_z(adler, band.data(), band.size());
      deflater.compress(band.data(), band.size(), next >= rows.height, &pending);
      if (!writeWhole(false)) return false;
    }
    if (failure) std::rethrow_exception(failure);
  }
  for (int shift : {24, 16, 8, 0}) pending.push_back(static_cast<uint8_t>(adler >> shift));
  return writeWhole(true);
}

// Rendered pages: every row unfiltered, compressed whole by libdeflate.
bool writeDocumentData(const ImageRows& rows, const ByteSink& sink, size_t bandBytes) {
  const size_t rowBytes = static_cast<size_t>(rows.width) * (rows.channels == 4 ? 4 : 3);
  const int bandRows = static_cast<int>(std::max<size_t>(1, bandBytes / (rowBytes + 1)));
  const size_t filteredSize = (rowBytes + 1) * static_cast<size_t>(rows.height);
  // Buffers are written before they are read: left uninitialised rather than zero-filled.
  std::unique_ptr<uint8_t[]> filtered(new (std::nothrow) uint8_t[filteredSize]);
  if (!filtered) return false;
  FilteredBand band;
  for (int first = 0; first < rows.height; first += bandRows) {
    makeBand(rows, first, std::min(bandRows, rows.height - first), false, nullptr, band);
    std::memcpy(filtered.get() + (rowBytes + 1) * static_cast<size_t>(first), band.bytes.data(),
                band.bytes.size());
  }
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(6));
  if (!compressor) return false;
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filteredSize);
  std::unique_ptr<uint8_t[]> zdata(new (std::nothrow) uint8_t[bound]);
  if (!zdata) return false;
  size_t zsize =
      libdeflate_zlib_compress(compressor.get(), filtered.get(), filteredSize, zdata.get(), bound);
  filtered.reset();
  if (zsize == 0) return false;
  for (size_t at = 0; at < zsize; at += IDAT_PIECE) {
    if (!writeChunk(sink, "IDAT", zdata.get() + at, std::min(IDAT_PIECE, zsize - at))) {
      return false;
    }
  }
  return true;
}

}  // namespace

ImageRows rowsOf(const Image& image) {
  return {image.cols, image.rows, image.channels(),
          [image](int first, int count) { return image.rowRange(first, first + count); }};
}

bool writePNG(const ImageRows& rows, const ByteSink& sink, PngProfile profile, size_t bandBytes) {
  if (rows.width <= 0 || rows.height <= 0 || !rows.band ||
      (rows.channels != 1 && rows.channels != 3 && rows.channels != 4)) {
    return false;
  }
  if (!sink(std::string_view("\x89PNG\r\n\x1a\n", 8))) return false;
  uint8_t ihdr[13];
  put32(ihdr, static_cast<uint32_t>(rows.width));
  put32(ihdr + 4, static_cast<uint32_t>(rows.height));
  ihdr[8] = 8;                           // bit depth
  ihdr[9] = rows.channels == 4 ? 6 : 2;  // truecolour with or without alpha; grey is widened
  ihdr[10] = ihdr[11] = ihdr[12] = 0;    // deflate, adaptive filtering, no interlace
  if (!writeChunk(sink, "IHDR", ihdr, sizeof ihdr)) return false;
  bool written = profile == PngProfile::Photo ? writePhotoData(rows, sink, bandBytes)
                                              : writeDocumentData(rows, sink, bandBytes);
  return written && writeChunk(sink, "IEND", nullptr, 0);
}

std::string encodePNG(const Image& image, PngProfile profile) {
  if (!isEncodableImage(image)) return {};
  std::string png;
  auto append = [&png](std::string_view bytes) {
    png.append(bytes);
    return true;
  };
  return writePNG(rowsOf(image), append, profile) ? png : std::string();
}

}  // namespace pw
