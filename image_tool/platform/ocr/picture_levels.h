#pragma once

// Grey levels of pictures and lines, shared by the stages of text recognition: conversions, the
// dark-on-light form the line reader takes, and the measures the not-text checks use. Plain OpenCV.

#include <vector>

#include <opencv2/core.hpp>

namespace pw {

// The median of the values; 0 for none.
double medianOf(std::vector<double> values);

// The picture scaled by `scale` (averaging the pixels it merges) when that is under 1; else the
// picture as it is, not copied.
cv::Mat scaledDown(const cv::Mat& picture, double scale);

// An RGBA picture over white, as RGB.
cv::Mat onWhite(const cv::Mat& rgba);

// An 8-bit grey, RGB or RGBA picture as RGB (transparent parts white); RGB as it is.
cv::Mat toRgb(const cv::Mat& picture);

// An 8-bit grey, RGB or RGBA picture as grey (transparent parts white); a copy of grey.
cv::Mat toGrey(const cv::Mat& image);

// The grey picture dark on light: the larger of Otsu's two classes in `core` is the background, as
// text covers less of its box than the paper does; the picture inverted when that is the darker.
cv::Mat darkOnLight(const cv::Mat& grey, const cv::Rect& core);

// Shading flattened (each pixel over the brightest level nearby) and local contrast stretched to
// full range, within limits that keep an empty background's texture faint.
cv::Mat flattenAndStretch(const cv::Mat& darkOnLight);

// A dark picture (see DARK_PICTURE_LEVEL) with its levels stretched, its mid-tones set by
// DARK_GAMMA; any other picture as it is, not copied. Alpha is left as it is.
cv::Mat brightenedIfDark(const cv::Mat& picture);

// The standard deviation of pixel noise, in grey levels.
double estimateNoiseLevel(const cv::Mat& grey);

// The noise level (see estimateNoiseLevel) of a picture (8-bit grey, RGB or RGBA), measured on its
// middle, at most NOISE_SAMPLE_SIDE pixels square, so that it costs little on any size.
double pictureNoiseLevel(const cv::Mat& picture);

// The difference between the mean levels of the light and the dark pixels of a grey picture, as
// Otsu's threshold parts them.
double lineContrast(const cv::Mat& grey);

// The share of a box's pixels on a grey picture that lie on a sharp edge. Strokes of text give
// many edges for their area; the ring of a solid disc or patch gives few.
double edgeDensity(const cv::Mat& grey, const cv::Rect& box);

}  // namespace pw
