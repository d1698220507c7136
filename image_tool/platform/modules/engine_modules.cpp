/*
 * Forwards recognition, face, saliency and foreground requests to engines created by module
 * factories. Each wrapper class holds a ModuleEngine, whose get resolves the factory through
 * findModuleSymbol, keeps the resulting engine and returns it for the wrapper to call. Wrappers do
 * not share engines, but the opened modules are shared across the process.
 */
#include "platform/modules/engine_modules.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/module_entries.h"
#include "platform/module_loader.h"

namespace pw {

namespace {

// The folder of the model files: $PIXELWRIGHT_MODEL_DIR when it is set; else share/pixelwright/
// models under the prefix the binary is installed in, when that folder exists (so a relocated or
// staged install finds its own models); else the folder the build was configured with.
std::string modelFolder() {
  const char* override = std::getenv("PIXELWRIGHT_MODEL_DIR");
  // An override is returned without checking that the folder exists; a variable set to an empty
  // text counts as unset.
  if (override != nullptr && *override != '\0') return override;
  std::string bin = binaryFolder();
  if (!bin.empty()) {
    std::string installed = bin + "/../share/pixelwright/models";
    struct stat st {};
    // For a binary in /opt/a/bin this tests /opt/a/bin/../share/pixelwright/models. Only the
    // folder is checked, not the model files in it.
    if (stat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return installed;
  }
  return PW_MODEL_DIR;
}

// An engine made by a module's factory on first use. The factory's failure (or the module's) is
// kept and given to every later request.
template <typename Engine>
class ModuleEngine {
 public:
  using Factory = Engine* (*)(const char* argument);

  // argument gives the factory's text (a model file or folder) when the engine is first made.
  ModuleEngine(const char* what, const char* module, const char* factory, std::string (*argument)())
      : what_(what), module_(module), factory_(factory), argument_(argument) {}

  Engine* get(std::string* err) {
    // A factory is tried only while there is neither an engine nor an error. If opening the module
    // throws std::bad_alloc, both stay unset, so the next request tries again.
    if (!engine_ && error_.empty()) {
      std::string why;
      // The symbol lookup checks no types: a factory must match Factory exactly, or the call
      // through this pointer is undefined.
      auto make = reinterpret_cast<Factory>(findModuleSymbol(module_, factory_, &why));
      // The argument is worked out here, so the environment is read at the first request. Its text
      // lives only until the factory returns; an engine that needs it later must copy it.
      if (make != nullptr) engine_.reset(make(argument_().c_str()));
      // The fixed words keep error_ from being empty, which is what marks the attempt as failed. A
      // missing vision module gives "Face detection is not available: the engine module
      // pixelwright-vision.so is not installed".
      if (!engine_) error_ = std::string(what_) + " is not available: " + why;
    }
    if (!engine_) *err = error_;
    return engine_.get();
  }

 private:
  // These pointers are kept without copying the text, so they must outlive the object; the
  // wrappers pass literals and constants.
  const char* what_;
  const char* module_;
  const char* factory_;
  std::string (*argument_)();
  std::unique_ptr<Engine> engine_;
  std::string error_;
};

class ModuleTextRecognizer : public TextRecognizer {
 public:
  bool recognizeText(const Image& image, std::vector<TextObservation>* lines,
                     std::string* err) override {
    TextRecognizer* engine = engine_.get(err);
    // When get returns nullptr it has already filled err, so the request is not forwarded.
    return engine != nullptr && engine->recognizeText(image, lines, err);
  }

 private:
  ModuleEngine<TextRecognizer> engine_{"Text recognition", OCR_MODULE, NEW_TEXT_RECOGNIZER,
                                       modelFolder};
};

class ModuleFaceDetector : public FaceDetector {
 public:
  bool detectFaces(const Image& image, std::vector<VisionObservation>* faces,
                   std::string* err) override {
    FaceDetector* engine = engine_.get(err);
    return engine != nullptr && engine->detectFaces(image, faces, err);
  }

 private:
  ModuleEngine<FaceDetector> engine_{"Face detection", VISION_MODULE, NEW_FACE_DETECTOR, [] {
                                       return modelFolder() + "/face_detection_back_256x256.onnx";
                                     }};
};

class ModuleSaliencyDetector : public SaliencyDetector {
 public:
  bool detectSalientObjects(const Image& image, std::vector<VisionObservation>* objects,
                            std::string* err) override {
    SaliencyDetector* engine = engine_.get(err);
    return engine != nullptr && engine->detectSalientObjects(image, objects, err);
  }

 private:
  ModuleEngine<SaliencyDetector> engine_{"Saliency detection", VISION_MODULE, NEW_SALIENCY_DETECTOR,
                                         [] { return std::string(); }};
};

// All three requests use one engine, so whichever comes first creates it, and a recorded failure
// answers the other two as well.
class ModuleForegroundMasker : public ForegroundMasker {
 public:
  bool findForeground(const Image& image, std::optional<ForegroundMask>* mask,
                      std::string* err) override {
    ForegroundMasker* engine = engine_.get(err);
    return engine != nullptr && engine->findForeground(image, mask, err);
  }
  bool renderMaskedImage(const Image& image, const ForegroundMask& mask, Image* out,
                         std::string* err) override {
    ForegroundMasker* engine = engine_.get(err);
    return engine != nullptr && engine->renderMaskedImage(image, mask, out, err);
  }
  bool maskedRows(const Image& image, const ForegroundMask& mask, ImageRows* rows,
                  std::string* err) override {
    ForegroundMasker* engine = engine_.get(err);
    return engine != nullptr && engine->maskedRows(image, mask, rows, err);
  }

 private:
  ModuleEngine<ForegroundMasker> engine_{"Background removal", VISION_MODULE, NEW_FOREGROUND_MASKER,
                                         modelFolder};
};

}  // namespace

// Each call returns a wrapper that will make its own engine, so keep one and reuse it to avoid
// setting up the engine twice.
std::unique_ptr<TextRecognizer> makeSystemTextRecognizer() {
  return std::make_unique<ModuleTextRecognizer>();
}
std::unique_ptr<FaceDetector> makeSystemFaceDetector() {
  return std::make_unique<ModuleFaceDetector>();
}
std::unique_ptr<SaliencyDetector> makeSystemSaliencyDetector() {
  return std::make_unique<ModuleSaliencyDetector>();
}
std::unique_ptr<ForegroundMasker> makeSystemForegroundMasker() {
  return std::make_unique<ModuleForegroundMasker>();
}

}  // namespace pw
