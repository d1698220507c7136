#pragma once

// The learned networks of text recognition on ONNX Runtime: the DB text detector, the angle
// classifier that tells upside-down lines from upright ones, and a CTC line recognizer with its
// character list. Each is loaded on first use.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/ocr/line_input.h"
#include "platform/ocr/text_detection.h"

namespace pw {

class OnnxRuntimeSession;

// The file names of the networks in the model folder.
constexpr const char* DETECTOR_MODEL = "ch_PP-OCRv4_det_infer.onnx";
constexpr const char* ANGLE_MODEL = "ch_ppocr_mobile_v2.0_cls_infer.onnx";
constexpr const char* LINE_MODEL = "ch_PP-OCRv4_rec_infer.onnx";
constexpr const char* LINE_MODEL_CHARACTERS = "ppocr_keys_v1.txt";

// One network, loaded the first time it runs.
class LazyNetwork {
 public:
  LazyNetwork(std::string modelPath, int threads);
  ~LazyNetwork();
  // Loads the network, once; false with the reason in err when it cannot be loaded.
  bool load(std::string* err);
  // Runs the network (see OnnxRuntimeSession::run); false with the reason in err when it cannot be
  // loaded or run.
  bool run(const std::vector<int64_t>& shape, const float* input, std::vector<float>* output,
           std::vector<int64_t>* outputShape, std::string* err);

 private:
  std::string modelPath_;
  int threads_;
  bool tried_ = false;
  std::string loadError_;
  std::unique_ptr<OnnxRuntimeSession> session_;
};

// The lines of text on a picture (8-bit grey, RGB or RGBA), in no particular order.
class TextDetector {
 public:
  TextDetector(const std::string& modelFolder, int threads);
  bool detect(const cv::Mat& picture, std::vector<DetectedLine>* lines, std::string* err);

 private:
  LazyNetwork network_;
};

// How sure the network is, from 0 to 1, that an upright line cut-out is upside down.
class AngleClassifier {
 public:
  AngleClassifier(const std::string& modelFolder, int threads);
  // False, with the reason in err, when the network cannot run.
  bool upsideDownCertainty(const cv::Mat& upright, float* certainty, std::string* err);

 private:
  LazyNetwork network_;
};

// Reads an upright line cut-out with the CTC line network.
class CtcLineRecognizer {
 public:
  CtcLineRecognizer(const std::string& modelFolder, int threads);
  // Loads the network and its character list, once (read does so when it has not been done).
  bool load(std::string* err);
  bool read(const cv::Mat& upright, CtcReading* reading, std::string* err);

 private:
  bool readPiece(const cv::Mat& upright, CtcReading* reading, std::string* err);

  std::string charactersPath_;
  std::vector<std::string> characters_;
  LazyNetwork network_;
};

}  // namespace pw
