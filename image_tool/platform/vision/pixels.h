#pragma once

#include <opencv2/core.hpp>

namespace pw {

// An 8-bit grey, RGB or RGBA image as RGB (alpha dropped, grey spread over the three channels),
// shrunk by area averaging so that its long side is at most maxLongSide pixels (0: any size). The
// input itself, sharing its pixels, when it is already RGB and small enough.
cv::Mat rgbWithLongSideAtMost(const cv::Mat& image, int maxLongSide);

}  // namespace pw
