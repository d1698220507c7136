#include "platform/ocr/onnx_network.h"

#include <sys/stat.h>

#include "platform/onnx_runtime.h"

namespace pw {

namespace {

// The runtime silences standard error while it opens a session, which two threads must not do at
// once (one could leave it silenced for good): the networks open one at a time.
std::mutex& openingLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

OnnxNetwork::OnnxNetwork(std::string modelPath, int threads)
    : modelPath_(std::move(modelPath)), threads_(threads) {}

OnnxNetwork::~OnnxNetwork() = default;

bool OnnxNetwork::runtimeInstalled() {
  return !OnnxRuntimeSession::findLibrary().empty();
}

bool OnnxNetwork::load(std::string* err) {
  std::lock_guard lock(loading_);
  if (!tried_) {
    tried_ = true;
    std::string library = OnnxRuntimeSession::findLibrary();
    struct stat st {};
    if (stat(modelPath_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      loadError_ = "the model " + modelPath_ + " is missing; run scripts/setup";
    } else if (library.empty()) {
      loadError_ = "ONNX Runtime is not installed; run scripts/setup";
    } else {
      std::lock_guard opening(openingLock());
      try {
        session_ = OnnxRuntimeSession::open(library, modelPath_, threads_, &loadError_);
        // Under a process limit the runtime's worker threads cannot be started: it then runs the
        // network on the calling thread alone.
        if (!session_ && threads_ > 1) {
          session_ = OnnxRuntimeSession::open(library, modelPath_, 1, &loadError_);
        }
      } catch (...) {
        thrown_ = std::current_exception();
      }
    }
  }
  if (thrown_) std::rethrow_exception(thrown_);
  if (!session_) *err = loadError_;
  return session_ != nullptr;
}

bool OnnxNetwork::run(const std::vector<int64_t>& shape, const float* input,
                      std::vector<float>* output, std::vector<int64_t>* outputShape,
                      std::string* err) {
  return load(err) && session_->run(shape, input, output, outputShape, err);
}

}  // namespace pw
