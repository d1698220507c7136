// The text recognition module: Tesseract with Leptonica.

#include "platform/module_loader.h"
#include "platform/text_recognizer.h"

PW_MODULE_EXPORT pw::TextRecognizer* pwNewTextRecognizer(const char* tessdataDir) {
  return pw::makeTesseractTextRecognizer(tessdataDir).release();
}
