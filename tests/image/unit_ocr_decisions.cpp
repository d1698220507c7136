// The decisions between the stages of text recognition, as tables over what the stages observed,
// and the network stages run on scripted networks.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image_bridge.h"
#include "platform/ocr/detect.h"
#include "platform/ocr/line_checks.h"
#include "platform/ocr/network.h"
#include "platform/ocr/order.h"
#include "platform/ocr/orient.h"
#include "platform/ocr/read.h"

namespace pw {
namespace {

// A network that answers each run with what `answer` makes of the input's shape, and counts runs.
class ScriptedNetwork : public Network {
 public:
  using Answer = std::function<bool(const std::vector<int64_t>& shape, std::vector<float>* output,
                                    std::vector<int64_t>* outputShape, std::string* err)>;
  explicit ScriptedNetwork(Answer answer) : answer_(std::move(answer)) {}
  bool load(std::string*) override { return true; }
  bool run(const std::vector<int64_t>& shape, const float*, std::vector<float>* output,
           std::vector<int64_t>* outputShape, std::string* err) override {
    ++runs;
    return answer_(shape, output, outputShape, err);
  }
  int runs = 0;

 private:
  Answer answer_;
};

TEST(UpsideDownVote, LevelLinesTurnTogetherLinesOnEndAlone) {
  struct Case {
    const char* name;
    std::vector<LineOrientation> lines;
    std::vector<bool> turned;
  };
  const Case cases[] = {
      {"upright page", {{false, 0.1f, 300}, {false, 0.2f, 200}}, {false, false}},
      {"upside-down page", {{false, 0.9f, 300}, {false, 0.8f, 200}}, {true, true}},
      // One long line that looks upside down outweighs two short ones that do not, and the short
      // ones turn with it.
      {"by length",
       {{false, 0.9f, 600}, {false, 0.1f, 100}, {false, 0.1f, 100}},
       {true, true, true}},
      {"by length, the other way", {{false, 0.9f, 100}, {false, 0.1f, 600}}, {false, false}},
      // Exactly even: not turned.
      {"even", {{false, 1.0f, 100}, {false, 0.0f, 100}}, {false, false}},
      // A line on end follows its own certainty, not the page's, and has no say in the page's.
      {"axis on an upright page", {{false, 0.1f, 300}, {true, 0.8f, 5000}}, {false, true}},
      {"axis on an upside-down page", {{false, 0.9f, 300}, {true, 0.2f, 5000}}, {true, false}},
      {"lines on end only", {{true, 0.6f, 50}, {true, 0.4f, 50}}, {true, false}},
      {"no lines", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(linesToTurnRound(c.lines), c.turned) << c.name;
}

TEST(NotTextChecks, EdgesForTheLinesHeightAndContrastAboveTheGrain) {
  struct Case {
    const char* name;
    LineLooks looks;
    double grain;
    bool text;
  };
  const Case cases[] = {
      {"small print", {0.26, 30, 150}, 1, true},
      {"few edges for a small line", {0.10, 30, 150}, 1, false},
      // The bar falls with the height: 11 / 200 = 0.055.
      {"large title", {0.06, 200, 150}, 1, true},
      {"solid block's outline", {0.035, 200, 150}, 1, false},
      {"bar at the height where it starts to fall", {0.12, 91, 150}, 1, true},
      {"just under it", {0.119, 91, 150}, 1, false},
      // Contrast at least four times the picture's noise level.
      {"text on a noisy scan", {0.3, 30, 44}, 4, true},
      {"lines found in grain", {0.3, 30, 6}, 4, false},
      {"clean picture, faint text", {0.3, 30, 10}, 0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(looksLikeText(c.looks, c.grain), c.text) << c.name;
}

TEST(NetworkCheck, WhichLinesTheNetworkReadsAndWhatItsReadingDoes) {
  const LineReading simplified{"你好世界", 0.95f, SIMPLIFIED_CHINESE};
  const LineReading sureEnglish{"Hello world", 0.9f, ENGLISH};
  const LineReading unsure{"Hel1o wor1d", 0.72f, ENGLISH};
  const LineReading quiteUnsure{"ヘロー", 0.5f, JAPANESE};
  const LineReading nothing{"", 0, JAPANESE};
  struct Case {
    const char* name;
    LineReading reading;
    LineReading network;
    bool asked;
    NetworkVerdict verdict;
  };
  const Case cases[] = {
      {"a sure line is not checked",
       sureEnglish,
       {"Hello world", 0.99f},
       false,
       NetworkVerdict::KeepReading},
      {"a Simplified line takes the network's reading",
       simplified,
       {"你好世界", 0.8f},
       true,
       NetworkVerdict::TakeNetwork},
      {"a Simplified line the network reads as nothing keeps its own",
       simplified,
       {"", 1},
       true,
       NetworkVerdict::KeepReading},
      {"nothing read, the network sure",
       nothing,
       {"出口", 0.95f},
       true,
       NetworkVerdict::TakeNetwork},
      {"nothing read, the network unsure",
       nothing,
       {"出口", 0.85f},
       true,
       NetworkVerdict::KeepReading},
      {"both unsure: no text", unsure, {"ll", 0.4f}, true, NetworkVerdict::NotText},
      {"unsure, the network reads nothing: no text",
       unsure,
       {"", 1},
       true,
       NetworkVerdict::NotText},
      {"a line of kana the network reads as nothing is kept",
       {"ひまわり組", 0.66f, JAPANESE},
       {"", 1},
       true,
       NetworkVerdict::KeepReading},
      {"too unsure kana the network reads as nothing: no text",
       {"しまう", 0.43f, JAPANESE},
       {"", 1},
       true,
       NetworkVerdict::NotText},
      {"unsure, the network fairly sure: kept",
       unsure,
       {"Hello world", 0.6f},
       true,
       NetworkVerdict::KeepReading},
      // Above NETWORK_OVERRULES the line reader's Latin reading stands even against a sure
      // network.
      {"unsure but over the Latin bar",
       unsure,
       {"Hello world", 0.95f},
       true,
       NetworkVerdict::KeepReading},
      {"quite unsure, the network sure of Latin",
       quiteUnsure,
       {"HELLO", 0.95f},
       true,
       NetworkVerdict::TakeNetworkLatin},
      {"quite unsure, the network sure of Han",
       quiteUnsure,
       {"利用時間6:00-24:00", 0.95f},
       true,
       NetworkVerdict::TakeNetwork},
      {"kana the network reads past stay",
       {"吾募は猫である", 0.61f, JAPANESE},
       {"吾猫", 0.99f},
       true,
       NetworkVerdict::KeepReading},
      {"kana give way to a reading as long",
       {"上ちこ-", 0.5f, JAPANESE},
       {"夜市小吃", 0.95f},
       true,
       NetworkVerdict::TakeNetwork},
      {"unsure but over the bar, the network sure of Han",
       unsure,
       {"出口", 0.95f},
       true,
       NetworkVerdict::KeepReading},
      {"too unsure to keep, the network sure of Han: the line is not lost",
       {"amu ルつ)", 0.28f, JAPANESE},
       {"十一月一日", 0.99f},
       true,
       NetworkVerdict::TakeNetwork},
      {"too unsure to keep, the network not sure enough",
       {"amu ルつ)", 0.28f, JAPANESE},
       {"十一月一日", 0.85f},
       true,
       NetworkVerdict::KeepReading},
      {"quite unsure, the network not sure enough",
       quiteUnsure,
       {"HELLO", 0.85f},
       true,
       NetworkVerdict::KeepReading},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wantsNetworkReading(c.reading), c.asked) << c.name;
    EXPECT_EQ(judgeWithNetwork(c.reading, c.network), c.verdict) << c.name;
  }
}

TEST(NetworkCheck, LinesKeptOnlyWithTextReadSureEnough) {
  EXPECT_TRUE(keepsLine({"exit", 0.3f}));
  EXPECT_FALSE(keepsLine({"exit", 0.29f}));
  EXPECT_FALSE(keepsLine({"", 1}));
}

TEST(ColumnOrder, RunsOfColumnsAreReadFromTheRightOtherLinesKeepTheirPlace) {
  struct Case {
    const char* name;
    std::vector<ReadLine> lines;
    std::vector<size_t> order;
  };
  const Case cases[] = {
      {"level lines", {{false, 0.9}, {false, 0.5}, {false, 0.7}}, {0, 1, 2}},
      {"three columns found left to right", {{true, 0.2}, {true, 0.5}, {true, 0.8}}, {2, 1, 0}},
      // A title above two runs of columns parted by a level line: each run on its own.
      {"runs apart",
       {{false, 1.0}, {true, 0.3}, {true, 0.6}, {false, 0.9}, {true, 0.1}, {true, 0.4}},
       {0, 2, 1, 3, 5, 4}},
      {"one column", {{false, 0.5}, {true, 0.3}}, {0, 1}},
      {"columns with one edge keep their order", {{true, 0.5}, {true, 0.5}}, {0, 1}},
      {"no lines", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(columnsRightToLeft(c.lines), c.order) << c.name;
}

TEST(AngleClassifierStage, LongLinesAreJudgedInPiecesAndAMalformedOutputIsAnError) {
  // The network is 0.75 sure that every piece it sees is upside down.
  ScriptedNetwork network([](const std::vector<int64_t>& shape, std::vector<float>* output,
                             std::vector<int64_t>* outputShape, std::string*) {
    EXPECT_EQ(shape, (std::vector<int64_t>{1, 3, ANGLE_HEIGHT, ANGLE_WIDTH}));
    *output = {0.25f, 0.75f};
    *outputShape = {1, 2};
    return true;
  });
  AngleClassifier classifier(network);
  float certainty = 0;
  std::string err;
  // A line 4 times as wide as high: one piece; 20 times: ANGLE_PIECES pieces.
  ASSERT_TRUE(classifier.upsideDownCertainty(cv::Mat(40, 160, CV_8UC3, cv::Scalar::all(255)),
                                             &certainty, &err));
  EXPECT_FLOAT_EQ(certainty, 0.75f);
  EXPECT_EQ(network.runs, 1);
  ASSERT_TRUE(classifier.upsideDownCertainty(cv::Mat(40, 800, CV_8UC3, cv::Scalar::all(255)),
                                             &certainty, &err));
  EXPECT_EQ(network.runs, 1 + ANGLE_PIECES);

  ScriptedNetwork broken([](const std::vector<int64_t>&, std::vector<float>* output,
                            std::vector<int64_t>* outputShape, std::string*) {
    *output = {1, 2, 3};
    *outputShape = {1, 3};
    return true;
  });
  AngleClassifier badClassifier(broken);
  EXPECT_FALSE(badClassifier.upsideDownCertainty(cv::Mat(40, 160, CV_8UC3), &certainty, &err));
  EXPECT_NE(err.find("unexpected shape"), std::string::npos) << err;
}

TEST(DetectorStage, TheMapIsReadBackInThePicturesPixels) {
  // The network marks one block of text at the middle of its input; the picture is larger than
  // the detector sees, so the line comes back scaled up, without the margin.
  ScriptedNetwork network([](const std::vector<int64_t>& shape, std::vector<float>* output,
                             std::vector<int64_t>* outputShape, std::string*) {
    const int h = static_cast<int>(shape[2]), w = static_cast<int>(shape[3]);
    cv::Mat map(h, w, CV_32F, cv::Scalar(0));
    map(cv::Rect(w / 4, h / 2 - 10, w / 2, 20)).setTo(1);
    output->assign(map.begin<float>(), map.end<float>());
    *outputShape = {1, 1, h, w};
    return true;
  });
  NetworkLineDetector detector(network);
  cv::Mat picture(1500, 2000, CV_8UC3, cv::Scalar::all(255));
  std::vector<DetectedLine> lines;
  std::string err;
  ASSERT_TRUE(detector.detect(picture, &lines, &err)) << err;
  ASSERT_EQ(lines.size(), 1u);
  const cv::Rect box = lines[0].bounds();
  // The marked block is a quarter to three quarters of the padded input's width; with the margin
  // taken off and scaled to the picture it lies about the picture's middle half.
  EXPECT_NEAR(box.x + box.width / 2, 1000, 40);
  EXPECT_NEAR(box.y + box.height / 2, 750, 40);
  EXPECT_GT(box.width, 1000);
  EXPECT_LT(box.width, 1400);
  EXPECT_EQ(network.runs, 1);

  ScriptedNetwork wrongShape([](const std::vector<int64_t>&, std::vector<float>* output,
                                std::vector<int64_t>* outputShape, std::string*) {
    *output = {0};
    *outputShape = {1, 1, 1, 1};
    return true;
  });
  NetworkLineDetector badDetector(wrongShape);
  EXPECT_FALSE(badDetector.detect(picture, &lines, &err));
  EXPECT_NE(err.find("unexpected shape"), std::string::npos) << err;
}

}  // namespace
}  // namespace pw
