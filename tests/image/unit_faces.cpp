// The faces command against fake detectors: geometry, thumbnails, the saliency fallback, order and
// numbering, and failures. Also the real saliency engine on a picture made here, and the real face
// detector without its model.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "base64_decode.h"
#include "commands/dispatch.h"
#include "commands/faces.h"
#include "fake_services.h"
#include "image_bridge.h"
#include "platform/face_detector.h"
#include "platform/file_io.h"
#include "platform/image_codec.h"
#include "platform/saliency.h"
#include "result.h"
#include "temp_dir.h"

namespace pw {
namespace {

// Returns what it is told to and counts its calls.
class FakeFaceDetector : public FaceDetector {
 public:
  struct Result {
    std::vector<VisionObservation> faces;
    std::optional<std::string> error;
  };
  bool detectFaces(const Image& image, std::vector<VisionObservation>* faces,
                   std::string* err) override {
    ++calls;
    seenSize = cv::Size(image.cols, image.rows);
    if (result.error) {
      *err = *result.error;
      return false;
    }
    *faces = result.faces;
    return true;
  }
  Result result;
  int calls = 0;
  cv::Size seenSize;
};

// Gives its objects, or fails when it has none to give.
class FakeSaliencyDetector : public SaliencyDetector {
 public:
  bool detectSalientObjects(const Image&, std::vector<VisionObservation>* found,
                            std::string* err) override {
    ++calls;
    if (!objects) {
      *err = "no observation";
      return false;
    }
    *found = *objects;
    return true;
  }
  std::optional<std::vector<VisionObservation>> objects;
  int calls = 0;
};

VisionObservation observation(double x, double y, double w, double h, float confidence) {
  return {{x, y, w, h}, confidence};
}

// A picture whose pixels differ across it, so a thumbnail taken from the wrong place shows.
cv::Mat gradientImage(int w, int h) {
  cv::Mat m(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      m.at<cv::Vec3b>(y, x) =
          cv::Vec3b(static_cast<uint8_t>(x * 255 / w), static_cast<uint8_t>(y * 255 / h), 128);
    }
  }
  return m;
}

using pwtest::decodeBase64;

// The thumbnail of an entry decoded from its data URI; an empty image when there is none.
cv::Mat decodeThumb(const Json& entry) {
  const std::string prefix = "data:image/jpeg;base64,";
  std::string uri = entry.at("thumb").get<std::string>();
  if (uri.empty()) return {};
  EXPECT_EQ(uri.rfind(prefix, 0), 0u);
  std::string jpeg = decodeBase64(uri.substr(prefix.size()));
  EXPECT_EQ(sniffRasterFormat(jpeg), RasterFormat::Jpeg);
  return pwtest::mats(decodeRasterImage(jpeg)).value_or(cv::Mat());
}

void expectRect(const Json& r, double x, double y, double w, double h, double tol = 1e-9) {
  EXPECT_NEAR(r.at("x").get<double>(), x, tol);
  EXPECT_NEAR(r.at("y").get<double>(), y, tol);
  EXPECT_NEAR(r.at("w").get<double>(), w, tol);
  EXPECT_NEAR(r.at("h").get<double>(), h, tol);
}

void expectPixels(const PixelRect& r, double x, double y, double w, double h, const char* what) {
  EXPECT_NEAR(r.x, x, 1e-9) << what;
  EXPECT_NEAR(r.y, y, 1e-9) << what;
  EXPECT_NEAR(r.w, w, 1e-9) << what;
  EXPECT_NEAR(r.h, h, 1e-9) << what;
}

TEST(FaceGeometry, WorkedExamplesAndEdges) {
  struct Case {
    const char* name;
    double W, H;
    PixelRect candidate;
    PixelRect box, thumb, idCrop;
    double sharpness;
  };
  // clang-format off
  const Case cases[] = {
      {"face in the middle", 1000, 800, {400, 300, 100, 100},
       {400, 300, 100, 100}, {375, 275, 150, 150}, {361.875, 246.6, 176.25, 235}, 100},
      // Cut off on the left: the origin moves in, the width stays; the thumbnail keeps the whole
      // margin in its size.
      {"cut off on the left", 1000, 800, {-20, 10, 120, 150},
       {0, 10, 120, 150}, {0, 0, 180, 225}, {0, 0, 264.375, 352.5}, 180},
      // 2.35 x 300 = 705 gives a crop 528.75 wide, wider than the image: it becomes 200 x 266.67.
      {"narrow image", 200, 1000, {10, 100, 180, 300},
       {10, 100, 180, 300}, {0, 25, 200, 450}, {0, 250 - 0.44 * 800 / 3, 200, 800.0 / 3}, 540},
      // Past the right and bottom edges: the size stops at the edge; the crop is pushed back in.
      {"past the bottom right", 1000, 800, {950, 700, 100, 200},
       {950, 700, 50, 100}, {937.5, 675, 62.5, 125}, {823.75, 565, 176.25, 235}, 50},
      // A tall face: the crop would be taller than the image, so it takes the full height.
      {"crop limited by the height", 1000, 800, {300, 100, 200, 500},
       {300, 100, 200, 500}, {250, 0, 300, 750}, {100, 0, 600, 800}, 1000},
      // The 3:4 crop of 600 x 450 does not fit the width: it becomes 400 x 533.33.
      {"crop limited by the width", 400, 600, {50, 100, 300, 400},
       {50, 100, 300, 400}, {0, 0, 400, 600}, {0, 300 - 0.44 * 1600 / 3, 400, 1600.0 / 3}, 1200},
      // Sharpness truncates: 33.3 x 33.3 / 100 = 11.0889. The crop is pushed in at the left.
      {"fractional box", 1000, 800, {10.5, 20.5, 33.3, 33.3},
       {10.5, 20.5, 33.3, 33.3}, {2.175, 12.175, 49.95, 49.95},
       {0, 37.15 - 0.44 * 78.255, 58.69125, 78.255}, 11},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaceGeometry g = computeFaceGeometry(c.W, c.H, c.candidate);
    expectPixels(g.box, c.box.x, c.box.y, c.box.w, c.box.h, "box");
    expectPixels(g.thumb, c.thumb.x, c.thumb.y, c.thumb.w, c.thumb.h, "thumb");
    expectPixels(g.idCrop, c.idCrop.x, c.idCrop.y, c.idCrop.w, c.idCrop.h, "id_crop");
    EXPECT_EQ(g.sharpness, c.sharpness);
  }
}

TEST(FaceGeometry, ThumbnailIsAtLeastOnePixel) {
  // A box past the right edge has a negative width; the thumbnail still gets a size of 1.
  FaceGeometry g = computeFaceGeometry(1000, 800, {1200, 900, 50, 50});
  EXPECT_EQ(g.box.x, 1200);
  EXPECT_EQ(g.box.w, -200);
  EXPECT_EQ(g.thumb.w, 1);
  EXPECT_EQ(g.thumb.h, 1);
  EXPECT_FALSE(cropPixels(g.thumb, 1000, 800).has_value());
}

TEST(FaceGeometry, VisionRectanglesTurnIntoTopLeftPixels) {
  expectPixels(toPixelRect({0.4, 0.5, 0.1, 0.125}, 1000, 800), 400, 300, 100, 100, "face");
  PixelRect object = toPixelRect({0.2, 0.1, 0.5, 0.8}, 1000, 800);
  expectPixels(object, 200, 80, 500, 640, "object");
  expectPixels(guessHeadInObject(object), 345, 182.4, 210, 192, "head");
}

TEST(CropPixels, RoundsOutwardAndCutsAtTheImage) {
  struct Case {
    PixelRect r;
    std::optional<ImageRect> expected;
  };
  const Case cases[] = {
      {{292.5, 134.4, 315, 288}, ImageRect{292, 134, 316, 289}},
      {{0, 0, 180, 225}, ImageRect{0, 0, 180, 225}},
      {{-10.5, -3, 20, 10}, ImageRect{0, 0, 10, 7}},
      {{990.2, 790.2, 50, 50}, ImageRect{990, 790, 10, 10}},
      {{1000, 0, 5, 5}, std::nullopt},
      {{10, 10, 0, 0}, std::nullopt},
      {{NAN, 0, 10, 10}, std::nullopt},
      {{INFINITY, 0, 10, 10}, std::nullopt},
      {{0, 0, INFINITY, 10}, ImageRect{0, 0, 1000, 10}},
  };
  for (const Case& c : cases) {
    std::optional<ImageRect> got = cropPixels(c.r, 1000, 800);
    EXPECT_EQ(got, c.expected) << c.r.x << "," << c.r.y << "," << c.r.w << "," << c.r.h;
  }
}

TEST(Base64, MatchesTheRfcVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00\x80", 4), "//4AgA=="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(encodeBase64(bytes), text) << text;
}

class FacesCommand : public ::testing::Test {
 protected:
  Json run(const cv::Mat& image) { return findFaces(image, image.size(), faces, saliency); }

  FakeFaceDetector faces;
  FakeSaliencyDetector saliency;
};

TEST_F(FacesCommand, OneFaceWorkedExample) {
  cv::Mat image = gradientImage(1000, 800);
  faces.result.faces = {observation(0.4, 0.5, 0.1, 0.125, 0.75f)};
  Json r = run(image);
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["count"], 1);
  ASSERT_EQ(r["faces"].size(), 1u);
  const Json& e = r["faces"][0];
  EXPECT_EQ(e["confidence"].get<double>(), static_cast<double>(0.75f));
  EXPECT_EQ(e["sharpness"].get<double>(), 100);
  EXPECT_TRUE(e["sharpness"].is_number_float());
  EXPECT_EQ(e["label"], "");
  expectRect(e["box"], 0.4, 0.375, 0.1, 0.125);
  expectRect(e["id_crop"], 0.361875, 0.30825, 0.17625, 0.29375);
  EXPECT_EQ(e["index"], 1);
  EXPECT_TRUE(e["index"].is_number_integer());
  EXPECT_EQ(saliency.calls, 0);

  // The thumbnail is the 150 x 150 rectangle at (375, 275), not scaled.
  cv::Mat thumb = decodeThumb(e);
  ASSERT_EQ(thumb.size(), cv::Size(150, 150));
  cv::Mat expected = image(cv::Rect(375, 275, 150, 150));
  EXPECT_LT(cv::norm(thumb, expected, cv::NORM_L1) / (150.0 * 150 * 3), 3.0);
}

TEST_F(FacesCommand, FaceCutOffOnTheLeft) {
  // (-20, 10, 120, 150) in pixels of a 1000 x 800 image, as the detector reports it.
  faces.result.faces = {observation(-0.02, 1 - 160.0 / 800, 0.12, 150.0 / 800, 0.9f)};
  Json r = run(gradientImage(1000, 800));
  const Json& e = r["faces"][0];
  expectRect(e["box"], 0, 10.0 / 800, 0.12, 150.0 / 800, 1e-12);
  expectRect(e["id_crop"], 0, 0, 0.264375, 352.5 / 800, 1e-12);
  EXPECT_EQ(e["sharpness"].get<double>(), 180);
  EXPECT_EQ(decodeThumb(e).size(), cv::Size(180, 225));
}

TEST_F(FacesCommand, NarrowImage) {
  faces.result.faces = {observation(0.05, 1 - 400.0 / 1000, 0.9, 0.3, 0.9f)};
  Json r = run(gradientImage(200, 1000));
  const Json& e = r["faces"][0];
  expectRect(e["id_crop"], 0, 0.13267, 1, 0.26667, 1e-5);
  EXPECT_EQ(decodeThumb(e).size(), cv::Size(200, 450));
}

TEST_F(FacesCommand, SaliencyWorkedExample) {
  saliency.objects = std::vector<VisionObservation>{observation(0.2, 0.1, 0.5, 0.8, 0.6f)};
  Json r = run(gradientImage(1000, 800));
  EXPECT_EQ(faces.calls, 1);
  EXPECT_EQ(saliency.calls, 1);
  ASSERT_EQ(r["count"], 1);
  const Json& e = r["faces"][0];
  expectRect(e["box"], 0.345, 0.228, 0.21, 0.24, 1e-12);
  EXPECT_EQ(e["sharpness"].get<double>(), 403);
  EXPECT_EQ(e["label"], "神仙萌顏");
  EXPECT_EQ(e["confidence"].get<double>(), static_cast<double>(0.6f));
  EXPECT_EQ(e["index"], 1);
  // The thumbnail rectangle (292.5, 134.4, 315, 288) covers the pixels 292..607 x 134..422.
  EXPECT_EQ(decodeThumb(e).size(), cv::Size(316, 289));
}

TEST_F(FacesCommand, SaliencyKeepsTheThreeMostConfidentNumberedLeftToRight) {
  saliency.objects = std::vector<VisionObservation>{
      observation(0.70, 0.1, 0.2, 0.5, 0.30f),  // fifth
      observation(0.50, 0.1, 0.2, 0.5, 0.80f),  // second
      observation(0.05, 0.1, 0.2, 0.5, 0.40f),  // fourth, dropped
      observation(0.60, 0.1, 0.2, 0.5, 0.90f),  // first
      observation(0.10, 0.1, 0.2, 0.5, 0.80f),  // third: same confidence, later in the list
  };
  Json r = run(gradientImage(1000, 800));
  ASSERT_EQ(r["count"], 3);
  const Json& list = r["faces"];
  // Left to right: the third (x 0.1), the second (0.5), the first (0.6).
  const struct {
    float confidence;
    const char* label;
  } expected[] = {{0.80f, "特徵焦點"}, {0.80f, "特徵焦點"}, {0.90f, "神仙萌顏"}};
  double lastX = -1;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i]["index"], i + 1);
    EXPECT_EQ(list[i]["label"], expected[i].label);
    EXPECT_EQ(list[i]["confidence"].get<double>(), static_cast<double>(expected[i].confidence));
    double x = list[i]["box"]["x"].get<double>();
    EXPECT_GT(x, lastX);
    lastX = x;
  }
}

TEST_F(FacesCommand, EqualConfidenceKeepsThePlatformOrderForTheLabel) {
  saliency.objects = std::vector<VisionObservation>{observation(0.6, 0.1, 0.2, 0.5, 0.5f),
                                                    observation(0.1, 0.1, 0.2, 0.5, 0.5f)};
  Json r = run(gradientImage(1000, 800));
  ASSERT_EQ(r["count"], 2);
  // The first object of the platform's list is the first guess, though it lies further right.
  EXPECT_EQ(r["faces"][0]["label"], "特徵焦點");
  EXPECT_EQ(r["faces"][1]["label"], "神仙萌顏");
}

TEST_F(FacesCommand, EqualXKeepsTheOrderOfAdding) {
  // The second face is cut off on the left and clamped to x 0, like the first.
  faces.result.faces = {observation(0.0, 0.6, 0.1, 0.1, 0.7f),
                        observation(-0.05, 0.2, 0.1, 0.1, 0.8f),
                        observation(0.0, 0.4, 0.1, 0.1, 0.9f)};
  Json r = run(gradientImage(1000, 800));
  ASSERT_EQ(r["count"], 3);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r["faces"][i]["box"]["x"].get<double>(), 0);
    EXPECT_EQ(r["faces"][i]["index"], i + 1);
  }
  EXPECT_EQ(r["faces"][0]["confidence"].get<double>(), static_cast<double>(0.7f));
  EXPECT_EQ(r["faces"][1]["confidence"].get<double>(), static_cast<double>(0.8f));
  EXPECT_EQ(r["faces"][2]["confidence"].get<double>(), static_cast<double>(0.9f));
}

TEST_F(FacesCommand, FacesAreSortedLeftToRightWhateverTheirConfidence) {
  faces.result.faces = {observation(0.7, 0.5, 0.1, 0.1, 0.99f),
                        observation(0.1, 0.5, 0.1, 0.1, 0.70f),
                        observation(0.4, 0.5, 0.1, 0.1, 0.01f)};
  Json r = run(gradientImage(1000, 800));
  ASSERT_EQ(r["count"], 3);
  const double xs[] = {0.1, 0.4, 0.7};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(r["faces"][i]["box"]["x"].get<double>(), xs[i], 1e-12);
    EXPECT_EQ(r["faces"][i]["index"], i + 1);
  }
  // A face of any confidence is enough: the fallback is not asked.
  EXPECT_EQ(saliency.calls, 0);
}

TEST_F(FacesCommand, NothingFoundIsAnEmptySuccess) {
  const std::optional<std::vector<VisionObservation>> answers[] = {
      std::nullopt, std::vector<VisionObservation>{}};
  for (const auto& answer : answers) {
    saliency.objects = answer;
    Json r = run(gradientImage(64, 48));
    EXPECT_EQ(formatJSON(r), R"({"ok":true,"count":0,"faces":[]})");
  }
  EXPECT_EQ(saliency.calls, 2);
}

TEST_F(FacesCommand, AFailedFaceRequestIsTheError) {
  faces.result.error = "The face detection model is missing: /nowhere/model.onnx";
  saliency.objects = std::vector<VisionObservation>{observation(0.2, 0.1, 0.5, 0.8, 0.6f)};
  Json r = run(gradientImage(100, 100));
  EXPECT_EQ(r, makeError("The face detection model is missing: /nowhere/model.onnx"));
  EXPECT_EQ(saliency.calls, 0);
}

TEST_F(FacesCommand, AFaceOutsideThePictureHasNoThumbnailButIsReported) {
  faces.result.faces = {observation(1.2, 0.5, 0.1, 0.1, 0.8f)};
  Json r = run(gradientImage(1000, 800));
  ASSERT_EQ(r["count"], 1);
  EXPECT_EQ(r["faces"][0]["thumb"], "");
}

TEST_F(FacesCommand, RgbaImagesGiveJpegThumbnails) {
  cv::Mat rgba;
  cv::cvtColor(gradientImage(200, 200), rgba, cv::COLOR_RGB2RGBA);
  faces.result.faces = {observation(0.25, 0.25, 0.5, 0.5, 0.8f)};
  Json r = run(rgba);
  cv::Mat thumb = decodeThumb(r["faces"][0]);
  ASSERT_EQ(thumb.size(), cv::Size(150, 150));
  cv::Mat expected = gradientImage(200, 200)(cv::Rect(25, 25, 150, 150));
  EXPECT_LT(cv::norm(thumb, expected, cv::NORM_L1) / (150.0 * 150 * 3), 3.0);
}

TEST_F(FacesCommand, AReducedPictureIsMeasuredAtItsStoredSize) {
  // The 1000 x 800 picture of the worked example, handed over at a quarter of its size: the
  // detector sees the reduced picture, the entry is the worked example's, and the thumbnail is
  // the same place cut from the reduced picture.
  cv::Mat full = gradientImage(1000, 800);
  cv::Mat quarter;
  cv::resize(full, quarter, cv::Size(250, 200), 0, 0, cv::INTER_AREA);
  faces.result.faces = {observation(0.4, 0.5, 0.1, 0.125, 0.75f)};
  Json r = findFaces(quarter, full.size(), faces, saliency);
  EXPECT_EQ(faces.seenSize, cv::Size(250, 200));
  ASSERT_EQ(r["count"], 1);
  const Json& e = r["faces"][0];
  expectRect(e["box"], 0.4, 0.375, 0.1, 0.125);
  expectRect(e["id_crop"], 0.361875, 0.30825, 0.17625, 0.29375);
  EXPECT_EQ(e["sharpness"].get<double>(), 100);
  // (375, 275, 150, 150) at a quarter: (93.75, 68.75, 37.5, 37.5), pixels 93..131 x 68..106.
  cv::Mat thumb = decodeThumb(e);
  ASSERT_EQ(thumb.size(), cv::Size(39, 39));
  EXPECT_LT(cv::norm(thumb, quarter(cv::Rect(93, 68, 39, 39)), cv::NORM_L1) / (39.0 * 39 * 3), 4.0);

  // The saliency fallback gets the reduced picture too; its guesses are measured the same way.
  faces.result.faces.clear();
  saliency.objects = std::vector<VisionObservation>{observation(0.2, 0.1, 0.5, 0.8, 0.6f)};
  Json guessed = findFaces(quarter, full.size(), faces, saliency);
  ASSERT_EQ(guessed["count"], 1);
  expectRect(guessed["faces"][0]["box"], 0.345, 0.228, 0.21, 0.24, 1e-12);
  EXPECT_EQ(guessed["faces"][0]["sharpness"].get<double>(), 403);
}

TEST(ReducedDecode, JpegComesAtTheSmallestFastScaleThatKeepsTheLongSide) {
  const cv::Mat picture = gradientImage(2400, 1800);
  const std::string jpeg = encodeJPEG(picture, 90);
  const std::string png = encodePNG(gradientImage(300, 200));
  struct Case {
    const std::string* bytes;
    int minLongSide;
    cv::Size decoded, full;
  };
  const Case cases[] = {
      {&jpeg, 1024, {1200, 900}, {2400, 1800}},  // 1/4 would be 600: too small
      {&jpeg, 600, {600, 450}, {2400, 1800}},
      {&jpeg, 300, {300, 225}, {2400, 1800}},
      {&jpeg, 100, {300, 225}, {2400, 1800}},  // 1/8 is the smallest scale
      {&jpeg, 1201, {2400, 1800}, {2400, 1800}},
      {&jpeg, 5000, {2400, 1800}, {2400, 1800}},  // never enlarged
      {&png, 100, {300, 200}, {300, 200}},        // other formats come whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minLongSide);
    cv::Size full;
    std::optional<cv::Mat> image = decodeRasterImageReduced(*c.bytes, c.minLongSide, &full);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), c.decoded);
    EXPECT_EQ(full, c.full);
    // The same picture, only smaller.
    cv::Mat expected;
    cv::resize(picture, expected, c.decoded, 0, 0, cv::INTER_AREA);
    if (c.bytes == &jpeg) {
      EXPECT_LT(cv::norm(*image, expected, cv::NORM_L1) / expected.total() / 3, 3.0);
    }
  }
  // Damaged data stays refused at any scale.
  cv::Size full;
  EXPECT_FALSE(decodeRasterImageReduced(jpeg.substr(0, jpeg.size() / 2), 300, &full));
  EXPECT_FALSE(decodeRasterImageReduced("not a picture", 300, &full));
}

TEST(FacesEntry, DecodesALargeJpegReducedAndReportsItAtItsStoredSize) {
  testsupport::TempDir dir;
  const std::string path = dir.file("large.jpg");
  testsupport::writeFile(path, encodeJPEG(gradientImage(2400, 1800), 90));
  FakeImageDecoder decoder;
  FakeFaceDetector faces;
  faces.result.faces = {observation(0.4, 0.5, 0.1, 0.125, 0.75f)};
  FakeSaliencyDetector saliency;
  FakeServices services({.decoder = &decoder, .faceDetector = &faces, .saliency = &saliency});
  Json r = dispatchCommand({"pixelwright", "faces", path}, services.services);
  EXPECT_EQ(decoder.reducedRequests, std::vector<int>{FACES_MIN_LONG_SIDE});
  EXPECT_EQ(faces.seenSize, cv::Size(1200, 900));
  ASSERT_EQ(r["count"], 1);
  expectRect(r["faces"][0]["box"], 0.4, 0.375, 0.1, 0.125);
  // The thumbnail rectangle (900, 618.75, 360, 337.5) at half size: pixels 450..629 x 309..478.
  EXPECT_EQ(decodeThumb(r["faces"][0]).size(), cv::Size(180, 170));
}

TEST(FacesEntry, LoadsTheImageAndIgnoresExtraOperands) {
  testsupport::TempDir dir;
  const std::string png = dir.file("photo.png");
  testsupport::writeFile(png, encodePNG(gradientImage(1000, 800)));
  testsupport::writeFile(dir.file("text.png"), "not an image");
  FakePasteboard pasteboard;
  FakeFaceDetector faces;
  faces.result.faces = {observation(0.4, 0.5, 0.1, 0.125, 0.75f)};
  FakeSaliencyDetector saliency;
  FakeServices services({.pasteboard = &pasteboard, .faceDetector = &faces, .saliency = &saliency});
  Services& fakes = services.services;

  Json once = dispatchCommand({"pixelwright", "faces", png}, fakes);
  Json extra = dispatchCommand({"pixelwright", "faces", png, "more", "operands"}, fakes);
  EXPECT_EQ(once, extra);
  ASSERT_EQ(once["count"], 1);
  expectRect(once["faces"][0]["box"], 0.4, 0.375, 0.1, 0.125);
  EXPECT_EQ(faces.seenSize, cv::Size(1000, 800));

  const Json cannotLoad = makeError("Cannot load image for face detection");
  EXPECT_EQ(dispatchCommand({"pixelwright", "faces"}, fakes), cannotLoad);
  EXPECT_EQ(dispatchCommand({"pixelwright", "faces", dir.file("missing.png")}, fakes), cannotLoad);
  EXPECT_EQ(dispatchCommand({"pixelwright", "faces", dir.file("text.png")}, fakes), cannotLoad);
  EXPECT_EQ(faces.calls, 2);
}

}  // namespace
}  // namespace pw
