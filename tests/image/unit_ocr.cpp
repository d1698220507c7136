// The ocr command against a fake recognizer, and the image preparation and text clean-up that the
// real recognizer relies on.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <opencv2/imgproc.hpp>

#include "commands/dispatch.h"
#include "fake_services.h"
#include "image_bridge.h"
#include "platform/image_codec.h"
#include "platform/ocr/detect.h"
#include "platform/ocr/line_cutout.h"
#include "platform/ocr/order.h"
#include "platform/ocr/picture_levels.h"
#include "platform/ocr/read.h"
#include "platform/ocr/script_evidence.h"
#include "platform/ocr/shake.h"
#include "platform/ocr/text_cleanup.h"
#include "platform/ocr/word_spacing.h"
#include "platform/text_recognizer.h"
#include "temp_dir.h"

namespace pw {
namespace {

// Returns what it was told to (lines, or the failure in error) and records the sizes of the
// images it was given.
class FakeTextRecognizer : public TextRecognizer {
 public:
  bool recognizeText(const Image& image, std::vector<TextObservation>* lines,
                     std::string* err) override {
    sizes.push_back(cv::Size(image.cols, image.rows));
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

TEST(RestoreFullWidthPunctuation, MarksAfterCjkBecomeFullWidthOthersStay) {
  const std::pair<const char*, const char*> cases[] = {
      {"通知: 請", "通知： 請"},
      {"可以,我們", "可以，我們"},
      {"真的?好!", "真的？好！"},
      {"甲;乙", "甲；乙"},
      {"時間 : 三點", "時間 ： 三點"},  // a space between the character and the mark
      {"Bob: 请", "Bob: 请"},           // after a Latin name the colon stays ASCII
      {"3:30 PM, room", "3:30 PM, room"},
      {"設定。", "設定。"},  // marks that are full-width already
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(restoreFullWidthPunctuation(in), out) << in;
}

TEST(CountScripts, KanaThatLooksLikeHanOrStrokesIsNotCounted) {
  struct Case {
    const char* text;
    int han, kana, latin;
  };
  const Case cases[] = {
      {"了解しました", 2, 4, 0}, {"アカウント", 0, 3, 0},  // カ looks like 力, ト like 卜
      {"ロカエニ", 0, 0, 0},  // what the Japanese model makes of 口力工二
      {"Yuki: 資料", 2, 0, 4},   {"ＡＢ１２", 0, 0, 4},  // full-width letters and digits
      {"、。「」", 0, 0, 0},
  };
  for (const Case& c : cases) {
    ScriptCounts counts = countScripts(c.text);
    EXPECT_EQ(counts.han, c.han) << c.text;
    EXPECT_EQ(counts.kana, c.kana) << c.text;
    EXPECT_EQ(counts.latin, c.latin) << c.text;
  }
}

// A reader that returns a fixed reading per model and records which models it was asked for.
struct ScriptedReader {
  std::map<std::string, LineReading> readings;
  std::vector<std::string> asked;
  std::vector<LineReading> operator()(const std::vector<const char*>& languages) {
    std::vector<LineReading> read;
    for (const char* language : languages) {
      asked.push_back(language);
      read.push_back(readings.at(language));
    }
    return read;
  }
};

TEST(ReadInItsScript, EachLineIsReadWithTheModelsOfItsScriptOnly) {
  struct Case {
    const char* name;
    std::map<std::string, LineReading> readings;
    std::string expected;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"kana keeps the Japanese reading",
       {{"jpn", {"了解しました。", 0.9f}}},
       "了解しました。",
       {"jpn"}},
      {"a short Japanese line with one kana is Japanese",
       {{"jpn", {"設定を保存", 0.9f}}},
       "設定を保存",
       {"jpn"}},
      {"one stray kana among many Han characters is Chinese",
       {{"jpn", {"請在下午五前検査未解決的問ゃ", 0.6f}},
        {"chi_tra", {"請在下午五點前檢查未解決的問題", 0.9f}},
        {"chi_sim", {"请在下午五点前检查未解决的问题", 0.8f}}},
       "請在下午五點前檢查未解決的問題",
       {"jpn", "chi_tra", "chi_sim"}},
      {"a Latin line is read in English",
       {{"jpn", {"Thirty-twO pixe1s", 0.8f}}, {"eng", {"Thirty-two pixels", 0.95f}}},
       "Thirty-two pixels",
       {"jpn", "eng"}},
      {"an empty English reading leaves the Japanese one",
       {{"jpn", {"ok", 0.8f}}, {"eng", {"", 0}}},
       "ok",
       {"jpn", "eng"}},
      {"one kana beside Latin letters: the surer of English and Japanese, a misread letter",
       {{"jpn", {"じCID", 0.79f}}, {"eng", {"CCID", 0.93f}}},
       "CCID",
       {"jpn", "eng"}},
      {"one kana beside Latin letters: the surer of English and Japanese, a particle",
       {{"jpn", {"PCで", 0.9f}}, {"eng", {"PCT", 0.6f}}},
       "PCで",
       {"jpn", "eng"}},
      {"no letters at all: nothing more is read", {{"jpn", {"、。", 0.4f}}}, "、。", {"jpn"}},
      {"nothing read in Japanese: a short Han line the Chinese models read",
       {{"jpn", {"", 0}}, {"chi_tra", {"靜夜思", 0.87f}}, {"chi_sim", {"静夜思", 0.8f}}},
       "靜夜思",
       {"jpn", "chi_tra", "chi_sim"}},
      {"nothing read by any model",
       {{"jpn", {"", 0}}, {"chi_tra", {"", 0}}, {"chi_sim", {"", 0}}},
       "",
       {"jpn", "chi_tra", "chi_sim"}},
      {"Han with look-alike kana is Chinese; Traditional reads better",
       {{"jpn", {"會議ロ", 0.6f}},
        {"chi_tra", {"會議記錄", 0.89f}},
        {"chi_sim", {"音议记鲜", 0.67f}}},
       "會議記錄",
       {"jpn", "chi_tra", "chi_sim"}},
      {"Simplified reads better",
       {{"jpn", {"今天の天気", 0.7f}},  // の: but only when the Japanese model reads kana
        {"chi_tra", {"x", 0}},
        {"chi_sim", {"x", 0}}},
       "今天の天気",
       {"jpn"}},
      {"without glyphs to compare, the more confident reading",
       {{"jpn", {"更新時同", 0.7f}},
        {"chi_tra", {"更新時間", 0.91f}},
        {"chi_sim", {"更新时间", 0.92f}}},
       "更新时间",
       {"jpn", "chi_tra", "chi_sim"}},
      {"without glyphs to compare, Traditional wins a tie",
       {{"jpn", {"更新時同", 0.7f}},
        {"chi_tra", {"更新時間", 0.92f}},
        {"chi_sim", {"更新时间", 0.92f}}},
       "更新時間",
       {"jpn", "chi_tra", "chi_sim"}},
      {"same reading from both: Traditional's",
       {{"jpn", {"春天", 0.7f}}, {"chi_tra", {"春天", 0.96f}}, {"chi_sim", {"春天", 0.97f}}},
       "春天",
       {"jpn", "chi_tra", "chi_sim"}},
  };
  for (const Case& c : cases) {
    ScriptedReader reader{c.readings, {}};
    LineReading r = readInItsScript(cv::Mat(), {}, std::ref(reader));
    EXPECT_EQ(r.text, c.expected) << c.name;
    EXPECT_EQ(reader.asked, c.asked) << c.name;
  }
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

TEST(CodePointCount, CountsCharactersNotBytes) {
  const std::pair<std::string, size_t> cases[] = {{"", 0},    {"abc", 3},  {"会員価格", 4},
                                                  {"𠀀a", 2}, {"\xff", 1}, {"\xe4\xbd", 2}};
  for (const auto& [text, count] : cases) EXPECT_EQ(codePointCount(text), count) << text;
}

TEST(WithSpacesOf, WordsPartedInOneReadingPartTheOther) {
  struct Case {
    const char* spaced;
    const char* unspaced;
    const char* expected;
  } cases[] = {
      // Characters changed, added and dropped around the spaces.
      {"Peso Netto250g @ NET WI 8s OZ", "PesoNetto250geNETWT8.8OZ",
       "Peso Netto250g e NET WT 8.8 OZ"},
      {"Capture - Face detection", "Capture-Face detection", "Capture - Face detection"},
      {"[ PAN DucAtE]", "PANDUCALE", "PAN DUCALE"},
      // Nothing to part: no spaces, an empty reading.
      {"ごだどどATVビ", "CREATIVE", "CREATIVE"},
      // A garbled reading says nothing of where words part.
      {"77e むa9/7/ong/ のeSK{OD enV/7O/カ6て", "Thetraditionaldesktopenvironment",
       "Thetraditionaldesktopenvironment"},
      {"", "unicef", "unicef"},
      {"a b", "", ""},
      // Spaces at the ends are no parting; the unspaced reading's own spaces stay.
      {" 5/8 ", "5/8", "5/8"},
      {"OpenCV", "Open CV", "Open CV"},
      {"抹茶 ラテ 480円", "抹茶ラテ480円", "抹茶 ラテ 480円"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(withSpacesOf(c.spaced, c.unspaced), c.expected) << c.spaced << " / " << c.unspaced;
  }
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

TEST(PictureLevels, GrainyPaperIsNotAmplified) {
  // A page of marks and a page without any, both on grainy paper.
  cv::Mat page = linesOfMarks(20, 4, 235, 40);
  cv::Mat empty(page.size(), CV_8UC1, cv::Scalar(235));
  for (const cv::Mat& clean : {page, empty}) {
    cv::Mat noise(clean.size(), CV_16SC1);
    cv::randn(noise, 0, 12);
    cv::Mat grainy;
    cv::add(clean, noise, grainy, cv::noArray(), CV_8U);
    EXPECT_LT(estimateNoiseLevel(clean), 1);
    EXPECT_NEAR(estimateNoiseLevel(grainy), 12, 5);

    // The stretch is held back by the grain's level: the paper stays light, the ink dark.
    cv::Mat flat = flattenAndStretch(grainy);
    cv::Mat paper = clean == 235, ink = clean == 40;
    cv::Mat darkPaper = (flat < 128) & paper;
    EXPECT_LT(cv::countNonZero(darkPaper), cv::countNonZero(paper) / 20);
    if (cv::countNonZero(ink) > 0) {
      EXPECT_LT(cv::mean(flat, ink)[0], 60);
    }
  }
}

TEST(PictureLevels, TransparentPixelsCountAsWhite) {
  cv::Mat rgba(10, 10, CV_8UC4, cv::Scalar(0, 0, 0, 0));  // black, fully transparent
  rgba.at<cv::Vec4b>(5, 5) = {0, 0, 0, 255};              // one opaque black pixel
  rgba.at<cv::Vec4b>(2, 2) = {0, 0, 0, 128};              // half-transparent black
  cv::Mat grey = toGrey(rgba);
  EXPECT_EQ(grey.at<uint8_t>(0, 0), 255);
  EXPECT_EQ(grey.at<uint8_t>(5, 5), 0);
  EXPECT_NEAR(grey.at<uint8_t>(2, 2), 127, 1);
}

// Stand-ins for two forms of one character: a busy one (a box with bars across) and a plain one
// (two legs and a roof), in a cell of `size` pixels, dark on white.
cv::Mat busyForm(int size) {
  cv::Mat m(size, size, CV_8UC1, cv::Scalar(255));
  cv::rectangle(m, cv::Rect(0, 0, size, size), 0, 3);
  for (int y = size / 4; y < size; y += size / 4) cv::line(m, {0, y}, {size - 1, y}, 0, 3);
  return m;
}
cv::Mat plainForm(int size) {
  cv::Mat m(size, size, CV_8UC1, cv::Scalar(255));
  cv::line(m, {1, 0}, {1, size - 1}, 0, 3);
  cv::line(m, {size - 2, 0}, {size - 2, size - 1}, 0, 3);
  cv::line(m, {0, 1}, {size - 1, 1}, 0, 3);
  return m;
}
// A character both readings agree on: a cross.
cv::Mat sharedForm(int size) {
  cv::Mat m(size, size, CV_8UC1, cv::Scalar(255));
  cv::line(m, {size / 2, 0}, {size / 2, size - 1}, 0, 3);
  cv::line(m, {0, size / 2}, {size - 1, size / 2}, 0, 3);
  return m;
}

// A line of glyphs 40 px high at a 48 px pitch, with a 10 px margin.
cv::Mat lineOf(const std::vector<cv::Mat>& glyphs) {
  cv::Mat line(60, 20 + 48 * static_cast<int>(glyphs.size()), CV_8UC1, cv::Scalar(255));
  for (size_t i = 0; i < glyphs.size(); ++i) {
    glyphs[i].copyTo(line(cv::Rect(10 + 48 * static_cast<int>(i), 10, 40, 40)));
  }
  return line;
}

// Draws 門 as the busy form, 门 as the plain one and 十, which both readings share, as the cross;
// no other character.
cv::Mat drawStandIn(char32_t c, int height) {
  if (c == U'門') return busyForm(height);
  if (c == U'门') return plainForm(height);
  if (c == U'十') return sharedForm(height);
  return {};
}

TEST(TraditionalEvidence, EachGlyphIsComparedWithBothFormsDrawn) {
  const GlyphDraw draw = drawStandIn;
  const cv::Mat busy = busyForm(40), plain = plainForm(40), shared = sharedForm(40);
  struct Case {
    const char* name;
    cv::Mat line;
    double sign;  // of the evidence
  };
  const Case cases[] = {
      {"busy glyph: Traditional", lineOf({shared, busy, shared}), 1},
      {"plain glyph: Simplified", lineOf({shared, plain, shared}), -1},
      {"a glyph fewer than characters: the others are matched up", lineOf({shared, plain}), -1},
      {"a glyph more than characters", lineOf({shared, shared, busy, shared}), 1},
  };
  for (const Case& c : cases) {
    double e = traditionalEvidence(c.line, "十門十", "十门十", draw);
    if (c.sign > 0) {
      EXPECT_GT(e, 0.2) << c.name;
    } else {
      EXPECT_LT(e, -0.2) << c.name;
    }
  }
  // One engine read a character the other did not: each reading is matched up on its own.
  EXPECT_GT(traditionalEvidence(lineOf({shared, busy, shared}), "十門十", "十十门十", draw), 0.2);
  EXPECT_LT(traditionalEvidence(lineOf({shared, plain, shared}), "十門十十", "十门十", draw), -0.2);
  // Wider marks before the Chinese ("Bob: ...") leave the last glyphs to the characters.
  cv::Mat named = lineOf({shared, shared, plain});
  EXPECT_LT(traditionalEvidence(named, "Bo門", "Bo门", draw), -0.2);
  // Without a face to draw in, or where the face lacks a character, nothing is known.
  EXPECT_EQ(traditionalEvidence(lineOf({busy}), "門", "门", GlyphDraw()), 0);
  EXPECT_EQ(traditionalEvidence(lineOf({busy}), "鬥", "斗", draw), 0);
}

TEST(TraditionalEvidence, GlyphsThatTouchArePlacedByThePitch) {
  const GlyphDraw draw = drawStandIn;
  // Small text runs glyphs together: the second and third share a stroke.
  cv::Mat line = lineOf({sharedForm(40), sharedForm(40), plainForm(40), sharedForm(40)});
  cv::line(line, {40, 30}, {70, 30}, 0, 3);
  ASSERT_EQ(fullWidthGlyphs(line).size(), 3u);
  std::vector<cv::Rect> glyphs = gridGlyphs(line, "十十門十。");
  ASSERT_EQ(glyphs.size(), 4u);
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(glyphs[j].x, 10 + 48 * j, 3) << j;
  EXPECT_LT(traditionalEvidence(line, "十十門十。", "十十门十。", draw), -0.2);
  // A reading with a character too many would cut at a pitch unlike the glyphs' spacing.
  cv::Mat five =
      lineOf({sharedForm(40), sharedForm(40), sharedForm(40), sharedForm(40), sharedForm(40)});
  EXPECT_EQ(gridGlyphs(five, "十十十十十").size(), 5u);
  EXPECT_TRUE(gridGlyphs(five, "十十十十十十").empty());
  // Letters or kana between the characters leave no pitch to cut at.
  EXPECT_TRUE(gridGlyphs(line, "十A門十").empty());
  EXPECT_TRUE(gridGlyphs(line, "Ab十十").empty());
}

// A picture's Chinese lines settle on one script where its clear lines agree: an unclear line
// follows them when its reading in that script is about as sure; clear lines, pictures whose clear
// lines disagree, and pictures with a single clear line keep every line's own choice.
TEST(SettleChineseScripts, UnclearLinesFollowThePicturesClearLines) {
  auto line = [](double evidence, float traditionalSure, float simplifiedSure) {
    return std::optional<ChineseReadings>(
        ChineseReadings{{"T", traditionalSure}, {"S", simplifiedSure}, evidence});
  };
  const auto none = std::optional<ChineseReadings>();
  const char *const T = TRADITIONAL_CHINESE, *const S = SIMPLIFIED_CHINESE, *const J = JAPANESE,
                    *const E = ENGLISH;
  struct Case {
    const char* name;
    std::vector<std::optional<ChineseReadings>> lines;
    std::vector<const char*> took, settled;
  };
  const Case cases[] = {
      {"a weak title above Simplified lines",
       {line(0.05, 0.91, 0.88), line(-0.98, 0.8, 0.87), line(-1.6, 0.82, 0.79)},
       {T, S, S},
       {S, S, S}},
      {"its Simplified reading much less sure",
       {line(0.2, 0.87, 0.58), line(-0.98, 0.8, 0.87), line(-1.6, 0.82, 0.79)},
       {T, S, S},
       {T, S, S}},
      {"a weak line below Traditional lines",
       {line(2.9, 0.9, 0.8), line(1.9, 0.9, 0.7), line(-0.12, 0.86, 0.9)},
       {T, T, S},
       {T, T, T}},
      {"clear lines of both scripts",
       {line(0.45, 0.94, 0.91), line(-2.5, 0.89, 0.95), line(1.7, 0.93, 0.92),
        line(-2.9, 0.9, 0.9)},
       {T, S, T, S},
       {T, S, T, S}},
      {"a single clear line", {line(0.3, 0.9, 0.9), line(-2.0, 0.9, 0.9)}, {T, S}, {T, S}},
      {"lines not chosen between readings",
       {none, line(-1.2, 0.8, 0.9), line(-0.9, 0.8, 0.9), none},
       {J, S, S, E},
       {J, S, S, E}},
      {"a line the network read in Latin letters",
       {line(2.9, 0.9, 0.8), line(1.9, 0.9, 0.7), line(0.1, 0.9, 0.9)},
       {T, T, E},
       {T, T, E}},
  };
  // By name: a build may keep a copy of the names per file.
  auto names = [](const std::vector<const char*>& languages) {
    return std::vector<std::string>(languages.begin(), languages.end());
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names(settleChineseScripts(c.lines, c.took)), names(c.settled)) << c.name;
  }
}

TEST(TraditionalEvidence, ReadInItsScriptLetsTheGlyphsOverruleConfidence) {
  const GlyphDraw draw = drawStandIn;
  // The Simplified reading is the more confident, but the glyph is the busy form.
  ScriptedReader reader{
      {{"jpn", {"門", 0.7f}}, {"chi_tra", {"門", 0.90f}}, {"chi_sim", {"门", 0.97f}}}, {}};
  EXPECT_EQ(readInItsScript(lineOf({busyForm(40)}), draw, std::ref(reader)).text, "門");
  ScriptedReader reader2{
      {{"jpn", {"門", 0.7f}}, {"chi_tra", {"門", 0.97f}}, {"chi_sim", {"门", 0.90f}}}, {}};
  EXPECT_EQ(readInItsScript(lineOf({plainForm(40)}), draw, std::ref(reader2)).text, "门");
}

TEST(FullWidthGlyphs, PartsOfOneCharacterJoinAndMarksAreLeftOut) {
  cv::Mat line(60, 400, CV_8UC1, cv::Scalar(255));
  cv::rectangle(line, cv::Rect(10, 10, 36, 40), 0, 3);  // a box
  for (int x : {60, 74, 88}) {                          // 川: three separate strokes
    cv::line(line, {x, 10}, {x, 49}, 0, 3);
  }
  cv::rectangle(line, cv::Rect(110, 44, 6, 6), 0, cv::FILLED);   // a full stop
  cv::rectangle(line, cv::Rect(160, 28, 38, 3), 0, cv::FILLED);  // 一: flat but full width
  cv::rectangle(line, cv::Rect(220, 20, 4, 30), 0, cv::FILLED);  // a narrow letter
  std::vector<cv::Rect> glyphs = fullWidthGlyphs(line);
  ASSERT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs[0], cv::Rect(8, 8, 40, 44));
  EXPECT_EQ(glyphs[1].x, 58);
  EXPECT_EQ(glyphs[1].width, 33);
  EXPECT_EQ(glyphs[2], cv::Rect(160, 28, 38, 3));
  // In a column laid on its side, 一 is a narrow stroke across the whole line, and counts where
  // asked; a narrow letter shorter than the line does not.
  cv::Mat column(60, 300, CV_8UC1, cv::Scalar(255));
  cv::rectangle(column, cv::Rect(10, 10, 40, 40), 0, 3);           // a character
  cv::rectangle(column, cv::Rect(80, 10, 3, 40), 0, cv::FILLED);   // 一 on its side
  cv::rectangle(column, cv::Rect(140, 20, 4, 25), 0, cv::FILLED);  // a narrow mark
  cv::rectangle(column, cv::Rect(200, 10, 40, 40), 0, 3);          // a character
  EXPECT_EQ(fullWidthGlyphs(column).size(), 2u);
  const std::vector<cv::Rect> kept = fullWidthGlyphs(column, true);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1], cv::Rect(80, 10, 3, 40));
}

TEST(EdgeDensity, StrokesHaveManyEdgesSolidShapesFew) {
  cv::Mat picture(200, 400, CV_8UC1, cv::Scalar(230));
  cv::circle(picture, {100, 100}, 80, 90, cv::FILLED);
  cv::Rect text(220, 80, 160, 40);
  for (int x = text.x; x < text.x + text.width; x += 8) {
    cv::line(picture, {x, text.y}, {x, text.y + text.height - 1}, 30, 2);
  }
  EXPECT_LT(edgeDensity(picture, cv::Rect(20, 20, 161, 161)), 0.08);
  EXPECT_GT(edgeDensity(picture, text), 0.3);
  EXPECT_EQ(edgeDensity(picture, cv::Rect(500, 500, 10, 10)), 0);  // outside the picture
}

// A line of the detector lying along the given corners.
DetectedLine lineAt(cv::Point2f tl, cv::Point2f tr, cv::Point2f br, cv::Point2f bl) {
  DetectedLine line;
  line.corners = {tl, tr, br, bl};
  line.score = 1;
  return line;
}

// A level line box from (x, y), w wide and h high.
DetectedLine levelLine(float x, float y, float w, float h) {
  return lineAt({x, y}, {x + w, y}, {x + w, y + h}, {x, y + h});
}

// The same box turned about the picture's origin by `degrees` (clockwise on screen).
DetectedLine turned(const DetectedLine& line, double degrees) {
  const double a = degrees * CV_PI / 180;
  DetectedLine out = line;
  for (cv::Point2f& c : out.corners) {
    c = {static_cast<float>(c.x * std::cos(a) - c.y * std::sin(a)),
         static_cast<float>(c.x * std::sin(a) + c.y * std::cos(a))};
  }
  return out;
}

// A line arched over about 90 degrees fills a fifth of the rectangle around it, whose mean falls
// short of the score: its own outline is scored, except where asked not to.
TEST(TextDetection, AnArchedLineIsScoredByItsOutline) {
  cv::Mat probability = cv::Mat::zeros(240, 400, CV_32F);
  cv::ellipse(probability, {200, 300}, {150, 150}, 0, 225, 315, 0.9, 16);
  EXPECT_EQ(linesFromProbability(probability, probability.size()).size(), 1u);
  DetectionSettings wide;
  wide.archesByOutline = false;
  EXPECT_TRUE(linesFromProbability(probability, probability.size(), wide).empty());
  // Texture: a faint patch is no line whichever way it is scored.
  cv::Mat faint = cv::Mat::zeros(240, 400, CV_32F);
  cv::ellipse(faint, {200, 300}, {150, 150}, 0, 225, 315, 0.4, 16);
  EXPECT_TRUE(linesFromProbability(faint, faint.size()).empty());
}

// An arched line is cut out along its centre line: a parabola through its outline, running left
// to right, grown at its ends and across it as the detector grows a line. A straight line, and one
// that bends less than ARCH_MIN_SAG times its height, has no path.
TEST(TextDetection, AnArchedLineGetsACentreLineToBeCutOutAlong) {
  cv::Mat probability = cv::Mat::zeros(240, 400, CV_32F);
  cv::ellipse(probability, {200, 300}, {150, 150}, 0, 225, 315, 0.9, 16);
  std::vector<DetectedLine> lines = linesFromProbability(probability, {800, 480});
  ASSERT_EQ(lines.size(), 1u);
  const std::vector<cv::Point2f>& path = lines[0].path;
  ASSERT_GE(path.size(), 3u);
  // In the picture's pixels (twice the map's), from the arch's left end to its right.
  EXPECT_LT(path.front().x, 2 * 200 - 2 * 150 * 0.7);
  EXPECT_GT(path.back().x, 2 * 200 + 2 * 150 * 0.7);
  EXPECT_NEAR(path.front().y, path.back().y, 10);
  // Its highest point is the arch's crest, at the centre of the 16-pixel stroke.
  const cv::Point2f crest = *std::min_element(
      path.begin(), path.end(), [](cv::Point2f a, cv::Point2f b) { return a.y < b.y; });
  EXPECT_NEAR(crest.x, 400, 12);
  EXPECT_NEAR(crest.y, 2 * (300 - 150), 10);
  // The stroke, 16 map pixels, grown on both sides and scaled.
  EXPECT_GT(lines[0].height, 2 * 16);
  EXPECT_LT(lines[0].height, 2 * 16 * 2.5);
  // Turned round, the line runs the other way.
  EXPECT_EQ(turnedRound(lines[0]).path.front(), path.back());

  cv::Mat straight = cv::Mat::zeros(240, 400, CV_32F);
  straight(cv::Rect(40, 100, 300, 16)) = 0.9f;
  cv::Mat gentle = cv::Mat::zeros(240, 400, CV_32F);
  cv::ellipse(gentle, {200, 2100}, {2000, 2000}, 0, 265, 275, 0.9, 16);
  for (const cv::Mat& map : {straight, gentle}) {
    lines = linesFromProbability(map, map.size());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].path.empty());
  }
}

// Two pieces of one line joined: they keep a path only when they lie along an arch, turned from
// each other; level pieces side by side, even of different heights, are a straight line. A line
// elsewhere on the picture keeps the picture's lines level.
TEST(LineOrder, PiecesOfAnArchAreJoinedWithAPathAndLevelPiecesWithout) {
  auto piece = [](cv::Point2f centre, float width, float height, float angle) {
    DetectedLine line;
    line.corners = cornersInReadingOrder(cv::RotatedRect(centre, {width, height}, angle));
    line.score = 0.9f;
    return line;
  };
  const DetectedLine below = piece({200, 400}, 200, 40, 0);
  std::vector<DetectedLine> arch =
      joinPiecesOfLines({piece({150, 100}, 110, 50, -10), piece({240, 110}, 70, 50, 25), below});
  ASSERT_EQ(arch.size(), 2u);
  const DetectedLine& top = arch[0].bounds().y < arch[1].bounds().y ? arch[0] : arch[1];
  ASSERT_FALSE(top.path.empty());
  EXPECT_LT(top.path.front().x, top.path.back().x);
  const cv::Point2f crest = *std::min_element(
      top.path.begin(), top.path.end(), [](cv::Point2f a, cv::Point2f b) { return a.y < b.y; });
  EXPECT_GT(crest.x, top.path.front().x + 50);
  EXPECT_LT(crest.x, top.path.back().x - 50);
  EXPECT_LT(crest.y, std::min(top.path.front().y, top.path.back().y) - 10);
  EXPECT_NEAR(top.height, 50, 1);

  std::vector<DetectedLine> level =
      joinPiecesOfLines({piece({100, 100}, 120, 40, 0), piece({205, 108}, 60, 30, 0), below});
  ASSERT_EQ(level.size(), 2u);
  EXPECT_TRUE(level[0].path.empty());
  EXPECT_TRUE(level[1].path.empty());
}

// A picture of strokes smeared along a line: the smear is measured from the picture alone, and
// taking it out brings the picture nearer the sharp one. Too small a window measures nothing.
TEST(Shake, ASmearIsMeasuredAndTakenOut) {
  cv::Mat sharp(256, 256, CV_8UC1, cv::Scalar(40));
  cv::RNG rng(5);
  for (int i = 0; i < 60; ++i) {
    cv::Point a(rng.uniform(10, 246), rng.uniform(10, 246));
    cv::Point b = a + cv::Point(rng.uniform(-30, 30), rng.uniform(-30, 30));
    cv::line(sharp, a, b, cv::Scalar(220), rng.uniform(2, 5));
  }
  for (const Shake& truth : {Shake{12, 0}, Shake{9, 30}, Shake{15, 120}}) {
    SCOPED_TRACE(truth.length);
    const cv::Mat kernel = shakeKernel(truth);
    EXPECT_NEAR(cv::sum(kernel)[0], 1.0, 1e-4);
    EXPECT_EQ(kernel.rows % 2, 1);
    cv::Mat smeared;
    cv::filter2D(sharp, smeared, -1, kernel, {-1, -1}, 0, cv::BORDER_REFLECT);
    const std::optional<Shake> found = estimateShake({smeared});
    ASSERT_TRUE(found.has_value());
    EXPECT_NEAR(found->length, truth.length, 1.5);
    const double turn = std::abs(std::remainder(found->angle - truth.angle, 180.0));
    EXPECT_LE(turn, 8) << found->angle;
    const cv::Mat steadied = withoutShake(smeared, *found);
    const cv::Rect middle(32, 32, 192, 192);
    EXPECT_LT(cv::norm(steadied(middle), sharp(middle), cv::NORM_L1),
              0.92 * cv::norm(smeared(middle), sharp(middle), cv::NORM_L1));
  }
  EXPECT_FALSE(estimateShake({sharp(cv::Rect(0, 0, 100, 100)).clone()}).has_value());
}

// The smear is taken out of the region around the largest lines only, and not at all where that
// region would be too large to filter, or where the smear is one already tried.
TEST(Shake, OnlyTheRegionAroundTheLinesIsSteadied) {
  cv::Mat sharp(400, 600, CV_8UC3, cv::Scalar(30, 30, 30));
  cv::RNG rng(9);
  for (int i = 0; i < 80; ++i) {
    cv::Point a(rng.uniform(150, 450), rng.uniform(120, 280));
    cv::line(sharp, a, a + cv::Point(rng.uniform(-20, 20), rng.uniform(-20, 20)),
             cv::Scalar(230, 220, 200), 3);
  }
  cv::Mat picture;
  cv::filter2D(sharp, picture, -1, shakeKernel({11, 10}), {-1, -1}, 0, cv::BORDER_REFLECT);
  const std::vector<cv::Rect> line = {cv::Rect(200, 170, 200, 60)};
  cv::Mat steadied;
  Shake shake;
  ASSERT_TRUE(steadiedAroundLines(picture, line, 256, {}, &steadied, &shake));
  EXPECT_NEAR(shake.length, 11, 1.5);
  EXPECT_GT(cv::norm(steadied(line[0]), picture(line[0]), cv::NORM_L1), 0);
  // Beyond the line and the smear's reach the picture is as it was.
  const cv::Rect far(0, 0, 600, 40);
  EXPECT_EQ(cv::norm(steadied(far), picture(far), cv::NORM_L1), 0);
  // The same smear again is not tried.
  cv::Mat again;
  Shake same;
  EXPECT_FALSE(steadiedAroundLines(picture, line, 256, {shake}, &again, &same));
  EXPECT_TRUE(again.empty());
  // Lines at opposite corners of a large picture span more than can be filtered.
  cv::Mat large(2400, 2400, CV_8UC3, cv::Scalar(30, 30, 30));
  picture.copyTo(large(cv::Rect(0, 0, 600, 400)));
  picture.copyTo(large(cv::Rect(1800, 2000, 600, 400)));
  const std::vector<cv::Rect> corners = {cv::Rect(200, 170, 200, 60),
                                         cv::Rect(2000, 2170, 200, 60)};
  EXPECT_FALSE(steadiedAroundLines(large, corners, 256, {}, &again, &same));
  EXPECT_TRUE(again.empty());
}

TEST(TextDetection, ProbabilityMapGivesGrownLinesInThePicturesPixels) {
  // Two line cores on a 100 x 50 map of a 400 x 200 picture, and a speck and a faint patch that
  // are no lines.
  cv::Mat map = cv::Mat::zeros(50, 100, CV_32F);
  map(cv::Rect(10, 10, 60, 6)) = 0.9f;
  map(cv::Rect(10, 30, 40, 6)) = 0.9f;
  map(cv::Rect(80, 40, 2, 2)) = 0.9f;   // thinner than the smallest side
  map(cv::Rect(75, 5, 20, 10)) = 0.4f;  // above the text probability, below the line score
  std::vector<DetectedLine> lines = linesFromProbability(map, {400, 200});
  ASSERT_EQ(lines.size(), 2u);
  std::sort(lines.begin(), lines.end(), [](const DetectedLine& a, const DetectedLine& b) {
    return a.bounds().y < b.bounds().y;
  });
  // The core's outline runs through the centres of its edge pixels (59 x 5); it grows by
  // d = 59 * 5 * 1.5 / (2 * 64) on every side, then scales by 4.
  const double d = 59 * 5 * 1.5 / (2 * 64);
  cv::Rect first = lines[0].bounds();
  EXPECT_NEAR(first.x, (10 - d) * 4, 2);
  EXPECT_NEAR(first.width, (59 + 2 * d) * 4, 3);
  EXPECT_NEAR(first.height, (5 + 2 * d) * 4, 3);
  EXPECT_GT(lines[0].score, 0.85f);
  // Corners in reading order: top left, top right, bottom right, bottom left.
  EXPECT_LT(lines[0].corners[0].x, lines[0].corners[1].x);
  EXPECT_LT(lines[0].corners[1].y, lines[0].corners[2].y);
  EXPECT_GT(lines[0].corners[2].x, lines[0].corners[3].x);
  EXPECT_LT(lines[1].bounds().width, first.width);
}

// A closer look covers its area in overlapping tiles of about DETECTION_AREA once scaled, or
// takes the area whole where it fits.
TEST(TextDetection, CloserLooksCoverTheirAreaInOverlappingTiles) {
  const double scale = 0.5;
  const int side = cvRound(std::sqrt(DETECTION_AREA) / scale);
  struct Case {
    cv::Rect area;
    size_t tiles;
  };
  for (const Case& c : {Case{{0, 0, 1800, 1800}, 1}, Case{{100, 200, 4000, 1000}, 3},
                        Case{{0, 0, 4032, 3024}, 6}, Case{{50, 50, 10, 5000}, 1}}) {
    SCOPED_TRACE(c.area);
    const std::vector<cv::Rect> tiles = refinementTiles(c.area, scale);
    EXPECT_EQ(tiles.size(), c.tiles);
    cv::Mat covered = cv::Mat::zeros(c.area.br().y, c.area.br().x, CV_8U);
    for (const cv::Rect& t : tiles) {
      EXPECT_EQ(t & c.area, t);  // within the area
      if (tiles.size() > 1) {
        EXPECT_LE(std::max(t.width, t.height), side);
      }
      covered(t) = 255;
    }
    EXPECT_EQ(cv::countNonZero(covered(c.area)), c.area.area());
    // Neighbours share part of their side, so a line on a tile's edge is whole in one of them.
    for (size_t i = 1; i < tiles.size(); ++i) {
      if (tiles[i].y == tiles[i - 1].y) {
        EXPECT_GE(tiles[i - 1].br().x - tiles[i].x, side / 20);
      }
    }
  }
}

// The regions a closer look goes to: each patch of evidence with a margin, patches near each other
// as one.
TEST(TextDetection, EvidenceNearTogetherIsOneRegionAndFarApartTwo) {
  cv::Mat evidence = cv::Mat::zeros(300, 400, CV_8U);
  EXPECT_TRUE(evidenceRegions(evidence, 10).empty());
  evidence(cv::Rect(20, 20, 30, 5)) = 255;
  evidence(cv::Rect(60, 22, 30, 5)) = 255;    // 10 apart: with it
  evidence(cv::Rect(300, 200, 40, 8)) = 255;  // far off: a region of its own
  std::vector<cv::Rect> regions = evidenceRegions(evidence, 10);
  std::sort(regions.begin(), regions.end(),
            [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0], cv::Rect(10, 10, 90, 27));
  EXPECT_EQ(regions[1], cv::Rect(290, 190, 60, 28));
}

TEST(TextDetection, InputSizeShrinksToTheLongSideInStepsOf32) {
  EXPECT_EQ(detectionInputSize({1920, 1080}, 960), cv::Size(960, 544));
  EXPECT_EQ(detectionInputSize({300, 40}, 960), cv::Size(288, 32));  // never enlarged
  EXPECT_EQ(detectionInputSize({10, 10}, 960), cv::Size(32, 32));
}

TEST(TextDetection, TiltedAndUpsideDownPagesKeepTheirReadingOrder) {
  // Three lines of a page, one under the other, the first the longest.
  const std::vector<DetectedLine> page = {
      levelLine(100, 100, 600, 30), levelLine(100, 150, 500, 30), levelLine(100, 200, 550, 30)};
  // Upside down, the text's own corners lie turned half round (as the detector's corners do
  // once the classifier has turned them round).
  for (double degrees : {0.0, 6.0, -9.0, 180.0}) {
    SCOPED_TRACE(degrees);
    std::vector<DetectedLine> lines;
    for (const DetectedLine& l : page) lines.push_back(turned(l, degrees));
    // Given out of order, read in order.
    std::vector<DetectedLine> shuffled = {lines[2], lines[0], lines[1]};
    EXPECT_EQ(readingOrder(shuffled), (std::vector<size_t>{1, 2, 0}));
    EXPECT_NEAR(std::abs(lineAngle(lines[0])), std::abs(degrees), 1e-3);
  }
  // Turned a quarter either way: the detector gives each line, now on end, as an upright box (its
  // corners from the top left), and the classifier turns round the lines whose cut-out, turned a
  // quarter anticlockwise, is upside down: those of the page turned anticlockwise.
  for (double degrees : {90.0, -90.0}) {
    SCOPED_TRACE(degrees);
    std::vector<DetectedLine> lines;
    for (const DetectedLine& l : page) {
      const DetectedLine t = turned(l, degrees);
      DetectedLine found;
      found.corners = cornersInReadingOrder(
          cv::minAreaRect(std::vector<cv::Point2f>(t.corners.begin(), t.corners.end())));
      ASSERT_TRUE(standsOnEnd(found));
      lines.push_back(degrees < 0 ? turnedRound(found) : found);
    }
    std::vector<DetectedLine> shuffled = {lines[2], lines[0], lines[1]};
    EXPECT_EQ(readingOrder(shuffled), (std::vector<size_t>{1, 2, 0}));
  }
  // Turned round twice, a line is itself again.
  DetectedLine once = turnedRound(page[0]), twice = turnedRound(once);
  EXPECT_EQ(once.corners[0], page[0].corners[2]);
  EXPECT_EQ(twice.corners, page[0].corners);
  EXPECT_NEAR(std::abs(lineAngle(once)), 180, 1e-3);
}

TEST(TextDetection, PiecesOfOneLineJoinAndOtherLinesStayApart) {
  struct Case {
    const char* name;
    std::vector<DetectedLine> lines;
    size_t expected;
  };
  const std::vector<Case> cases = {
      {"two words of a large title", {levelLine(0, 0, 400, 100), levelLine(440, 5, 300, 95)}, 1},
      {"pieces of a tilted line",
       {turned(levelLine(0, 0, 400, 100), 5), turned(levelLine(440, 0, 300, 100), 5)},
       1},
      {"a price far from its item", {levelLine(0, 0, 200, 40), levelLine(500, 0, 80, 40)}, 2},
      {"lines one under the other", {levelLine(0, 0, 400, 40), levelLine(0, 50, 400, 40)}, 2},
      {"a small note beside a title", {levelLine(0, 0, 400, 100), levelLine(420, 60, 80, 30)}, 2},
      {"columns side by side", {levelLine(0, 0, 40, 250), levelLine(70, 0, 40, 250)}, 2},
      // Letters set far apart, found one or two at a time: one line, an I on end included.
      {"spaced capitals",
       {levelLine(0, 0, 40, 40), levelLine(95, 2, 90, 40), levelLine(240, 0, 40, 38),
        levelLine(335, 0, 12, 40), levelLine(400, 0, 40, 40), levelLine(500, 0, 40, 40),
        levelLine(600, 0, 40, 40), levelLine(700, 0, 40, 40)},
       1},
      {"a letter beside a word", {levelLine(0, 0, 40, 40), levelLine(100, 0, 300, 40)}, 2},
      {"a letter a word's space away", {levelLine(0, 0, 40, 40), levelLine(130, 0, 40, 40)}, 2},
      {"a small letter beside a large one", {levelLine(0, 0, 40, 40), levelLine(70, 0, 20, 20)}, 2},
      {"a narrow column beside a letter", {levelLine(0, 0, 40, 40), levelLine(70, 0, 12, 120)}, 2},
  };
  for (const Case& c : cases) {
    std::vector<DetectedLine> joined = joinPiecesOfLines(c.lines);
    EXPECT_EQ(joined.size(), c.expected) << c.name;
    if (c.expected == 1 && joined.size() == 1) {
      const DetectedLine& last = c.lines.back();
      EXPECT_NEAR(joined[0].bounds().width, last.bounds().x + last.bounds().width, 20) << c.name;
    }
  }
}

// Tightly set lines, whose boxes overlap their neighbours' a little, are read top to bottom
// whatever their left edges; pieces of one row, which overlap much, left to right.
TEST(ReadingOrder, TightLinesAreReadTopToBottomAndPiecesOfARowAcross) {
  std::vector<LineBox> page = {{{30, 0, 300, 20}, 0},  {{4, 14, 320, 20}, 1},
                               {{18, 28, 310, 20}, 2}, {{0, 42, 200, 20}, 3},
                               {{220, 43, 90, 19}, 4}, {{9, 56, 280, 20}, 5}};
  std::vector<LineBox> sorted = {page[3], page[5], page[1], page[4], page[0], page[2]};
  sortInReadingOrder(&sorted);
  std::vector<size_t> order;
  for (const LineBox& l : sorted) order.push_back(l.source);
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
}

TEST(ReadingOrder, ValuesBesideTheirLabelsAreReadAcrossButColumnsOfTextAreNot) {
  // A receipt: items with short prices far to their right, rows read across.
  std::vector<LineBox> receipt = {{{0, 0, 300, 30}, 0},     // title
                                  {{0, 50, 120, 30}, 1},    // item
                                  {{400, 52, 60, 30}, 2},   // its price
                                  {{0, 100, 160, 30}, 3},   // item
                                  {{400, 98, 60, 30}, 4}};  // its price
  std::vector<LineBox> sorted = receipt;
  std::swap(sorted[1], sorted[4]);
  sortInReadingOrder(&sorted);
  std::vector<size_t> order;
  for (const LineBox& l : sorted) order.push_back(l.source);
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));

  // Two columns of running text, rows side by side: column by column.
  std::vector<LineBox> columns = {
      {{0, 0, 300, 30}, 0}, {{0, 40, 300, 30}, 1}, {{400, 0, 280, 30}, 2}, {{400, 40, 290, 30}, 3}};
  sorted = {columns[2], columns[0], columns[3], columns[1]};
  sortInReadingOrder(&sorted);
  order.clear();
  for (const LineBox& l : sorted) order.push_back(l.source);
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3}));
}

TEST(LineInput, TurnedLinesAreCutOutUprightAndReadDarkOnLight) {
  // Light text on a dark band, drawn level, then the picture turned by 8 degrees.
  cv::Mat picture(200, 400, CV_8UC3, cv::Scalar(20, 20, 60));
  cv::putText(picture, "HELLO", {60, 120}, cv::FONT_HERSHEY_SIMPLEX, 2, cv::Scalar::all(240), 5);
  cv::Mat rotation = cv::getRotationMatrix2D({200, 100}, -8, 1);
  cv::Mat tilted;
  cv::warpAffine(picture, tilted, rotation, picture.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  // The text's box (50..310 x 65..135) turned the same way.
  std::vector<cv::Point2f> box = {{50, 65}, {310, 65}, {310, 135}, {50, 135}}, turnedBox;
  cv::transform(box, turnedBox, rotation);
  DetectedLine line = lineAt(turnedBox[0], turnedBox[1], turnedBox[2], turnedBox[3]);
  cv::Mat upright = cutOutUpright(tilted, line);
  EXPECT_NEAR(upright.cols, 260, 2);
  EXPECT_NEAR(upright.rows, 70, 2);
  // Level again: the text's ink rows are few, its columns many.
  cv::Mat reading = lineForReading(cutOutUpright(tilted, line, 0.3), 21);
  EXPECT_EQ(reading.rows, LINE_READING_HEIGHT * 3 / 2);
  cv::Mat ink = reading < 128;
  cv::Rect inked = cv::boundingRect(ink);
  EXPECT_NEAR(inked.height, LINE_READING_HEIGHT, 2);
  EXPECT_GT(inked.width, 3 * inked.height);
  // Dark on light: the margin is white, and the ink is a minority.
  EXPECT_EQ(reading.at<uint8_t>(0, 0), 255);
  EXPECT_LT(cv::countNonZero(ink), static_cast<int>(ink.total()) / 2);
  // A tall box is turned a quarter anticlockwise.
  cv::Mat tall = cutOutUpright(picture, levelLine(10, 10, 30, 120));
  EXPECT_EQ(tall.size(), cv::Size(120, 30));
}

TEST(LineInput, BestPathMergesRepeatsAndDropsBlanks) {
  const std::vector<std::string> characters = {"a", "b", "中"};
  // Steps of scores over blank, a, b, 中.
  const std::vector<std::vector<float>> steps = {
      {0.1f, 0.8f, 0.05f, 0.05f}, {0.1f, 0.7f, 0.1f, 0.1f}, {0.9f, 0.05f, 0, 0.05f},
      {0.2f, 0.6f, 0.1f, 0.1f},   {0.1f, 0, 0, 0.9f},       {0.1f, 0.1f, 0.7f, 0.1f}};
  std::vector<float> scores;
  for (const auto& s : steps) scores.insert(scores.end(), s.begin(), s.end());
  CtcReading r = decodeBestPath(scores.data(), 6, 4, characters);
  EXPECT_EQ(r.text, "aa中b");  // a a (repeat merged), blank, a, 中, b
  EXPECT_NEAR(r.confidence, (0.8 + 0.6 + 0.9 + 0.7) / 4, 1e-5);
  EXPECT_EQ(decodeBestPath(scores.data(), 0, 4, characters).text, "");
}

TEST(LineInput, SpacesGoWhereTheLineHasWordGaps) {
  // Characters drawn as 20 px bars; each entry is a character, the gap before it and its width.
  struct Glyph {
    char c;
    int gapBefore;
    int width;
  };
  auto read = [](const std::vector<Glyph>& glyphs) {
    cv::Mat line(40, 400, CV_8UC1, cv::Scalar(255));
    CtcReading reading;
    int x = 10;
    for (const Glyph& g : glyphs) {
      x += g.gapBefore;
      cv::rectangle(line, cv::Rect(x, 10, g.width, 20), 0, cv::FILLED);
      reading.starts.push_back(reading.text.size());
      reading.text += g.c;
      reading.places.push_back(static_cast<float>(x + g.width / 2));
      x += g.width;
    }
    return spacedAtGaps(reading, line);
  };
  const std::vector<std::pair<std::vector<Glyph>, std::string>> cases = {
      // Two words: letter gaps of 2 px, a word gap of 9.
      {{{'B', 0, 8}, {'a', 2, 8}, {'c', 2, 8}, {'k', 2, 8}, {'U', 9, 8}, {'p', 2, 8}}, "Back Up"},
      // Letters spaced wide throughout are one word.
      {{{'C', 0, 8}, {'R', 7, 8}, {'E', 7, 8}, {'A', 7, 8}, {'T', 7, 8}}, "CREAT"},
      // A narrow mark leaves gaps beside it, but parts no number and comes before no space.
      {{{'a', 0, 8},
        {'b', 2, 8},
        {'c', 2, 8},
        {'1', 12, 8},
        {'.', 5, 2},
        {'3', 5, 8},
        {'5', 2, 8},
        {'x', 2, 8},
        {'y', 2, 8},
        {'z', 2, 8},
        {',', 5, 2}},
       "abc 1.35xyz,"},
      // Digits part only at a wide gap: a narrow 1 leaves room beside it.
      {{{'u', 0, 8},
        {'t', 2, 8},
        {'f', 2, 8},
        {'1', 2, 2},
        {'6', 7, 8},
        {'l', 2, 8},
        {'e', 2, 8},
        {'3', 12, 8},
        {'2', 2, 8},
        {'5', 20, 8}},
       "utf16le 32 5"},
  };
  for (const auto& [glyphs, expected] : cases) EXPECT_EQ(read(glyphs), expected);
}

TEST(LineInput, LineTensorKeepsTheShapeAndPadsWithZero) {
  cv::Mat line(20, 40, CV_8UC1, cv::Scalar(255));  // white, twice as wide as high
  std::vector<float> t = lineTensor(line, 10, 50);
  ASSERT_EQ(t.size(), 3u * 10 * 50);
  EXPECT_FLOAT_EQ(t[0], 1.0f);   // white is 1
  EXPECT_FLOAT_EQ(t[19], 1.0f);  // the line is 20 wide at height 10
  EXPECT_FLOAT_EQ(t[20], 0.0f);  // padding beyond it
  EXPECT_FLOAT_EQ(t[2 * 500 + 49], 0.0f);
  EXPECT_EQ(lineWidthAt(line, 48), 96);
}

TEST(PictureLevels, LineContrastAndPictureNoise) {
  cv::Mat flat(50, 50, CV_8UC1, cv::Scalar(200));
  EXPECT_EQ(lineContrast(flat), 0);
  cv::Mat text = flat.clone();
  cv::rectangle(text, cv::Rect(10, 10, 5, 30), cv::Scalar(40), cv::FILLED);
  EXPECT_NEAR(lineContrast(text), 160, 1);
  cv::Mat grain(300, 300, CV_8UC1);
  cv::randu(grain, 0, 256);
  EXPECT_GT(pictureNoiseLevel(grain), 40);
  EXPECT_LT(pictureNoiseLevel(text), 1);
}

}  // namespace
}  // namespace pw
