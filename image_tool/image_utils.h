#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "platform/pasteboard.h"

namespace pw {

// The first image of a file, in its stored pixel order (no orientation metadata applied): first
// through the raster decoders, then, for files that are none of their formats, through the
// document engine (BMP; first page of PDF, SVG, XPS at 72 dpi). Nothing when it cannot be read.
std::optional<cv::Mat> loadCGImage(const std::string& path);

// The image turned clockwise by degrees: 90, 180 and 270 (after reducing modulo 360 into 0..359)
// turn it; any other value gives an image of the same size and content. 0 gives the input itself
// (sharing its pixels).
cv::Mat rotateCGImage(const cv::Mat& image, int64_t degrees);

// Puts the image on the clipboard as one item offering PNG, then TIFF. True when it really went
// onto the clipboard.
bool copyCGImageToClipboard(const cv::Mat& image, Pasteboard& pasteboard);

struct SavedPng {
  std::string bytes;                      // the PNG encoding of the image
  std::optional<std::string> writeError;  // why the file could not be written, if it could not
};

// Encodes the image as PNG and writes it to path (whole or not at all). Nothing when the image
// could not be encoded; then no file is touched.
std::optional<SavedPng> saveCGImageAsPNG(const cv::Mat& image, const std::string& path);

}  // namespace pw
