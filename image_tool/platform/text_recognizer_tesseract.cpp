// The text recognizer on Tesseract 5: LSTM models of chi_tra, chi_sim, eng and jpn with their
// dictionaries, automatic page layout, on an image prepared by prepareForRecognition.

#include <omp.h>

#include <memory>
#include <optional>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "platform/ocr_support.h"
#include "platform/text_recognizer.h"

namespace pw {

namespace {

// In order of preference: the first is the main language, the others are tried where it reads
// poorly.
constexpr const char* LANGUAGES = "chi_tra+chi_sim+eng+jpn";

// Lines read with less confidence than this are marks that are not text (icons, rules, texture).
constexpr float MIN_LINE_CONFIDENCE = 0.3f;

// Text of the engine's own making, freed with delete[].
struct EngineText {
  char* text;
  ~EngineText() { delete[] text; }
};

std::string trimmed(const char* text) {
  std::string s = text ? text : "";
  size_t begin = s.find_first_not_of(" \t\n\r");
  if (begin == std::string::npos) return "";
  size_t end = s.find_last_not_of(" \t\n\r");
  return s.substr(begin, end - begin + 1);
}

class TesseractTextRecognizer : public TextRecognizer {
 public:
  explicit TesseractTextRecognizer(std::string tessdataDir)
      : tessdataDir_(std::move(tessdataDir)) {}

  bool recognizeText(const cv::Mat& image, std::vector<TextObservation>* lines,
                     std::string* err) override {
    PreparedImage prepared = prepareForRecognition(image);

    tesseract::TessBaseAPI* engine = loadEngine();
    if (!engine) {
      *err = "Text recognition is not available: its language data is missing";
      return false;
    }
    // The engine's parallel loops only add overhead on a few cores: run them on this thread.
    omp_set_max_active_levels(0);

    const cv::Mat& grey = prepared.grey;
    engine->SetImage(grey.data, grey.cols, grey.rows, 1, static_cast<int>(grey.step));
    if (engine->Recognize(nullptr) != 0) {
      engine->Clear();
      *err = "Text recognition failed";
      return false;
    }

    std::vector<TextObservation>& observations = *lines;
    observations.clear();
    std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
    const auto level = tesseract::RIL_TEXTLINE;
    const double width = grey.cols, height = grey.rows;
    if (it && !it->Empty(level)) {
      do {
        EngineText raw{it->GetUTF8Text(level)};
        std::string text = removeSpacesBetweenCjk(trimmed(raw.text));
        float confidence = it->Confidence(level) / 100;
        int left, top, right, bottom;  // pixels, origin at the top-left corner
        if (text.empty() || confidence < MIN_LINE_CONFIDENCE ||
            !it->BoundingBox(level, &left, &top, &right, &bottom)) {
          continue;
        }
        NormalisedRect box{left / width, 1 - bottom / height, (right - left) / width,
                           (bottom - top) / height};
        observations.push_back({{{text, confidence}}, box});
      } while (it->Next(level));
    }
    it.reset();
    engine->Clear();
    return true;
  }

 private:
  // The engine with its models, loaded on first use; nothing when the language data is missing.
  tesseract::TessBaseAPI* loadEngine() {
    if (engine_ || loadFailed_) return engine_.get();
    // The engine and the image library report through standard error, which this tool keeps
    // silent.
    setMsgSeverity(L_SEVERITY_NONE);
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    engine->SetVariable("debug_file", "/dev/null");
    if (engine->Init(tessdataDir_.c_str(), LANGUAGES, tesseract::OEM_LSTM_ONLY) != 0) {
      loadFailed_ = true;
      return nullptr;
    }
    engine->SetPageSegMode(tesseract::PSM_AUTO);
    engine_ = std::move(engine);
    return engine_.get();
  }

  std::string tessdataDir_;
  std::unique_ptr<tesseract::TessBaseAPI> engine_;
  bool loadFailed_ = false;
};

}  // namespace

std::unique_ptr<TextRecognizer> makeTesseractTextRecognizer(const std::string& tessdataDir) {
  return std::make_unique<TesseractTextRecognizer>(tessdataDir);
}

}  // namespace pw
