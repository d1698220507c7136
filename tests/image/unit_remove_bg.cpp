// remove-bg against a fake segmenter and a fake clipboard; the subject rule and the compositing
// on synthetic probability maps.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "commands/dispatch.h"
#include "fake_services.h"
#include "image_bridge.h"
#include "platform/foreground_mask.h"
#include "platform/image_codec.h"
#include "platform/vision/foreground_rules.h"
#include "temp_dir.h"

namespace pw {
namespace {

// Answers as it is told and records what it was asked.
class FakeForegroundMasker : public ForegroundMasker {
 public:
  enum class Answer { Subject, NoSubject, SegmentationError, RenderFailure };

  bool findForeground(const Image& image, std::optional<ForegroundMask>* mask,
                      std::string* err) override {
    searchedSizes.push_back(cv::Size(image.cols, image.rows));
    if (answer == Answer::SegmentationError) {
      *err = "The model could not run";
      return false;
    }
    mask->reset();
    if (answer != Answer::NoSubject) {
      *mask = ForegroundMask{Image(4, 4, 1, 255)};
    }
    return true;
  }

  bool renderMaskedImage(const Image& image, const ForegroundMask&, Image* out,
                         std::string* err) override {
    ++renders;
    if (answer == Answer::RenderFailure) {
      *err = "cannot render";
      return false;
    }
    rendered = cv::Mat(image.rows, image.cols, CV_8UC4, cv::Scalar(10, 20, 30, 255));
    rendered(cv::Rect(0, 0, image.cols / 2, image.rows)).setTo(cv::Scalar(0, 0, 0, 0));
    *out = pwtest::img(rendered);
    return true;
  }

  // The rendered cut-out as rows, as the engine streams it when nothing is copied.
  bool maskedRows(const Image& image, const ForegroundMask& mask, ImageRows* rows,
                  std::string* err) override {
    Image out;
    if (!renderMaskedImage(image, mask, &out, err)) return false;
    *rows = rowsOf(out);
    return true;
  }

  Answer answer = Answer::Subject;
  std::vector<cv::Size> searchedSizes;
  int renders = 0;
  cv::Mat rendered;
};

class RemoveBgCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    cv::Mat photo(30, 40, CV_8UC3, cv::Scalar(200, 100, 50));
    inPath = dir.file("photo.png");
    testsupport::writeFile(inPath, encodePNG(photo));
    outPath = dir.file("cut.png");
  }

  Json run(std::vector<std::string> operands) {
    Args args = {"pixelwright", "remove-bg"};
    args.insert(args.end(), operands.begin(), operands.end());
    FakeServices fakes({.pasteboard = &pasteboard, .foregroundMasker = &masker});
    return dispatchCommand(args, fakes.services);
  }

  void expectFailureLeavesNothing(const Json& result, const std::string& error) {
    EXPECT_EQ(result, makeError(error));
    EXPECT_EQ(exitStatusFor(result), 1);
    EXPECT_FALSE(std::filesystem::exists(outPath));
    EXPECT_TRUE(pasteboard.items.empty());
  }

  testsupport::TempDir dir;
  std::string inPath;
  std::string outPath;
  FakePasteboard pasteboard;
  FakeForegroundMasker masker;
};

TEST_F(RemoveBgCommand, WritesTheRenderedCutOutAsPng) {
  Json result = run({inPath, outPath});
  Json expected = makeSuccess();
  expected["path"] = outPath;
  expected["copied"] = false;
  EXPECT_EQ(result, expected);
  ASSERT_EQ(masker.searchedSizes, std::vector<cv::Size>{cv::Size(40, 30)});

  std::optional<cv::Mat> written = pwtest::mats(decodeRasterImage(testsupport::readFile(outPath)));
  ASSERT_TRUE(written);
  ASSERT_EQ(written->type(), CV_8UC4);
  EXPECT_EQ(cv::norm(*written, masker.rendered, cv::NORM_INF), 0);
  EXPECT_TRUE(pasteboard.items.empty());
}

TEST_F(RemoveBgCommand, CopyFlagIsTheExactWordCopy) {
  struct Case {
    std::vector<std::string> extra;
    bool copied;
  };
  const Case cases[] = {
      {{"copy"}, true},   {{"copy", "more", "args"}, true},
      {{"Copy"}, false},  {{"-copy"}, false},
      {{"copy "}, false}, {{""}, false},
      {{"COPY"}, false},  {{}, false},
  };
  for (const Case& c : cases) {
    pasteboard.items.clear();
    std::filesystem::remove(outPath);
    std::vector<std::string> operands = {inPath, outPath};
    operands.insert(operands.end(), c.extra.begin(), c.extra.end());
    Json result = run(operands);
    std::string label = c.extra.empty() ? "(none)" : "'" + c.extra[0] + "'";
    ASSERT_EQ(result["ok"], true) << label;
    EXPECT_EQ(result["copied"], c.copied) << label;
    EXPECT_TRUE(std::filesystem::exists(outPath)) << label;
    ASSERT_EQ(pasteboard.items.size(), c.copied ? 1u : 0u) << label;
    if (c.copied) {
      // The clipboard gets the same PNG bytes as the file.
      EXPECT_EQ(pasteboard.items[0].png, testsupport::readFile(outPath)) << label;
      EXPECT_FALSE(pasteboard.items[0].tiff.empty()) << label;
    }
  }
}

TEST_F(RemoveBgCommand, CopiedIsFalseWhenTheClipboardRefuses) {
  pasteboard.writeError = "No display";
  Json result = run({inPath, outPath, "copy"});
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["copied"], false);
  EXPECT_TRUE(std::filesystem::exists(outPath));
}

TEST_F(RemoveBgCommand, FailuresWriteNoFileAndLeaveTheClipboardAlone) {
  // With the clipboard (the cut-out rendered whole) and without it (composed as it is written).
  for (const std::vector<std::string>& operands :
       {std::vector<std::string>{inPath, outPath, "copy"}, {inPath, outPath}}) {
    SCOPED_TRACE(operands.size());
    masker.answer = FakeForegroundMasker::Answer::NoSubject;
    expectFailureLeavesNothing(run(operands), "未偵測到明顯前景主體");
    EXPECT_EQ(masker.renders, 0);

    masker.answer = FakeForegroundMasker::Answer::RenderFailure;
    expectFailureLeavesNothing(run(operands), "Failed to render CGImage");

    masker.answer = FakeForegroundMasker::Answer::SegmentationError;
    expectFailureLeavesNothing(run(operands), "The model could not run");
    masker.renders = 0;
  }
}

TEST_F(RemoveBgCommand, UnreadableInputIsNotSegmented) {
  std::string textFile = dir.file("notes.txt");
  testsupport::writeFile(textFile, "not an image\n");
  for (const std::string& path : {textFile, dir.file("missing.jpg"), dir.path().string()}) {
    expectFailureLeavesNothing(run({path, outPath, "copy"}), "Cannot load CIImage");
  }
  EXPECT_TRUE(masker.searchedSizes.empty());
}

TEST_F(RemoveBgCommand, OnlyTheInputPathIsTheUsageError) {
  Json result = run({inPath});
  EXPECT_EQ(result, makeError("Usage: remove-bg <in_path> <out_path> [copy]"));
  EXPECT_TRUE(masker.searchedSizes.empty());
}

TEST_F(RemoveBgCommand, AnUnwritableOutputIsAnErrorNotASuccess) {
  std::string outInMissingFolder = dir.file("no-such-folder/cut.png");
  Json result = run({inPath, outInMissingFolder, "copy"});
  EXPECT_EQ(result["ok"], false);
  ASSERT_TRUE(result["error"].is_string());
  EXPECT_FALSE(result["error"].get<std::string>().empty());
  EXPECT_EQ(result.size(), 2u);
  EXPECT_EQ(exitStatusFor(result), 1);
  EXPECT_FALSE(std::filesystem::exists(outInMissingFolder));
  EXPECT_TRUE(pasteboard.items.empty());
}

// A probability map of the given size, 0 everywhere, with filled squares of given probability.
struct Square {
  cv::Rect rect;
  float p;
};
cv::Mat probabilityMap(int size, std::initializer_list<Square> squares) {
  cv::Mat m(size, size, CV_32FC1, cv::Scalar(0));
  for (const Square& s : squares) m(s.rect).setTo(s.p);
  return m;
}

TEST(ForegroundSubjectRule, DecidesWhetherThereIsASubject) {
  // A 100 x 100 frame: 0.1 % of it is 10 pixels of core.
  struct Case {
    const char* name;
    cv::Mat probability;
    bool subject;
  };
  const Case cases[] = {
      {"empty", probabilityMap(100, {}), false},
      {"only faint probability", probabilityMap(100, {{{10, 10, 50, 50}, 0.25f}}), false},
      {"core of 9 pixels", probabilityMap(100, {{{10, 10, 3, 3}, 0.9f}}), false},
      {"core of 12 pixels", probabilityMap(100, {{{10, 10, 4, 3}, 0.9f}}), true},
      {"large subject", probabilityMap(100, {{{20, 20, 40, 40}, 0.99f}}), true},
      // A plain region the model is unsure of is still a subject.
      {"region of 0.45", probabilityMap(100, {{{10, 10, 50, 50}, 0.45f}}), true},
      // Probability exactly at the thresholds does not count.
      {"region of exactly 0.3", probabilityMap(100, {{{10, 10, 30, 30}, 0.3f}}), false},
      {"core of 0.45 beside exactly half of it",
       probabilityMap(100, {{{10, 10, 30, 30}, 0.225f}, {{40, 10, 3, 3}, 0.45f}}), false},
      // A half recognised region (nothing above 0.5) is a subject only when its core fills at
      // least half of it: a texture filling the frame lights up in streaks inside a faint region.
      // The 40 x 40 region at 0.15 holds a core of 0.45 over 21 or 19 of its 40 rows.
      {"half recognised, core over 0.525 of its region",
       probabilityMap(100, {{{10, 10, 40, 40}, 0.15f}, {{10, 10, 40, 21}, 0.45f}}), true},
      {"half recognised, core over 0.475 of its region",
       probabilityMap(100, {{{10, 10, 40, 40}, 0.15f}, {{10, 10, 40, 19}, 0.45f}}), false},
      {"half recognised streaks",
       probabilityMap(100, {{{10, 10, 40, 40}, 0.15f},
                            {{10, 12, 40, 2}, 0.45f},
                            {{10, 20, 40, 2}, 0.45f},
                            {{10, 28, 40, 2}, 0.45f},
                            {{10, 36, 40, 2}, 0.45f}}),
       false},
      // The same streaks where the model is sure of them are a subject, as they always were.
      {"sure streaks",
       probabilityMap(100, {{{10, 10, 40, 40}, 0.15f},
                            {{10, 12, 40, 2}, 0.9f},
                            {{10, 20, 40, 2}, 0.9f},
                            {{10, 28, 40, 2}, 0.9f},
                            {{10, 36, 40, 2}, 0.9f}}),
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(maskFromProbability(c.probability).has_value(), c.subject) << c.name;
  }
}

TEST(ForegroundSubjectRule, DropsSpecksAndFaintEchoesButKeepsSeveralSubjects) {
  // Main subject 40 x 40 = 1600 core pixels; a second subject of 20 x 20 (25 %) is kept; an echo
  // of 5 x 5 = 25 pixels (1.6 % of the largest) and a 2 x 2 speck are dropped. A halo of 0.2 that
  // stays below the ramp is dropped from the alpha in any case.
  cv::Mat p = probabilityMap(200, {{{10, 10, 40, 40}, 0.95f},
                                   {{100, 100, 20, 20}, 0.95f},
                                   {{150, 10, 5, 5}, 0.95f},
                                   {{180, 180, 2, 2}, 0.95f},
                                   {{60, 150, 30, 30}, 0.2f}});
  std::optional<ForegroundMask> mask = maskFromProbability(p);
  ASSERT_TRUE(mask);
  const cv::Mat a = pwtest::mat(mask->alpha);
  ASSERT_EQ(a.type(), CV_8UC1);
  ASSERT_EQ(a.size(), p.size());
  EXPECT_EQ(a.at<uint8_t>(30, 30), 255);
  EXPECT_EQ(a.at<uint8_t>(110, 110), 255);
  EXPECT_EQ(a.at<uint8_t>(12, 152), 0) << "echo kept";
  EXPECT_EQ(a.at<uint8_t>(181, 181), 0) << "speck kept";
  EXPECT_EQ(a.at<uint8_t>(160, 70), 0) << "halo below the ramp";
  EXPECT_EQ(a.at<uint8_t>(0, 0), 0);
  EXPECT_EQ(cv::countNonZero(a), 40 * 40 + 20 * 20);
}

TEST(ForegroundSubjectRule, EdgesRampFromPoint3ToPoint7) {
  // A subject whose edge column holds a given probability; the edge belongs to the subject's
  // region because it touches it.
  struct Case {
    float p;
    int alpha;
  };
  const Case cases[] = {{0.15f, 0},  {0.3f, 0},   {0.4f, 64},  {0.5f, 128},
                        {0.6f, 191}, {0.7f, 255}, {0.95f, 255}};
  for (const Case& c : cases) {
    cv::Mat p = probabilityMap(100, {{{20, 20, 30, 30}, 0.99f}, {{50, 20, 1, 30}, c.p}});
    std::optional<ForegroundMask> mask = maskFromProbability(p);
    ASSERT_TRUE(mask) << c.p;
    EXPECT_NEAR(pwtest::mat(mask->alpha).at<uint8_t>(30, 50), c.alpha, 1) << c.p;
  }
}

TEST(ForegroundSubjectRule, ARegionTheModelIsUnsureOfComesOutOpaque) {
  // A plain region of probability p, with an edge column at p / 2: inside it is opaque whatever
  // p, and its edge is as soft at every p up to 0.9, where the fixed ramp takes over.
  std::optional<int> edge;
  for (float p : {0.35f, 0.45f, 0.6f, 0.8f, 0.89f}) {
    cv::Mat prob = probabilityMap(100, {{{20, 20, 30, 30}, p}, {{50, 20, 1, 30}, p / 2}});
    std::optional<ForegroundMask> mask = maskFromProbability(prob);
    ASSERT_TRUE(mask) << p;
    EXPECT_EQ(pwtest::mat(mask->alpha).at<uint8_t>(30, 30), 255) << p;
    int a = pwtest::mat(mask->alpha).at<uint8_t>(30, 50);
    EXPECT_GT(a, 0) << p;
    EXPECT_LT(a, 128) << p;
    if (edge) {
      EXPECT_NEAR(a, *edge, 1) << p;
    }
    edge = a;
  }
}

TEST(ForegroundSubjectRule, ABrightRimDoesNotMakeADimInsideGhostly) {
  // A ball the model outlines at 0.75 but fills at only 0.45: how sure it is of the region is
  // read over the whole core, not at its brightest pixel, so the inside is opaque too.
  cv::Mat p = probabilityMap(100, {{{20, 20, 30, 30}, 0.75f}, {{22, 22, 26, 26}, 0.45f}});
  std::optional<ForegroundMask> mask = maskFromProbability(p);
  ASSERT_TRUE(mask);
  EXPECT_EQ(pwtest::mat(mask->alpha).at<uint8_t>(35, 35), 255);
  EXPECT_EQ(pwtest::mat(mask->alpha).at<uint8_t>(21, 35), 255);
}

TEST(ForegroundSubjectRule, PartsCloseToASubjectAreKeptWhateverTheirSize) {
  // A 200 x 200 frame (0.1 % is 40 pixels of core; parts reach 2 pixels) with a 40 x 40 subject
  // ending at column 49, and a 3 x 3 region some columns to its right.
  struct Case {
    const char* name;
    int column;
    float p;
    bool kept;
  };
  const Case cases[] = {
      {"next to the edge", 50, 0.9f, true},
      {"one column of background between", 51, 0.9f, true},
      {"two columns between", 52, 0.9f, false},
      {"far away", 120, 0.9f, false},
      {"close but faint", 51, 0.25f, false},
  };
  for (const Case& c : cases) {
    cv::Mat p = probabilityMap(200, {{{10, 10, 40, 40}, 0.95f}});
    // A gap of exactly the candidate threshold keeps the two regions apart.
    if (c.column > 50) p(cv::Rect(50, 20, c.column - 50, 3)).setTo(0.1f);
    p(cv::Rect(c.column, 20, 3, 3)).setTo(c.p);
    std::optional<ForegroundMask> mask = maskFromProbability(p);
    ASSERT_TRUE(mask) << c.name;
    EXPECT_EQ(pwtest::mat(mask->alpha).at<uint8_t>(21, c.column + 1) > 0, c.kept) << c.name;
    EXPECT_EQ(pwtest::mat(mask->alpha).at<uint8_t>(30, 30), 255) << c.name;
  }
}

TEST(ForegroundCompositing, StretchesTheMaskAndClearsTheBackground) {
  // A 4 x 4 mask whose right half is the subject, over a 400 x 300 photo.
  cv::Mat alpha(4, 4, CV_8UC1, cv::Scalar(0));
  alpha(cv::Rect(2, 0, 2, 4)).setTo(255);
  cv::Mat photo(300, 400, CV_8UC3, cv::Scalar(11, 22, 33));
  cv::Mat out = composeMaskedImage(photo, alpha);
  ASSERT_EQ(out.type(), CV_8UC4);
  ASSERT_EQ(out.size(), photo.size());
  EXPECT_EQ(out.at<cv::Vec4b>(150, 10), cv::Vec4b(0, 0, 0, 0));
  EXPECT_EQ(out.at<cv::Vec4b>(299, 0), cv::Vec4b(0, 0, 0, 0));
  EXPECT_EQ(out.at<cv::Vec4b>(150, 390), cv::Vec4b(11, 22, 33, 255));
  EXPECT_EQ(out.at<cv::Vec4b>(0, 399), cv::Vec4b(11, 22, 33, 255));
  // Between the halves the edge is soft, and every pixel is either fully transparent and black
  // or keeps the photo's colour.
  uint8_t middle = out.at<cv::Vec4b>(150, 200)[3];
  EXPECT_GT(middle, 0);
  EXPECT_LT(middle, 255);
  for (int x = 0; x < out.cols; ++x) {
    cv::Vec4b px = out.at<cv::Vec4b>(150, x);
    if (px[3] == 0) {
      EXPECT_EQ(px, cv::Vec4b(0, 0, 0, 0)) << x;
    } else {
      EXPECT_EQ(cv::Vec3b(px[0], px[1], px[2]), cv::Vec3b(11, 22, 33)) << x;
    }
  }
}

TEST(ForegroundCompositing, KeepsThePhotosOwnTransparency) {
  cv::Mat alpha(2, 2, CV_8UC1, cv::Scalar(255));
  alpha.at<uint8_t>(1, 1) = 0;
  cv::Mat photo(2, 2, CV_8UC4, cv::Scalar(1, 2, 3, 128));
  photo.at<cv::Vec4b>(0, 0) = cv::Vec4b(5, 6, 7, 0);
  cv::Mat out = composeMaskedImage(photo, alpha);
  EXPECT_EQ(out.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));    // transparent in the photo
  EXPECT_EQ(out.at<cv::Vec4b>(0, 1), cv::Vec4b(1, 2, 3, 128));  // half-transparent subject
  EXPECT_EQ(out.at<cv::Vec4b>(1, 1), cv::Vec4b(0, 0, 0, 0));    // background
}

TEST(ForegroundCompositing, RowsReadInBandsAreTheWholeCutOut) {
  // A soft-edged mask over a photo with its own transparency, read in bands of uneven heights: the
  // bands put together are exactly the cut-out composed whole.
  cv::Mat alpha(5, 7, CV_8UC1, cv::Scalar(0));
  alpha(cv::Rect(2, 1, 4, 3)).setTo(255);
  alpha.at<uint8_t>(2, 1) = 90;
  cv::Mat photo(61, 83, CV_8UC4);
  cv::randu(photo, cv::Scalar::all(0), cv::Scalar::all(256));
  const cv::Mat whole = composeMaskedImage(photo, alpha);
  ImageRows rows = maskedImageRows(photo, alpha);
  ASSERT_EQ(rows.width, 83);
  ASSERT_EQ(rows.height, 61);
  ASSERT_EQ(rows.channels, 4);
  cv::Mat joined;
  for (int first = 0, count = 1; first < rows.height; first += count, count += 3) {
    count = std::min(count, rows.height - first);
    cv::Mat band = pwtest::mat(rows.band(first, count));
    ASSERT_EQ(band.size(), cv::Size(83, count));
    joined.push_back(band.clone());
  }
  EXPECT_EQ(cv::norm(joined, whole, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace pw
