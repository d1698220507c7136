#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/vision_types.h"

namespace pw {

// Finds faces in an 8-bit RGB or RGBA image. Boxes are normalised to the image it is given, so the
// caller may hand it a reduced copy of a larger picture.
class FaceDetector {
 public:
  virtual ~FaceDetector() = default;
  // The faces in the detector's own order. False, with the reason in err, when the request could
  // not be performed (model missing or unreadable, engine failure).
  virtual bool detectFaces(const Image& image, std::vector<VisionObservation>* faces,
                           std::string* err) = 0;
};

// The BlazeFace detector run by OpenCV's dnn module, with OpenCV's face cascades from
// cascadeFolder (holding haarcascades/ and lbpcascades/) as a second opinion on boxes the model is
// unsure of. Making it costs nothing: the files are read on the first request, and a missing or
// unreadable model or cascade makes that request fail.
std::unique_ptr<FaceDetector> makeFaceDetector(const std::string& modelPath,
                                               const std::string& cascadeFolder);

}  // namespace pw
