// The text recognition module: the learned text detector on ONNX Runtime, and Tesseract with
// Leptonica.

#include "platform/module_loader.h"
#include "platform/text_recognizer.h"

PW_MODULE_EXPORT pw::TextRecognizer* pwNewTextRecognizer(const char* modelFolder) {
  return pw::makeTextRecognizer(PW_TESSDATA_DIR, modelFolder).release();
}
