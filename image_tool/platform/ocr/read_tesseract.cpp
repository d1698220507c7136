// The line reader on Tesseract 5: one language's LSTM model, loaded on first use, reading a line
// alone (single-line mode).

#include <omp.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include "platform/ocr/read.h"
#include "platform/ocr/text_cleanup.h"

namespace pw {

namespace {

// Text of the engine's own making, freed with delete[].
struct EngineText {
  char* text;
  ~EngineText() { delete[] text; }
};

class TesseractLineReader : public LineReader {
 public:
  TesseractLineReader(std::string tessdataDir, const char* language)
      : tessdataDir_(std::move(tessdataDir)), language_(language) {}

  bool load(std::string* err) override {
    if (!tried_) {
      tried_ = true;
      // The engine and the image library report through standard error, which this tool keeps
      // silent.
      setMsgSeverity(L_SEVERITY_NONE);
      auto api = std::make_unique<tesseract::TessBaseAPI>();
      // The engine's file for its messages is one for the whole process, whichever engine sets
      // it: set once, as the models load on several threads at once.
      static std::once_flag quiet;
      std::call_once(quiet, [&] { api->SetVariable("debug_file", "/dev/null"); });
      if (api->Init(tessdataDir_.c_str(), language_, tesseract::OEM_LSTM_ONLY) == 0) {
        api->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
        api_ = std::move(api);
      }
    }
    if (!api_) *err = "its language data is missing";
    return api_ != nullptr;
  }

  bool read(const cv::Mat& line, LineReading* reading, std::string* err) override {
    if (!load(err)) return false;
    // The engine's parallel loops only add overhead on a few cores: run them on this thread.
    omp_set_max_active_levels(0);
    *reading = {"", 0, language_};
    api_->SetImage(line.data, line.cols, line.rows, 1, static_cast<int>(line.step));
    if (api_->Recognize(nullptr) == 0) {
      EngineText raw{api_->GetUTF8Text()};
      *reading = {cleanedLineText(raw.text ? raw.text : ""),
                  std::clamp(api_->MeanTextConf() / 100.0f, 0.0f, 1.0f), language_};
    }
    api_->Clear();
    return true;
  }

 private:
  std::string tessdataDir_;
  const char* language_;
  bool tried_ = false;
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

}  // namespace

std::unique_ptr<LineReader> makeTesseractLineReader(const std::string& tessdataDir,
                                                    const char* language) {
  return std::make_unique<TesseractLineReader>(tessdataDir, language);
}

}  // namespace pw
