// Text recognition composed of its stages. Detect the lines; join the pieces of one line; cut each
// out upright and turn round what is upside down; put the lines in reading order and drop what is
// no text; read each line in its own script; let the line network check the lines the line reader
// is unsure of; read columns of upright characters from the right.
//
// Where ONNX Runtime is not installed, Tesseract's page layout finds the lines, nothing is turned
// round and the line network checks nothing.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/image_mat.h"
#include "platform/ocr/detect.h"
#include "platform/ocr/glyph_drawer_freetype.h"
#include "platform/ocr/line_checks.h"
#include "platform/ocr/line_cutout.h"
#include "platform/ocr/ocr_settings.h"
#include "platform/ocr/onnx_network.h"
#include "platform/ocr/order.h"
#include "platform/ocr/orient.h"
#include "platform/ocr/picture_levels.h"
#include "platform/ocr/read.h"
#include "platform/ocr/script_evidence.h"
#include "platform/ocr/shake.h"
#include "platform/ocr/text_cleanup.h"
#include "platform/ocr/word_spacing.h"
#include "platform/text_recognizer.h"
#include "platform/threads.h"

namespace pw {

namespace {

const std::string UNAVAILABLE = "Text recognition is not available: ";

// A line to read: prepared for the line reader, its box on the picture, and the line as it lies
// on the picture, upright, in colour; a line on end also read as a column of upright characters.
struct LineToRead {
  cv::Mat pixels;
  cv::Rect box;
  cv::Mat upright;
  cv::Mat column;  // empty unless the line stands on end
};

// Runs work on threads of its own (or at once, where no thread can be had); wait() joins them
// and passes on what they threw.
class Background {
 public:
  void run(std::function<void()> work) {
    errors_.emplace_back();
    std::exception_ptr* error = &errors_.back();
    threads_.push_back(startOrRun([work = std::move(work), error] {
      try {
        work();
      } catch (...) {
        *error = std::current_exception();
      }
    }));
  }
  void wait() {
    threads_.clear();
    for (std::exception_ptr& error : errors_) {
      if (error) std::rethrow_exception(error);
    }
    errors_.clear();
  }

 private:
  std::list<std::exception_ptr> errors_;
  std::vector<std::jthread> threads_;
};

// One line reader reading a list of lines in order on a thread of its own, while the caller
// takes each reading as it is ready. The readings are those the reader gives on the calling thread
// (it reads the same lines in the same order). Reading stops early when the caller goes before the
// last line, so that an error need not wait for the rest.
// How much a picture's reading says: its letters, digits, Han characters and kana, each weighed by
// its line's confidence. Marks are left out: ringing around steadied strokes reads as commas.
double confidentCharacters(const std::vector<TextObservation>& observations) {
  double sum = 0;
  for (const TextObservation& o : observations) {
    if (o.candidates.empty()) continue;
    const ScriptCounts counts = countScripts(o.candidates[0].string);
    sum += o.candidates[0].confidence * (counts.han + counts.kana + counts.latin);
  }
  return sum;
}

class ReadAhead {
 public:
  struct Result {
    LineReading reading{"", 0};
    std::string error;  // why the reader could not read, else empty
    std::exception_ptr thrown;
  };

  ReadAhead(LineReader& reader, std::vector<const cv::Mat*> lines)
      : reader_(reader), lines_(std::move(lines)), results_(lines_.size()) {
    thread_ = startOrRun([this] { readAll(); });
  }
  ~ReadAhead() {
    stop_ = true;
    thread_ = std::jthread();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The reading of line i, once it is read; what the reader threw on it is thrown here.
  const Result& result(size_t i) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return done_ > i; });
    if (results_[i].thrown) std::rethrow_exception(results_[i].thrown);
    return results_[i];
  }

 private:
  void readAll() {
    for (size_t i = 0; i < lines_.size() && !stop_; ++i) {
      Result r;
      try {
        if (!reader_.read(*lines_[i], &r.reading, &r.error)) r.reading = {"", 0};
        if (r.error.empty() && r.reading.confidence < WIDER_MARGIN_BELOW) {
          // A line the reader is unsure of is read again with a wider margin, which some need; the
          // second reading counts when it is sure, and more than a mark or two (texture).
          cv::Mat wider;
          const int m = LINE_READING_MARGIN;
          cv::copyMakeBorder(*lines_[i], wider, m, m, m, m, cv::BORDER_CONSTANT, 255);
          LineReading again{"", 0};
          std::string ignored;
          if (reader_.read(wider, &again, &ignored) && again.confidence >= WIDER_MARGIN_SURE &&
              codePointCount(again.text) >= WIDER_MARGIN_MIN_LENGTH) {
            r.reading = again;
          }
        }
      } catch (...) {
        r.thrown = std::current_exception();
      }
      std::lock_guard lock(mutex_);
      results_[i] = std::move(r);
      done_ = i + 1;
      ready_.notify_all();
      if (results_[i].thrown) break;
    }
  }

  LineReader& reader_;
  std::vector<const cv::Mat*> lines_;
  std::vector<Result> results_;
  std::mutex mutex_;
  std::condition_variable ready_;
  size_t done_ = 0;
  std::atomic<bool> stop_ = false;
  std::jthread thread_;  // last: joined before the rest goes
};

class StagedTextRecognizer : public TextRecognizer {
 public:
  StagedTextRecognizer(const std::string& tessdataDir, const std::string& modelFolder)
      : detectorNetwork_(modelFolder + "/" + DETECTOR_MODEL, DETECTOR_THREADS),
        classifierNetwork_(modelFolder + "/" + ANGLE_MODEL, CLASSIFIER_THREADS),
        lineNetwork_(modelFolder + "/" + LINE_MODEL, LINE_NETWORK_THREADS),
        networkDetector_(detectorNetwork_),
        classifier_(classifierNetwork_),
        networkReader_(lineNetwork_, modelFolder + "/" + LINE_MODEL_CHARACTERS) {
    for (const char* language : {JAPANESE, ENGLISH, TRADITIONAL_CHINESE, SIMPLIFIED_CHINESE}) {
      lineReaders_[language] = makeTesseractLineReader(tessdataDir, language);
    }
  }

  // The line reader's models are freed each on a thread of its own (a one-shot run spends some
  // 40 ms freeing what it loaded, on one core), while this thread frees the networks; the last
  // member to go waits for them.
  ~StagedTextRecognizer() override {
    for (auto& [language, reader] : lineReaders_) {
      frees_.run(
          [reader = std::shared_ptr<LineReader>(std::move(reader))]() mutable { reader.reset(); });
    }
  }

  bool recognizeText(const Image& picture, std::vector<TextObservation>* observations,
                     std::string* err) override {
    try {
      return onOpenCvThreads([&] { return recognize(asMat(picture), observations, err); });
    } catch (const cv::Exception& e) {
      // OpenCV reports a failed allocation as its own exception: passed on as the one the tool
      // reports as too little memory.
      if (e.code == cv::Error::StsNoMem) throw std::bad_alloc();
      throw;
    }
  }

 private:
  bool recognize(const cv::Mat& picture, std::vector<TextObservation>* observations,
                 std::string* err) {
    observations->clear();
    // A night or underexposed photo is brightened first: its text is too dark for the detector.
    const cv::Mat image = brightenedIfDark(picture);
    const bool dark = image.data != picture.data;
    const bool networks = OnnxNetwork::runtimeInstalled();
    // Every line is read with the Japanese model first, a Latin one again with the English model
    // and a Han one with both Chinese models: all four load, each on its own thread, while the
    // lines are found, where the detector leaves room for them (on the 1920 x 1080 chat
    // screenshot 0.60 s against 0.65 s with the Chinese models loaded when the first Han line is
    // read; a screenshot in English only, which never needs them, took 0.435 s against 0.425 s).
    // A model that cannot load says so when it reads.
    Background loads, chineseLoads;
    auto load = [this](Background& loads, const char* language) {
      loads.run([this, language] {
        std::string ignored;
        lineReaders_.at(language)->load(&ignored);
      });
    };
    for (const char* language : {JAPANESE, ENGLISH}) load(loads, language);
    for (const char* language : {TRADITIONAL_CHINESE, SIMPLIFIED_CHINESE}) {
      load(chineseLoads, language);
    }
    // The networks load on a thread of their own, in the order they run: the detector (which
    // the lines are found with at once, so this thread waits for it), the angle classifier, and
    // the line network, which checks the lines the line reader is unsure of (on the chat
    // screenshot 0.56 s against 0.60 s when it loaded once the lines were found).
    std::string networkError;
    bool networkLoaded = false;
    Background networkLoad;
    if (networks) {
      networkLoad.run([&] {
        std::string ignored;  // a network that cannot load says so when it runs
        detectorNetwork_.load(&ignored);
        classifierNetwork_.load(&ignored);
        networkLoaded = networkReader_.load(&networkError);
      });
    }
    // The lines found on a picture, read, in reading order.
    auto readLines = [&](const cv::Mat& seen, const std::vector<LineToRead>& found,
                         std::vector<TextObservation>* read) -> bool {
      // Every line (and every column of a line on end) is read with the Japanese model first, in
      // the same order whatever the readings say: that model reads them all ahead on a thread of
      // its own, while this thread reads each line again with the models its script needs, so the
      // two cores read at once.
      std::vector<const cv::Mat*> firstReads;
      for (const LineToRead& line : found) {
        firstReads.push_back(&line.pixels);
        if (!line.column.empty()) firstReads.push_back(&line.column);
      }
      ReadAhead japanese(*lineReaders_.at(JAPANESE), std::move(firstReads));
      Readers readers{japanese, 0, chineseLoads};

      std::vector<ReadLine> placed;
      // Per line kept: its two Chinese readings where it was chosen between them, and the model its
      // reading came from; the picture settles them once all are read.
      std::vector<std::optional<ChineseReadings>> chineseOf;
      std::vector<const char*> languages;
      for (const LineToRead& line : found) {
        std::string why;
        std::optional<ChineseReadings> chinese;
        LineReading reading = readInItsScript(line.pixels, readers, &why, &chinese);
        // A line on end is text set sideways or a column of upright characters: the surer of the
        // two readings tells which.
        const cv::Mat* upright = &line.upright;
        if (!line.column.empty()) {
          std::optional<ChineseReadings> chineseDown;
          LineReading down = readInItsScript(line.column, readers, &why, &chineseDown);
          if (down.confidence > reading.confidence) {
            reading = down;
            upright = &line.column;
            chinese = chineseDown;
          }
        }
        if (!why.empty()) {
          *err = UNAVAILABLE + why;
          return false;
        }
        if (networks && wantsNetworkReading(reading)) {
          networkLoad.wait();
          if (!networkLoaded) {
            *err = UNAVAILABLE + networkError;
            return false;
          }
          if (!checkWithNetwork(*upright, &reading, err)) return false;
        }
        if (!keepsLine(reading)) continue;
        const cv::Rect b = line.box & cv::Rect(0, 0, seen.cols, seen.rows);
        const double width = seen.cols, height = seen.rows;
        NormalisedRect box{b.x / width, 1 - (b.y + b.height) / height, b.width / width,
                           b.height / height};
        read->push_back({{{reading.text, reading.confidence}}, box});
        placed.push_back({upright == &line.column, box.x + box.width});
        chineseOf.push_back(chinese);
        languages.push_back(reading.language);
      }
      const std::vector<const char*> settled = settleChineseScripts(chineseOf, languages);
      for (size_t i = 0; i < read->size(); ++i) {
        if (settled[i] == languages[i] || isLanguage(settled[i], languages[i])) continue;
        const LineReading& reading = isLanguage(settled[i], TRADITIONAL_CHINESE)
                                         ? chineseOf[i]->traditional
                                         : chineseOf[i]->simplified;
        (*read)[i].candidates = {{reading.text, reading.confidence}};
      }
      std::vector<TextObservation> inOrder;
      for (size_t i : columnsRightToLeft(placed)) inOrder.push_back(std::move((*read)[i]));
      *read = std::move(inOrder);
      return true;
    };
    std::vector<LineToRead> found;
    if (!findLines(image, networks, &found, err)) return false;
    loads.wait();
    if (!readLines(image, found, observations)) return false;
    // A dark photo is often shaken. Its smear is measured around its lines on windows of two
    // sizes and taken out, the lines are found and read again on each steadied picture, and the
    // reading with the most confident characters is kept: a smear wrongly measured on a sharp
    // photo reads worse.
    if (dark && !found.empty() && image.total() <= static_cast<size_t>(SHAKE_MAX_PICTURE)) {
      std::vector<cv::Rect> boxes;
      for (const LineToRead& line : found) boxes.push_back(line.box);
      std::vector<Shake> tried;
      for (int window : SHAKE_WINDOW_SIDES) {
        cv::Mat steadied;
        Shake shake;
        if (!steadiedAroundLines(image, boxes, window, tried, &steadied, &shake)) continue;
        tried.push_back(shake);
        std::vector<LineToRead> foundSteadied;
        std::vector<TextObservation> readSteadied;
        if (!findLines(steadied, networks, &foundSteadied, err)) return false;
        if (!readLines(steadied, foundSteadied, &readSteadied)) return false;
        if (confidentCharacters(readSteadied) > confidentCharacters(*observations)) {
          *observations = std::move(readSteadied);
        }
      }
    }
    return true;
  }

  // The lines of the picture in reading order, each cut out upright, turned round when upside
  // down, and prepared for the readers; lines that are no text are left out.
  bool findLines(const cv::Mat& image, bool networks, std::vector<LineToRead>* found,
                 std::string* err) {
    std::vector<DetectedLine> detected;
    std::string why;
    if (!detector(networks).detect(image, &detected, &why)) {
      *err = UNAVAILABLE + why;
      return false;
    }
    detected = joinPiecesOfLines(std::move(detected));
    std::vector<cv::Mat> uprights;
    for (const DetectedLine& line : detected) uprights.push_back(cutOutUpright(image, line));
    if (networks && !turnRoundWhatIsUpsideDown(&detected, &uprights, err)) return false;
    const double grain = pictureNoiseLevel(image);
    for (size_t i : readingOrder(detected)) {
      const DetectedLine& line = detected[i];
      const cv::Mat& upright = uprights[i];
      if (!looksLikeText(measureLine(upright), grain)) continue;
      cv::Mat withMargin = cutOutUpright(image, line, READING_MARGIN);
      int margin = cvRound(READING_MARGIN * std::min(upright.cols, upright.rows));
      found->push_back(
          {lineForReading(withMargin, margin), line.bounds(), upright,
           standsOnEnd(line) ? columnForReading(image, line, READING_MARGIN) : cv::Mat()});
    }
    return true;
  }

  LineDetector& detector(bool networks) {
    if (networks) return networkDetector_;
    if (!layoutDetector_) layoutDetector_ = makeLayoutLineDetector();
    return *layoutDetector_;
  }

  bool turnRoundWhatIsUpsideDown(std::vector<DetectedLine>* lines, std::vector<cv::Mat>* uprights,
                                 std::string* err) {
    std::vector<LineOrientation> orientations;
    for (size_t i = 0; i < lines->size(); ++i) {
      const cv::Mat& upright = (*uprights)[i];
      float certainty = 0;
      std::string why;
      if (!classifier_.upsideDownCertainty(upright, &certainty, &why)) {
        *err = UNAVAILABLE + why;
        return false;
      }
      orientations.push_back(
          {standsOnEnd((*lines)[i]), certainty, static_cast<double>(upright.cols)});
    }
    std::vector<bool> turn = linesToTurnRound(orientations);
    for (size_t i = 0; i < lines->size(); ++i) {
      if (!turn[i]) continue;
      (*lines)[i] = turnedRound((*lines)[i]);
      cv::rotate((*uprights)[i], (*uprights)[i], cv::ROTATE_180);
    }
    return true;
  }

  // Where the readings of one recognition come from: the Japanese model's, read ahead, taken in
  // turn (next is the number of the next one), and the Chinese models, read once they are loaded.
  struct Readers {
    ReadAhead& japanese;
    size_t next;
    Background& chineseLoads;
  };

  // The line read in its own script (readInItsScript) by the line reader's models, its Japanese
  // reading the next one of readers; the reason in why when a model cannot read.
  LineReading readInItsScript(const cv::Mat& pixels, Readers& readers, std::string* why,
                              std::optional<ChineseReadings>* chinese) {
    const size_t first = readers.next++;
    return pw::readInItsScript(
        pixels, glyphDraw(),
        [&](const std::vector<const char*>& languages) {
          if (languages.size() == 1 && isLanguage(languages[0], JAPANESE)) {
            const ReadAhead::Result& ahead = readers.japanese.result(first);
            if (!ahead.error.empty() && why->empty()) *why = ahead.error;
            return std::vector<LineReading>{ahead.reading};
          }
          for (const char* language : languages) {
            if (isLanguage(language, TRADITIONAL_CHINESE) ||
                isLanguage(language, SIMPLIFIED_CHINESE)) {
              readers.chineseLoads.wait();
            }
          }
          return readWithModels(pixels, languages, why);
        },
        chinese);
  }

  // The line read with each language's model; the models read at once, each on its own thread
  // (the engines share nothing), which also loads two models at once the first time.
  std::vector<LineReading> readWithModels(const cv::Mat& line,
                                          const std::vector<const char*>& languages,
                                          std::string* why) {
    std::vector<LineReading> readings(languages.size(), LineReading{"", 0});
    std::vector<std::string> errors(languages.size());
    auto readOne = [&](size_t i) {
      if (!lineReaders_.at(languages[i])->read(line, &readings[i], &errors[i])) {
        readings[i] = {"", 0};
      }
    };
    Background others;
    for (size_t i = 1; i < languages.size(); ++i) others.run([&readOne, i] { readOne(i); });
    readOne(0);
    others.wait();
    for (const std::string& error : errors) {
      if (!error.empty() && why->empty()) *why = error;
    }
    return readings;
  }

  // The line network's reading of the line and what it does to the line reader's reading.
  bool checkWithNetwork(const cv::Mat& upright, LineReading* reading, std::string* err) {
    CtcReading raw;
    std::string why;
    if (!networkReader_.readRaw(upright, &raw, &why)) {
      *err = UNAVAILABLE + why;
      return false;
    }
    const LineReading network{cleanedLineText(raw.text), raw.confidence};
    switch (judgeWithNetwork(*reading, network)) {
      case NetworkVerdict::KeepReading:
        break;
      case NetworkVerdict::NotText:
        *reading = {"", 0, reading->language};
        break;
      case NetworkVerdict::TakeNetwork:
        *reading = {network.text, network.confidence, SIMPLIFIED_CHINESE};
        break;
      case NetworkVerdict::TakeNetworkLatin:
        *reading = {withSpacesOf(reading->text, trimmed(spacedAtGaps(raw, upright))),
                    network.confidence, ENGLISH};
        break;
    }
    return true;
  }

  // Draws characters in the reference face in which Traditional and Simplified glyphs are told
  // apart; without the face the more confident reading is kept.
  GlyphDraw glyphDraw() {
    return [this](char32_t c, int height) -> cv::Mat {
      if (!glyphDrawer_ && !glyphDrawerFailed_) {
        glyphDrawer_ = openGlyphDrawer(PW_GLYPH_FONT);
        glyphDrawerFailed_ = !glyphDrawer_;
      }
      return glyphDrawer_ ? glyphDrawer_->draw(c, height) : cv::Mat();
    };
  }

  Background frees_;  // first, so that it goes last
  OnnxNetwork detectorNetwork_, classifierNetwork_, lineNetwork_;
  NetworkLineDetector networkDetector_;
  std::unique_ptr<LineDetector> layoutDetector_;
  AngleClassifier classifier_;
  NetworkLineReader networkReader_;
  std::map<std::string, std::unique_ptr<LineReader>> lineReaders_;
  std::unique_ptr<GlyphDrawer> glyphDrawer_;
  bool glyphDrawerFailed_ = false;
};

}  // namespace

std::unique_ptr<TextRecognizer> makeTextRecognizer(const std::string& tessdataDir,
                                                   const std::string& modelFolder) {
  return std::make_unique<StagedTextRecognizer>(tessdataDir, modelFolder);
}

}  // namespace pw
