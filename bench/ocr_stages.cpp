// Splits one ocr run in-process: decode; preparation and line finding; model load (a small
// picture with one Chinese and one English line loads all four models); and recognition of the
// picture with its models loaded. Used by bench/ocr_bench.sh.
//
//   ocr_stages <image> <warm_up_image>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "image_utils.h"
#include "platform/image_decoder.h"
#include "platform/ocr/image_preparation.h"
#include "platform/ocr/line_finder.h"
#include "platform/ocr/script_evidence.h"
#include "platform/ocr/text_cleanup.h"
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
  std::unique_ptr<pw::ImageDecoder> decoder = pw::makeSystemImageDecoder();
  std::unique_ptr<pw::TextRecognizer> recognizer =
      pw::makeTextRecognizer(PW_TESSDATA_DIR, PW_MODEL_DIR);
  std::string err;
  cv::Mat image, warmUp;
  auto start = std::chrono::steady_clock::now();
  if (!pw::loadCGImage(argv[1], *decoder, &image, &err)) return 1;
  double decode = millisecondsSince(start);
  pw::PreparedImage prepared = pw::prepareForRecognition(image);
  size_t lineCount = pw::findTextLines(prepared.grey).size();
  double lines = millisecondsSince(start);
  if (!pw::loadCGImage(argv[2], *decoder, &warmUp, &err)) return 1;
  std::vector<pw::TextObservation> observations;
  millisecondsSince(start);
  recognizer->recognizeText(warmUp, &observations, &err);
  double load = millisecondsSince(start);
  if (!recognizer->recognizeText(image, &observations, &err)) return 1;
  double recognise = millisecondsSince(start);
  std::printf(
      "decode %.0f ms, preparation and line finding %.0f ms (%zu lines), "
      "model load and the warm-up picture %.0f ms, recognition %.0f ms (line finding "
      "included)\n",
      decode, lines, lineCount, load, recognise);
  return 0;
}
