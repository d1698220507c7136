#pragma once

// Pictures made by the tests.

#include <opencv2/core.hpp>

namespace pwtest {

// A picture whose every pixel differs from its neighbours, so that a lost row, a swapped channel
// or a mirrored image shows.
inline cv::Mat makePattern(int width, int height, int channels) {
  cv::Mat image(height, width, channels == 4 ? CV_8UC4 : CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uchar* p = image.ptr<uchar>(y) + x * channels;
      p[0] = static_cast<uchar>(x * 37 + y * 11);
      p[1] = static_cast<uchar>(x * 5 + y * 53);
      p[2] = static_cast<uchar>(x * y + 7);
      if (channels == 4) p[3] = static_cast<uchar>(255 - x * 3);
    }
  }
  return image;
}

// The image with an alpha channel: an opaque one when it has none.
inline cv::Mat withAlpha(const cv::Mat& image) {
  if (image.channels() == 4) return image;
  cv::Mat rgba(image.size(), CV_8UC4, cv::Scalar(0, 0, 0, 255));
  int fromTo[] = {0, 0, 1, 1, 2, 2};
  cv::mixChannels(&image, 1, &rgba, 1, fromTo, 3);
  return rgba;
}

}  // namespace pwtest
