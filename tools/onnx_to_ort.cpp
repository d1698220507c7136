// Makes the converted file of each ONNX model named on the command line, beside it: the model in
// ONNX Runtime's own format, its graph optimised once here instead of at every load (see
// OnnxRuntimeSession::convertedModelPath). Run by set-up on the packaged models.
// A model whose converted file is as new as the model and the runtime is left as it is, unless
// --force is given.
// Usage: onnx_to_ort [--force] [--library libonnxruntime.so.1] model.onnx...
// Exits 1 when a model cannot be converted (the others are still tried), 2 on bad usage.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/onnx_runtime.h"

int main(int argc, char** argv) {
  std::string library;
  std::vector<std::string> models;
  bool force = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--force") == 0) {
      force = true;
    } else if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
      library = argv[++i];
    } else {
      models.emplace_back(argv[i]);
    }
  }
  if (library.empty()) library = pw::OnnxRuntimeSession::findLibrary();
  if (models.empty() || library.empty()) {
    std::fprintf(stderr,
                 "usage: onnx_to_ort [--force] [--library libonnxruntime.so.1] model.onnx...\n%s",
                 library.empty() ? "ONNX Runtime is not installed\n" : "");
    return 2;
  }
  int status = 0;
  for (const std::string& model : models) {
    const std::string out = pw::OnnxRuntimeSession::convertedModelPath(model);
    if (!force && pw::OnnxRuntimeSession::isCurrentConversion(out, model, library)) {
      std::printf("%s is up to date\n", out.c_str());
      continue;
    }
    std::string err;
    if (pw::OnnxRuntimeSession::convertModel(library, model, out, &err)) {
      std::printf("%s\n", out.c_str());
    } else {
      std::fprintf(stderr, "%s\n", err.c_str());
      status = 1;
    }
  }
  return status;
}
