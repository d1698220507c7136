// Foreground segmentation with ISNet (general use) run by OpenCV's dnn module. The model file is
// made at set-up time (scripts/setup.d/30-foreground-model.sh) for a fixed square input size.

#include <malloc.h>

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

// The square size the model runs at: the picture is squashed to it. Inference time grows with the
// square of the size, but smaller sizes lose whole objects the model sees at 768: measured on a
// labelled set, 640 drops a lemon lying against an orange on a table and leaves a ball on a desk
// half transparent, 704 drops a lighter on the desk, 512 also misses a lid and a ball.
constexpr int FOREGROUND_INPUT_SIZE = 768;
const char* const FOREGROUND_MODEL_FILE = "isnet-general-768.onnx";

// Loading copies the 176 MB of weights several times, and every forward pass allocates blobs of
// several megabytes. With glibc's defaults each of those is a fresh mmap, faulted in page by page
// and unmapped on free; from a heap that grows in large steps and is not trimmed, the pages are
// reused. Measured at 640 and 768: a third fewer page faults and 13 to 14 % less CPU per forward
// pass, for about 100 MB more peak memory. Set only when the model loads, so other commands keep
// the defaults.
void tuneAllocatorForLargeBlobs() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TOP_PAD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

class IsnetForegroundMasker : public ForegroundMasker {
 public:
  IsnetForegroundMasker(std::string modelFile, int inputSize)
      : modelFile_(std::move(modelFile)), inputSize_(inputSize) {}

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
      cv::resize(rgb, square, cv::Size(inputSize_, inputSize_), 0, 0, cv::INTER_AREA);
      // (x - 128) / 256, channels in R, G, B order as stored.
      cv::Mat blob = cv::dnn::blobFromImage(square, 1.0 / 256, cv::Size(),
                                            cv::Scalar(128, 128, 128), false, false, CV_32F);
      net_.setInput(blob);
      cv::Mat out = net_.forward();
      if (out.dims != 4 || out.size[2] != inputSize_ || out.size[3] != inputSize_) {
        *err = "The foreground model gave an output of an unexpected shape";
        return false;
      }
      cv::Mat probability(inputSize_, inputSize_, CV_32FC1, out.ptr<float>());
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
    const std::string& path = modelFile_;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      loadError_ = "The foreground model " + path + " is missing; run scripts/setup";
      return false;
    }
    tuneAllocatorForLargeBlobs();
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

  std::string modelFile_;
  int inputSize_;
  cv::dnn::Net net_;
  bool loaded_ = false;
  std::optional<std::string> loadError_;
};

}  // namespace

std::unique_ptr<ForegroundMasker> makeIsnetForegroundMasker(const std::string& modelDir) {
  return makeIsnetForegroundMasker(modelDir + "/" + FOREGROUND_MODEL_FILE, FOREGROUND_INPUT_SIZE);
}

std::unique_ptr<ForegroundMasker> makeIsnetForegroundMasker(const std::string& modelFile,
                                                            int inputSize) {
  return std::make_unique<IsnetForegroundMasker>(modelFile, inputSize);
}

}  // namespace pw
