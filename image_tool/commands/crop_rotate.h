#pragma once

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

}  // namespace pw
