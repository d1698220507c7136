// Crop geometry, quarter turns and the crop-rotate command against a fake clipboard.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "commands/crop_rotate.h"
#include "commands/dispatch.h"
#include "fake_services.h"
#include "image_utils.h"
#include "operands.h"
#include "platform/file_io.h"
#include "platform/image_codec.h"
#include "temp_dir.h"

namespace pw {
namespace {

// An image whose every pixel is distinct, so any misplaced pixel shows.
cv::Mat patternImage(int w, int h, int channels = 3) {
  cv::Mat m(h, w, channels == 4 ? CV_8UC4 : CV_8UC3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = m.ptr<uint8_t>(y) + x * channels;
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>((x * 7 + y * 13) >> 2);
      if (channels == 4) p[3] = static_cast<uint8_t>(255 - (x + y) % 200);
    }
  }
  return m;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(CropRect, WorkedExamples) {
  const double nan = std::nan("");
  struct Case {
    double W, H, x, y, w, h;
    CropRect expected;
  };
  const Case cases[] = {
      {500, 1000, 0.1, 0.25, 0.5, 0.5, {50, 250, 250, 500}},
      {100, 100, 0.25, 0.25, 0.5, 0.5, {25, 25, 50, 50}},
      {5, 5, 0.5, 0, 0.3, 1, {3, 0, 2, 5}},
      {100, 100, 1.2, 0, 0.5, 1, {99, 0, 1, 100}},
      {100, 100, -0.5, 0, 0.5, 1, {0, 0, 50, 100}},
      {100, 100, 0, 0, 0, 0, {0, 0, 1, 1}},
      {100, 100, 0, 0, 2, 2, {0, 0, 100, 100}},
      {3, 3, 0.5, 0.5, 0.5, 0.5, {2, 2, 1, 1}},
      {100, 100, nan, nan, nan, nan, {99, 99, 1, 1}},
      // Halves round away from zero; infinities clamp like any other value.
      {10, 10, 0.25, 0.35, 0.45, 0.15, {3, 4, 5, 2}},
      {100, 100, -INFINITY, INFINITY, INFINITY, -INFINITY, {0, 99, 100, 1}},
  };
  for (const Case& c : cases) {
    CropRect r = computeCropRect(c.W, c.H, c.x, c.y, c.w, c.h);
    EXPECT_EQ(r.left, c.expected.left) << c.W << "x" << c.H << " " << c.x;
    EXPECT_EQ(r.top, c.expected.top) << c.W << "x" << c.H << " " << c.y;
    EXPECT_EQ(r.width, c.expected.width) << c.W << "x" << c.H << " " << c.w;
    EXPECT_EQ(r.height, c.expected.height) << c.W << "x" << c.H << " " << c.h;
  }
}

TEST(Rotate, QuarterTurnsMovePixelsClockwise) {
  cv::Mat in = patternImage(400, 300);
  cv::Mat r90 = rotateCGImage(in, 90);
  ASSERT_EQ(r90.cols, 300);
  ASSERT_EQ(r90.rows, 400);
  EXPECT_EQ(r90.at<cv::Vec3b>(0, 299), in.at<cv::Vec3b>(0, 0));  // top-left -> top-right
  cv::Mat r270 = rotateCGImage(in, 270);
  ASSERT_EQ(r270.cols, 300);
  EXPECT_EQ(r270.at<cv::Vec3b>(399, 0), in.at<cv::Vec3b>(0, 0));  // top-left -> bottom-left
  cv::Mat r180 = rotateCGImage(in, 180);
  EXPECT_EQ(r180.at<cv::Vec3b>(299, 399), in.at<cv::Vec3b>(0, 0));
}

TEST(Rotate, DegreesReduceModulo360KeepingSign) {
  cv::Mat in = patternImage(40, 30);
  const cv::Mat r90 = rotateCGImage(in, 90), r270 = rotateCGImage(in, 270);
  EXPECT_TRUE(samePixels(rotateCGImage(in, -90), r270));
  EXPECT_TRUE(samePixels(rotateCGImage(in, 450), r90));
  EXPECT_TRUE(samePixels(rotateCGImage(in, -450), r270));
  EXPECT_TRUE(samePixels(rotateCGImage(in, -270), r90));
  EXPECT_TRUE(samePixels(rotateCGImage(in, -180), rotateCGImage(in, 180)));
  for (int64_t d : {0L, 360L, -360L, 720L}) {
    cv::Mat same = rotateCGImage(in, d);
    EXPECT_EQ(same.data, in.data) << d;  // the input itself
  }
  for (int64_t d : {45L, 1L, -1L, 91L, std::numeric_limits<int64_t>::min()}) {
    cv::Mat same = rotateCGImage(in, d);
    EXPECT_TRUE(samePixels(same, in)) << d;
  }
}

class CropRotateCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    source = patternImage(37, 23, 4);
    inPath = dir.file("in.png");
    std::string err;
    ASSERT_TRUE(writeFileAtomically(inPath, encodePNG(source), &err)) << err;
  }

  Json run(const std::vector<std::string>& operands) {
    Args args = {"pixelwright", "crop-rotate"};
    args.insert(args.end(), operands.begin(), operands.end());
    return dispatchCommand(args, services);
  }

  cv::Mat readOutput(const std::string& path) {
    std::string bytes, err;
    if (!readFile(path, &bytes, &err)) return {};
    return decodeRasterImage(bytes).value_or(cv::Mat());
  }

  testsupport::TempDir dir;
  cv::Mat source;
  std::string inPath;
  FakePasteboard pasteboard;
  FakeServices fakes{{.pasteboard = &pasteboard}};
  Services& services = fakes.services;
};

TEST_F(CropRotateCommand, CropOfTurnedImageMatchesTurnThenCrop) {
  const char* fracs[][4] = {{"0", "0", "1", "1"},
                            {"0.1", "0.25", "0.5", "0.5"},
                            {"0.7", "0.05", "0.2", "0.9"},
                            {"0.99", "0.99", "1", "1"},
                            {"-1", "x", "0.33", "2"}};
  for (int64_t degrees : {0L, 90L, 180L, 270L, -90L, 45L}) {
    cv::Mat turned = rotateCGImage(source, degrees);
    for (const auto& f : fracs) {
      std::string out = dir.file("out.png");
      Json result = run({inPath, out, f[0], f[1], f[2], f[3], std::to_string(degrees)});
      ASSERT_EQ(result["ok"], true) << result.dump();
      CropRect r =
          computeCropRect(turned.cols, turned.rows, parseFloatOperand(f[0]).value_or(0),
                          parseFloatOperand(f[1]).value_or(0), parseFloatOperand(f[2]).value_or(1),
                          parseFloatOperand(f[3]).value_or(1));
      cv::Mat expected = turned(cv::Rect(static_cast<int>(r.left), static_cast<int>(r.top),
                                         static_cast<int>(r.width), static_cast<int>(r.height)));
      cv::Mat written = readOutput(out);
      EXPECT_TRUE(samePixels(written, expected)) << degrees << " " << f[0] << " " << f[1];
      EXPECT_EQ(result["width"], expected.cols);
      EXPECT_EQ(result["height"], expected.rows);
      EXPECT_EQ(result["saved_path"], out);
      EXPECT_EQ(result["copied"], false);
    }
  }
}

TEST_F(CropRotateCommand, CopyFlagMustBeExactlyCopy) {
  std::string out = dir.file("out.png");
  for (const char* word : {"COPY", "yes", "1", "copy ", ""}) {
    Json result = run({inPath, out, "0", "0", "0.5", "0.5", "0", word});
    EXPECT_EQ(result["copied"], false) << word;
  }
  EXPECT_TRUE(pasteboard.items.empty());

  Json result = run({inPath, out, "0", "0", "0.5", "0.5", "90", "copy", "extra"});
  EXPECT_EQ(result["copied"], true);
  ASSERT_EQ(pasteboard.items.size(), 1u);
  // The clipboard gets the cropped image, as PNG and TIFF.
  cv::Mat fromPng = decodeRasterImage(pasteboard.items[0].png).value_or(cv::Mat());
  cv::Mat fromTiff = decodeRasterImage(pasteboard.items[0].tiff).value_or(cv::Mat());
  cv::Mat written = readOutput(out);
  EXPECT_TRUE(samePixels(fromPng, written));
  EXPECT_TRUE(samePixels(fromTiff, written));
}

TEST_F(CropRotateCommand, CopiedIsFalseWhenTheClipboardRefuses) {
  pasteboard.writeError = "Clipboard unavailable: no X display";
  std::string out = dir.file("out.png");
  Json result = run({inPath, out, "0", "0", "1", "1", "0", "copy"});
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["copied"], false);
  EXPECT_TRUE(std::filesystem::exists(out));
}

TEST_F(CropRotateCommand, FailedWriteIsAnErrorAndLeavesNoFile) {
  std::string missing = dir.file("no-such-folder/out.png");
  Json result = run({inPath, missing, "0", "0", "1", "1", "0", "copy"});
  EXPECT_EQ(result["ok"], false);
  ASSERT_TRUE(result["error"].is_string());
  EXPECT_NE(result["error"].get<std::string>().find("No such file or directory"), std::string::npos)
      << result.dump();
  EXPECT_EQ(result.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(pasteboard.items.empty());  // nothing is copied for a failed run

  // A folder in place of the file.
  std::filesystem::create_directory(dir.file("isdir"));
  result = run({inPath, dir.file("isdir"), "0", "0", "1", "1", "0"});
  EXPECT_EQ(result["ok"], false);
}

TEST_F(CropRotateCommand, ReplacesAnExistingFileWhole) {
  std::string out = dir.file("out.png");
  testsupport::writeFile(out, std::string(100000, 'x'));
  chmod(out.c_str(), 0640);
  Json result = run({inPath, out, "0", "0", "1", "1", "0"});
  ASSERT_EQ(result["ok"], true);
  EXPECT_TRUE(samePixels(readOutput(out), source));
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary files are left next to it.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // in.png and out.png
}

TEST_F(CropRotateCommand, UnreadableSourceIsCannotLoad) {
  testsupport::writeFile(dir.file("text.png"), "just some text\n");
  for (const std::string& path :
       {dir.file("missing.png"), dir.file("text.png"), dir.path().string()}) {
    EXPECT_EQ(run({path, dir.file("o.png"), "0", "0", "1", "1", "0"}),
              makeError("Cannot load source image"))
        << path;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("o.png")));
}

}  // namespace
}  // namespace pw
