// Splits one ocr run into its stages, each run in-process with the threads the tool gives it
// (ocr_settings.h): decoding; the text detector (its first run, which loads the network, and a
// second); joining pieces and cutting every line out upright; the angle classifier on every line;
// the line reader (Tesseract, every line in its own script, its models loaded beforehand by a
// small warm-up picture); the line network on every line; and the whole recognition with
// everything loaded. Runs on the huge-page heap the tool starts again with. Used by
// bench/ocr_bench.sh.
//
//   ocr_stages <image> <warm_up_image>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image_utils.h"
#include "platform/heap_settings.h"
#include "platform/image_decoder.h"
#include "platform/image_mat.h"
#include "platform/ocr/detect.h"
#include "platform/ocr/line_cutout.h"
#include "platform/ocr/ocr_settings.h"
#include "platform/ocr/onnx_network.h"
#include "platform/ocr/order.h"
#include "platform/ocr/orient.h"
#include "platform/ocr/read.h"
#include "platform/ocr/script_evidence.h"
#include "platform/text_recognizer.h"

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point& start) {
  auto now = std::chrono::steady_clock::now();
  double ms = std::chrono::duration<double, std::milli>(now - start).count();
  start = now;
  return ms;
}

std::string model(const char* name) {
  return std::string(PW_MODEL_DIR) + "/" + name;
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
  pw::Image picture, warmUp;
  auto start = std::chrono::steady_clock::now();
  if (!pw::loadCGImage(argv[1], *decoder, &picture, &err)) return 1;
  if (!pw::loadCGImage(argv[2], *decoder, &warmUp, &err)) return 1;
  const cv::Mat image = pw::asMat(picture);
  const double decode = millisecondsSince(start);

  pw::OnnxNetwork detectorNetwork(model(pw::DETECTOR_MODEL), pw::DETECTOR_THREADS);
  pw::OnnxNetwork classifierNetwork(model(pw::ANGLE_MODEL), pw::CLASSIFIER_THREADS);
  pw::OnnxNetwork lineNetwork(model(pw::LINE_MODEL), pw::LINE_NETWORK_THREADS);
  pw::NetworkLineDetector detector(detectorNetwork);
  pw::AngleClassifier classifier(classifierNetwork);
  pw::NetworkLineReader networkReader(lineNetwork, model(pw::LINE_MODEL_CHARACTERS));
  std::vector<pw::DetectedLine> lines;
  if (!detector.detect(image, &lines, &err)) return 1;
  const double detectFirst = millisecondsSince(start);
  if (!detector.detect(image, &lines, &err)) return 1;
  const double detect = millisecondsSince(start);

  lines = pw::joinPiecesOfLines(std::move(lines));
  std::vector<cv::Mat> uprights, forReading;
  for (const pw::DetectedLine& line : lines) {
    uprights.push_back(pw::cutOutUpright(image, line));
    cv::Mat withMargin = pw::cutOutUpright(image, line, pw::READING_MARGIN);
    const cv::Mat& upright = uprights.back();
    forReading.push_back(pw::lineForReading(
        withMargin, cvRound(pw::READING_MARGIN * std::min(upright.cols, upright.rows))));
  }
  const double cutOut = millisecondsSince(start);

  float certainty = 0;
  if (!uprights.empty()) classifier.upsideDownCertainty(uprights[0], &certainty, &err);
  millisecondsSince(start);  // the classifier's load
  for (const cv::Mat& upright : uprights) classifier.upsideDownCertainty(upright, &certainty, &err);
  const double classify = millisecondsSince(start);

  std::map<std::string, std::unique_ptr<pw::LineReader>> readers;
  for (const char* language :
       {pw::JAPANESE, pw::ENGLISH, pw::TRADITIONAL_CHINESE, pw::SIMPLIFIED_CHINESE}) {
    readers[language] = pw::makeTesseractLineReader(PW_TESSDATA_DIR, language);
    readers[language]->load(&err);
  }
  const double loadReaders = millisecondsSince(start);
  auto readWith = [&](const cv::Mat& pixels) {
    return [&](const std::vector<const char*>& languages) {
      std::vector<pw::LineReading> readings;
      for (const char* language : languages) {
        pw::LineReading reading{"", 0};
        std::string why;
        readers[language]->read(pixels, &reading, &why);
        readings.push_back(reading);
      }
      return readings;
    };
  };
  for (const cv::Mat& pixels : forReading) pw::readInItsScript(pixels, nullptr, readWith(pixels));
  const double read = millisecondsSince(start);

  pw::LineReading reading{"", 0};
  if (!uprights.empty()) networkReader.read(uprights[0], &reading, &err);
  millisecondsSince(start);  // the line network's load
  for (const cv::Mat& upright : uprights) networkReader.read(upright, &reading, &err);
  const double network = millisecondsSince(start);

  std::unique_ptr<pw::TextRecognizer> recognizer =
      pw::makeTextRecognizer(PW_TESSDATA_DIR, PW_MODEL_DIR);
  std::vector<pw::TextObservation> observations;
  recognizer->recognizeText(warmUp, &observations, &err);
  const double load = millisecondsSince(start);
  if (!recognizer->recognizeText(picture, &observations, &err)) return 1;
  const double whole = millisecondsSince(start);
  std::printf(
      "decode %.0f ms; detection %.0f ms (%zu lines; %.0f ms on the first run, which loads the "
      "network); cutting out %.0f ms; angle classification %.0f ms; line reader %.0f ms (one "
      "thread, without the glyph comparison; loading its four models %.0f ms); line network on "
      "every line %.0f ms; the whole recognition %.0f ms (%zu lines kept; loading everything with "
      "the warm-up picture %.0f ms)\n",
      decode, detect, lines.size(), detectFirst, cutOut, classify, read, loadReaders, network,
      whole, observations.size(), load);
  return 0;
}
