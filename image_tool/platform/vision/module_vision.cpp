// The vision module: face detection and saliency on OpenCV's dnn, objdetect and saliency modules,
// and foreground segmentation on ONNX Runtime (when it is installed) or OpenCV dnn.

#include "platform/face_detector.h"
#include "platform/foreground_mask.h"
#include "platform/module_loader.h"
#include "platform/saliency.h"

PW_MODULE_EXPORT pw::FaceDetector* pwNewFaceDetector(const char* modelPath) {
  return pw::makeFaceDetector(modelPath, PW_FACE_CASCADE_DIR).release();
}

PW_MODULE_EXPORT pw::SaliencyDetector* pwNewSaliencyDetector(const char*) {
  return pw::makeSaliencyDetector().release();
}

PW_MODULE_EXPORT pw::ForegroundMasker* pwNewForegroundMasker(const char* modelDir) {
  return pw::makeIsnetForegroundMasker(modelDir).release();
}
