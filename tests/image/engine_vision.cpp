// The vision engines behind their seams, run for real: the face detector's failure on a missing
// model or cascade, the face cascades' opinion on photos, the saliency detector on drawn scenes,
// and the foreground segmenter on ONNX Runtime and on OpenCV dnn.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "image_bridge.h"
#include "platform/face_detector.h"
#include "platform/foreground_mask.h"
#include "platform/image_codec.h"
#include "platform/saliency.h"
#include "platform/vision/face_cascades.h"

namespace pw {
namespace {

TEST(BlazeFaceDetector, AMissingModelFailsTheRequest) {
  std::unique_ptr<FaceDetector> detector =
      makeFaceDetector("/nonexistent/face_model.onnx", PW_FACE_CASCADE_DIR);
  std::vector<VisionObservation> faces;
  std::string err;
  EXPECT_FALSE(detector->detectFaces(
      pwtest::img(cv::Mat(64, 64, CV_8UC3, cv::Scalar(90, 120, 200))), &faces, &err));
  EXPECT_NE(err.find("/nonexistent/face_model.onnx"), std::string::npos) << err;
  EXPECT_TRUE(faces.empty());
}

TEST(BlazeFaceDetector, AMissingCascadeFailsTheRequest) {
  const std::string model = std::string(PW_MODEL_DIR) + "/face_detection_back_256x256.onnx";
  ASSERT_TRUE(std::ifstream(model).good()) << "face model missing: " << model;
  std::unique_ptr<FaceDetector> detector = makeFaceDetector(model, "/nonexistent/cascades");
  std::vector<VisionObservation> faces;
  std::string err;
  EXPECT_FALSE(detector->detectFaces(
      pwtest::img(cv::Mat(64, 64, CV_8UC3, cv::Scalar(90, 120, 200))), &faces, &err));
  EXPECT_NE(err.find("/nonexistent/cascades/"), std::string::npos) << err;
}

// The verdict on a box from the model's score and the cascades' windows, at and around each bound.
TEST(FaceSecondOpinion, VerdictByScoreAndWindows) {
  const struct {
    float score;
    int frontal, strongest;
    bool kept;
  } cases[] = {
      // Sure faces need no other opinion.
      {0.95f, 0, 0, true},
      {SURE_FACE_SCORE, 0, 0, true},
      // Below that, a box is vetoed only when no cascade sees a face at all.
      {0.79f, 0, NO_FACE_WINDOWS, false},
      {0.79f, 0, NO_FACE_WINDOWS + 1, true},
      {KEPT_FACE_SCORE, 0, 0, false},
      {KEPT_FACE_SCORE, NO_FACE_WINDOWS + 1, NO_FACE_WINDOWS + 1, true},
      // Below the kept score only the frontal cascade can confirm, however strong a profile.
      {0.64f, CONFIRMED_FRONTAL_WINDOWS, CONFIRMED_FRONTAL_WINDOWS, true},
      {0.64f, CONFIRMED_FRONTAL_WINDOWS - 1, 40, false},
      {LOWEST_FACE_SCORE, CONFIRMED_FRONTAL_WINDOWS, CONFIRMED_FRONTAL_WINDOWS, true},
      // Under the lowest score nothing is a face.
      {0.49f, 40, 40, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.score << " " << c.frontal << " " << c.strongest);
    CascadeOpinion opinion;
    opinion.frontal = c.frontal;
    opinion.strongest = c.strongest;
    EXPECT_EQ(keepFace(c.score, opinion), c.kept);
    EXPECT_EQ(needsSecondOpinion(c.score), c.score < SURE_FACE_SCORE);
  }
}

cv::Mat readGrey(const std::string& file) {
  std::ifstream in(std::string(PW_FIXTURES_DIR) + "/" + file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::optional<cv::Mat> rgb = pwtest::mats(decodeRasterImage(bytes));
  EXPECT_TRUE(rgb.has_value()) << file;
  if (!rgb) return {};
  cv::Mat grey;
  cv::cvtColor(*rgb, grey, cv::COLOR_RGB2GRAY);
  return grey;
}

// Real cascades on photos of the tests' fixtures: faces seen from the front, a face turned to the
// side (seen by a profile cascade whichever way it is turned), a face cut by the frame, and boxes
// where there is no face.
TEST(FaceCascades, OpinionsOnFacesAndOnNoFace) {
  FaceCascades cascades(PW_FACE_CASCADE_DIR);
  std::string err;
  ASSERT_TRUE(cascades.filesPresent(&err)) << err;
  const cv::Mat astronaut = readGrey("faces_astronaut.jpg");
  const cv::Mat football = readGrey("faces_set/football.jpg");
  const cv::Mat closeup = readGrey("faces_set/closeup_astronaut.jpg");
  const cv::Mat ice = readGrey("faces_ice_block.jpg");
  ASSERT_FALSE(astronaut.empty() || football.empty() || closeup.empty() || ice.empty());
  // The player's face turned to the side, in the photo and mirrored, and at the left edge of a cut
  // of the photo (its margin cut off there) and the right edge of the mirrored cut.
  const cv::Rect2d player(222, 97, 36, 36);
  const cv::Mat edge = football.colRange(215, football.cols);
  const cv::Rect2d atEdge = player - cv::Point2d(215, 0);
  cv::Mat footballMirrored, edgeMirrored;
  cv::flip(football, footballMirrored, 1);
  cv::flip(edge, edgeMirrored, 1);
  auto mirroredBox = [](const cv::Rect2d& b, const cv::Mat& picture) {
    return cv::Rect2d(picture.cols - b.x - b.width, b.y, b.width, b.height);
  };
  const struct {
    const char* what;
    const cv::Mat& grey;
    cv::Rect2d box;
    std::optional<bool> frontal;  // the frontal cascade confirms it (not asked of turned faces)
    bool profile;                 // a profile cascade sees a face
    bool face;                    // some cascade sees a face
  } cases[] = {
      {"frontal face", astronaut, {174, 75, 103, 103}, true, false, true},
      {"the middle of a frontal face", astronaut, {200, 100, 50, 50}, true, false, true},
      {"turned face", football, player, std::nullopt, true, true},
      {"turned face, mirrored", footballMirrored, mirroredBox(player, football), std::nullopt, true,
       true},
      {"turned face at the edge", edge, atEdge, std::nullopt, true, true},
      {"turned face at the edge, mirrored", edgeMirrored, mirroredBox(atEdge, edge), std::nullopt,
       true, true},
      {"face cut by the frame", closeup, {67, -15, 355, 355}, true, false, true},
      {"ice", ice, {100, 100, 120, 120}, false, false, false},
      {"beside the face", astronaut, {330, 300, 103, 103}, false, false, false},
      {"outside the picture", astronaut, {600, 600, 50, 50}, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CascadeOpinion full = cascades.judgeFully(c.grey, c.box);
    if (c.frontal) {
      EXPECT_EQ(full.frontal >= CONFIRMED_FRONTAL_WINDOWS, *c.frontal) << full.frontal;
    }
    // A profile cascade gives a turned face tens of windows.
    EXPECT_EQ(full.profile >= 10, c.profile) << full.profile;
    EXPECT_EQ(full.strongest > NO_FACE_WINDOWS, c.face) << full.strongest;
    EXPECT_GE(full.strongest, std::max(full.frontal, full.profile));
    // Asking fewer cascades never changes the verdict.
    for (float score : {LOWEST_FACE_SCORE, 0.6f, KEPT_FACE_SCORE, 0.7f, SURE_FACE_SCORE}) {
      SCOPED_TRACE(score);
      const CascadeOpinion some = cascades.judge(c.grey, c.box, score);
      EXPECT_EQ(keepFace(score, some), keepFace(score, full));
      EXPECT_EQ(some.frontal, full.frontal);
      // Below the kept score only the frontal cascade is asked.
      if (score < KEPT_FACE_SCORE) {
        EXPECT_EQ(some.strongest, some.frontal);
      }
    }
  }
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
  ASSERT_TRUE(detector->detectSalientObjects(pwtest::img(image), &objects, &err)) << err;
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
  ASSERT_TRUE(makeSaliencyDetector()->detectSalientObjects(pwtest::img(image), &objects, &err))
      << err;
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
  if (makeIsnetForegroundMasker(model, 768, engine)
          ->findForeground(pwtest::img(drawnPortrait()), mask, &err)) {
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
  cv::absdiff(pwtest::mat(runtime->alpha), pwtest::mat(dnn->alpha), diff);
  EXPECT_LT(cv::countNonZero(diff > 8), static_cast<int>(diff.total() / 500));
  // And it is a cut-out: the head is kept, the wall in a corner is not.
  const double sx = runtime->alpha.cols / 360.0;
  const double sy = runtime->alpha.rows / 480.0;
  EXPECT_EQ(pwtest::mat(runtime->alpha)
                .at<uint8_t>(static_cast<int>(150 * sy), static_cast<int>(180 * sx)),
            255);
  EXPECT_EQ(
      pwtest::mat(runtime->alpha).at<uint8_t>(static_cast<int>(20 * sy), static_cast<int>(20 * sx)),
      0);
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
