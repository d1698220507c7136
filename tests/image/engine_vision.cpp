// The vision engines behind their seams, run for real: the face detector's failure on a missing
// model and the saliency detector on drawn scenes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/face_detector.h"
#include "platform/saliency.h"

namespace pw {
namespace {

TEST(BlazeFaceDetector, AMissingModelFailsTheRequest) {
  std::unique_ptr<FaceDetector> detector = makeFaceDetector("/nonexistent/face_model.onnx");
  std::vector<VisionObservation> faces;
  std::string err;
  EXPECT_FALSE(
      detector->detectFaces(cv::Mat(64, 64, CV_8UC3, cv::Scalar(90, 120, 200)), &faces, &err));
  EXPECT_NE(err.find("/nonexistent/face_model.onnx"), std::string::npos) << err;
  EXPECT_TRUE(faces.empty());
}

TEST(OpenCvSaliency, FindsACoinOnATable) {
  // A red disc on a grey-green textured table: one object around the disc, boxes in the
  // lower-left convention.
  cv::Mat image(480, 640, CV_8UC3, cv::Scalar(110, 120, 100));
  cv::RNG rng(7);
  cv::Mat noise(image.size(), CV_8UC3);
  rng.fill(noise, cv::RNG::NORMAL, 0, 6);
  image += noise;
  cv::circle(image, {400, 150}, 70, cv::Scalar(220, 40, 30), cv::FILLED);
  std::unique_ptr<SaliencyDetector> detector = makeSaliencyDetector();
  std::vector<VisionObservation> objects;
  std::string err;
  ASSERT_TRUE(detector->detectSalientObjects(image, &objects, &err)) << err;
  ASSERT_FALSE(objects.empty());
  const VisionObservation& best = objects[0];
  for (const VisionObservation& o : objects) EXPECT_LE(o.confidence, best.confidence);
  EXPECT_GT(best.confidence, 0);
  EXPECT_LE(best.confidence, 1);
  // The disc spans x 330..470 and y 80..220 from the top, i.e. 260..400 from the bottom.
  const NormalisedRect& b = best.boundingBox;
  const double cx = (b.x + b.width / 2) * 640;
  const double cyFromBottom = (b.y + b.height / 2) * 480;
  EXPECT_NEAR(cx, 400, 40);
  EXPECT_NEAR(cyFromBottom, 330, 40);
  EXPECT_LT(b.width * 640, 260);
  EXPECT_GT(b.width * 640, 80);
}

TEST(OpenCvSaliency, AFlatPictureHasNoObject) {
  cv::Mat image(300, 400, CV_8UC4, cv::Scalar(90, 90, 90, 255));
  std::vector<VisionObservation> objects = {{}};
  std::string err;
  ASSERT_TRUE(makeSaliencyDetector()->detectSalientObjects(image, &objects, &err)) << err;
  EXPECT_TRUE(objects.empty());
}

}  // namespace
}  // namespace pw
