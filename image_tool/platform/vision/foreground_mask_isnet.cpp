// Foreground segmentation with ISNet (general use), run by ONNX Runtime when it is installed and
// by OpenCV's dnn module otherwise. The runtime takes about a quarter of dnn's time for one pass
// of the network, which makes the whole command about 2.5 times as fast.
// The model file is made at set-up time (scripts/setup.d/30-foreground-model.sh) for a fixed
// square input size.

#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/foreground_mask.h"
#include "platform/image_mat.h"
#include "platform/onnx_runtime.h"
#include "platform/vision/foreground_rules.h"
#include "platform/vision/pixels.h"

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
// pass, for about 100 MB more peak memory. Set only when dnn loads the model, so other commands
// keep the defaults; ONNX Runtime, which keeps its own arena, gained about 3 % from it for 60 to
// 150 MB more peak memory, so it runs on the defaults.
void tuneAllocatorForLargeBlobs() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TOP_PAD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

class IsnetForegroundMasker : public ForegroundMasker {
 public:
  IsnetForegroundMasker(std::string modelFile, int inputSize, ForegroundEngine engine)
      : modelFile_(std::move(modelFile)), inputSize_(inputSize), engine_(engine) {}

  bool findForeground(const Image& picture, std::optional<ForegroundMask>* mask,
                      std::string* err) override {
    const cv::Mat image = asMat(picture);
    if (!loadModel()) {
      *err = *loadError_;
      return false;
    }
    try {
      const bool ran = onOpenCvThreads([&] {
        cv::Mat rgb = rgbWithLongSideAtMost(image, 0);
        // The model was trained on squashed squares: no letterboxing, no aspect kept.
        cv::Mat square;
        cv::resize(rgb, square, cv::Size(inputSize_, inputSize_), 0, 0, cv::INTER_AREA);
        // (x - 128) / 256, channels in R, G, B order as stored.
        cv::Mat blob = cv::dnn::blobFromImage(square, 1.0 / 256, cv::Size(),
                                              cv::Scalar(128, 128, 128), false, false, CV_32F);
        cv::Mat probability;
        if (!runNetwork(blob, &probability, err)) return false;
        *mask = maskFromProbability(probability);
        return true;
      });
      if (!ran) return false;
    } catch (const cv::Exception& e) {
      *err = "Foreground segmentation failed: " + e.err;
      return false;
    }
    return true;
  }

  bool renderMaskedImage(const Image& image, const ForegroundMask& mask, Image* out,
                         std::string* err) override {
    return compositing(err, [&] {
      *out = asImage(composeMaskedImage(asMat(image), asMat(mask.alpha)));
      return !out->empty();
    });
  }

  // The rows read the picture, which the caller keeps, and a copy of the mask of their own.
  bool maskedRows(const Image& image, const ForegroundMask& mask, ImageRows* rows,
                  std::string* err) override {
    return compositing(err, [&] {
      *rows = maskedImageRows(asMat(image), asMat(mask.alpha).clone());
      return true;
    });
  }

 private:
  // Runs a compositing step, turning OpenCV's failures into err. A failed allocation (OpenCV's
  // own report of one too) is passed on, for the tool to report as too little memory.
  template <typename Step>
  static bool compositing(std::string* err, Step step) {
    try {
      return onOpenCvThreads(step);
    } catch (const cv::Exception& e) {
      if (e.code == cv::Error::StsNoMem) throw std::bad_alloc();
      *err = e.err;
    }
    return false;
  }

  // The network's probability map for a 1x3xNxN blob, as an NxN CV_32FC1 image.
  bool runNetwork(const cv::Mat& blob, cv::Mat* probability, std::string* err) {
    std::vector<int64_t> outShape;
    const float* values = nullptr;
    std::vector<float> runtimeOutput;
    cv::Mat dnnOutput;
    if (runtime_) {
      std::vector<int64_t> shape(blob.size.p, blob.size.p + blob.dims);
      if (!runtime_->run(shape, blob.ptr<float>(), &runtimeOutput, &outShape, err)) {
        *err = "Foreground segmentation failed: " + *err;
        return false;
      }
      values = runtimeOutput.data();
    } else {
      net_.setInput(blob);
      dnnOutput = net_.forward();
      outShape.assign(dnnOutput.size.p, dnnOutput.size.p + dnnOutput.dims);
      values = dnnOutput.ptr<float>();
    }
    if (outShape != std::vector<int64_t>{1, 1, inputSize_, inputSize_}) {
      *err = "The foreground model gave an output of an unexpected shape";
      return false;
    }
    *probability = cv::Mat(inputSize_, inputSize_, CV_32FC1, const_cast<float*>(values)).clone();
    return true;
  }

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
    // ONNX Runtime when it is installed. In automatic mode a runtime that cannot be used (a
    // broken library, or one that rejects the model) leaves the work to dnn.
    std::string library =
        engine_ == ForegroundEngine::OPENCV_DNN ? std::string() : OnnxRuntimeSession::findLibrary();
    if (!library.empty()) {
      std::string why;
      const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, 8U));
      runtime_ = OnnxRuntimeSession::open(library, path, threads, &why);
      // Under a process limit the runtime's worker threads cannot be started: it then runs the
      // network on the calling thread alone.
      if (!runtime_ && threads > 1) runtime_ = OnnxRuntimeSession::open(library, path, 1, &why);
      loaded_ = runtime_ != nullptr;
      if (loaded_ || engine_ == ForegroundEngine::ONNX_RUNTIME) {
        if (!loaded_) loadError_ = why;
        return loaded_;
      }
    } else if (engine_ == ForegroundEngine::ONNX_RUNTIME) {
      loadError_ =
          "ONNX Runtime is not installed (or $PIXELWRIGHT_ONNXRUNTIME names no file); run "
          "scripts/setup";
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
  ForegroundEngine engine_;
  std::unique_ptr<OnnxRuntimeSession> runtime_;
  cv::dnn::Net net_;
  bool loaded_ = false;
  std::optional<std::string> loadError_;
};

}  // namespace

std::unique_ptr<ForegroundMasker> makeIsnetForegroundMasker(const std::string& modelDir) {
  return makeIsnetForegroundMasker(modelDir + "/" + FOREGROUND_MODEL_FILE, FOREGROUND_INPUT_SIZE,
                                   ForegroundEngine::AUTOMATIC);
}

std::unique_ptr<ForegroundMasker> makeIsnetForegroundMasker(const std::string& modelFile,
                                                            int inputSize,
                                                            ForegroundEngine engine) {
  return std::make_unique<IsnetForegroundMasker>(modelFile, inputSize, engine);
}

}  // namespace pw
