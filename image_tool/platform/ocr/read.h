#pragma once

// Read: the text of one line cut out upright. Two readers behind one interface: the line network
// (a CTC recogniser whose character list covers Simplified Chinese and Latin letters) and Tesseract
// with one language model per reader.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace pw {

class Network;

// One reading of a line.
struct LineReading {
  std::string text;                // UTF-8, trimmed, spaces between CJK characters removed
  float confidence;                // 0 to 1
  const char* language = nullptr;  // the language model that read it, when known
};

class LineReader {
 public:
  virtual ~LineReader() = default;
  // Loads what the reader needs, once (read does so too); false with the reason in err.
  virtual bool load(std::string* err) = 0;
  // Reads the line; false, with the reason in err, when the reader cannot run.
  virtual bool read(const cv::Mat& line, LineReading* reading, std::string* err) = 0;
};

// The language models of the line reader on Tesseract, by their data file names.
inline constexpr const char* JAPANESE = "jpn";
inline constexpr const char* ENGLISH = "eng";
inline constexpr const char* TRADITIONAL_CHINESE = "chi_tra";
inline constexpr const char* SIMPLIFIED_CHINESE = "chi_sim";

// Whether a reading's language is the given model's. By name: the same text may sit at different
// addresses in different parts of the program.
inline bool isLanguage(const char* language, const char* model) {
  return language != nullptr && std::strcmp(language, model) == 0;
}

// The line reader on Tesseract with one language's model from tessdataDir, which it loads on first
// use; it reads a line prepared by lineForReading. It cannot load when the language data is
// missing. (Defined in the text recognition module, with Tesseract.)
std::unique_ptr<LineReader> makeTesseractLineReader(const std::string& tessdataDir,
                                                    const char* language);

// A reading of the line network, raw: its text as decoded, and per character where it starts in
// the text (bytes) and where the network saw it (by decodeBestPath, the step; by the line network
// reader, the column of the line read).
struct CtcReading {
  std::string text;
  float confidence = 0;
  std::vector<size_t> starts;
  std::vector<float> places;
};

// The best path through a line network's scores (steps x classes, row-major): the class of each
// step, repeats merged and blanks (class 0) dropped; class k is characters[k - 1]. Its confidence
// is the mean score of the classes kept (1 for none).
CtcReading decodeBestPath(const float* scores, int steps, int classes,
                          const std::vector<std::string>& characters);

// The line network as a line reader, on a line cut out upright in colour. A line longer than the
// network takes well (MAX_LINE_NETWORK_WIDTH) is read in pieces, cut where a column of the line is
// most even, and joined again.
class NetworkLineReader : public LineReader {
 public:
  // The network and the file of its character list, one per line.
  NetworkLineReader(Network& network, std::string charactersPath);
  bool load(std::string* err) override;
  bool read(const cv::Mat& upright, LineReading* reading, std::string* err) override;
  // The raw reading, with where each character was seen.
  bool readRaw(const cv::Mat& upright, CtcReading* reading, std::string* err);

 private:
  bool readPiece(const cv::Mat& upright, CtcReading* reading, std::string* err);

  Network& network_;
  std::string charactersPath_;
  std::vector<std::string> characters_;
};

}  // namespace pw
