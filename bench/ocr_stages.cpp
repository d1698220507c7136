// Splits one ocr run in-process: decode; the text detector (first run, which loads its network,
// and a second run); the angle classifier on every line found; and the whole recognition, first
// of a small picture whose lines load the line reader's four language models, then of the
// picture with everything loaded, from which the detector and classifier times are taken to give
// the reading of the lines. Runs on the huge-page heap the tool starts again with. Used by
// bench/ocr_bench.sh.
//
//   ocr_stages <image> <warm_up_image>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "image_utils.h"
#include "platform/heap_settings.h"
#include "platform/image_decoder.h"
#include "platform/ocr/line_input.h"
#include "platform/ocr/text_networks.h"
#include "platform/text_recognizer.h"

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point& start) {
  auto now = std::chrono::steady_clock::now();
  double ms = std::chrono::duration<double, std::milli>(now - start).count();
  start = now;
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <image> <warm_up_image>\n", argv[0]);
    return 2;
  }
  // On the same heap as the tool's own run.
  pw::restartWithLargePageHeap(argv);
  std::unique_ptr<pw::ImageDecoder> decoder = pw::makeSystemImageDecoder();
  std::string err;
  cv::Mat image, warmUp;
  auto start = std::chrono::steady_clock::now();
  if (!pw::loadCGImage(argv[1], *decoder, &image, &err)) return 1;
  double decode = millisecondsSince(start);

  pw::TextDetector detector(PW_MODEL_DIR, 2);
  pw::AngleClassifier classifier(PW_MODEL_DIR, 2);
  std::vector<pw::DetectedLine> lines;
  if (!detector.detect(image, &lines, &err)) return 1;
  double detectFirst = millisecondsSince(start);
  if (!detector.detect(image, &lines, &err)) return 1;
  double detect = millisecondsSince(start);
  float certainty = 0;
  classifier.upsideDownCertainty(
      pw::cutOutUpright(image, lines.empty() ? pw::DetectedLine{} : lines[0]), &certainty, &err);
  millisecondsSince(start);
  for (const pw::DetectedLine& line : lines) {
    classifier.upsideDownCertainty(pw::cutOutUpright(image, line), &certainty, &err);
  }
  double classify = millisecondsSince(start);

  std::unique_ptr<pw::TextRecognizer> recognizer =
      pw::makeTextRecognizer(PW_TESSDATA_DIR, PW_MODEL_DIR);
  if (!pw::loadCGImage(argv[2], *decoder, &warmUp, &err)) return 1;
  std::vector<pw::TextObservation> observations;
  millisecondsSince(start);
  recognizer->recognizeText(warmUp, &observations, &err);
  double load = millisecondsSince(start);
  if (!recognizer->recognizeText(image, &observations, &err)) return 1;
  double whole = millisecondsSince(start);
  std::printf(
      "decode %.0f ms, detection %.0f ms (%zu lines; %.0f ms on the first run, which loads the "
      "network), angle classification %.0f ms, reading the lines %.0f ms, loading the line "
      "reader's models with the warm-up picture %.0f ms\n",
      decode, detect, lines.size(), detectFirst, classify, whole - detect - classify, load);
  return 0;
}
