// ocr end to end with the real engine, on pictures of known text rendered here with ImageMagick
// and the Noto CJK fonts. Accuracy is the character error rate against the drawn text.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>

#include "e2e_helpers.h"
#include "image_bridge.h"

namespace pwtest {
namespace {

using nlohmann::json;

// One piece of drawn text: its lines (in reading order) and where they were drawn, in pixels.
struct DrawnText {
  std::vector<std::string> lines;
  cv::Rect area;
  // False for text the engine is known to miss at this size (short CJK labels, text on coloured
  // buttons): it still counts towards the error rate, but is not looked for line by line.
  bool eachLineFound = true;
};

struct Fixture {
  std::string name;
  int width, height;
  std::vector<std::string> drawArgs;  // convert arguments between the canvas and the output
  std::vector<DrawnText> texts;       // in reading order
  double maxCer;
};

std::vector<std::string> annotate(const std::string& font, int size, const std::string& colour,
                                  int x, int baseline, const std::string& text) {
  return {"-font", font,   "-pointsize", std::to_string(size),
          "-fill", colour, "-annotate",  "+" + std::to_string(x) + "+" + std::to_string(baseline),
          text};
}

std::string joined(const std::vector<std::string>& lines, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? separator : "") + lines[i];
  return out;
}

// A paragraph in the middle of a plain canvas, drawn with one font.
Fixture paragraph(const std::string& name, const std::string& font, int size,
                  const std::vector<std::string>& lines, const std::string& background = "white",
                  const std::string& ink = "black") {
  int height = 60 + static_cast<int>(lines.size()) * size * 8 / 5;
  Fixture f{name, 900, height, {"-size", "900x" + std::to_string(height), "xc:" + background},
            {},   0.05};
  auto a = annotate(font, size, ink, 40, 20 + size, joined(lines, "\n"));
  f.drawArgs.insert(f.drawArgs.end(), a.begin(), a.end());
  f.texts = {{lines, cv::Rect(40, 20, 820, height - 40)}};
  return f;
}

// A 1920 x 1080 chat window: a dark sidebar, a title bar and small chat lines in four languages.
Fixture chatScreenshot() {
  Fixture f{"chat", 1920, 1080, {}, {}, 0.12};
  std::vector<std::string>& d = f.drawArgs;
  d = {"-size",
       "1920x1080",
       "xc:#f5f6f8",
       "-fill",
       "#202225",
       "-draw",
       "rectangle 0,0 259,1079",
       "-fill",
       "white",
       "-draw",
       "rectangle 260,0 1919,47"};
  auto add = [&](const std::vector<std::string>& args) {
    d.insert(d.end(), args.begin(), args.end());
  };
  const std::string tc = "Noto-Sans-CJK-TC", sc = "Noto-Sans-CJK-SC", jp = "Noto-Sans-CJK-JP";
  add(annotate(tc, 14, "#e3e5e8", 24, 80, "Inbox"));
  add(annotate(tc, 14, "#e3e5e8", 24, 116, "Starred"));
  add(annotate(tc, 14, "#e3e5e8", 24, 152, "設定"));
  add(annotate(tc, 14, "#e3e5e8", 24, 188, "專案討論"));
  f.texts.push_back({{"Inbox", "Starred"}, cv::Rect(24, 62, 120, 60)});
  f.texts.push_back({{"設定", "專案討論"}, cv::Rect(24, 134, 120, 60), false});
  add(annotate(tc, 16, "#111827", 290, 30, "Team chat: 產品設計"));
  f.texts.push_back({{"Team chat: 產品設計"}, cv::Rect(290, 12, 200, 24)});
  const std::pair<std::string, std::string> messages[] = {
      {sc, "Alice: Can we ship the new build on Friday?"},
      {tc, "小明：可以，我們今天下午把測試做完。"},
      {sc, "Bob: 请把最新的设计稿发到群里。"},
      {jp, "Yuki: 了解しました。資料を確認します。"},
      {sc, "Carol: The meeting moved to 3:30 PM, room 204."},
  };
  int baseline = 110;
  for (const auto& [font, text] : messages) {
    add(annotate(font, 13, "#1f2937", 300, baseline, text));
    f.texts.push_back({{text}, cv::Rect(300, baseline - 14, 320, 18)});
    baseline += 40;
  }
  add(annotate(sc, 12, "#6b7280", 300, 1040, "Last updated 5 minutes ago"));
  f.texts.push_back({{"Last updated 5 minutes ago"}, cv::Rect(300, 1026, 180, 18)});
  add({"-fill", "#2563eb", "-draw", "roundrectangle 1780,1010 1880,1050 6,6"});
  add(annotate(sc, 14, "white", 1812, 1035, "Send"));
  f.texts.push_back({{"Send"}, cv::Rect(1800, 1016, 60, 26), false});
  return f;
}

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = {
      paragraph("english", "Noto-Sans-CJK-SC", 22,
                {"The quick brown fox jumps over the lazy dog while",
                 "the five boxing wizards jump quickly. Pack my box",
                 "with five dozen liquor jugs, then judge my vow."}),
      paragraph("traditional", "Noto-Sans-CJK-TC", 26,
                {"今天天氣很好，我們一起去公園散步。", "這個軟體可以辨識圖片中的文字，",
                 "支援繁體中文、簡體中文、英文和日文。"}),
      paragraph("simplified", "Noto-Sans-CJK-SC", 26,
                {"今天天气很好，我们一起去公园散步。", "这个软件可以识别图片中的文字，",
                 "支持繁体中文、简体中文、英文和日文。"}),
      paragraph("japanese", "Noto-Sans-CJK-JP", 26,
                {"今日はとても良い天気ですね。", "明日の会議は午後三時から始まります。",
                 "カタカナのテストとひらがなの練習。"}),
      paragraph("white_on_dark", "Noto-Sans-CJK-TC", 24,
                {"Dark mode keeps the screen easy on the eyes.", "深色模式讓螢幕看起來更舒服。"},
                "#1e1f22", "#f2f3f5"),
      // Faces other than the one the rest is drawn in: brush, serif, and another sans.
      paragraph("kai_traditional", "AR-PL-UKai-TW", 24,
                {"請在下午五點前檢查未解決的問題。", "圖書館裡有很多關於歷史的書。"}),
      paragraph("hei_simplified", "WenQuanYi-Micro-Hei", 18,
                {"这个软体会自动备份您的档案。", "开会时间改到星期三上午十点。"}),
      paragraph("mincho_japanese", "IPAMincho", 22,
                {"日本の春は桜の季節として知られています。",
                 "多くの人が公園や川沿いに集まり、花見を楽しみます。"}),
      chatScreenshot(),
  };
  return all;
}

// Code points of UTF-8 text, without white space and with full-width ASCII forms folded to ASCII
// (the engine may read "，" as ","; both are the same mark to a reader).
std::u32string comparable(const std::string& utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (size_t k = 1; k < len && i + k < utf8.size(); ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
    i += len;
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
    if (c == ' ' || c == '\n' || c == '\t' || c == 0x3000) continue;
    out += c;
  }
  return out;
}

// Edit distance between the texts over the length of the expected one.
double characterErrorRate(const std::string& expected, const std::string& actual) {
  std::u32string a = comparable(expected), b = comparable(actual);
  std::vector<size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), 0);
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return a.empty() ? (b.empty() ? 0 : 1) : static_cast<double>(row[b.size()]) / a.size();
}

class OcrEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new testsupport::TempDir;
    for (const Fixture& f : fixtures()) {
      std::vector<std::string> args = f.drawArgs;
      args.push_back(dir->file(f.name + ".png"));
      magick(args);
    }
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  static std::pair<int, json> ocr(const std::string& path) {
    testsupport::ProcessResult r = runPixelwright({"ocr", path});
    EXPECT_EQ(r.err, "");
    return {r.exitStatus, testsupport::parseSingleLineJson(r.out)};
  }

  // Draws a picture with convert and reads it: the text is the lines expected, within maxCer, and
  // every line is found on its own, in order.
  static void expectRead(const std::string& name, std::vector<std::string> drawArgs,
                         const std::vector<std::string>& lines, double maxCer) {
    SCOPED_TRACE(name);
    const std::string path = dir->file(name + ".png");
    drawArgs.push_back(path);
    magick(drawArgs);
    auto [status, result] = ocr(path);
    ASSERT_EQ(status, 0) << result;
    const double cer = characterErrorRate(joined(lines, "\n"), result["text"]);
    EXPECT_LE(cer, maxCer) << result["text"];
    EXPECT_EQ(result["lines"].size(), lines.size()) << result["text"];
    std::printf("[ocr] %-20s CER %.1f %%\n", name.c_str(), cer * 100);
  }

  static testsupport::TempDir* dir;
};

testsupport::TempDir* OcrEndToEnd::dir = nullptr;

TEST_F(OcrEndToEnd, RenderedTextIsReadAccuratelyInReadingOrderWithMatchingBoxes) {
  double cerSum = 0;
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    auto [status, result] = ocr(dir->file(f.name + ".png"));
    ASSERT_EQ(status, 0) << result;
    ASSERT_EQ(result["ok"], true);
    const json& lines = result["lines"];
    const json& blocks = result["blocks"];
    ASSERT_EQ(lines.size(), blocks.size());
    std::vector<std::string> lineTexts;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i], blocks[i]["text"]);
      lineTexts.push_back(lines[i]);
    }
    EXPECT_EQ(result["text"], joined(lineTexts, "\n"));

    std::vector<std::string> expectedLines;
    for (const DrawnText& t : f.texts) {
      expectedLines.insert(expectedLines.end(), t.lines.begin(), t.lines.end());
    }
    double cer = characterErrorRate(joined(expectedLines, "\n"), result["text"]);
    cerSum += cer;
    EXPECT_LE(cer, f.maxCer) << result["text"];
    std::printf("[ocr] %-14s CER %.1f %%\n", f.name.c_str(), cer * 100);

    // Every drawn line is found, close to error-free, by a block that lies where it was drawn.
    for (const DrawnText& t : f.texts) {
      if (!t.eachLineFound) continue;
      for (const std::string& expected : t.lines) {
        const json* best = nullptr;
        double bestCer = 1;
        for (const json& block : blocks) {
          double c = characterErrorRate(expected, block["text"]);
          if (c < bestCer) best = &block, bestCer = c;
        }
        ASSERT_NE(best, nullptr) << expected;
        EXPECT_LE(bestCer, 0.25) << expected << " read as " << (*best)["text"];
        double x = (*best)["x"].get<double>() * f.width, y = (*best)["y"].get<double>() * f.height;
        double w = (*best)["w"].get<double>() * f.width, h = (*best)["h"].get<double>() * f.height;
        cv::Rect2d box(x, y, w, h);
        cv::Rect2d allowed(t.area.x - 6, t.area.y - 6, t.area.width + 12, t.area.height + 12);
        EXPECT_EQ(box & allowed, box) << expected << " box " << box << " drawn in " << t.area;
        EXPECT_GT(w, 0);
        EXPECT_GT(h, 0);
      }
    }
  }
  double meanCer = cerSum / fixtures().size();
  std::printf("[ocr] mean CER %.1f %%\n", meanCer * 100);
  EXPECT_LE(meanCer, 0.05);
}

TEST_F(OcrEndToEnd, ReadingOrderFollowsColumnsThenLinesTopToBottom) {
  auto [status, result] = ocr(dir->file("chat.png"));
  ASSERT_EQ(status, 0);
  std::string text = result["text"];
  std::vector<size_t> positions;
  for (const char* anchor : {"Inbox", "Starred", "Team chat", "Alice", "Bob", "Carol", "Last"}) {
    positions.push_back(text.find(anchor));
    EXPECT_NE(positions.back(), std::string::npos) << anchor << " missing from " << text;
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << text;
}

// Where ONNX Runtime is missing, Tesseract's page layout finds the lines: plain paragraphs in the
// four languages are still read, each line on its own and in order.
TEST_F(OcrEndToEnd, WithoutOnnxRuntimeThePageLayoutFindsTheLines) {
  const std::string missing = dir->file("no-runtime/libonnxruntime.so.1");
  for (const Fixture& f : fixtures()) {
    if (f.name != "english" && f.name != "traditional" && f.name != "simplified" &&
        f.name != "japanese") {
      continue;
    }
    SCOPED_TRACE(f.name);
    testsupport::ProcessResult r = runPixelwright({"ocr", dir->file(f.name + ".png")}, "",
                                                  {{"PIXELWRIGHT_ONNXRUNTIME", missing}});
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    json result = testsupport::parseSingleLineJson(r.out);
    const std::vector<std::string>& expected = f.texts.front().lines;
    EXPECT_LE(characterErrorRate(joined(expected, "\n"), result["text"]), 0.1) << result["text"];
    EXPECT_EQ(result["lines"].size(), expected.size()) << result["text"];
  }
}

TEST_F(OcrEndToEnd, PictureWithoutTextGivesEmptyResult) {
  std::string path = dir->file("shapes.png");
  magick({"-size", "640x480", "gradient:#dfe7f0-#9fb0c8", "-fill", "#e07a5f", "-draw",
          "circle 200,240 200,340", "-fill", "#3d405b", "-draw", "rectangle 400,120 560,360",
          path});
  auto [status, result] = ocr(path);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(result, json::parse(R"({"ok":true,"text":"","lines":[],"blocks":[]})"));
}

TEST_F(OcrEndToEnd, UnreadableImagesSayTheImageCouldNotBeRead) {
  std::string textFile = dir->file("notes.png");
  testsupport::writeFile(textFile, "these are notes, not pixels\n");
  for (const std::string& path : {dir->file("missing.png"), textFile, dir->path().string()}) {
    auto [status, result] = ocr(path);
    EXPECT_EQ(status, 1) << path;
    EXPECT_EQ(result.size(), 2u) << result;
    EXPECT_EQ(result["ok"], false);
    std::string error = result["error"];
    EXPECT_NE(error.find("could not be read"), std::string::npos) << error;
    EXPECT_NE(error, "Missing image path");
  }
}

// Text of kinds a home-made line finder lost, each drawn alone: short lines standing apart (a
// poem's title and author), very large titles, a line far wider than any screen, lines cropped
// close to their ink in each script, and pages turned a little or upside down.
TEST_F(OcrEndToEnd, TextOfEverySizeShapeAndTurnIsRead) {
  struct Case {
    std::string name;
    std::vector<std::string> drawArgs;  // convert arguments that make the picture
    std::vector<std::string> lines;     // in reading order
    double maxCer;
  };
  const std::string tc = "Noto-Sans-CJK-TC", sc = "Noto-Sans-CJK-SC", jp = "Noto-Sans-CJK-JP";
  std::vector<std::string> poem = {"靜夜思",     "李白",       "床前明月光",
                                   "疑是地上霜", "舉頭望明月", "低頭思故鄉"};
  std::string longLine;
  for (int i = 0; i < 40; ++i) {
    longLine += (i ? " " : "") + std::string("The quick brown fox jumps over the lazy dog ") +
                std::to_string(i) + ".";
  }
  std::string longSimplifiedLine;
  for (int i = 0; i < 32; ++i) {
    longSimplifiedLine += "这是一段很长的简体中文文字，用来测试第" + std::to_string(i) + "行。";
  }
  // A page of four lines, drawn level, then turned.
  std::vector<std::string> page = {"The meeting moved to Thursday at ten.",
                                   "請把最新的設計稿發到群組裡。", "资料已经上传到共享文件夹。",
                                   "明日の会議は午後三時から始まります。"};
  auto pageArgs = [&](const std::string& turn) {
    std::vector<std::string> a = {"-size", "900x330", "xc:white"};
    const std::string fonts[] = {sc, tc, sc, jp};
    for (int i = 0; i < 4; ++i) {
      auto line = annotate(fonts[i], 26, "black", 40, 60 + 70 * i, page[i]);
      a.insert(a.end(), line.begin(), line.end());
    }
    a.insert(a.end(), {"-background", "white", "-rotate", turn});
    return a;
  };
  auto tight = [&](const std::string& font, const std::string& text) {
    std::vector<std::string> a = {"-size", "900x120", "xc:white"};
    auto line = annotate(font, 30, "black", 20, 70, text);
    a.insert(a.end(), line.begin(), line.end());
    a.insert(a.end(), {"-trim", "+repage", "-bordercolor", "white", "-border", "2"});
    return a;
  };
  std::vector<Case> cases = {
      {"poem",
       {"-size",      "700x560", "xc:white",   "-gravity",  "north",     "-font",      tc,
        "-fill",      "black",   "-pointsize", "40",        "-annotate", "+0+40",      poem[0],
        "-pointsize", "22",      "-annotate",  "+0+110",    poem[1],     "-pointsize", "30",
        "-annotate",  "+0+200",  poem[2],      "-annotate", "+0+270",    poem[3],      "-annotate",
        "+0+340",     poem[4],   "-annotate",  "+0+410",    poem[5]},
       poem,
       0.1},
      {"titles",
       {"-size", "1800x700", "xc:white", "-fill", "black", "-font", tc, "-pointsize", "200",
        "-annotate", "+50+260", "春天來了", "-pointsize", "150", "-annotate", "+50+600",
        "Hello 世界"},
       {"春天來了", "Hello 世界"},
       0.1},
      {"long_line",
       {"-size", "11800x40", "xc:white", "-font", sc, "-pointsize", "13", "-fill", "black",
        "-annotate", "+10+26", longLine},
       {longLine},
       0.05},
      {"long_simplified_line",
       {"-size", "10400x40", "xc:white", "-font", sc, "-pointsize", "13", "-fill", "black",
        "-annotate", "+10+26", longSimplifiedLine},
       {longSimplifiedLine},
       0.05},
      {"tight_english",
       tight(sc, "Cropping a picture and reading it"),
       {"Cropping a picture and reading it"},
       0.1},
      {"tight_traditional",
       tight(tc, "裁切後的圖片也能讀出文字"),
       {"裁切後的圖片也能讀出文字"},
       0.1},
      {"tight_simplified",
       tight(sc, "裁剪后的图片也能读出文字"),
       {"裁剪后的图片也能读出文字"},
       0.1},
      {"tight_japanese", tight(jp, "切り取った画像も読めます"), {"切り取った画像も読めます"}, 0.1},
      {"page_turned_5", pageArgs("5"), page, 0.1},
      {"page_turned_minus_8", pageArgs("-8"), page, 0.1},
      {"page_upside_down", pageArgs("180"), page, 0.1},
  };
  for (const Case& c : cases) expectRead(c.name, c.drawArgs, c.lines, c.maxCer);
}

// Lines on end: a chart's axis titles, set sideways to run up or down, and CJK set in columns of
// upright characters, read from the right.
TEST_F(OcrEndToEnd, SidewaysTextAndColumnsAreRead) {
  // A column: one character per line, set close as columns are.
  auto column = [](const std::string& font, int x, const std::string& text) {
    std::string lines;
    for (size_t i = 0; i < text.size();) {
      const auto lead = static_cast<unsigned char>(text[i]);
      const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      lines += (i ? "\n" : "") + text.substr(i, len);
      i += len;
    }
    return std::vector<std::string>{"-font",
                                    font,
                                    "-pointsize",
                                    "36",
                                    "-interline-spacing",
                                    "-14",
                                    "-annotate",
                                    "+" + std::to_string(x) + "+60",
                                    lines};
  };
  auto picture = [](const std::string& size, std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> a = {"-size", size, "xc:white", "-fill", "black"};
    for (const auto& part : parts) a.insert(a.end(), part.begin(), part.end());
    return a;
  };
  const std::string tc = "Noto-Sans-CJK-TC", jp = "Noto-Sans-CJK-JP", latin = "DejaVu-Sans";
  struct Case {
    std::string name;
    std::vector<std::string> drawArgs;
    std::vector<std::string> lines;  // in reading order
  } cases[] = {
      {"axis_titles",
       picture("700x500", {{"-font", latin, "-pointsize", "22", "-draw",
                            "translate 40,250 rotate -90 text -120,0 'Rate of operations'", "-draw",
                            "translate 640,250 rotate 90 text -110,0 'Spine of the book'"},
                           annotate(latin, 20, "black", 150, 460, "Time since start (seconds)")}),
       {"Rate of operations", "Spine of the book", "Time since start (seconds)"}},
      {"columns_traditional",
       picture("500x400", {column(tc, 300, "床前明月光"), column(tc, 200, "疑是地上霜"),
                           column(tc, 100, "舉頭望明月")}),
       {"床前明月光", "疑是地上霜", "舉頭望明月"}},
      {"columns_japanese",
       picture("400x450", {column(jp, 260, "吾輩は猫である"), column(jp, 180, "名前はまだ無い")}),
       {"吾輩は猫である", "名前はまだ無い"}},
  };
  for (const Case& c : cases) expectRead(c.name, c.drawArgs, c.lines, 0.1);
}

// Grain, a pattern of dots over a large picture and flat shapes are no text.
TEST_F(OcrEndToEnd, NoiseDotsAndShapesGiveNoText) {
  const std::string dot = dir->file("dot.png");
  magick({"-size", "40x40", "xc:white", "-fill", "black", "-draw", "circle 20,20 23,20", dot});
  const std::vector<std::pair<std::string, std::vector<std::string>>> pictures = {
      {"noise.png", {"-size", "640x480", "xc:gray", "-seed", "7", "+noise", "Random"}},
      {"dots.png", {"-size", "4000x4000", "tile:" + dot, "-colorspace", "gray"}},
  };
  for (const auto& [name, args] : pictures) {
    SCOPED_TRACE(name);
    std::vector<std::string> all = args;
    all.push_back(dir->file(name));
    magick(all);
    auto [status, result] = ocr(dir->file(name));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(result, json::parse(R"({"ok":true,"text":"","lines":[],"blocks":[]})"));
  }
}

// Capitals set far apart, as on a sign: the detector finds them one or two at a time, and they
// came back a letter per line (11 lines for "OPEN 24 HOURS"). Their pieces join into lines; the
// spaces the reader puts between such letters are not counted.
TEST_F(OcrEndToEnd, WidelySpacedCapitalsComeBackAsLinesNotLetters) {
  for (const std::string text : {"OPEN 24 HOURS", "SALE TODAY", "HOTEL PARIS"}) {
    SCOPED_TRACE(text);
    const std::string path = dir->file("spaced.png");
    magick({"-size", "1400x200", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "44", "-kerning",
            "70", "-fill", "black", "-annotate", "+40+120", text, path});
    auto [status, result] = ocr(path);
    ASSERT_EQ(status, 0) << result;
    EXPECT_LE(result["lines"].size(), 3u) << result["text"];
    auto letters = [](std::string s) {
      s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\n'; }),
              s.end());
      return s;
    };
    EXPECT_LE(characterErrorRate(letters(text), letters(result["text"])), 0.25) << result["text"];
  }
}

// Small print in large pictures, which the detector saw at a quarter of their pixels: a plate of
// 18 px print in a 12-megapixel garden photo (its English title was lost), and a 3000 x 4000 page
// of 24 px CJK lines 40 px apart (came back out of order; with noise, 4 of 6). Both are looked at
// again more closely where their text is.
TEST_F(OcrEndToEnd, SmallPrintInLargePicturesIsRead) {
  const std::string plate = dir->file("plate.png"), garden = dir->file("garden.jpg");
  magick({"-size",
          "360x90",
          "xc:#f4efe2",
          "-font",
          "DejaVu-Sans-Bold",
          "-pointsize",
          "18",
          "-fill",
          "#222",
          "-annotate",
          "+18+36",
          "Zelkova serrata",
          "-font",
          "AR-PL-UKai-TW",
          "-annotate",
          "+18+72",
          "櫸屬 榆科 落葉喬木",
          "-bordercolor",
          "#4a3b2a",
          "-border",
          "4",
          plate});
  magick({"/usr/share/backgrounds/mate/nature/Garden.jpg", "-resize", "4032x3024^", "-gravity",
          "center", "-extent", "4032x3024", plate, "-gravity", "northwest", "-geometry",
          "+2100+1500", "-composite", "-blur", "0x0.6", "-quality", "88", garden});
  auto [status, result] = ocr(garden);
  ASSERT_EQ(status, 0) << result;
  ASSERT_EQ(result["lines"].size(), 2u) << result["text"];
  EXPECT_EQ(result["lines"][0], "Zelkova serrata");
  EXPECT_LE(characterErrorRate("櫸屬榆科落葉喬木", result["lines"][1]), 0.25) << result["text"];

  const std::vector<std::string> lines = {
      "今天天氣很好，我們一起去公園散步。", "公園裡有很多人在跑步和打太極拳。",
      "孩子們在草地上玩耍，老人們在下棋。", "我們走到湖邊，看見幾隻白色的天鵝。",
      "中午我們在附近的小餐館吃了午飯。",   "下午回家以前，我們又買了一些水果。"};
  std::vector<std::string> page = {
      "-size",      "3000x4000", "xc:#fbfaf6", "-font", "Noto-Sans-CJK-TC",
      "-pointsize", "24",        "-fill",      "#111"};
  for (size_t i = 0; i < lines.size(); ++i) {
    page.insert(page.end(), {"-annotate", "+300+" + std::to_string(600 + 40 * i), lines[i]});
  }
  expectRead("tight_page", page, lines, 0.08);
}

// A small photo of a book page, 10 px print 13 px apart: the lines' boxes overlap their
// neighbours', and all 7 were read left to right by their first letters.
TEST_F(OcrEndToEnd, TightLinesOfASmallPageKeepTheirOrder) {
  const std::vector<std::string> lines = {
      "It was late in the evening when the",  "train finally reached the small town",
      "by the river. The station was empty,", "and only a single lamp was burning",
      "above the door of the waiting room.",  "She picked up her bag and walked out",
      "into the cold and quiet street."};
  std::vector<std::string> page = {"-size",      "300x121", "xc:#efe8d8", "-font",  "DejaVu-Serif",
                                   "-pointsize", "10",      "-fill",      "#2a2520"};
  for (size_t i = 0; i < lines.size(); ++i) {
    page.insert(page.end(), {"-annotate", "+10+" + std::to_string(16 + 13 * i), lines[i]});
  }
  page.insert(page.end(),
              {"-blur", "0x0.5", "-seed", "4", "-attenuate", "0.4", "+noise", "Gaussian"});
  expectRead("small_book_page", page, lines, 0.05);
  // Turned a quarter, its lines left no trace on the detector's map and nothing was read; the
  // small picture is looked at again enlarged.
  for (const std::string turn : {"90", "270"}) {
    SCOPED_TRACE(turn);
    const std::string path = dir->file("small_book_page_" + turn + ".png");
    std::vector<std::string> turned = page;
    turned.insert(turned.end(), {"-rotate", turn, path});
    magick(turned);
    auto [status, result] = ocr(path);
    ASSERT_EQ(status, 0) << result;
    EXPECT_GE(result["lines"].size(), 6u) << result["text"];
    EXPECT_LE(characterErrorRate(joined(lines, "\n"), result["text"]), 0.2) << result["text"];
  }
}

// A letter photographed turned a quarter, either way: its lines stand on end and were read in
// the picture's order, left to right, so a page turned clockwise came back from its last line.
TEST_F(OcrEndToEnd, ALetterTurnedAQuarterIsReadFromItsFirstLine) {
  const std::vector<std::string> lines = {"Dear Ms. Alvarez,",
                                          "Thank you for your letter of March 3rd concerning",
                                          "the delivery of the garden furniture to our new",
                                          "office in Rotterdam. We have spoken with the",
                                          "shipping company and they confirm that the order",
                                          "left the warehouse on Monday morning. It should",
                                          "arrive before the end of next week, weather",
                                          "permitting. If anything is missing or damaged,",
                                          "please write to us at once and we will send it.",
                                          "We are sorry for the delay and hope that you",
                                          "will enjoy the new chairs and tables this summer.",
                                          "Yours sincerely,",
                                          "Pieter van Dijk"};
  for (const std::string turn : {"90", "270"}) {
    std::vector<std::string> letter = {"-size", "900x560",      "xc:#f3f0ea",
                                       "-font", "DejaVu-Serif", "-pointsize",
                                       "20",    "-fill",        "#202020"};
    for (size_t i = 0; i < lines.size(); ++i) {
      letter.insert(letter.end(), {"-annotate", "+60+" + std::to_string(70 + 34 * i), lines[i]});
    }
    letter.insert(letter.end(), {"-blur", "0x0.7", "-seed", "9", "-attenuate", "0.5", "+noise",
                                 "Gaussian", "-rotate", turn});
    expectRead("letter_" + turn, letter, lines, 0.05);
  }
}

// A line of kana under a Simplified line, light on a dark ground: the Japanese model read its
// cut-out as other characters (0.19 sure) and the line was dropped; with a wider margin it reads.
TEST_F(OcrEndToEnd, AKanaLineLightOnDarkIsKept) {
  const std::vector<std::string> lines = {"请问这个价格是多少？我们下周再来。",
                                          "ありがとうございます。またどうぞ",
                                          "会員価格は最終日まで還元します"};
  expectRead(
      "kana_on_dark",
      {"-size",      "900x300", "xc:#1d2733", "-fill",   "#f0f0f0", "-font",     "Noto-Sans-CJK-SC",
       "-pointsize", "34",      "-annotate",  "+40+90",  lines[0],  "-font",     "Noto-Sans-CJK-JP",
       "-pointsize", "30",      "-annotate",  "+40+170", lines[1],  "-annotate", "+40+240",
       lines[2]},
      lines, 0.05);
}

// A poem in Simplified Chinese set in a Kai face: its three-character title, whose one differing
// glyph the reference face matched better in Traditional form, came back as 靜夜思; the clear
// Simplified lines below it settle it.
TEST_F(OcrEndToEnd, AShortTitleKeepsThePoemsScript) {
  const std::vector<std::string> lines = {"静夜思",       "李白",         "床前明月光，",
                                          "疑是地上霜。", "举头望明月，", "低头思故乡。"};
  const std::string path = dir->file("kai_poem.png");
  magick({"-size",      "700x520",    "xc:#faf6ec", "-font",     "AR-PL-UKai-CN", "-fill",
          "#1a1a1a",    "-pointsize", "40",         "-annotate", "+300+70",       lines[0],
          "-pointsize", "26",         "-annotate",  "+320+120",  lines[1],        "-pointsize",
          "32",         "-annotate",  "+150+200",   lines[2],    "-annotate",     "+150+260",
          lines[3],     "-annotate",  "+150+320",   lines[4],    "-annotate",     "+150+380",
          lines[5],     path});
  auto [status, result] = ocr(path);
  ASSERT_EQ(status, 0) << result;
  ASSERT_EQ(result["lines"].size(), lines.size()) << result["text"];
  EXPECT_EQ(result["lines"][0], "静夜思");
  EXPECT_LE(characterErrorRate(joined(lines, "\n"), result["text"]), 0.06) << result["text"];
}

// Columns of upright characters with the one-stroke 一, which was left out as a mark when a
// column's characters were laid in a row ("一期一会" came back as "期会", "第一銀行" as "第銀行").
TEST_F(OcrEndToEnd, TheOneStrokeCharacterStaysInColumns) {
  const std::vector<std::vector<std::string>> columns = {{"統", "一", "發", "票"},
                                                         {"第", "一", "銀", "行"}};
  std::vector<std::string> draw = {"-size",      "600x420", "xc:white", "-font", "Noto-Sans-CJK-TC",
                                   "-pointsize", "64",      "-fill",    "black"};
  std::vector<std::string> lines;
  // Right to left, each character under the one before.
  for (size_t c = 0; c < columns.size(); ++c) {
    for (size_t i = 0; i < columns[c].size(); ++i) {
      draw.insert(
          draw.end(),
          {"-annotate", "+" + std::to_string(420 - 300 * c) + "+" + std::to_string(80 + 70 * i),
           columns[c][i]});
    }
    lines.push_back(joined(columns[c], ""));
  }
  expectRead("one_stroke_columns", draw, lines, 0.0);
}

// Lines arched as on a stamp or a badge: read when cut out along their centre line. Cut out as
// rectangles, the more strongly arched ones read as nothing, the others with wrong characters.
TEST_F(OcrEndToEnd, ArchedLinesAreReadAlongTheirArch) {
  struct Case {
    const char* name;
    const char* font;
    const char* text;
    const char* degrees;
    double maxCer;
  };
  const Case cases[] = {{"arch_60_tc", "Noto-Sans-CJK-TC", "臺北市立第一中學", "60", 0.13},
                        {"arch_80_tc", "Noto-Sans-CJK-TC", "臺北市立第一中學", "80", 0.13},
                        {"arch_100_tc", "Noto-Sans-CJK-TC", "臺北市立第一中學", "100", 0.13},
                        {"arch_90_ja", "Noto-Sans-CJK-JP", "さくら幼稚園", "90", 0.17}};
  for (const Case& c : cases) {
    expectRead(
        c.name,
        {"-size",       "760x110", "xc:white",  "-font",  c.font,    "-pointsize",     "64",
         "-fill",       "#b81c1c", "-annotate", "+30+82", c.text,    "-virtual-pixel", "white",
         "-background", "white",   "-distort",  "Arc",    c.degrees, "-bordercolor",   "white",
         "-border",     "40"},
        {c.text}, c.maxCer);
  }
}

// Night photos: light text on a dark, blurred, noisy ground, under a fifth of full brightness.
// The detector finds nothing in them as they are; brightened first, they read.
TEST_F(OcrEndToEnd, DarkPhotosAreBrightenedBeforeTheirTextIsFound) {
  auto night = [](const std::string& font, const std::string& text) {
    // The noise from a fixed seed: the same picture in every run.
    return std::vector<std::string>{
        "-seed", "1",         "-size",    "900x320", "gradient:#5a5048-#2a2622",
        "-fill", "#e8e0d0",   "-font",    font,      "-pointsize",
        "80",    "-annotate", "+50+200",  text,      "-motion-blur",
        "0x5+0", "-evaluate", "multiply", "0.22",    "-attenuate",
        "0.2",   "+noise",    "Gaussian"};
  };
  expectRead("night_latin", night("DejaVu-Sans", "NIGHT MARKET"), {"NIGHT MARKET"}, 0.2);
  expectRead("night_traditional", night("Noto-Sans-CJK-TC", "夜市入口開放"), {"夜市入口開放"}, 0.2);
}

// Night photos shaken along a row by 13 px, saved as JPEG: the smear is measured and taken out,
// and the steadied picture reads. As they were, the Han line read as nothing and the Latin one
// with a letter O for the 0.
TEST_F(OcrEndToEnd, ShakenNightPhotosAreSteadiedBeforeTheyAreRead) {
  struct Case {
    const char* name;
    const char* font;
    const char* pointsize;
    const char* text;
    double maxCer;
  };
  const Case cases[] = {{"shaken_traditional", "Noto-Sans-CJK-TC", "80", "夜市入口開放", 0.2},
                        {"shaken_latin", "DejaVu-Sans-Bold", "48", "LAUNCH COMPLEX 40", 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir->file(std::string(c.name) + ".jpg");
    magick({"-seed",
            "1",
            "-size",
            "900x320",
            "gradient:#5a5048-#2a2622",
            "-fill",
            "#e8e0d0",
            "-font",
            c.font,
            "-pointsize",
            c.pointsize,
            "-annotate",
            "+50+200",
            c.text,
            "-define",
            "convolve:scale=!",
            "-morphology",
            "Convolve",
            "13x1:1,1,1,1,1,1,1,1,1,1,1,1,1",
            "-evaluate",
            "multiply",
            "0.22",
            "-attenuate",
            "0.2",
            "+noise",
            "Gaussian",
            "-quality",
            "85",
            path});
    auto [status, result] = ocr(path);
    ASSERT_EQ(status, 0) << result;
    EXPECT_LE(characterErrorRate(c.text, result["text"]), c.maxCer) << result["text"];
  }
}

// Photos of the face and cut-out sets: labels in stylised faces are read, which the line reader
// alone misread (kana for "CREATIVE", "Opencnl", an unsure "Unicef" dropped), and texture and
// strokes taken for text ("|", "に|", "AY" beside real text) give nothing.
TEST_F(OcrEndToEnd, LabelsInPhotosAreReadAndTextureGivesNothing) {
  const std::string faces = std::string(PW_FIXTURES_DIR) + "/faces_set/";
  const std::string cutOuts = std::string(PW_FIXTURES_DIR) + "/remove_bg_set/";
  struct Case {
    std::string path;
    std::vector<std::string> lines;  // every line read, in reading order
  } cases[] = {
      {faces + "face_grid.jpg", {}},
      {cutOuts + "football.jpg", {}},
      {faces + "depth_cameras.jpg", {"CREATIVE", "CREATIVE", "OpenCV"}},
      {faces + "football.jpg", {"unicef", "WEEKmedia"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto [status, result] = ocr(c.path);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(result["lines"], json(c.lines));
  }
}

// Photographs with text in them (bench/ocr_photo_set.sh): signs in perspective, pages turned under
// uneven light, chalk boards and receipts, in all four scripts, and two photos without text. The
// set comes in two halves; the recognizer may be tuned on the first only, and both are held to
// the same bar.
TEST_F(OcrEndToEnd, PhotographedTextIsReadOnBothHalves) {
  const std::string set = dir->file("photos");
  testsupport::ProcessResult made = testsupport::runProcess(
      {"/bin/bash", std::string(PW_FIXTURES_DIR) + "/../../bench/ocr_photo_set.sh", set});
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  std::ifstream halves(set + "/halves.txt");
  std::map<std::string, std::vector<double>> rates;
  for (std::string name, half; halves >> name >> half;) {
    SCOPED_TRACE(name);
    const std::string expected = testsupport::readFile(set + "/" + name + ".txt");
    auto [status, result] = ocr(set + "/" + name + ".jpg");
    ASSERT_EQ(status, 0) << result;
    if (comparable(expected).empty()) {
      EXPECT_EQ(result["text"], "") << "text found on a photo without any";
      continue;
    }
    const double cer = characterErrorRate(expected, result["text"]);
    EXPECT_LE(cer, 0.3) << result["text"];
    rates[half].push_back(cer);
    std::printf("[ocr photos] %-26s %-4s CER %.1f %%\n", name.c_str(), half.c_str(), cer * 100);
  }
  ASSERT_EQ(rates.size(), 2u);
  for (const auto& [half, values] : rates) {
    double mean = std::accumulate(values.begin(), values.end(), 0.0) / values.size();
    std::printf("[ocr photos] %s half: mean CER %.1f %% over %zu photos\n", half.c_str(),
                mean * 100, values.size());
    EXPECT_LE(mean, 0.10) << half;
  }
}

}  // namespace
}  // namespace pwtest
