// The text recognizer on Tesseract 5 (LSTM models of chi_tra, chi_sim, eng and jpn). Lines are
// found by findTextLines on the image prepared by prepareForRecognition; each line is read alone
// (single-line mode) with the model of its own script, chosen by readInItsScript. A model is
// loaded the first time a line needs it: loading all four costs over a second.

#include <omp.h>

#include <exception>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/ocr/glyph_drawer_freetype.h"
#include "platform/ocr/image_preparation.h"
#include "platform/ocr/line_finder.h"
#include "platform/ocr/line_input.h"
#include "platform/ocr/script_evidence.h"
#include "platform/ocr/text_cleanup.h"
#include "platform/ocr/text_networks.h"
#include "platform/onnx_runtime.h"
#include "platform/text_recognizer.h"

namespace pw {

namespace {

// Lines read with less confidence than this are marks that are not text (icons, rules, texture).
constexpr float MIN_LINE_CONFIDENCE = 0.3f;

// The detector runs on the two cores a desktop has at least; the small line networks run on one,
// as a second thread costs more in hand-over than it saves while the line reader works beside them.
constexpr int NETWORK_THREADS = 2;

// The detector's boxes fit the text closely: a line is cut out with this share of its height
// around it, so that no stroke is lost at its edges.
constexpr double READING_MARGIN = 0.3;

// Lines with fewer sharp edges for their area are no text (see edgeDensity). Text measured from
// 0.26 (72 px characters) up; a solid disc's ring gives 0.03 and grain 0.
constexpr double MIN_EDGE_DENSITY = 0.12;
// A line's contrast (see lineContrast) is at least this many times the picture's noise level:
// text measured from 11 times (a soft, noisy scan); lines found in random grain from 1.1 to 1.6.
constexpr double GRAIN_CONTRAST = 4;

// A line read as nothing by the line reader takes the line network's reading at least this sure.
constexpr float NETWORK_ALONE_CONFIDENCE = 0.9f;

// A line the line reader reads less sure than this is checked by the line network (see
// checkWithNetwork). Lines of text measured on photographs and screenshots: the line network at
// least 0.75 sure of every one of 194, in all four scripts, kana lines too; marks that the line
// reader took for text in photos without text (a bar, a shadow): 0.05 to 0.2, or nothing read.
constexpr float UNSURE_LINE = 0.75f;
constexpr float NETWORK_NOT_TEXT = 0.5f;
// A line the line reader reads less sure than this takes the line network's Latin reading when the
// network is sure of it (NETWORK_ALONE_CONFIDENCE): names and labels in a stylised face, which the
// line reader misreads, often as kana, and small print in diagrams ("IPC (pipe ar sackets" for
// "IPC (pipe or socket"). 0.6 left more of those than 0.7 on diagrams and screenshots from
// package documentation, and left the error rates of the photographed and flat sets as they were.
constexpr float NETWORK_READS_LATIN = 0.7f;

// For large lines, the bar is this over the line's height in pixels: text measured from 15 (a
// 44 px receipt line) to 21 (150 and 200 pt titles), the outline of a solid block 7.
constexpr double EDGES_PER_LINE_HEIGHT = 11;

// Text of the engine's own making, freed with delete[].
struct EngineText {
  char* text;
  ~EngineText() { delete[] text; }
};

std::string trimmed(const std::string& s) {
  size_t begin = s.find_first_not_of(" \t\n\r");
  if (begin == std::string::npos) return "";
  size_t end = s.find_last_not_of(" \t\n\r");
  return s.substr(begin, end - begin + 1);
}

class TesseractTextRecognizer : public TextRecognizer {
 public:
  TesseractTextRecognizer(std::string tessdataDir, const std::string& modelFolder)
      : tessdataDir_(std::move(tessdataDir)),
        detector_(modelFolder, NETWORK_THREADS),
        classifier_(modelFolder, 1),
        ctcReader_(modelFolder, 1) {}

  bool recognizeText(const cv::Mat& image, std::vector<TextObservation>* lines,
                     std::string* err) override {
    std::vector<TextObservation>& observations = *lines;
    observations.clear();
    // The engine and the image library report through standard error, which this tool keeps
    // silent.
    setMsgSeverity(L_SEVERITY_NONE);
    // Every line is read with the Japanese model first, and a Latin one again with the English
    // model (the smallest): load both, each on its own thread, while the lines are found.
    const char* const first[] = {JAPANESE, ENGLISH};
    std::vector<Engine*> preloaded;
    for (const char* language : first) preloaded.push_back(&engines_[language]);
    std::exception_ptr loadErrors[2];
    std::jthread preloads[2];
    for (int i = 0; i < 2; ++i) {
      preloads[i] = std::jthread([&, i] {
        try {
          load(*preloaded[i], first[i]);
        } catch (...) {
          loadErrors[i] = std::current_exception();
        }
      });
    }
    std::vector<FoundLine> found;
    if (!findLines(image, &found, err)) return false;
    // The line network reads Simplified lines; it loads on a thread of its own while the first
    // lines are read, as the line reader leaves a core free most of the time.
    std::string networkError;
    bool networkLoaded = false;
    std::jthread networkLoad;
    if (!found.empty() && !found.front().upright.empty()) {
      networkLoad = std::jthread([&] { networkLoaded = ctcReader_.load(&networkError); });
    }
    for (int i = 0; i < 2; ++i) {
      preloads[i].join();
      if (loadErrors[i]) std::rethrow_exception(loadErrors[i]);
    }
    // The engine's parallel loops only add overhead on a few cores: run them on this thread.
    omp_set_max_active_levels(0);
    GlyphDraw drawGlyph = [this](char32_t c, int height) -> cv::Mat {
      if (!glyphDrawer_ && !glyphDrawerFailed_) {
        glyphDrawer_ = openGlyphDrawer(PW_GLYPH_FONT);
        glyphDrawerFailed_ = !glyphDrawer_;
      }
      return glyphDrawer_ ? glyphDrawer_->draw(c, height) : cv::Mat();
    };
    const double width = image.cols, height = image.rows;
    std::vector<bool> readAsColumn;  // per observation
    for (const FoundLine& line : found) {
      bool failed = false;
      auto read = [&](const cv::Mat& pixels) {
        return readInItsScript(pixels, drawGlyph, [&](const std::vector<const char*>& languages) {
          return readLine(pixels, languages, &failed);
        });
      };
      LineReading reading = read(line.pixels);
      // A line on end is text set sideways or a column of upright characters: the surer of the
      // two readings tells which.
      const cv::Mat* upright = &line.upright;
      if (!line.column.empty()) {
        LineReading down = read(line.column);
        if (down.confidence > reading.confidence) {
          reading = down;
          upright = &line.column;
        }
      }
      if (failed) {
        *err = "Text recognition is not available: its language data is missing";
        return false;
      }
      if (!upright->empty() && (needsNetwork(reading) || reading.confidence < UNSURE_LINE)) {
        if (networkLoad.joinable()) networkLoad.join();
        if (!networkLoaded) {
          *err = "Text recognition is not available: " + networkError;
          return false;
        }
        if (!checkWithNetwork(*upright, &reading, err)) return false;
      }
      if (reading.text.empty() || reading.confidence < MIN_LINE_CONFIDENCE) continue;
      const cv::Rect b = line.box & cv::Rect(0, 0, image.cols, image.rows);
      NormalisedRect box{b.x / width, 1 - (b.y + b.height) / height, b.width / width,
                         b.height / height};
      observations.push_back({{{reading.text, reading.confidence}}, box});
      readAsColumn.push_back(upright == &line.column);
    }
    readColumnsRightToLeft(readAsColumn, &observations);
    return true;
  }

 private:
  // Columns of upright characters side by side are read from the right, as CJK set top to bottom
  // is: each run of them, in the order found, is put right to left.
  static void readColumnsRightToLeft(const std::vector<bool>& readAsColumn,
                                     std::vector<TextObservation>* observations) {
    for (size_t i = 0; i < observations->size();) {
      size_t end = i;
      while (end < observations->size() && readAsColumn[end]) ++end;
      std::stable_sort(observations->begin() + i, observations->begin() + end,
                       [](const TextObservation& a, const TextObservation& b) {
                         return a.boundingBox.x + a.boundingBox.width >
                                b.boundingBox.x + b.boundingBox.width;
                       });
      i = std::max(end, i + 1);
    }
  }

  // A line to read: cut out upright and prepared for the line reader, and its box on the picture.
  struct FoundLine {
    cv::Mat pixels;
    cv::Rect box;
    cv::Mat upright;  // the line as it lies on the picture, upright, in colour; empty without one
    cv::Mat column;   // a line on end read as a column of upright characters (columnForReading)
  };

  // The lines of the picture in reading order: found by the learned detector, each cut out
  // upright and turned round when upside down; where ONNX Runtime is not installed, found by the
  // line finder on the prepared picture.
  bool findLines(const cv::Mat& image, std::vector<FoundLine>* found, std::string* err) {
    std::vector<DetectedLine> detected;
    std::string why;
    if (!detector_.detect(image, &detected, &why)) {
      if (OnnxRuntimeSession::findLibrary().empty()) {
        findLinesWithoutNetworks(image, found);
        return true;
      }
      *err = "Text recognition is not available: " + why;
      return false;
    }
    detected = joinPiecesOfLines(std::move(detected));
    // A picture taken upside down: most of its text, by length, looks upside down to the
    // classifier. Level lines are not turned on their own, as the classifier takes some upright
    // lines for upside-down ones. A line set on end (a chart's axis, a spine) runs up or down
    // whichever way the picture lies, so the classifier turns it on its own.
    std::vector<cv::Mat> uprights;
    std::vector<bool> upsideDownOnEnd(detected.size(), false);
    double upsideDown = 0, total = 0;
    for (size_t i = 0; i < detected.size(); ++i) {
      uprights.push_back(cutOutUpright(image, detected[i]));
      float certainty = 0;
      if (!classifier_.upsideDownCertainty(uprights.back(), &certainty, &why)) {
        *err = "Text recognition is not available: " + why;
        return false;
      }
      if (standsOnEnd(detected[i])) {
        upsideDownOnEnd[i] = certainty > 0.5f;
      } else {
        upsideDown += certainty * uprights.back().cols;
        total += uprights.back().cols;
      }
    }
    const bool pictureUpsideDown = upsideDown > total / 2;
    for (size_t i = 0; i < detected.size(); ++i) {
      if (standsOnEnd(detected[i]) ? upsideDownOnEnd[i] : pictureUpsideDown) {
        detected[i] = turnedRound(detected[i]);
        cv::rotate(uprights[i], uprights[i], cv::ROTATE_180);
      }
    }
    const double grain = pictureNoiseLevel(image);
    for (size_t i : readingOrder(detected)) {
      const DetectedLine& line = detected[i];
      const cv::Mat& upright = uprights[i];
      if (!looksLikeText(upright, grain)) continue;
      cv::Mat withMargin = cutOutUpright(image, line, READING_MARGIN);
      int margin = cvRound(READING_MARGIN * std::min(upright.cols, upright.rows));
      found->push_back(
          {lineForReading(withMargin, margin), line.bounds(), upright,
           standsOnEnd(line) ? columnForReading(image, line, READING_MARGIN) : cv::Mat()});
    }
    return true;
  }

  // A solid shape taken for text leaves only its outline as edges; strokes of text give many more
  // for the same height. Both shrink as a line grows, so the bar falls with the line's height. On
  // a grainy picture the detector finds "lines" in the grain: text stands out of it by far more
  // than the grain's own spread.
  static bool looksLikeText(const cv::Mat& upright, double grain) {
    cv::Mat grey = toGrey(upright);
    double bar = std::min(MIN_EDGE_DENSITY, EDGES_PER_LINE_HEIGHT / std::max(1, grey.rows));
    return edgeDensity(grey, cv::Rect(0, 0, grey.cols, grey.rows)) >= bar &&
           lineContrast(grey) >= GRAIN_CONTRAST * grain;
  }

  // Simplified Chinese lines are read again by the line network, which reads them better than the
  // line reader's model (its character list is of Simplified forms; it lacks many Traditional ones
  // and nearly all kana, so other lines keep the line reader's reading). A line the line reader
  // read as nothing keeps the network's reading when the network is sure of it.
  static bool needsNetwork(const LineReading& reading) {
    return reading.language == SIMPLIFIED_CHINESE || reading.text.empty();
  }

  // Reads the line with the line network too: for the lines of needsNetwork, and for lines the line
  // reader is unsure of. When both are unsure, the line is no text and its reading is emptied.
  // When the line reader is quite unsure and the network sure of a reading in Latin letters, the
  // network's reading is taken, with the words parted where the line has gaps and where the line
  // reader parted them (the network's character list has a space, which it seldom gives).
  bool checkWithNetwork(const cv::Mat& upright, LineReading* reading, std::string* err) {
    CtcReading network;
    std::string why;
    if (!ctcReader_.read(upright, &network, &why)) {
      *err = "Text recognition is not available: " + why;
      return false;
    }
    std::string text = removeSpacesBetweenCjk(restoreFullWidthPunctuation(trimmed(network.text)));
    const bool unsure = !reading->text.empty() && reading->confidence < UNSURE_LINE;
    if (unsure && (text.empty() || network.confidence < NETWORK_NOT_TEXT)) {
      *reading = {"", 0, reading->language};
      return true;
    }
    if (text.empty()) return true;
    if (reading->language == SIMPLIFIED_CHINESE ||
        (reading->text.empty() && network.confidence >= NETWORK_ALONE_CONFIDENCE)) {
      *reading = {text, network.confidence, SIMPLIFIED_CHINESE};
    } else if (reading->confidence < NETWORK_READS_LATIN &&
               network.confidence >= NETWORK_ALONE_CONFIDENCE && isLatin(text)) {
      std::string spaced = trimmed(spacedAtGaps(network, upright));
      *reading = {withSpacesOf(reading->text, spaced), network.confidence, ENGLISH};
    }
    return true;
  }

  // Latin letters or digits, and no Han character or kana.
  static bool isLatin(const std::string& text) {
    ScriptCounts counts = countScripts(text);
    return counts.latin > 0 && counts.han == 0 && counts.kana == 0;
  }

  void findLinesWithoutNetworks(const cv::Mat& image, std::vector<FoundLine>* found) {
    PreparedImage prepared = prepareForRecognition(image);
    const double k = 1 / prepared.scale;
    for (const TextLineBox& line : findTextLines(prepared.grey)) {
      // The ring left of a solid shape, or a speck, is read as some character; text has edges.
      cv::Rect source(cvRound(line.box.x * k), cvRound(line.box.y * k), cvRound(line.box.width * k),
                      cvRound(line.box.height * k));
      if (edgeDensity(prepared.source, source) < MIN_EDGE_DENSITY) continue;
      found->push_back({cutOutLine(prepared.grey, line), source, cv::Mat(), cv::Mat()});
    }
  }

  // One language's engine: loaded on first use, nothing when its data is missing.
  struct Engine {
    bool tried = false;
    std::unique_ptr<tesseract::TessBaseAPI> api;
  };

  // The line read with each language's model; the models read at once, each on its own thread
  // (the engines share nothing), which also loads two models at once the first time.
  std::vector<LineReading> readLine(const cv::Mat& line, const std::vector<const char*>& languages,
                                    bool* failed) {
    std::vector<Engine*> engines;
    for (const char* language : languages) engines.push_back(&engines_[language]);
    std::vector<LineReading> readings(languages.size(), LineReading{"", 0});
    std::vector<std::exception_ptr> errors(languages.size());
    auto readOne = [&](size_t i) {
      try {
        omp_set_max_active_levels(0);
        readings[i] = readWith(*engines[i], languages[i], line);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    };
    {
      std::vector<std::jthread> others;
      for (size_t i = 1; i < languages.size(); ++i) others.emplace_back(readOne, i);
      readOne(0);
    }
    for (size_t i = 0; i < languages.size(); ++i) {
      if (errors[i]) std::rethrow_exception(errors[i]);
      if (!engines[i]->api) *failed = true;
    }
    return readings;
  }

  void load(Engine& engine, const char* language) {
    if (engine.tried) return;
    engine.tried = true;
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    api->SetVariable("debug_file", "/dev/null");
    if (api->Init(tessdataDir_.c_str(), language, tesseract::OEM_LSTM_ONLY) == 0) {
      api->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
      engine.api = std::move(api);
    }
  }

  LineReading readWith(Engine& engine, const char* language, const cv::Mat& line) {
    load(engine, language);
    tesseract::TessBaseAPI* api = engine.api.get();
    if (!api) return {"", 0};
    api->SetImage(line.data, line.cols, line.rows, 1, static_cast<int>(line.step));
    if (api->Recognize(nullptr) != 0) {
      api->Clear();
      return {"", 0};
    }
    EngineText raw{api->GetUTF8Text()};
    LineReading r{
        removeSpacesBetweenCjk(restoreFullWidthPunctuation(trimmed(raw.text ? raw.text : ""))),
        std::clamp(api->MeanTextConf() / 100.0f, 0.0f, 1.0f)};
    api->Clear();
    return r;
  }

  std::string tessdataDir_;
  TextDetector detector_;
  AngleClassifier classifier_;
  CtcLineRecognizer ctcReader_;
  // The reference face in which Traditional and Simplified characters are drawn to compare with
  // the glyphs; without it the more confident reading is kept.
  std::unique_ptr<GlyphDrawer> glyphDrawer_;
  bool glyphDrawerFailed_ = false;
  std::map<std::string, Engine> engines_;
};

}  // namespace

std::unique_ptr<TextRecognizer> makeTextRecognizer(const std::string& tessdataDir,
                                                   const std::string& modelFolder) {
  return std::make_unique<TesseractTextRecognizer>(tessdataDir, modelFolder);
}

}  // namespace pw
