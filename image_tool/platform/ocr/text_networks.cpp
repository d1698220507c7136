#include "platform/ocr/text_networks.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <sys/stat.h>

#include <opencv2/imgproc.hpp>

#include "platform/ocr/image_preparation.h"
#include "platform/onnx_runtime.h"

namespace pw {

namespace {

// The detector sees the picture scaled down to at most this many pixels (never enlarged): the
// cost of a run grows with its area (about 0.6 ms per thousand pixels on two cores). At this
// size the 12 px print of a 1920 x 1080 screenshot is still found; at 0.5 million pixels it is
// lost.
constexpr double DETECTION_AREA = 0.85e6;

// A margin of the picture's border colour around it, as a share of its short side (at least
// MIN_MARGIN pixels), so that text touching the edge is seen whole.
constexpr double MARGIN_SHARE = 0.05;
constexpr int MIN_MARGIN = 8;

// The classifier's input, and the most pieces of a long line it judges.
constexpr int ANGLE_HEIGHT = 48;
constexpr int ANGLE_WIDTH = 192;
constexpr int ANGLE_PIECES = 3;

// The line network's input height and its narrowest input.
constexpr int LINE_HEIGHT = 48;
constexpr int MIN_LINE_WIDTH = 320;
// The widest piece of line (at LINE_HEIGHT) read in one run.
constexpr int MAX_LINE_WIDTH = 1600;

// The column in [from, to) of a picture whose levels vary least from top to bottom.
int quietestColumn(const cv::Mat& picture, int from, int to) {
  cv::Mat grey = toGrey(picture);
  int best = to;
  double least = -1;
  for (int x = from; x < to; ++x) {
    cv::Scalar mean, deviation;
    cv::meanStdDev(grey.col(x), mean, deviation);
    if (least < 0 || deviation[0] < least) least = deviation[0], best = x;
  }
  return std::max(best, from + 1);
}

// The median colour of the picture's outermost pixels.
cv::Scalar borderColour(const cv::Mat& picture) {
  std::vector<cv::Mat> channels;
  cv::split(picture, channels);
  cv::Scalar colour;
  for (size_t c = 0; c < channels.size() && c < 4; ++c) {
    const cv::Mat& m = channels[c];
    std::vector<uint8_t> edge;
    for (int x = 0; x < m.cols; ++x) {
      edge.push_back(m.at<uint8_t>(0, x));
      edge.push_back(m.at<uint8_t>(m.rows - 1, x));
    }
    for (int y = 0; y < m.rows; ++y) {
      edge.push_back(m.at<uint8_t>(y, 0));
      edge.push_back(m.at<uint8_t>(y, m.cols - 1));
    }
    std::nth_element(edge.begin(), edge.begin() + static_cast<long>(edge.size() / 2), edge.end());
    colour[static_cast<int>(c)] = edge[edge.size() / 2];
  }
  return colour;
}

std::string inFolder(const std::string& folder, const char* name) {
  return folder + "/" + name;
}

}  // namespace

LazyNetwork::LazyNetwork(std::string modelPath, int threads)
    : modelPath_(std::move(modelPath)), threads_(threads) {}

LazyNetwork::~LazyNetwork() = default;

bool LazyNetwork::load(std::string* err) {
  if (!tried_) {
    tried_ = true;
    std::string library = OnnxRuntimeSession::findLibrary();
    struct stat st {};
    if (stat(modelPath_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      loadError_ = "the model " + modelPath_ + " is missing; run scripts/setup";
    } else if (library.empty()) {
      loadError_ = "ONNX Runtime is not installed; run scripts/setup";
    } else {
      session_ = OnnxRuntimeSession::open(library, modelPath_, threads_, &loadError_);
    }
  }
  if (!session_) *err = loadError_;
  return session_ != nullptr;
}

bool LazyNetwork::run(const std::vector<int64_t>& shape, const float* input,
                      std::vector<float>* output, std::vector<int64_t>* outputShape,
                      std::string* err) {
  return load(err) && session_->run(shape, input, output, outputShape, err);
}

TextDetector::TextDetector(const std::string& modelFolder, int threads)
    : network_(inFolder(modelFolder, DETECTOR_MODEL), threads) {}

bool TextDetector::detect(const cv::Mat& picture, std::vector<DetectedLine>* lines,
                          std::string* err) {
  lines->clear();
  if (picture.empty()) return true;
  // The picture is scaled first and the margin added after, so a huge picture is never copied
  // whole.
  double scale = std::min(1.0, std::sqrt(DETECTION_AREA / static_cast<double>(picture.total())));
  cv::Mat small = picture;
  if (scale < 1) {
    cv::resize(
        picture, small,
        {std::max(1, cvRound(picture.cols * scale)), std::max(1, cvRound(picture.rows * scale))}, 0,
        0, cv::INTER_AREA);
  }
  int margin = std::max(MIN_MARGIN, cvRound(MARGIN_SHARE * std::min(small.cols, small.rows)));
  cv::Mat padded;
  cv::copyMakeBorder(small, padded, margin, margin, margin, margin, cv::BORDER_CONSTANT,
                     borderColour(small));
  cv::Size input = detectionInputSize(padded.size(), std::max(padded.cols, padded.rows));
  std::vector<float> tensor = detectionTensor(padded, input);
  std::vector<float> output;
  std::vector<int64_t> shape;
  if (!network_.run({1, 3, input.height, input.width}, tensor.data(), &output, &shape, err)) {
    return false;
  }
  if (shape.size() != 4 || shape[2] != input.height || shape[3] != input.width) {
    *err = "The text detector gave an output of an unexpected shape";
    return false;
  }
  cv::Mat probability(input.height, input.width, CV_32F, output.data());
  std::vector<DetectedLine> found = linesFromProbability(probability, padded.size());
  // Back to the picture's pixels: without the margin, at its own scale.
  for (DetectedLine& line : found) {
    for (cv::Point2f& c : line.corners) {
      c.x = std::clamp(static_cast<float>((c.x - margin) / scale), 0.0f,
                       static_cast<float>(picture.cols));
      c.y = std::clamp(static_cast<float>((c.y - margin) / scale), 0.0f,
                       static_cast<float>(picture.rows));
    }
    cv::Rect b = line.bounds();
    if (b.width >= 2 && b.height >= 2) lines->push_back(line);
  }
  return true;
}

AngleClassifier::AngleClassifier(const std::string& modelFolder, int threads)
    : network_(inFolder(modelFolder, ANGLE_MODEL), threads) {}

bool AngleClassifier::upsideDownCertainty(const cv::Mat& upright, float* certainty,
                                          std::string* err) {
  // The network sees a piece of line about four times as wide as high: a longer line is judged by
  // up to ANGLE_PIECES pieces spread along it, so that it is not squeezed out of shape.
  const int pieceWidth = std::max(1, upright.rows * ANGLE_WIDTH / ANGLE_HEIGHT);
  const int pieces = std::clamp(upright.cols / pieceWidth, 1, ANGLE_PIECES);
  double sum = 0;
  for (int i = 0; i < pieces; ++i) {
    int x = pieces == 1 ? 0 : (upright.cols - pieceWidth) * i / (pieces - 1);
    cv::Mat piece = upright(cv::Rect(x, 0, std::min(pieceWidth, upright.cols - x), upright.rows));
    std::vector<float> tensor = lineTensor(piece, ANGLE_HEIGHT, ANGLE_WIDTH);
    std::vector<float> output;
    std::vector<int64_t> shape;
    if (!network_.run({1, 3, ANGLE_HEIGHT, ANGLE_WIDTH}, tensor.data(), &output, &shape, err)) {
      return false;
    }
    if (output.size() != 2) {
      *err = "The line angle classifier gave an output of an unexpected shape";
      return false;
    }
    sum += output[1];
  }
  *certainty = static_cast<float>(sum / pieces);
  return true;
}

CtcLineRecognizer::CtcLineRecognizer(const std::string& modelFolder, int threads)
    : charactersPath_(inFolder(modelFolder, LINE_MODEL_CHARACTERS)),
      network_(inFolder(modelFolder, LINE_MODEL), threads) {}

bool CtcLineRecognizer::load(std::string* err) {
  if (characters_.empty()) {
    std::ifstream in(charactersPath_);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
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

bool CtcLineRecognizer::read(const cv::Mat& upright, CtcReading* reading, std::string* err) {
  if (!load(err)) return false;
  // A line longer than the network takes well is read in pieces, cut where a column of the line
  // is most even (a gap between characters) in the last quarter of each piece, and joined again.
  const double scale = static_cast<double>(LINE_HEIGHT) / std::max(1, upright.rows);
  const int maxPiece = std::max(1, static_cast<int>(MAX_LINE_WIDTH / scale));
  *reading = CtcReading();
  double confidenceSum = 0;
  int pieces = 0;
  for (int x = 0; x < upright.cols;) {
    int end = upright.cols;
    if (end - x > maxPiece) end = quietestColumn(upright, x + maxPiece * 3 / 4, x + maxPiece);
    CtcReading piece;
    if (!readPiece(upright(cv::Rect(x, 0, end - x, upright.rows)), &piece, err)) return false;
    for (size_t i = 0; i < piece.starts.size(); ++i) {
      reading->starts.push_back(reading->text.size() + piece.starts[i]);
      reading->places.push_back(static_cast<float>(x) + piece.places[i]);
    }
    reading->text += piece.text;
    confidenceSum += piece.confidence;
    ++pieces;
    x = end;
  }
  reading->confidence = pieces ? static_cast<float>(confidenceSum / pieces) : 0;
  return true;
}

bool CtcLineRecognizer::readPiece(const cv::Mat& upright, CtcReading* reading, std::string* err) {
  int width = std::max(MIN_LINE_WIDTH, lineWidthAt(upright, LINE_HEIGHT));
  std::vector<float> tensor = lineTensor(upright, LINE_HEIGHT, width);
  std::vector<float> output;
  std::vector<int64_t> shape;
  if (!network_.run({1, 3, LINE_HEIGHT, width}, tensor.data(), &output, &shape, err)) return false;
  if (shape.size() != 3 || shape[2] != static_cast<int64_t>(characters_.size()) + 1) {
    *err = "The line recognizer's output does not match its character list";
    return false;
  }
  const int steps = static_cast<int>(shape[1]);
  *reading = decodeBestPath(output.data(), steps, static_cast<int>(shape[2]), characters_);
  // Step t covers an equal share of the padded input; its middle, in the piece's own columns.
  const double columnsPerStep = static_cast<double>(width) / std::max(1, steps) * upright.cols /
                                lineWidthAt(upright, LINE_HEIGHT);
  for (float& place : reading->places) place = static_cast<float>((place + 0.5) * columnsPerStep);
  return true;
}

}  // namespace pw
