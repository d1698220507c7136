#pragma once

namespace pw {

// A rectangle as fractions of the image's width and height (0 to 1), in the vision services'
// convention: the origin is the image's LOWER-left corner and y grows upward, so y is the distance
// of the rectangle's bottom edge from the image's bottom edge. Callers that report top-left boxes
// convert it once, with top = 1 - y - height.
struct NormalisedRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// One thing a vision service found: where, and how sure it is (0 to 1).
struct VisionObservation {
  NormalisedRect boundingBox;
  float confidence = 0;
};

}  // namespace pw
