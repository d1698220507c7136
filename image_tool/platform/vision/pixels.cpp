/*
 * Converts an image to three channels before measuring and shrinking it, so that the resize works
 * on RGB alone.
 */
#include "platform/vision/pixels.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace pw {

cv::Mat rgbWithLongSideAtMost(const cv::Mat& image, int maxLongSide) {
  cv::Mat rgb;
  if (image.channels() == 4) {
    cv::cvtColor(image, rgb, cv::COLOR_RGBA2RGB);
  } else if (image.channels() == 1) {
    cv::cvtColor(image, rgb, cv::COLOR_GRAY2RGB);
  } else {
    rgb = image;
  }
  const int longSide = std::max(rgb.cols, rgb.rows);
  if (maxLongSide <= 0 || longSide <= maxLongSide) return rgb;
  double s = static_cast<double>(maxLongSide) / longSide;
  // A 4000x3 strip limited to 320 has s = 0.08 and would round to 320x0, so each side stays at
  // least 1.
  cv::Size size(std::max(1, static_cast<int>(std::lround(rgb.cols * s))),
                std::max(1, static_cast<int>(std::lround(rgb.rows * s))));
  cv::Mat small;
  cv::resize(rgb, small, size, 0, 0, cv::INTER_AREA);
  return small;
}

}  // namespace pw
