// Foreground segmentation with ISNet (general use) run by OpenCV's dnn module. The model file is
// made at set-up time (scripts/setup.d/30-foreground-model.sh) for a fixed square input size.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/foreground_mask.h"
#include "platform/pixels.h"

namespace pw {

namespace {

// The square size the model runs at: the picture is squashed to it. 768 balances detail along
// edges (hair, fingers) against inference time, which grows with the square of the size.
constexpr int FOREGROUND_INPUT_SIZE = 768;
const char* const FOREGROUND_MODEL_FILE = "isnet-general-768.onnx";

class IsnetForegroundMasker : public ForegroundMasker {
 public:
  explicit IsnetForegroundMasker(std::string modelDir) : modelDir_(std::move(modelDir)) {}

  bool findForeground(const cv::Mat& image, std::optional<ForegroundMask>* mask,
                      std::string* err) override {
    if (!loadModel()) {
      *err = *loadError_;
      return false;
    }
    try {
      cv::Mat rgb = rgbWithLongSideAtMost(image, 0);
      // The model was trained on squashed squares: no letterboxing, no aspect kept.
      cv::Mat square;
      cv::resize(rgb, square, cv::Size(FOREGROUND_INPUT_SIZE, FOREGROUND_INPUT_SIZE), 0, 0,
                 cv::INTER_AREA);
      // (x - 128) / 256, channels in R, G, B order as stored.
      cv::Mat blob = cv::dnn::blobFromImage(square, 1.0 / 256, cv::Size(),
                                            cv::Scalar(128, 128, 128), false, false, CV_32F);
      net_.setInput(blob);
      cv::Mat out = net_.forward();
      if (out.dims != 4 || out.size[2] != FOREGROUND_INPUT_SIZE ||
          out.size[3] != FOREGROUND_INPUT_SIZE) {
        *err = "The foreground model gave an output of an unexpected shape";
        return false;
      }
      cv::Mat probability(FOREGROUND_INPUT_SIZE, FOREGROUND_INPUT_SIZE, CV_32FC1, out.ptr<float>());
      *mask = maskFromProbability(probability);
    } catch (const cv::Exception& e) {
      *err = "Foreground segmentation failed: " + e.err;
      return false;
    }
    return true;
  }

  bool renderMaskedImage(const cv::Mat& image, const ForegroundMask& mask, cv::Mat* out,
                         std::string* err) override {
    try {
      *out = composeMaskedImage(image, mask.alpha);
      return !out->empty();
    } catch (const cv::Exception& e) {
      *err = e.err;
    } catch (const std::bad_alloc&) {
      *err = "Out of memory";
    }
    return false;
  }

 private:
  // Loads the model once; false (with loadError_ set) when it cannot be loaded.
  bool loadModel() {
    if (loaded_) return true;
    if (loadError_) return false;
    const std::string path = modelDir_ + "/" + FOREGROUND_MODEL_FILE;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      loadError_ = "The foreground model " + path + " is missing; run scripts/setup";
      return false;
    }
    try {
      net_ = cv::dnn::readNetFromONNX(path);
      loaded_ = !net_.empty();
    } catch (const cv::Exception& e) {
      loadError_ = "The foreground model " + path + " could not be loaded: " + e.err;
      return false;
    }
    if (!loaded_) loadError_ = "The foreground model " + path + " could not be loaded";
    return loaded_;
  }

  std::string modelDir_;
  cv::dnn::Net net_;
  bool loaded_ = false;
  std::optional<std::string> loadError_;
};

}  // namespace

std::unique_ptr<ForegroundMasker> makeIsnetForegroundMasker(const std::string& modelDir) {
  return std::make_unique<IsnetForegroundMasker>(modelDir);
}

}  // namespace pw
