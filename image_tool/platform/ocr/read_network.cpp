/*
 * Reads a line by cutting it into pieces the network can take, running each and decoding its
 * scores into text. Positions change units on the way: decoding gives steps, readPiece turns them
 * into columns of the piece, and readRaw shifts them into columns of the whole line. The character
 * list must be loaded before a piece is read, since it both checks the output's shape and names
 * the classes; readRaw sees to that. The public read keeps only the cleaned text and the
 * confidence.
 */
#include "platform/ocr/read.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <opencv2/imgproc.hpp>

#include "platform/ocr/line_cutout.h"
#include "platform/ocr/network.h"
#include "platform/ocr/ocr_settings.h"
#include "platform/ocr/picture_levels.h"
#include "platform/ocr/text_cleanup.h"

namespace pw {

namespace {

// The column in [from, to) of a picture whose levels vary least from top to bottom.
int quietestColumn(const cv::Mat& picture, int from, int to) {
  cv::Mat grey = toGrey(picture);
  int best = to;
  double least = -1;
  for (int x = from; x < to; ++x) {
    cv::Scalar mean, deviation;
    cv::meanStdDev(grey.col(x), mean, deviation);
    // The strict comparison keeps the leftmost of equally even columns.
    if (least < 0 || deviation[0] < least) least = deviation[0], best = x;
  }
  // The cut must lie past the start or the caller's loop would stand still: with a piece limit of
  // 1, from equals the piece's start and would be returned itself.
  return std::max(best, from + 1);
}

}  // namespace

CtcReading decodeBestPath(const float* scores, int steps, int classes,
                          const std::vector<std::string>& characters) {
  CtcReading reading;
  double sum = 0;
  int kept = 0, previous = 0;
  for (int t = 0; t < steps; ++t) {
    const float* row = scores + static_cast<size_t>(t) * classes;
    int best = static_cast<int>(std::max_element(row, row + classes) - row);
    // Steps a, a, blank, a read as "aa", while a, a, a read as "a". The last test keeps a class
    // beyond the list from indexing past its end.
    if (best != 0 && best != previous && best <= static_cast<int>(characters.size())) {
      // Taken before the text grows, so it is the byte where this character begins.
      reading.starts.push_back(reading.text.size());
      reading.places.push_back(static_cast<float>(t));
      reading.text += characters[best - 1];
      sum += row[best];
      ++kept;
    }
    // Set on blanks too; that is what lets a doubled letter through.
    previous = best;
  }
  reading.confidence = kept ? static_cast<float>(sum / kept) : 1.0f;
  return reading;
}

NetworkLineReader::NetworkLineReader(Network& network, std::string charactersPath)
    : network_(network), charactersPath_(std::move(charactersPath)) {}

bool NetworkLineReader::load(std::string* err) {
  // A filled list marks the file as read; after a failure it is still empty, so the next call
  // tries again.
  if (characters_.empty()) {
    std::ifstream in(charactersPath_);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Empty lines are kept, because a line's position is its class number and dropping one would
      // shift all that follow.
      characters_.push_back(line);
    }
    if (characters_.empty()) {
      *err = "The character list " + charactersPath_ + " is missing; run scripts/setup";
      return false;
    }
    characters_.push_back(" ");  // the network's last class is a space
  }
  return network_.load(err);
}

bool NetworkLineReader::read(const cv::Mat& upright, LineReading* reading, std::string* err) {
  CtcReading raw;
  // The starts and places stay behind: they refer to the text as decoded, and cleaning can move
  // its bytes.
  if (!readRaw(upright, &raw, err)) return false;
  *reading = {cleanedLineText(raw.text), raw.confidence};
  return true;
}

bool NetworkLineReader::readRaw(const cv::Mat& upright, CtcReading* reading, std::string* err) {
  if (!load(err)) return false;
  // A line longer than the network takes well is read in pieces, cut where a column of the line
  // is most even (a gap between characters) in the last quarter of each piece, and joined again.
  const double scale = static_cast<double>(LINE_NETWORK_HEIGHT) / std::max(1, upright.rows);
  const int maxPiece = std::max(1, static_cast<int>(MAX_LINE_NETWORK_WIDTH / scale));
  *reading = CtcReading();
  double confidenceSum = 0;
  int pieces = 0;
  for (int x = 0; x < upright.cols;) {
    int end = upright.cols;
    // With a limit of 400 columns the cut falls 300 to 399 columns into the piece; a rest of 400
    // or less is read whole.
    if (end - x > maxPiece) end = quietestColumn(upright, x + maxPiece * 3 / 4, x + maxPiece);
    CtcReading piece;
    if (!readPiece(upright(cv::Rect(x, 0, end - x, upright.rows)), &piece, err)) return false;
    for (size_t i = 0; i < piece.starts.size(); ++i) {
      // Must come before the piece's text is appended: after 5 bytes of text, a start of 3 becomes
      // 8.
      reading->starts.push_back(reading->text.size() + piece.starts[i]);
      reading->places.push_back(static_cast<float>(x) + piece.places[i]);
    }
    reading->text += piece.text;
    // Each piece weighs the same whatever its length, and one without characters counts as 1: 0.8
    // and an empty piece average 0.9.
    confidenceSum += piece.confidence;
    ++pieces;
    x = end;
  }
  reading->confidence = pieces ? static_cast<float>(confidenceSum / pieces) : 0;
  return true;
}

bool NetworkLineReader::readPiece(const cv::Mat& upright, CtcReading* reading, std::string* err) {
  int width = std::max(MIN_LINE_NETWORK_WIDTH, lineWidthAt(upright, LINE_NETWORK_HEIGHT));
  std::vector<float> tensor = lineTensor(upright, LINE_NETWORK_HEIGHT, width);
  std::vector<float> output;
  std::vector<int64_t> shape;
  if (!network_.run({1, 3, LINE_NETWORK_HEIGHT, width}, tensor.data(), &output, &shape, err))
    return false;
  // The output is batch, steps, classes; the extra class is the blank. A list of another length
  // would name the wrong characters.
  if (shape.size() != 3 || shape[2] != static_cast<int64_t>(characters_.size()) + 1) {
    *err = "The line recognizer's output does not match its character list";
    return false;
  }
  const int steps = static_cast<int>(shape[1]);
  *reading = decodeBestPath(output.data(), steps, static_cast<int>(shape[2]), characters_);
  // Step t covers an equal share of the padded input; its middle, in the piece's own columns.
  const double columnsPerStep = static_cast<double>(width) / std::max(1, steps) * upright.cols /
                                lineWidthAt(upright, LINE_NETWORK_HEIGHT);
  // With an input width of 320, 40 steps and a line of 320 columns that scales to 160, a step
  // covers 16 columns, so step 3 lands at 3.5 x 16 = 56.
  for (float& place : reading->places) place = static_cast<float>((place + 0.5) * columnsPerStep);
  return true;
}

}  // namespace pw
