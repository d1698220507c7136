#pragma once

// Cut out: lines found by the detector cut out of the picture upright, and made ready for the
// line reader (grey, dark on light, at its reading height) and for the networks (float tensors).
// Plain OpenCV.

#include <vector>

#include <opencv2/core.hpp>

#include "platform/ocr/detect.h"

namespace pw {

// The line's quadrilateral on the picture (8-bit grey, RGB or RGBA) mapped onto an upright
// rectangle as wide as its longer top or bottom edge and as high as its longer side edge, with
// `margin` times its height of the picture around it on every side.
cv::Mat cutOutUpright(const cv::Mat& picture, const DetectedLine& line, double margin = 0);

// A line at least TALL_LINE times as tall as wide read as a column of upright characters (CJK set
// top to bottom), as the line reader takes it: the column cut out without the quarter turn and
// with `margin` times its width around it, its characters parted where paper falls between them
// and laid side by side, then prepared as lineForReading does. Empty when fewer than two
// characters are found.
cv::Mat columnForReading(const cv::Mat& picture, const DetectedLine& line, double margin);

// A line cut out upright with `margin` rows of the picture above and below it, as the line reader
// takes it: grey, dark on light (a line whose background is darker than its text is inverted),
// shading flattened and contrast stretched, its ink scaled to LINE_READING_HEIGHT high, with a
// white margin.
cv::Mat lineForReading(const cv::Mat& upright, int margin);

// A line cut out upright as a line network's planar float input of 3 x height x paddedWidth: scaled
// to `height` high keeping its shape (at most paddedWidth wide), values in -1..1, padded with 0.
std::vector<float> lineTensor(const cv::Mat& upright, int height, int paddedWidth);

// The width a line takes at `height` high, keeping its shape; at least 1.
int lineWidthAt(const cv::Mat& upright, int height);

}  // namespace pw
