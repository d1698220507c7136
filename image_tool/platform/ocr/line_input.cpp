#include "platform/ocr/line_input.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "platform/ocr/image_preparation.h"
#include "platform/ocr/script_evidence.h"

namespace pw {

namespace {

cv::Mat cutOut(const cv::Mat& picture, const DetectedLine& line, double margin, bool turnOnEnd) {
  const auto& c = line.corners;
  const auto [width, height] = uprightSize(line);
  // The margin is a share of the line's height, on every side (of its width for a tall line).
  const float m = static_cast<float>(margin) * std::min(width, height);
  const cv::Point2f target[4] = {{m, m}, {width + m, m}, {width + m, height + m}, {m, height + m}};
  cv::Mat transform = cv::getPerspectiveTransform(c.data(), target);
  cv::Mat upright;
  cv::warpPerspective(picture, upright, transform,
                      {cvRound(width + 2 * m), cvRound(height + 2 * m)}, cv::INTER_CUBIC,
                      cv::BORDER_REPLICATE);
  if (turnOnEnd && standsOnEnd(line)) cv::rotate(upright, upright, cv::ROTATE_90_COUNTERCLOCKWISE);
  return upright;
}

// The grey picture dark on light: the larger of Otsu's two classes in `core` is the background,
// as text covers less of its box than the paper does.
cv::Mat darkOnLight(const cv::Mat& grey, const cv::Rect& core) {
  cv::Mat classes;
  cv::threshold(grey(core), classes, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  return cv::countNonZero(classes) * 2 < static_cast<int>(classes.total()) ? 255 - grey : grey;
}

}  // namespace

cv::Mat cutOutUpright(const cv::Mat& picture, const DetectedLine& line, double margin) {
  return cutOut(picture, line, margin, true);
}

cv::Mat columnForReading(const cv::Mat& picture, const DetectedLine& line, double margin) {
  cv::Mat column = cutOut(picture, line, margin, false);
  cv::Mat grey = toGrey(column);
  const int side =
      std::min(cvRound(margin * std::min(uprightSize(line).width, uprightSize(line).height)),
               (std::min(grey.cols, grey.rows) - 1) / 2);
  cv::Mat flat = flattenAndStretch(
      darkOnLight(grey, cv::Rect(side, side, grey.cols - 2 * side, grey.rows - 2 * side)));
  // The characters are the full-width glyphs of the column's own width (without the margin, which
  // may hold the next column) read as a row: rows for columns.
  cv::Mat core = flat.colRange(side, flat.cols - side);
  std::vector<cv::Rect> characters = fullWidthGlyphs(core.t());
  if (characters.size() < 2) return cv::Mat();
  int tallest = 0;
  for (const cv::Rect& c : characters) tallest = std::max(tallest, c.width);
  const int gap = std::max(1, core.cols / 5);
  cv::Mat row(tallest + 2 * side,
              static_cast<int>(characters.size()) * (core.cols + gap) - gap + 2 * side, CV_8UC1,
              cv::Scalar(255));
  int x = side;
  for (const cv::Rect& c : characters) {
    cv::Mat band = core.rowRange(c.x, c.x + c.width);
    band.copyTo(row(cv::Rect(x, side + (tallest - c.width) / 2, band.cols, band.rows)));
    x += core.cols + gap;
  }
  return lineForReading(row, side);
}

cv::Mat lineForReading(const cv::Mat& upright, int margin) {
  cv::Mat grey = toGrey(upright);
  const int rows = grey.rows;
  margin = std::clamp(margin, 0, (rows - 1) / 2);
  cv::Rect core(0, margin, grey.cols, rows - 2 * margin);
  cv::Mat flat = flattenAndStretch(darkOnLight(grey, core));
  // The ink's own rows: the line's box, grown up and down while rows hold ink, so that the text is
  // read whole and at the same height whatever margin the detector left, without the ink of the
  // lines above and below beyond a blank row.
  cv::Mat ink = flat < INK_LEVEL;
  cv::Mat inkPerRow;
  cv::reduce(ink, inkPerRow, 1, cv::REDUCE_MAX);
  int top = core.y, bottom = core.y + core.height;
  while (top > 0 && inkPerRow.at<uint8_t>(top - 1)) --top;
  while (bottom < rows && inkPerRow.at<uint8_t>(bottom)) ++bottom;
  cv::Rect band(0, top, flat.cols, bottom - top);
  cv::Rect inked = cv::boundingRect(ink(band));
  inked = inked.empty() ? band : inked + band.tl();
  return cutOutLine(flat, TextLineBox{inked, false, 0});
}

int lineWidthAt(const cv::Mat& upright, int height) {
  return std::max(1, static_cast<int>(std::ceil(height * static_cast<double>(upright.cols) /
                                                std::max(1, upright.rows))));
}

std::vector<float> lineTensor(const cv::Mat& upright, int height, int paddedWidth) {
  int width = std::min(paddedWidth, lineWidthAt(upright, height));
  cv::Mat resized;
  cv::resize(toRgb(upright), resized, {width, height}, 0, 0, cv::INTER_LINEAR);
  const size_t plane = static_cast<size_t>(height) * paddedWidth;
  std::vector<float> tensor(3 * plane, 0.0f);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = resized.ptr<uint8_t>(y);
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        tensor[c * plane + static_cast<size_t>(y) * paddedWidth + x] = row[3 * x + c] / 127.5f - 1;
      }
    }
  }
  return tensor;
}

CtcReading decodeBestPath(const float* scores, int steps, int classes,
                          const std::vector<std::string>& characters) {
  CtcReading reading;
  double sum = 0;
  int kept = 0, previous = 0;
  for (int t = 0; t < steps; ++t) {
    const float* row = scores + static_cast<size_t>(t) * classes;
    int best = static_cast<int>(std::max_element(row, row + classes) - row);
    if (best != 0 && best != previous && best <= static_cast<int>(characters.size())) {
      reading.starts.push_back(reading.text.size());
      reading.places.push_back(static_cast<float>(t));
      reading.text += characters[best - 1];
      sum += row[best];
      ++kept;
    }
    previous = best;
  }
  reading.confidence = kept ? static_cast<float>(sum / kept) : 1.0f;
  return reading;
}

std::string spacedAtGaps(const CtcReading& reading, const cv::Mat& upright) {
  const size_t n = reading.starts.size();
  if (n < 2 || reading.places.size() != n || upright.empty()) return reading.text;
  cv::Mat grey = toGrey(upright);
  cv::Mat ink =
      flattenAndStretch(darkOnLight(grey, cv::Rect(0, 0, grey.cols, grey.rows))) < INK_LEVEL;
  const int inkHeight = cv::boundingRect(ink).height;
  if (inkHeight == 0) return reading.text;
  cv::Mat inked;
  cv::reduce(ink, inked, 0, cv::REDUCE_MAX);
  // gaps[i]: the longest run of columns without ink between the places of characters i - 1 and i.
  std::vector<int> gaps(n, 0);
  for (size_t i = 1; i < n; ++i) {
    const int from = std::clamp(static_cast<int>(reading.places[i - 1]), 0, inked.cols);
    const int to = std::clamp(static_cast<int>(reading.places[i]), 0, inked.cols);
    for (int x = from, run = 0; x < to; ++x) {
      run = inked.at<uint8_t>(0, x) ? 0 : run + 1;
      gaps[i] = std::max(gaps[i], run);
    }
  }
  std::vector<int> between(gaps.begin() + 1, gaps.end());
  std::nth_element(between.begin(), between.begin() + between.size() / 2, between.end());
  const int letterGap = between[between.size() / 2];
  const double wordGap = std::max(WORD_GAP * inkHeight, 2.0 * letterGap + 1);
  // Narrow marks leave gaps beside them that part no words: none before a closing mark, after an
  // opening one, or between a mark of a number and a digit.
  auto parts = [](char before, char after) {
    const bool digitAfter = std::isdigit(static_cast<unsigned char>(after)) != 0;
    return std::string(".,:;!?)]}%").find(after) == std::string::npos &&
           std::string("([{").find(before) == std::string::npos &&
           !(digitAfter && std::string(".,:").find(before) != std::string::npos);
  };
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const size_t end = i + 1 < n ? reading.starts[i + 1] : reading.text.size();
    const std::string character = reading.text.substr(reading.starts[i], end - reading.starts[i]);
    // A narrow digit (1) leaves a gap beside it too: numbers part only at twice the gap.
    const bool digits = std::isdigit(static_cast<unsigned char>(out.empty() ? ' ' : out.back())) &&
                        std::isdigit(static_cast<unsigned char>(character[0]));
    if (i > 0 && character != " " && out.back() != ' ' && gaps[i] >= (digits ? 2 : 1) * wordGap &&
        parts(out.back(), character[0])) {
      out += ' ';
    }
    out += character;
  }
  return out;
}

}  // namespace pw
