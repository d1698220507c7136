// Converts the half-precision foreground segmentation model into the single-precision model that
// pixelwright loads, at a chosen square input size.
//
//   onnx_fp16_to_fp32 <in.onnx> <out.onnx> <input_size>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "model_convert.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <in.onnx> <out.onnx> <input_size>\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  long size = std::strtol(argv[3], &end, 10);
  if (*argv[3] == '\0' || *end != '\0' || size <= 0 || size > 4096) {
    std::fprintf(stderr, "input size must be a whole number from 1 to 4096\n");
    return 2;
  }
  try {
    pwtools::ConversionReport r =
        pwtools::convertModelFile(argv[1], argv[2], static_cast<int>(size));
    std::printf(
        "%s: input %ld (exported at %d), %d tensors to FLOAT, %d Cast nodes removed, %d Resize "
        "sizes scaled, %d nodes kept\n",
        argv[2], size, r.trainedSize, r.tensorsConverted, r.castsRemoved, r.resizeTargetsScaled,
        r.nodesKept);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
