// pixelwright batch, the real binary on real files: each job's line is what its one-shot run
// prints, byte for byte, bad lines and failing jobs are answered on their own lines, and memory
// stays flat over a thousand jobs.

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_helpers.h"
#include "image_bridge.h"
#include "platform/image_codec.h"
#include "schema_check.h"
#include "test_images.h"

namespace {

using testsupport::ProcessResult;

// A JSON array of the words, as a batch line.
std::string jobLine(const std::vector<std::string>& words) {
  return nlohmann::json(words).dump();
}

// pixelwright batch with the lines as its standard input, under /usr/bin/time so that its peak
// memory is known (in KiB, to peakKiB when given).
ProcessResult runBatch(const testsupport::TempDir& dir, const std::vector<std::string>& lines,
                       long* peakKiB = nullptr) {
  const std::string input = dir.file("jobs.txt"), peak = dir.file("peak.txt");
  std::ofstream(input) << [&] {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }();
  ProcessResult r = testsupport::runProcess(
      {"/bin/sh", "-c", "exec /usr/bin/time -f %M -o \"$2\" \"$0\" batch < \"$1\"", PIXELWRIGHT_BIN,
       input, peak});
  if (peakKiB != nullptr) *peakKiB = std::stol(testsupport::readFile(peak));
  return r;
}

std::vector<std::string> linesOf(const std::string& out) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(out.substr(start, end - start));
  }
  EXPECT_EQ(start, out.size()) << "the output does not end with a line feed";
  return lines;
}

TEST(Batch, EachJobPrintsWhatItsOneShotRunPrints) {
  testsupport::TempDir dir;
  const std::string text = pwtest::writeTextLine(dir.file("text.png"), "BATCH JOBS");
  const std::string portrait = std::string(PW_FIXTURES_DIR) + "/faces_grace_hopper.jpg";
  const std::string pdf = std::string(PW_FIXTURES_DIR) + "/../../samples/sample.pdf";
  const std::vector<std::vector<std::string>> jobs = {
      {"ocr", text},       {"crop-rotate", text, dir.file("crop.png"), "0", "0", "0.5", "1", "90"},
      {"faces", portrait}, {"ocr", dir.file("missing.png")},  // fails in the middle
      {"pdf-info", pdf},   {"remove-bg", portrait, dir.file("cut.png")},
      {"ocr", portrait},   {"pdf-page", pdf, "2", dir.file("page.png")},
      {"unknown-word"},
  };
  std::vector<std::string> lines, expected;
  for (const std::vector<std::string>& job : jobs) {
    lines.push_back(jobLine(job));
    ProcessResult oneShot = pwtest::runPixelwright(job);
    expected.push_back(oneShot.out.substr(0, oneShot.out.size() - 1));
  }
  // Lines that are no job, among the jobs.
  lines.insert(lines.begin() + 2, "[\"ocr\", 5]");
  expected.insert(expected.begin() + 2,
                  R"({"ok":false,"error":"A batch line must be a JSON array of strings"})");
  lines.insert(lines.begin() + 5, "ocr photo.png");
  expected.insert(expected.begin() + 5, expected[2]);

  ProcessResult r = runBatch(dir, lines);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(linesOf(r.out), expected);
  // The jobs match the line format's schema; the lines that are not jobs do not.
  for (size_t i = 0; i < lines.size(); ++i) {
    nlohmann::json line = nlohmann::json::parse(lines[i], nullptr, false);
    const bool job = i != 2 && i != 5;
    EXPECT_EQ(testsupport::validateAgainstSchema(line, "pixelwright-batch-line").empty(), job)
        << lines[i];
  }
}

// Pictures that need different models, read in one process: English only (the Chinese models
// load beside it but never read), the four languages with a column of upright characters (whose
// readings are taken in turn with the lines'), then English again. Each reads right, and as its
// one-shot run does, byte for byte.
TEST(Batch, PicturesOfEachScriptReadRightOneAfterAnother) {
  testsupport::TempDir dir;
  const std::string latin = "DejaVu-Sans", tc = "Noto-Sans-CJK-TC", sc = "Noto-Sans-CJK-SC",
                    jp = "Noto-Sans-CJK-JP";
  auto text = [](const std::string& font, int x, int y, const std::string& words) {
    return std::vector<std::string>{"-font",      font,
                                    "-pointsize", "28",
                                    "-annotate",  "+" + std::to_string(x) + "+" + std::to_string(y),
                                    words};
  };
  auto draw = [&](const std::string& name, const std::string& size,
                  const std::vector<std::vector<std::string>>& parts) {
    std::vector<std::string> args = {"-size", size, "xc:white", "-fill", "black"};
    for (const auto& part : parts) args.insert(args.end(), part.begin(), part.end());
    args.push_back(dir.file(name));
    pwtest::magick(args);
    return dir.file(name);
  };
  const std::string english =
      draw("english.png", "900x200",
           {text(latin, 30, 60, "Settings and privacy"), text(latin, 30, 140, "Open the folder")});
  const std::string mixed = draw("mixed.png", "900x420",
                                 {text(tc, 30, 60, "請在下午五點前檢查"),
                                  text(sc, 30, 140, "这个软件可以识别文字"),
                                  text(jp, 30, 220, "今日はとても良い天気です"),
                                  text(latin, 30, 300, "Send it today"),
                                  {"-font", tc, "-pointsize", "36", "-interline-spacing", "-14",
                                   "-annotate", "+800+60", "床\n前\n明\n月\n光"}});
  // The lines each picture holds, in any order (reading order is tested with the one-shot runs).
  const std::vector<std::pair<std::string, std::multiset<std::string>>> pictures = {
      {english, {"Settings and privacy", "Open the folder"}},
      {mixed,
       {"床前明月光", "請在下午五點前檢查", "这个软件可以识别文字", "今日はとても良い天気です",
        "Send it today"}},
      {english, {"Settings and privacy", "Open the folder"}},
  };
  std::vector<std::string> lines, expected;
  for (const auto& [picture, read] : pictures) {
    lines.push_back(jobLine({"ocr", picture}));
    ProcessResult oneShot = pwtest::runPixelwright({"ocr", picture});
    ASSERT_EQ(oneShot.exitStatus, 0) << oneShot.out;
    expected.push_back(oneShot.out.substr(0, oneShot.out.size() - 1));
    EXPECT_EQ(
        testsupport::parseSingleLineJson(oneShot.out)["lines"].get<std::multiset<std::string>>(),
        read)
        << oneShot.out;
  }
  ProcessResult r = runBatch(dir, lines);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(linesOf(r.out), expected);
}

// A thousand small jobs: the batch's peak memory is about that of a few; the pictures and buffers
// of each job are gone when its line is written.
TEST(Batch, AThousandJobsKeepMemoryFlat) {
  testsupport::TempDir dir;
  const std::string in = dir.file("in.png");
  testsupport::writeFile(in, pw::encodePNG(pwtest::makePattern(300, 200, 3)));
  const std::string pdf = std::string(PW_FIXTURES_DIR) + "/../../samples/sample.pdf";
  auto jobs = [&](int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
      lines.push_back(i % 2 == 0 ? jobLine({"crop-rotate", in, dir.file("out.png"), "0.1", "0.1",
                                            "0.8", "0.8", std::to_string(90 * (i % 4))})
                                 : jobLine({"pdf-info", pdf}));
    }
    return lines;
  };
  long few = 0, many = 0;
  ProcessResult small = runBatch(dir, jobs(20), &few);
  ASSERT_EQ(small.exitStatus, 0);
  ProcessResult large = runBatch(dir, jobs(1000), &many);
  ASSERT_EQ(large.exitStatus, 0);
  std::vector<std::string> lines = linesOf(large.out);
  ASSERT_EQ(lines.size(), 1000u);
  for (const std::string& line : lines) ASSERT_EQ(line.rfind("{\"ok\":true", 0), 0u) << line;
#ifndef __SANITIZE_ADDRESS__  // the address sanitizer holds freed memory back in its quarantine
  EXPECT_LT(many, few * 12 / 10 + 4096) << "KiB after 20 jobs: " << few << ", after 1000: " << many;
#endif
}

}  // namespace
