// The vision engines behind their seams, run for real: the face detector's failure on a missing
// model, the saliency detector on drawn scenes, and the foreground segmenter on ONNX Runtime and
// on OpenCV dnn.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/face_detector.h"
#include "platform/foreground_mask.h"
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

// Sets $PIXELWRIGHT_ONNXRUNTIME for one test.
class RuntimeOverride {
 public:
  explicit RuntimeOverride(const std::string& value) {
    setenv("PIXELWRIGHT_ONNXRUNTIME", value.c_str(), 1);
  }
  ~RuntimeOverride() { unsetenv("PIXELWRIGHT_ONNXRUNTIME"); }
};

const std::string MODEL = std::string(PW_MODEL_DIR) + "/isnet-general-768.onnx";

// A person-like subject: a skin-toned head and a dark coat on a plain wall.
cv::Mat drawnPortrait() {
  cv::Mat image(480, 360, CV_8UC3, cv::Scalar(200, 205, 210));
  cv::ellipse(image, {180, 150}, {55, 70}, 0, 0, 360, cv::Scalar(224, 172, 140), cv::FILLED);
  cv::ellipse(image, {180, 420}, {130, 150}, 0, 180, 360, cv::Scalar(40, 50, 90), cv::FILLED);
  return image;
}

// Runs a segmenter once: the error text, empty on success.
std::string segment(ForegroundEngine engine, std::optional<ForegroundMask>* mask,
                    const std::string& model = MODEL) {
  std::string err;
  if (makeIsnetForegroundMasker(model, 768, engine)->findForeground(drawnPortrait(), mask, &err)) {
    return {};
  }
  return err.empty() ? "failed without a reason" : err;
}

// Set-up installs ONNX Runtime only for x86-64, the one build its package ships.
#if defined(__x86_64__)
#define REQUIRE_ONNX_RUNTIME()
#else
#define REQUIRE_ONNX_RUNTIME() GTEST_SKIP() << "set-up installs ONNX Runtime only on x86-64"
#endif

TEST(IsnetForeground, OnnxRuntimeAndDnnFindTheSameSubject) {
  REQUIRE_ONNX_RUNTIME();
  std::optional<ForegroundMask> runtime;
  std::optional<ForegroundMask> dnn;
  ASSERT_EQ(segment(ForegroundEngine::ONNX_RUNTIME, &runtime), "");
  ASSERT_EQ(segment(ForegroundEngine::OPENCV_DNN, &dnn), "");
  ASSERT_TRUE(runtime.has_value());
  ASSERT_TRUE(dnn.has_value());
  ASSERT_EQ(runtime->alpha.size(), dnn->alpha.size());
  // The same network on the same input: coverage differs by rounding at most, nearly everywhere.
  cv::Mat diff;
  cv::absdiff(runtime->alpha, dnn->alpha, diff);
  EXPECT_LT(cv::countNonZero(diff > 8), static_cast<int>(diff.total() / 500));
  // And it is a cut-out: the head is kept, the wall in a corner is not.
  const double sx = runtime->alpha.cols / 360.0;
  const double sy = runtime->alpha.rows / 480.0;
  EXPECT_EQ(runtime->alpha.at<uint8_t>(static_cast<int>(150 * sy), static_cast<int>(180 * sx)),
            255);
  EXPECT_EQ(runtime->alpha.at<uint8_t>(static_cast<int>(20 * sy), static_cast<int>(20 * sx)), 0);
}

TEST(IsnetForeground, AMissingOrBrokenRuntimeFailsOnlyWhenItIsRequired) {
  const std::string notALibrary = ::testing::TempDir() + "/not-a-library.so";
  std::ofstream(notALibrary) << "not a shared library";
  struct Case {
    std::string library;
    std::string error;  // when the runtime is required
  };
  const Case cases[] = {{"/nonexistent/libonnxruntime.so.1", "ONNX Runtime is not installed"},
                        {notALibrary, "cannot be loaded"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    RuntimeOverride override(c.library);
    std::optional<ForegroundMask> mask;
    EXPECT_NE(segment(ForegroundEngine::ONNX_RUNTIME, &mask).find(c.error), std::string::npos);
    EXPECT_FALSE(mask.has_value());
  }
  // Left to choose, the segmenter runs the network on dnn instead.
  RuntimeOverride missing("/nonexistent/libonnxruntime.so.1");
  std::optional<ForegroundMask> mask;
  EXPECT_EQ(segment(ForegroundEngine::AUTOMATIC, &mask), "");
  EXPECT_TRUE(mask.has_value());
}

TEST(IsnetForeground, AModelTheRuntimeCannotReadFails) {
  REQUIRE_ONNX_RUNTIME();
  const std::string notAModel = ::testing::TempDir() + "/not-a-model.onnx";
  std::ofstream(notAModel) << "not a model";
  std::optional<ForegroundMask> mask;
  const std::string err = segment(ForegroundEngine::ONNX_RUNTIME, &mask, notAModel);
  EXPECT_NE(err.find("could not be loaded"), std::string::npos) << err;
  EXPECT_NE(err.find(notAModel), std::string::npos) << err;
  EXPECT_FALSE(mask.has_value());
}

}  // namespace
}  // namespace pw
