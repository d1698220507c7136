#pragma once

// Turns a half-precision ONNX segmentation model into one that OpenCV's dnn module can load and
// run at a smaller square input size.

#include <cstdint>
#include <string>

#include <onnx/onnx_pb.h>

namespace pwtools {

struct ConversionReport {
  int trainedSize = 0;          // the square input size the model was exported with
  int tensorsConverted = 0;     // half-precision initialisers and constants made single-precision
  int castsRemoved = 0;         // Cast nodes between half and single precision
  int resizeTargetsScaled = 0;  // Resize nodes whose baked output size was scaled
  int nodesKept = 0;            // nodes left after dropping those only the other outputs need
};

// The single-precision value of an IEEE 754 half-precision number (subnormals, infinities and
// not-a-number included).
float halfToFloat(uint16_t half);

// Rewrites the model in place:
// - every FLOAT16 initialiser and Constant tensor becomes FLOAT;
// - every Cast between FLOAT and FLOAT16 is removed (its consumers read its input);
// - the model's one input becomes [1, 3, inputSize, inputSize]; every Resize whose target size is
//   a baked constant (directly, or the spatial half of a Concat) is scaled by
//   inputSize / trainedSize, trainedSize being the input's exported height;
// - only the first graph output is kept, with the nodes and initialisers it needs.
// Throws std::runtime_error when the model is not of this shape or a size does not scale to a
// whole number.
ConversionReport convertModel(onnx::ModelProto& model, int inputSize);

// Reads, converts and writes a model file (the output is written to a temporary file beside it
// and renamed, so an interrupted run leaves no partial model). Throws std::runtime_error.
ConversionReport convertModelFile(const std::string& inPath, const std::string& outPath,
                                  int inputSize);

}  // namespace pwtools
