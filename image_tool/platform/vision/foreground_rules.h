#pragma once

// The rules that turn the segmenter's probability map into a mask, and a mask and a picture into a
// cut-out: plain OpenCV, shared by the segmenter and its tests.

#include <optional>

#include <opencv2/core.hpp>

#include "platform/foreground_mask.h"
#include "platform/image_codec.h"

namespace pw {

// Turns a segmenter's per-pixel foreground probability (CV_32FC1, any size) into a mask, or
// nothing when it holds no subject. Regions of probability above 0.1 are candidate subjects; one
// whose highest probability p is above 0.3 is a subject when its core (probability above p / 2)
// covers at least 0.1 % of the frame and at least 2 % of the largest core, which drops specks and
// faint echoes of a real subject; when p is 0.5 or less the core must also fill at least half of
// its region, which drops the faint scattered streaks of a texture filling the frame. A region
// above 0.3 within 1 % of the map's longer side of a subject is a part of it, whatever its size.
// Coverage ramps from 0 at probability 0.3 to 255 at 0.7; in a region whose mean probability m over
// its core is under 0.9 both ends are scaled by m / 0.9, so a subject the model is unsure of still
// comes out opaque. Pixels outside the kept regions are 0.
std::optional<ForegroundMask> maskFromProbability(const cv::Mat& probability);

// The image (CV_8UC3 RGB or CV_8UC4 RGBA) as RGBA at its own size, with the mask stretched over
// it (bilinear) and multiplied into its alpha. Fully transparent pixels are written as 0, 0, 0, 0:
// their colour carries nothing and zeros make the PNG smaller and faster to write.
cv::Mat composeMaskedImage(const cv::Mat& image, const cv::Mat& alpha);

// The rows of composeMaskedImage(image, alpha), composed a band at a time as they are read. They
// hold the mask stretched to the image's size (one byte a pixel) and read image as they go.
ImageRows maskedImageRows(const cv::Mat& image, const cv::Mat& alpha);

}  // namespace pw
