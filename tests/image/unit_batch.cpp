// The batch mode against fake engines: every line answered in order, bad lines and failing jobs
// answered on their own line without ending the batch, engines kept between jobs.

#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/batch.h"
#include "fake_services.h"
#include "image_bridge.h"
#include "platform/image_codec.h"
#include "platform/text_recognizer.h"
#include "temp_dir.h"
#include "test_images.h"

namespace pw {
namespace {

// Reads "WORDS" on every picture, except a picture 13 pixels wide, for which it runs out of
// memory; counts its jobs, as an engine kept loaded would.
class CountingRecognizer : public TextRecognizer {
 public:
  bool recognizeText(const Image& image, std::vector<TextObservation>* lines,
                     std::string*) override {
    ++jobs;
    if (image.cols == 13) throw std::bad_alloc();
    TextObservation line;
    line.candidates.push_back({"WORDS", 1.0f});
    line.boundingBox = {0.1, 0.1, 0.5, 0.2};
    *lines = {line};
    return true;
  }
  int jobs = 0;
};

std::vector<std::string> runLines(const std::string& input, Services& services) {
  std::istringstream in(input);
  std::vector<std::string> out;
  runBatch(in, services, [&](const std::string& line) { out.push_back(line); });
  return out;
}

TEST(Batch, EveryLineIsAnsweredInOrderAndTheBatchGoesOnPastFailures) {
  testsupport::TempDir dir;
  const std::string picture = dir.file("words.png"), huge = dir.file("huge.png");
  testsupport::writeFile(picture, encodePNG(pwtest::makePattern(20, 10, 3)));
  testsupport::writeFile(huge, encodePNG(pwtest::makePattern(13, 10, 3)));
  CountingRecognizer recognizer;
  FakeOverrides overrides;
  overrides.textRecognizer = &recognizer;
  FakeServices fakes(overrides);
  const Json words = Json::parse(*formatJSON(dispatchCommand(
      {"pixelwright", "ocr", picture}, fakes.services)));  // what a one-shot run prints
  recognizer.jobs = 0;

  const std::string notAJob = *formatJSON(makeError(NOT_A_JOB));
  const struct {
    std::string line;
    std::string answer;
  } cases[] = {
      {"[\"ocr\",\"" + picture + "\"]", words.dump()},
      {"not json", notAJob},
      {"{\"cmd\":\"ocr\"}", notAJob},
      {"[\"ocr\", 7]", notAJob},
      {"", notAJob},
      {"[\"ocr\",\"" + huge + "\"]", *formatJSON(makeError("Not enough memory for this picture"))},
      {"[\"nope\"]", *formatJSON(makeError("Unknown command: nope"))},
      {"[]", *formatJSON(makeError("Usage: pixelwright <cmd> ..."))},
      {"[\"ocr\"]", *formatJSON(makeError("Missing image path"))},
      {"  [\"ocr\", \"" + picture + "\"]  ", words.dump()},
  };
  std::string input;
  for (const auto& c : cases) input += c.line + "\n";
  std::vector<std::string> out = runLines(input, fakes.services);
  ASSERT_EQ(out.size(), std::size(cases));
  for (size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(cases[i].line);
    // The line a one-shot run prints: compact, every "/" escaped.
    EXPECT_EQ(Json::parse(out[i]), Json::parse(cases[i].answer));
    EXPECT_EQ(out[i], *formatJSON(Json::parse(cases[i].answer)));
  }
  // The engine served every ocr job of the batch, the one that ran out of memory included.
  EXPECT_EQ(recognizer.jobs, 3);
  // A last line without its line feed is a job too; no input, no output.
  EXPECT_EQ(runLines("[\"nope\"]", fakes.services).size(), 1u);
  EXPECT_TRUE(runLines("", fakes.services).empty());
}

}  // namespace
}  // namespace pw
