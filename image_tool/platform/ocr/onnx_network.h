#pragma once

// The text networks on ONNX Runtime: each loaded from the model folder the first time it runs.

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ocr/network.h"

namespace pw {

class OnnxRuntimeSession;

// The file names of the networks in the model folder.
constexpr const char* DETECTOR_MODEL = "ch_PP-OCRv4_det_infer.onnx";
constexpr const char* ANGLE_MODEL = "ch_ppocr_mobile_v2.0_cls_infer.onnx";
constexpr const char* LINE_MODEL = "ch_PP-OCRv4_rec_infer.onnx";
constexpr const char* LINE_MODEL_CHARACTERS = "ppocr_keys_v1.txt";

// One network, loaded the first time it runs (or loads), from whichever thread comes first; the
// others wait for that load. What the load threw (too little memory for the model) it throws
// again to every caller after, on its own thread.
class OnnxNetwork : public Network {
 public:
  OnnxNetwork(std::string modelPath, int threads);
  ~OnnxNetwork() override;
  bool load(std::string* err) override;
  bool run(const std::vector<int64_t>& shape, const float* input, std::vector<float>* output,
           std::vector<int64_t>* outputShape, std::string* err) override;

  // True when ONNX Runtime is installed: without it no network runs.
  static bool runtimeInstalled();

 private:
  std::string modelPath_;
  int threads_;
  std::mutex loading_;
  bool tried_ = false;
  std::exception_ptr thrown_;
  std::string loadError_;
  std::unique_ptr<OnnxRuntimeSession> session_;
};

}  // namespace pw
