// The ocr command against a fake recognizer, and the image preparation and text clean-up that the
// real recognizer relies on.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "commands/dispatch.h"
#include "fake_services.h"
#include "platform/image_codec.h"
#include "platform/ocr_support.h"
#include "platform/text_recognizer.h"
#include "temp_dir.h"

namespace pw {
namespace {

// Returns what it was told to (lines, or the failure in error) and records the sizes of the
// images it was given.
class FakeTextRecognizer : public TextRecognizer {
 public:
  bool recognizeText(const cv::Mat& image, std::vector<TextObservation>* lines,
                     std::string* err) override {
    sizes.push_back(image.size());
    if (!error.empty()) {
      *err = error;
      return false;
    }
    *lines = result;
    return true;
  }
  std::vector<TextObservation> result;
  std::string error;
  std::vector<cv::Size> sizes;
};

class OcrCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shot = dir.file("shot.png");
    testsupport::writeFile(shot, encodePNG(cv::Mat(30, 40, CV_8UC3, cv::Scalar(250, 250, 250))));
  }
  Json run(Args operands) {
    operands.insert(operands.begin(), {"pixelwright", "ocr"});
    return dispatchCommand(operands, fakes.services);
  }
  testsupport::TempDir dir;
  std::string shot;
  FakeTextRecognizer recognizer;
  FakeServices fakes{{.textRecognizer = &recognizer}};
};

TEST_F(OcrCommandTest, LinesAndBlocksFollowTheRecognizerOrderAndSkipObservationsWithoutCandidates) {
  recognizer.result = {
      {{{"第二行 second", 0.5f}}, {0.5, 0.2, 0.25, 0.05}},
      {{}, {0, 0, 1, 1}},  // no candidate: contributes nothing
      {{{"first / 第一", 0.875f}, {"frist", 0.25f}}, {0.1, 0.8, 0.3, 0.1}},
  };
  Json result = run({shot});

  EXPECT_EQ(recognizer.sizes, std::vector<cv::Size>{cv::Size(40, 30)});
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["text"], "第二行 second\nfirst / 第一");
  EXPECT_EQ(result["lines"], Json::array({"第二行 second", "first / 第一"}));
  ASSERT_EQ(result["blocks"].size(), 2u);

  const Json& second = result["blocks"][0];
  EXPECT_EQ(second["text"], "第二行 second");
  EXPECT_EQ(second["confidence"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(second["x"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(second["y"].get<double>(), 0.75);  // 1 - 0.2 - 0.05
  EXPECT_DOUBLE_EQ(second["w"].get<double>(), 0.25);
  EXPECT_DOUBLE_EQ(second["h"].get<double>(), 0.05);

  // The worked example: a box at (0.1, 0.8, 0.3, 0.1) from the bottom is 0.1 from the top. Only the
  // best candidate counts.
  const Json& first = result["blocks"][1];
  EXPECT_EQ(first["text"], "first / 第一");
  EXPECT_EQ(first["confidence"].get<float>(), 0.875f);
  EXPECT_DOUBLE_EQ(first["x"].get<double>(), 0.1);
  EXPECT_NEAR(first["y"].get<double>(), 0.1, 1e-12);
  EXPECT_DOUBLE_EQ(first["w"].get<double>(), 0.3);
  EXPECT_DOUBLE_EQ(first["h"].get<double>(), 0.1);

  std::vector<std::string> keys;
  for (const auto& item : first.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "confidence", "x", "y", "w", "h"}));
  EXPECT_EQ(*formatJSON(result).value().begin(), '{');
}

TEST_F(OcrCommandTest, NoTextAndOnlyCandidateLessObservationsGiveEmptyResults) {
  const std::vector<TextObservation> cases[] = {
      {},
      {{{}, {0.1, 0.1, 0.5, 0.5}}, {{}, {0.2, 0.2, 0.1, 0.1}}},
  };
  for (const auto& observations : cases) {
    recognizer.result = observations;
    EXPECT_EQ(formatJSON(run({shot})), R"({"ok":true,"text":"","lines":[],"blocks":[]})");
  }
}

TEST_F(OcrCommandTest, RecognizerFailureIsPassedOnAsTheErrorText) {
  recognizer.error = "Text recognition is not available: its language data is missing";
  EXPECT_EQ(run({shot}), makeError(recognizer.error));
}

TEST_F(OcrCommandTest, AnUnreadableImageNeverReachesTheRecognizer) {
  testsupport::writeFile(dir.file("note.png"), "not an image");
  for (const std::string& path :
       {dir.file("gone.png"), dir.file("note.png"), dir.path().string()}) {
    EXPECT_EQ(run({path}), makeError("The image could not be read: " + path));
  }
  EXPECT_TRUE(recognizer.sizes.empty());
}

TEST_F(OcrCommandTest, MissingPathNeverReachesTheRecognizerAndExtraArgumentsAreIgnored) {
  EXPECT_EQ(run({}), makeError("Missing image path"));
  EXPECT_TRUE(recognizer.sizes.empty());

  recognizer.result = {{{{"hello", 0.9f}}, {0, 0, 1, 1}}};
  Json plain = run({shot});
  Json extra = run({shot, "b.png", "copy"});
  EXPECT_EQ(plain, extra);
  EXPECT_EQ(recognizer.sizes.size(), 2u);
}

TEST(RemoveSpacesBetweenCjk, OnlySpacesWithCjkOnBothSidesGo) {
  const std::pair<const char*, const char*> cases[] = {
      {"今 天 天 氣", "今天天氣"},
      {"今天  很好", "今天很好"},                   // a run of spaces
      {"ひら がな カタ カナ", "ひらがなカタカナ"},  // kana
      {"你好 ， 世界 。", "你好，世界。"},          // full-width and CJK punctuation
      {"ㄅ ㄆ", "ㄅㄆ"},                            // bopomofo
      {"Hello world", "Hello world"},
      {"Hello 世界", "Hello 世界"},  // Latin on one side keeps the space
      {"世界 Hello", "世界 Hello"},
      {"3 月 5 日", "3 月 5 日"},  // digits are not CJK
      {" 前後 ", " 前後 "},        // leading and trailing spaces have only one neighbour
      {"𠀀 𠀁", "𠀀𠀁"},           // beyond the basic plane
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(removeSpacesBetweenCjk(in), out) << in;

  // Malformed UTF-8 passes through unchanged.
  std::string bad = "a \xff 中 \xe4";
  EXPECT_EQ(removeSpacesBetweenCjk(bad), bad);
}

// White image with dark strokes of the given height laid out as text lines.
cv::Mat linesOfMarks(int markHeight, int lines, uint8_t background, uint8_t ink) {
  int lineStep = markHeight * 2;
  cv::Mat m(lineStep * (lines + 2), 600, CV_8UC1, cv::Scalar(background));
  for (int l = 0; l < lines; ++l) {
    int top = lineStep * (l + 1);
    for (int x = 20; x + markHeight < 560; x += markHeight) {
      cv::rectangle(m, cv::Rect(x, top, std::max(2, markHeight / 3), markHeight), ink, cv::FILLED);
    }
  }
  return m;
}

TEST(PrepareForRecognition, MeasuresLineHeightAndDoublesOnlySmallText) {
  for (int height : {8, 12, 20, 40}) {
    cv::Mat page = linesOfMarks(height, 5, 255, 0);
    EXPECT_NEAR(estimateMedianLineHeight(page), height, 1) << height;
    cv::Mat rgb;
    cv::cvtColor(page, rgb, cv::COLOR_GRAY2RGB);
    PreparedImage prepared = prepareForRecognition(rgb);
    double expectedScale = height < SMALL_LINE_HEIGHT ? 2 : 1;
    EXPECT_EQ(prepared.scale, expectedScale) << height;
    EXPECT_EQ(prepared.grey.cols, page.cols * expectedScale);
    EXPECT_EQ(prepared.grey.rows, page.rows * expectedScale);
    EXPECT_EQ(prepared.grey.type(), CV_8UC1);
  }
  EXPECT_EQ(estimateMedianLineHeight(cv::Mat(100, 100, CV_8UC1, cv::Scalar(255))), 0);

  // Short clusters of specks outnumber the lines, but the lines are what the text is made of.
  cv::Mat specked = linesOfMarks(24, 3, 255, 0);
  cv::Mat margin(200, specked.cols, CV_8UC1, cv::Scalar(255));
  for (int k = 0; k < 40; ++k) {
    int x = 20 + (k % 10) * 55, y = 20 + (k / 10) * 40;
    for (int dx = 0; dx < 15; dx += 5)
      cv::rectangle(margin, cv::Rect(x + dx, y, 3, 5), 0, cv::FILLED);
  }
  cv::vconcat(specked, margin, specked);
  EXPECT_NEAR(estimateMedianLineHeight(specked), 24, 1);
  EXPECT_EQ(prepareForRecognition(cv::Mat(100, 100, CV_8UC3, cv::Scalar(255, 255, 255))).scale, 1);
}

TEST(PrepareForRecognition, LightTextOnDarkAndFaintTextOnShadedPaperBecomeBlackOnWhite) {
  // Left: light marks on a dark panel. Right: faint grey marks on paper that darkens to the right.
  cv::Mat dark = linesOfMarks(20, 4, 30, 220);
  cv::Mat paper = linesOfMarks(20, 4, 255, 175);
  for (int x = 0; x < paper.cols; ++x) {
    cv::Mat column = paper.col(x);
    column.convertTo(column, -1, 1.0 - 0.35 * x / paper.cols);
  }
  cv::Mat grey;
  cv::hconcat(dark, paper, grey);
  cv::Mat rgba;
  cv::cvtColor(grey, rgba, cv::COLOR_GRAY2RGBA);
  PreparedImage prepared = prepareForRecognition(rgba);
  ASSERT_EQ(prepared.scale, 1);
  const cv::Mat& out = prepared.grey;

  // Sample ink and background inside each half, away from the seam between them.
  cv::Mat inkMask(grey.size(), CV_8UC1);
  inkMask.colRange(0, dark.cols) = (dark == 220);
  for (int x = 0; x < paper.cols; ++x) {
    cv::Mat(paper.col(x) != paper.at<uint8_t>(0, x)).copyTo(inkMask.col(dark.cols + x));
  }
  for (cv::Range half :
       {cv::Range(60, dark.cols - 100), cv::Range(dark.cols + 60, grey.cols - 60)}) {
    cv::Mat o = out.colRange(half), ink = inkMask.colRange(half);
    cv::Mat rows = o.rowRange(40, o.rows - 40), inkRows = ink.rowRange(40, ink.rows - 40);
    double inkLevel = cv::mean(rows, inkRows)[0];
    double paperLevel = cv::mean(rows, ~inkRows)[0];
    EXPECT_LT(inkLevel, 60) << half.start;
    EXPECT_GT(paperLevel, 235) << half.start;
  }
}

TEST(PrepareForRecognition, GrainyPaperIsSmoothedNotAmplified) {
  cv::Mat clean = linesOfMarks(20, 4, 235, 40);
  cv::Mat noise(clean.size(), CV_16SC1);
  cv::randn(noise, 0, 12);
  cv::Mat grainy;
  cv::add(clean, noise, grainy, cv::noArray(), CV_8U);
  EXPECT_LT(estimateNoiseLevel(clean), 1);
  EXPECT_NEAR(estimateNoiseLevel(grainy), 12, 5);

  PreparedImage prepared = prepareForRecognition(grainy);
  EXPECT_EQ(prepared.scale, 1);  // grain is not taken for small text
  cv::Mat paper = clean == 235, ink = clean == 40;
  cv::Mat darkPaper = (prepared.grey < 128) & paper;
  EXPECT_LT(cv::countNonZero(darkPaper), cv::countNonZero(paper) / 200);
  EXPECT_LT(cv::mean(prepared.grey, ink)[0], 60);
}

TEST(PrepareForRecognition, TransparentPixelsCountAsWhite) {
  cv::Mat rgba(10, 10, CV_8UC4, cv::Scalar(0, 0, 0, 0));  // black, fully transparent
  rgba.at<cv::Vec4b>(5, 5) = {0, 0, 0, 255};              // one opaque black pixel
  rgba.at<cv::Vec4b>(2, 2) = {0, 0, 0, 128};              // half-transparent black
  cv::Mat grey = toGrey(rgba);
  EXPECT_EQ(grey.at<uint8_t>(0, 0), 255);
  EXPECT_EQ(grey.at<uint8_t>(5, 5), 0);
  EXPECT_NEAR(grey.at<uint8_t>(2, 2), 127, 1);
}

}  // namespace
}  // namespace pw
