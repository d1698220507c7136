#pragma once

#include <cstdint>

#include "platform/image.h"

namespace pw {

// A crop rectangle in whole pixels of the turned image, origin top-left, y downward.
struct CropRect {
  double left;
  double top;
  double width;
  double height;
};

// The crop for fractions of a W x H image: rounded half away from zero and kept inside the image
// with at least one pixel. Not-a-number fractions are allowed and end up clamped.
CropRect computeCropRect(double W, double H, double xFrac, double yFrac, double wFrac,
                         double hFrac);

// The rectangle of a srcW x srcH source image that ends up as r once the source is turned clockwise
// by d degrees (90, 180 or 270; any other turn leaves the image as it is, and r with it). The
// command turns only this part of the source.
ImageRect sourceRectFor(const ImageRect& r, int64_t d, int srcW, int srcH);

}  // namespace pw
