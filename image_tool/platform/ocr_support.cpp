#include "platform/ocr_support.h"

#include <algorithm>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace pw {

namespace {

// Dark-background detection works on a copy this many times smaller, where a median over a few
// cells gives the colour that covers most of the neighbourhood: the background, not the text.
constexpr int POLARITY_CELL = 8;
constexpr int POLARITY_MEDIAN = 9;  // cells (72 px)

// Windows (in pixels) of the background estimate and of the local ink level. The background window
// is wider than the thickest stroke of ordinary text, so the maximum over it sees no ink.
constexpr int BACKGROUND_WINDOW = 21;
constexpr int INK_WINDOW = 31;

// Local contrast is stretched to full range, but by at most 255 / MIN_STRETCH_CONTRAST (or less
// on grainy pictures: NOISE_STRETCH_LIMIT times the noise level), so that the faint texture of an
// empty background is not blown up into marks.
constexpr double MIN_STRETCH_CONTRAST = 64;
constexpr double NOISE_STRETCH_LIMIT = 8;

// Pictures noisier than this (standard deviation in grey levels) are smoothed first.
constexpr double GRAINY_NOISE_LEVEL = 2;

// Pixels darker than this count as ink when measuring lines.
constexpr int INK_LEVEL = 128;

double medianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The median of values where each counts as often as its weight.
double weightedMedianOf(std::vector<std::pair<double, double>> valueWeights) {
  if (valueWeights.empty()) return 0;
  std::sort(valueWeights.begin(), valueWeights.end());
  double total = 0;
  for (const auto& vw : valueWeights) total += vw.second;
  double seen = 0;
  for (const auto& [value, weight] : valueWeights) {
    seen += weight;
    if (seen * 2 >= total) return value;
  }
  return valueWeights.back().first;
}

}  // namespace

double estimateNoiseLevel(const cv::Mat& grey) {
  // The typical difference between a pixel and the median of its neighbours, as a standard
  // deviation (1.4826 x the median absolute deviation), from every fourth pixel of every fourth
  // row.
  cv::Mat grey8, smooth, deviation;
  grey.convertTo(grey8, CV_8U);
  cv::medianBlur(grey8, smooth, 3);
  cv::absdiff(grey8, smooth, deviation);
  std::vector<double> sample;
  for (int y = 0; y < deviation.rows; y += 4) {
    for (int x = 0; x < deviation.cols; x += 4) sample.push_back(deviation.at<uint8_t>(y, x));
  }
  return 1.4826 * medianOf(sample);
}

cv::Mat toGrey(const cv::Mat& image) {
  cv::Mat grey;
  if (image.channels() == 1) {
    grey = image.clone();
  } else if (image.channels() == 3) {
    cv::cvtColor(image, grey, cv::COLOR_RGB2GRAY);
  } else {
    // Transparent pixels show as white whatever colour they store.
    cv::Mat rgb, alpha, level, weight;
    cv::cvtColor(image, rgb, cv::COLOR_RGBA2RGB);
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    cv::extractChannel(image, alpha, 3);
    grey.convertTo(level, CV_32F);
    alpha.convertTo(weight, CV_32F, 1.0 / 255);
    cv::Mat composite = level.mul(weight) + (1 - weight) * 255;
    composite.convertTo(grey, CV_8U);
  }
  return grey;
}

cv::Mat invertDarkRegions(const cv::Mat& grey) {
  cv::Size small(std::max(1, grey.cols / POLARITY_CELL), std::max(1, grey.rows / POLARITY_CELL));
  cv::Mat cells, background;
  cv::resize(grey, cells, small, 0, 0, cv::INTER_AREA);
  cv::medianBlur(cells, cells, POLARITY_MEDIAN);
  cv::resize(cells, background, grey.size(), 0, 0, cv::INTER_LINEAR);
  cv::Mat dark = background < 128;
  cv::Mat out = grey.clone();
  cv::Mat inverted = 255 - grey;
  inverted.copyTo(out, dark);
  return out;
}

cv::Mat flattenAndStretch(const cv::Mat& darkOnLight) {
  // Background: the brightest level nearby. Dividing by it removes shading and gradients.
  cv::Mat background;
  cv::dilate(darkOnLight, background,
             cv::getStructuringElement(cv::MORPH_RECT, {BACKGROUND_WINDOW, BACKGROUND_WINDOW}));
  cv::blur(background, background, {BACKGROUND_WINDOW, BACKGROUND_WINDOW});
  cv::Mat flat;
  cv::divide(darkOnLight, cv::max(background, 1), flat, 255, CV_32F);
  flat = cv::min(flat, 255);

  // Ink: the darkest level nearby. What lies between ink and white is stretched to full range.
  cv::Mat ink;
  cv::erode(flat, ink, cv::getStructuringElement(cv::MORPH_RECT, {INK_WINDOW, INK_WINDOW}));
  cv::blur(ink, ink, {INK_WINDOW, INK_WINDOW});
  double noise = estimateNoiseLevel(flat);
  cv::Mat contrast =
      cv::max(255 - ink, std::max(MIN_STRETCH_CONTRAST, NOISE_STRETCH_LIMIT * noise));
  cv::Mat stretched;
  cv::divide(255 - flat, contrast, stretched, 255);
  cv::Mat out;
  cv::Mat(255 - stretched).convertTo(out, CV_8U);  // saturates below 0
  return out;
}

double estimateMedianLineHeight(const cv::Mat& darkOnLight) {
  cv::Mat ink = darkOnLight < INK_LEVEL;
  cv::Mat labels, stats, centroids;
  int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
  // By area, so that specks of grain weigh little against the strokes of characters.
  std::vector<std::pair<double, double>> markHeights;  // height, area
  for (int i = 1; i < n; ++i) {
    int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    if (h >= 3) markHeights.push_back({h, stats.at<int>(i, cv::CC_STAT_AREA)});
  }
  double markHeight = weightedMedianOf(markHeights);
  if (markHeight == 0) return 0;

  // Marks closer than about a character's height belong to the same line: smear them sideways,
  // then measure the line-shaped blobs. Each counts by its width, so that a few specks of grain
  // that happen to line up weigh little against lines of text.
  int gap = std::max(3, static_cast<int>(markHeight));
  cv::Mat lines;
  cv::dilate(ink, lines, cv::getStructuringElement(cv::MORPH_RECT, {gap, 1}));
  n = cv::connectedComponentsWithStats(lines, labels, stats, centroids, 8, CV_32S);
  std::vector<std::pair<double, double>> lineHeights;  // height, width
  for (int i = 1; i < n; ++i) {
    int w = stats.at<int>(i, cv::CC_STAT_WIDTH);
    int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    if (h >= 4 && w >= 2 * h) lineHeights.push_back({h, w});
  }
  return weightedMedianOf(lineHeights);
}

PreparedImage prepareForRecognition(const cv::Mat& image) {
  cv::Mat grey = toGrey(image);
  // Grain (scans, photos) would be taken for the background's brightest level and for marks.
  if (estimateNoiseLevel(grey) > GRAINY_NOISE_LEVEL) cv::medianBlur(grey, grey, 3);
  cv::Mat prepared = flattenAndStretch(invertDarkRegions(grey));
  double lineHeight = estimateMedianLineHeight(prepared);
  if (lineHeight > 0 && lineHeight < SMALL_LINE_HEIGHT) {
    cv::Mat doubled;
    cv::resize(prepared, doubled, {}, 2, 2, cv::INTER_CUBIC);
    return {doubled, 2};
  }
  return {prepared, 1};
}

bool isCjkCodePoint(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FDF) ||  // CJK radicals, Kangxi radicals
         (c >= 0x3000 && c <= 0x303F) ||  // CJK symbols and punctuation
         (c >= 0x3040 && c <= 0x30FF) ||  // hiragana, katakana
         (c >= 0x3100 && c <= 0x312F) ||  // bopomofo
         (c >= 0x31A0 && c <= 0x31FF) ||  // bopomofo extended, CJK strokes, katakana extensions
         (c >= 0x3400 && c <= 0x4DBF) ||  // Han extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||  // Han
         (c >= 0xF900 && c <= 0xFAFF) ||  // Han compatibility
         (c >= 0xFE30 && c <= 0xFE4F) ||  // CJK compatibility forms
         (c >= 0xFF00 && c <= 0xFFEF) ||  // full-width and half-width forms
         (c >= 0x20000 && c <= 0x3FFFF);  // Han extensions B and beyond
}

namespace {

// The code point starting at s[i] and its length in bytes; malformed bytes read as themselves.
std::pair<char32_t, size_t> decodeAt(const std::string& s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size()) return {b, 1};
  if (len == 1) return {b, 1};
  char32_t c = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return {b, 1};
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  return {c, len};
}

}  // namespace

std::string removeSpacesBetweenCjk(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  bool previousIsCjk = false;  // the last character written before the current run of spaces
  size_t i = 0;
  while (i < utf8.size()) {
    if (utf8[i] == ' ') {
      size_t end = utf8.find_first_not_of(' ', i);
      if (end == std::string::npos) end = utf8.size();
      bool nextIsCjk = end < utf8.size() && isCjkCodePoint(decodeAt(utf8, end).first);
      if (!(previousIsCjk && nextIsCjk)) out.append(utf8, i, end - i);
      i = end;
      continue;
    }
    auto [c, len] = decodeAt(utf8, i);
    out.append(utf8, i, len);
    previousIsCjk = isCjkCodePoint(c);
    i += len;
  }
  return out;
}

}  // namespace pw
