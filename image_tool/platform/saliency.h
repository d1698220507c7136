#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/vision_types.h"

namespace pw {

// Finds the salient objects of an 8-bit RGB or RGBA image, with boxes in the same normalised,
// lower-left convention as the face detector.
class SaliencyDetector {
 public:
  virtual ~SaliencyDetector() = default;
  // The objects found (possibly none). False, with the reason in err, when the request failed.
  virtual bool detectSalientObjects(const Image& image, std::vector<VisionObservation>* objects,
                                    std::string* err) = 0;
};

// Spectral residual plus border-colour contrast, both from OpenCV.
std::unique_ptr<SaliencyDetector> makeSaliencyDetector();

}  // namespace pw
