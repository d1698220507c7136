#include "platform/ocr/image_preparation.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include <cctype>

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

// A Sobel gradient above this marks an edge between ink and background.
constexpr float EDGE_STRENGTH = 80;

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

double medianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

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

double pictureNoiseLevel(const cv::Mat& picture) {
  cv::Rect middle((picture.cols - std::min(picture.cols, NOISE_SAMPLE_SIDE)) / 2,
                  (picture.rows - std::min(picture.rows, NOISE_SAMPLE_SIDE)) / 2,
                  std::min(picture.cols, NOISE_SAMPLE_SIDE),
                  std::min(picture.rows, NOISE_SAMPLE_SIDE));
  return estimateNoiseLevel(toGrey(picture(middle)));
}

double lineContrast(const cv::Mat& grey) {
  cv::Mat light;
  cv::threshold(grey, light, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  if (cv::countNonZero(light) == 0 || cv::countNonZero(light) == static_cast<int>(light.total())) {
    return 0;
  }
  return cv::mean(grey, light)[0] - cv::mean(grey, 255 - light)[0];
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

double edgeDensity(const cv::Mat& grey, const cv::Rect& box) {
  cv::Rect r = box & cv::Rect(0, 0, grey.cols, grey.rows);
  if (r.empty()) return 0;
  cv::Mat gx, gy, magnitude;
  cv::Sobel(grey(r), gx, CV_32F, 1, 0);
  cv::Sobel(grey(r), gy, CV_32F, 0, 1);
  cv::magnitude(gx, gy, magnitude);
  return cv::countNonZero(magnitude > EDGE_STRENGTH) / static_cast<double>(r.area());
}

cv::Mat cutOutLine(const cv::Mat& darkOnLight, const TextLineBox& line) {
  cv::Rect r = line.box & cv::Rect(0, 0, darkOnLight.cols, darkOnLight.rows);
  if (r.empty()) return cv::Mat(LINE_READING_HEIGHT, LINE_READING_HEIGHT, CV_8UC1, 255);
  cv::Mat crop = darkOnLight(r).clone();
  if (line.lightOnDark) crop = 255 - crop;
  double low, high;
  cv::minMaxLoc(crop, &low, &high);
  if (high - low >= 8) {
    crop.convertTo(crop, CV_8U, 255 / (high - low), -low * 255 / (high - low));
  }
  double scale = static_cast<double>(LINE_READING_HEIGHT) / r.height;
  cv::Mat scaled;
  cv::resize(crop, scaled, {}, scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
  int margin = LINE_READING_HEIGHT / 4;
  cv::copyMakeBorder(scaled, scaled, margin, margin, margin, margin, cv::BORDER_CONSTANT, 255);
  return scaled;
}

PreparedImage prepareForRecognition(const cv::Mat& image) {
  cv::Mat source = toGrey(image);
  cv::Mat grey = source;
  // Grain (scans, photos) would be taken for the background's brightest level and for marks.
  if (estimateNoiseLevel(source) > GRAINY_NOISE_LEVEL) {
    grey = cv::Mat();
    cv::medianBlur(source, grey, 3);
  }
  cv::Mat prepared = flattenAndStretch(invertDarkRegions(grey));
  double lineHeight = estimateMedianLineHeight(prepared);
  if (lineHeight > 0 && lineHeight < SMALL_LINE_HEIGHT) {
    cv::Mat doubled;
    cv::resize(prepared, doubled, {}, 2, 2, cv::INTER_CUBIC);
    return {doubled, 2, source};
  }
  return {prepared, 1, source};
}

cv::Mat toRgb(const cv::Mat& picture) {
  if (picture.channels() == 4) return onWhite(picture);
  if (picture.channels() == 3) return picture;
  cv::Mat rgb;
  cv::cvtColor(picture, rgb, cv::COLOR_GRAY2RGB);
  return rgb;
}

cv::Mat onWhite(const cv::Mat& rgba) {
  cv::Mat rgb;
  cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
  cv::Mat alpha, weight, level;
  cv::extractChannel(rgba, alpha, 3);
  cv::cvtColor(alpha, alpha, cv::COLOR_GRAY2RGB);
  alpha.convertTo(weight, CV_32FC3, 1.0 / 255);
  rgb.convertTo(level, CV_32FC3);
  cv::Mat composite = level.mul(weight) + (cv::Scalar::all(1) - weight) * 255;
  composite.convertTo(rgb, CV_8UC3);
  return rgb;
}

}  // namespace pw
