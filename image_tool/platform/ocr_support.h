#pragma once

// Image preparation before text recognition and clean-up of the recognised text. Plain OpenCV and
// string work, kept apart from the engine so it can be tested on its own.

#include <string>

#include <opencv2/core.hpp>

namespace pw {

// Text smaller than this (median line height in pixels) is read at twice the size.
constexpr double SMALL_LINE_HEIGHT = 14;

// A grey image ready for the recognizer: dark text on a flat white background.
struct PreparedImage {
  cv::Mat grey;  // CV_8UC1
  double scale;  // grey's size / the source image's size (1 or 2)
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

// The median height in pixels of the text lines of a dark-on-light grey image; 0 when it holds no
// text-like marks.
double estimateMedianLineHeight(const cv::Mat& darkOnLight);

// True for code points of CJK writing: Han ideographs, kana, bopomofo, CJK symbols and
// punctuation, full-width and half-width forms.
bool isCjkCodePoint(char32_t c);

// The UTF-8 text with every run of spaces between two CJK characters removed: the engine separates
// CJK characters like words, though the script uses no spaces between them.
std::string removeSpacesBetweenCjk(const std::string& utf8);

}  // namespace pw
