#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace pw {

// A rectangle as fractions of the image's width and height, in the vision services' convention:
// the origin is the image's lower-left corner and y grows upward.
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

// What a face request gives back: the faces in the detector's own order, or the description of
// why the request could not be performed.
struct FaceRequestResult {
  std::vector<VisionObservation> faces;
  std::optional<std::string> error;
};

// Finds faces in an 8-bit RGB or RGBA image. Boxes are normalised to the image it is given, so the
// caller may hand it a reduced copy of a larger picture.
class FaceDetector {
 public:
  virtual ~FaceDetector() = default;
  virtual FaceRequestResult detectFaces(const cv::Mat& image) = 0;
};

// The BlazeFace detector run by OpenCV's dnn module. Making it costs nothing: the model file is
// read on the first request, and a missing or unreadable model makes that request fail.
std::unique_ptr<FaceDetector> makeFaceDetector(const std::string& modelPath);

// The detector on the model that the set-up step installs in the build's model folder.
FaceDetector& systemFaceDetector();

}  // namespace pw
