#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/face_detector.h"

namespace pw {

// Finds the salient objects of an 8-bit RGB or RGBA image, with boxes in the same normalised,
// lower-left convention as the face detector. Nothing when the request gives no observation at
// all; an empty list when it gives one without objects.
class SaliencyDetector {
 public:
  virtual ~SaliencyDetector() = default;
  virtual std::optional<std::vector<VisionObservation>> detectSalientObjects(
      const cv::Mat& image) = 0;
};

// Spectral residual plus border-colour contrast, both from OpenCV.
std::unique_ptr<SaliencyDetector> makeSaliencyDetector();

SaliencyDetector& systemSaliencyDetector();

}  // namespace pw
