#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pw {

// A network run by ONNX Runtime. The runtime is an optional engine: its library is opened with
// dlopen when a network is first loaded, and a caller falls back to another engine when it is
// not installed.
class OnnxRuntimeSession {
 public:
  // The runtime library to use: $PIXELWRIGHT_ONNXRUNTIME when it is set (a library file; a path
  // that does not exist turns the runtime off); else libonnxruntime.so.1 in the folder of the
  // module or program this code is linked into (an installed module's folder), then in the folder
  // set-up installs it in. Empty when there is none.
  static std::string findLibrary();

  // Loads the model file with the library at libraryPath, running on `threads` threads. When the
  // converted file of the model (convertedModelPath) is there and the runtime takes it, that is
  // loaded instead: its graph optimised already and its weights read in place from the mapped
  // file, which saves most of the load's time. nullptr, with the reason in err, when neither can
  // be loaded; std::bad_alloc when the runtime had no memory for the model.
  static std::unique_ptr<OnnxRuntimeSession> open(const std::string& libraryPath,
                                                  const std::string& modelPath, int threads,
                                                  std::string* err);

  // The converted file set-up makes beside an .onnx model: "<stem>.<processor kind>.ort", the
  // model in the runtime's own format with its graph optimised at the highest level for this kind
  // of processor (the layout it picks is only right on the same kind).
  static std::string convertedModelPath(const std::string& modelPath);

  // Whether the converted file at convertedPath is there and is as new as the model and the
  // runtime library it was made from (a model or runtime installed after it makes it stale).
  static bool isCurrentConversion(const std::string& convertedPath, const std::string& modelPath,
                                  const std::string& libraryPath);

  // Writes the converted file of the model at modelPath to outPath (through a temporary file
  // beside it, renamed when whole). False, with the reason in err, when it cannot be made.
  static bool convertModel(const std::string& libraryPath, const std::string& modelPath,
                           const std::string& outPath, std::string* err);

  // Whether this session was loaded from the model's converted file.
  bool loadedConverted() const;

  ~OnnxRuntimeSession();
  OnnxRuntimeSession(const OnnxRuntimeSession&) = delete;
  OnnxRuntimeSession& operator=(const OnnxRuntimeSession&) = delete;

  // Runs the network on a float tensor for its first input (shape in `shape`, data row-major),
  // giving its first output as floats and that output's shape. False, with the reason in err,
  // when the run fails or the output is not a float tensor; std::bad_alloc when the runtime had
  // no memory for the run.
  bool run(const std::vector<int64_t>& shape, const float* input, std::vector<float>* output,
           std::vector<int64_t>* outputShape, std::string* err);

  struct State;

 private:
  explicit OnnxRuntimeSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pw
