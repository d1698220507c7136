#pragma once

#include <memory>

#include "platform/face_detector.h"
#include "platform/foreground_mask.h"
#include "platform/saliency.h"
#include "platform/text_recognizer.h"

namespace pw {

// The engines of this build that live in modules. Making them costs nothing: each opens its module
// and makes the engine on its first request; a module that cannot be opened makes every request
// fail with the reason.
std::unique_ptr<TextRecognizer> makeSystemTextRecognizer();
std::unique_ptr<FaceDetector> makeSystemFaceDetector();
std::unique_ptr<SaliencyDetector> makeSystemSaliencyDetector();
std::unique_ptr<ForegroundMasker> makeSystemForegroundMasker();

}  // namespace pw
