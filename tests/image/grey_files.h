#pragma once

// Grey picture files of the kinds the decoders can keep grey, written byte by byte here (with zlib
// and TurboJPEG for the compressed data) rather than by our own encoders, which write only RGB.

#include <turbojpeg.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace pwtest {

inline std::string bigEndian32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

inline std::string pngChunk(const std::string& type, const std::string& data) {
  std::string typed = type + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size());
  return bigEndian32(static_cast<uint32_t>(data.size())) + typed +
         bigEndian32(static_cast<uint32_t>(crc));
}

// A grey PNG of the given bit depth (1, 2, 4, 8 or 16) whose samples are `values` (one channel of
// any depth, each below 2^depth). transparentSample >= 0 adds a tRNS chunk making that sample
// transparent.
inline std::string greyPng(const cv::Mat& values, int depth, int transparentSample = -1) {
  cv::Mat samples;
  values.convertTo(samples, CV_32S);
  std::string raw;
  for (int y = 0; y < samples.rows; ++y) {
    raw += '\0';  // filter: none
    uint32_t bits = 0;
    int count = 0;
    for (int x = 0; x < samples.cols; ++x) {
      const uint32_t s = static_cast<uint32_t>(samples.at<int>(y, x));
      if (depth == 16) {
        raw += static_cast<char>(s >> 8);
        raw += static_cast<char>(s);
        continue;
      }
      bits = bits << depth | s;
      count += depth;
      if (count == 8) {
        raw += static_cast<char>(bits);
        bits = 0;
        count = 0;
      }
    }
    if (count > 0) raw += static_cast<char>(bits << (8 - count));
  }
  std::vector<Bytef> z(compressBound(raw.size()));
  uLongf zsize = z.size();
  compress(z.data(), &zsize, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  std::string header = bigEndian32(samples.cols) + bigEndian32(samples.rows) +
                       std::string{static_cast<char>(depth), 0, 0, 0, 0};
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header);
  if (transparentSample >= 0) {
    png += pngChunk(
        "tRNS", {static_cast<char>(transparentSample >> 8), static_cast<char>(transparentSample)});
  }
  return png + pngChunk("IDAT", std::string(reinterpret_cast<char*>(z.data()), zsize)) +
         pngChunk("IEND", "");
}

// An uncompressed 8-bit grey TIFF of the levels (CV_8UC1) in one strip; whiteIsZero stores them
// as they are under the photometric interpretation where 0 is white.
inline std::string greyTiff(const cv::Mat& levels, bool whiteIsZero) {
  auto le16 = [](uint16_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
  };
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  const uint32_t width = levels.cols, height = levels.rows;
  const uint16_t entries = 9;
  const uint32_t dataAt = 8 + 2 + 12 * entries + 4;
  std::string tiff = std::string("II*\0", 4) + le32(8) + le16(entries);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    tiff += le16(tag) + le16(type) + le32(1) + (type == 3 ? le16(value) + le16(0) : le32(value));
  };
  entry(256, 4, width);                // width
  entry(257, 4, height);               // height
  entry(258, 3, 8);                    // bits per sample
  entry(259, 3, 1);                    // no compression
  entry(262, 3, whiteIsZero ? 0 : 1);  // photometric interpretation
  entry(273, 4, dataAt);               // strip offset
  entry(277, 3, 1);                    // samples per pixel
  entry(278, 4, height);               // rows per strip
  entry(279, 4, width * height);       // strip byte count
  tiff += le32(0);
  for (int y = 0; y < levels.rows; ++y) tiff.append(levels.ptr<char>(y), width);
  return tiff;
}

// A grey (one component) JPEG of the levels (CV_8UC1).
inline std::string greyJpeg(const cv::Mat& levels, int quality) {
  tjhandle tj = tjInitCompress();
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::string jpeg;
  if (tjCompress2(tj, levels.data, levels.cols, static_cast<int>(levels.step), levels.rows,
                  TJPF_GRAY, &buffer, &size, TJSAMP_GRAY, quality, 0) == 0) {
    jpeg.assign(reinterpret_cast<char*>(buffer), size);
  }
  tjFree(buffer);
  tjDestroy(tj);
  return jpeg;
}

// Grey levels whose neighbours all differ, so that a misplaced pixel shows.
inline cv::Mat greyPattern(int width, int height) {
  cv::Mat levels(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) levels.at<uint8_t>(y, x) = static_cast<uint8_t>(x * 7 + y * 29);
  }
  return levels;
}

// The grey levels spread over RGB, as the decoders give a grey picture by default.
inline cv::Mat greyAsRgb(const cv::Mat& levels) {
  cv::Mat rgb;
  const cv::Mat planes[] = {levels, levels, levels};
  cv::merge(planes, 3, rgb);
  return rgb;
}

}  // namespace pwtest
