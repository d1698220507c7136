#pragma once

// Picture preparation before text recognition: grey, dark text on a flat light background, lines
// cut out at the height they are read at. Plain OpenCV, kept apart from the engines so it can be
// tested on its own.

#include <vector>

#include <opencv2/core.hpp>

#include "platform/ocr/line_finder.h"

namespace pw {

// Pixels darker than this count as ink when measuring lines and glyphs.
constexpr int INK_LEVEL = 128;

// Pictures noisier than this (standard deviation in grey levels) are smoothed first.
constexpr double GRAINY_NOISE_LEVEL = 2;

// The median of the values; 0 for none.
double medianOf(std::vector<double> values);

// An RGBA picture over white, as RGB.
cv::Mat onWhite(const cv::Mat& rgba);

// An 8-bit grey, RGB or RGBA picture as RGB (transparent parts white); RGB as it is.
cv::Mat toRgb(const cv::Mat& picture);

// Text smaller than this (median line height in pixels) is read at twice the size.
constexpr double SMALL_LINE_HEIGHT = 14;

// A grey image ready for the recognizer: dark text on a flat white background.
struct PreparedImage {
  cv::Mat grey;    // CV_8UC1
  double scale;    // grey's size / the source image's size (1 or 2)
  cv::Mat source;  // the source image in grey as it is, CV_8UC1 of the source's size
};

// Grey, dark-background regions inverted, background flattened and local contrast stretched,
// doubled in size when the median line height is under SMALL_LINE_HEIGHT. Takes 8-bit grey, RGB or
// RGBA (transparent parts count as white).
PreparedImage prepareForRecognition(const cv::Mat& image);

// The steps of prepareForRecognition, for tests and measurement.
cv::Mat toGrey(const cv::Mat& image);
cv::Mat invertDarkRegions(const cv::Mat& grey);
cv::Mat flattenAndStretch(const cv::Mat& darkOnLight);

// The standard deviation of pixel noise, in grey levels.
double estimateNoiseLevel(const cv::Mat& grey);

// The noise level (see estimateNoiseLevel) of a picture (8-bit grey, RGB or RGBA), measured on its
// middle, at most NOISE_SAMPLE_SIDE pixels square, so that it costs little on any size.
constexpr int NOISE_SAMPLE_SIDE = 1024;
double pictureNoiseLevel(const cv::Mat& picture);

// The difference between the mean levels of the light and the dark pixels of a grey picture, as
// Otsu's threshold parts them.
double lineContrast(const cv::Mat& grey);

// The median height in pixels of the text lines of a dark-on-light grey image; 0 when it holds no
// text-like marks.
double estimateMedianLineHeight(const cv::Mat& darkOnLight);

// The share of a box's pixels on a grey picture that lie on a sharp edge. Strokes of text give
// many edges for their area; the ring that the preparation leaves of a solid disc or patch gives
// few.
double edgeDensity(const cv::Mat& grey, const cv::Rect& box);

// The text height in pixels at which lines are read.
constexpr int LINE_READING_HEIGHT = 40;

// One line cut out of the prepared image: black on white (light text inverted), its contrast
// stretched to full range, scaled so that the box is LINE_READING_HEIGHT high, with a white margin.
cv::Mat cutOutLine(const cv::Mat& darkOnLight, const TextLineBox& line);

}  // namespace pw
