#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/vision_types.h"

namespace pw {

// One reading of a line of text.
struct RecognizedText {
  std::string string;  // UTF-8
  float confidence;    // 0 to 1
};

// One line of text found in the image.
struct TextObservation {
  std::vector<RecognizedText> candidates;  // best first; may be empty
  NormalisedRect boundingBox;              // lower-left origin, as every vision box
};

// Finds the lines of text in Traditional Chinese, Simplified Chinese, English and Japanese.
class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;

  // The lines of an 8-bit grey, RGB or RGBA image (stored pixel order), in reading order. False,
  // with the reason for the user in err, when recognition cannot run.
  virtual bool recognizeText(const Image& image, std::vector<TextObservation>* lines,
                             std::string* err) = 0;
};

// The recognizer: lines found by the learned detector (models in modelFolder, on ONNX Runtime)
// and read by Tesseract with the language models in tessdataDir. Making it costs nothing: the
// engines and their models are loaded on first use, once per process.
std::unique_ptr<TextRecognizer> makeTextRecognizer(const std::string& tessdataDir,
                                                   const std::string& modelFolder);

}  // namespace pw
