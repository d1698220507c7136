/*
 * Works on pixel levels in three ways: it converts pictures to grey or RGB, reshapes their levels,
 * and measures noise, contrast and edges. The measures start from grey, so toGrey comes first
 * wherever the input may have colour. Brightening builds one 256-entry table from a histogram of a
 * reduced copy and applies it to the full picture. Flattening divides by the local background and
 * then takes its own noise estimate, which limits how far faint contrast is stretched. Several
 * functions hand back the input itself when there is nothing to change, so such a result shares
 * its pixels with the caller's picture.
 */
#include "platform/ocr/picture_levels.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/ocr/ocr_settings.h"

namespace pw {

// Taken by value because nth_element reorders it. An even count gives the upper middle value: {1,
// 2, 3, 4} gives 3, not 2.5.
double medianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

cv::Mat scaledDown(const cv::Mat& picture, double scale) {
  if (scale >= 1) return picture;
  cv::Mat small;
  // Neither side may round to zero, which resize rejects: 3 rows at a scale of 0.1 become 1.
  cv::resize(
      picture, small,
      {std::max(1, cvRound(picture.cols * scale)), std::max(1, cvRound(picture.rows * scale))}, 0,
      0, cv::INTER_AREA);
  return small;
}

cv::Mat brightenedIfDark(const cv::Mat& picture) {
  if (picture.empty()) return picture;
  // The grey levels, counted on a copy of at most DARK_SAMPLE_SIDE pixels on its long side.
  const double scale =
      std::min(1.0, DARK_SAMPLE_SIDE / static_cast<double>(std::max(picture.cols, picture.rows)));
  const cv::Mat grey = toGrey(scaledDown(picture, scale));
  std::vector<int> count(256, 0);
  for (int y = 0; y < grey.rows; ++y) {
    const uint8_t* row = grey.ptr<uint8_t>(y);
    for (int x = 0; x < grey.cols; ++x) ++count[row[x]];
  }
  const double total = static_cast<double>(grey.total());
  // The smallest level with at least `share` of the pixels at or below it.
  auto percentile = [&](double share) {
    double below = 0;
    for (int level = 0; level < 256; ++level) {
      below += count[level];
      if (below >= share * total) return level;
    }
    return 255;
  };
  // The 99th percentile rather than the maximum, so that a few bright specks, up to 1% of the
  // pixels, do not make a dark picture count as light.
  if (percentile(0.99) >= DARK_PICTURE_LEVEL) return picture;
  const int low = percentile(DARK_LEVELS_LOW), high = percentile(DARK_LEVELS_HIGH);
  // Equal levels would make the ramp below divide by zero.
  if (high <= low) return picture;
  cv::Mat levels(1, 256, CV_8U);
  for (int v = 0; v < 256; ++v) {
    // With low 10 and high 60, level 35 becomes 0.5; levels below 10 become 0 and those above 60
    // become 1.
    const double x = std::clamp((v - low) / static_cast<double>(high - low), 0.0, 1.0);
    levels.at<uint8_t>(v) = cv::saturate_cast<uint8_t>(255 * std::pow(x, DARK_GAMMA));
  }
  if (picture.channels() != 4) {
    cv::Mat out;
    cv::LUT(picture, levels, out);
    return out;
  }
  std::vector<cv::Mat> channels;
  cv::split(picture, channels);
  // The three colours share one table, so equal channels stay equal; channel 3, alpha, is passed
  // over.
  for (int c = 0; c < 3; ++c) cv::LUT(channels[c], levels, channels[c]);
  cv::Mat out;
  cv::merge(channels, out);
  return out;
}

double estimateNoiseLevel(const cv::Mat& grey) {
  // The typical difference between a pixel and the median of its neighbours, as a standard
  // deviation (1.4826 x the median absolute deviation), from every fourth pixel of every fourth
  // row.
  cv::Mat grey8, smooth, deviation;
  // flattenAndStretch passes floats, while the sampling below reads bytes.
  grey.convertTo(grey8, CV_8U);
  cv::medianBlur(grey8, smooth, 3);
  cv::absdiff(grey8, smooth, deviation);
  std::vector<double> sample;
  for (int y = 0; y < deviation.rows; y += 4) {
    for (int x = 0; x < deviation.cols; x += 4) sample.push_back(deviation.at<uint8_t>(y, x));
  }
  // The median ignores the large deviations at strokes as long as they fill under half of the
  // sample. A median deviation of 2 levels gives about 2.97.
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
  // In a flat picture one class is empty, and its mean would count as 0: a blank line at level 200
  // would seem to have a contrast of 200.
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
    // In floats, as 8-bit products would saturate. Level 100 at alpha 51 has weight 0.2 and gives
    // 20 + 204 = 224.
    cv::Mat composite = level.mul(weight) + (1 - weight) * 255;
    composite.convertTo(grey, CV_8U);
  }
  return grey;
}

cv::Mat darkOnLight(const cv::Mat& grey, const cv::Rect& core) {
  cv::Mat classes;
  cv::threshold(grey(core), classes, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  // Only the core votes, but the whole picture is inverted. With 30% of the core light it is
  // inverted; an exact half leaves it as it is.
  return cv::countNonZero(classes) * 2 < static_cast<int>(classes.total()) ? 255 - grey : grey;
}

cv::Mat flattenAndStretch(const cv::Mat& picture) {
  // Background: the brightest level nearby. Dividing by it removes shading and gradients.
  cv::Mat background;
  cv::dilate(picture, background,
             cv::getStructuringElement(cv::MORPH_RECT, {BACKGROUND_WINDOW, BACKGROUND_WINDOW}));
  cv::blur(background, background, {BACKGROUND_WINDOW, BACKGROUND_WINDOW});
  cv::Mat flat;
  // Pixel 150 on background 200 and pixel 75 on background 100 both become 191.25, so shade drops
  // out. The floor of 1 keeps the divisor off zero in black areas.
  cv::divide(picture, cv::max(background, 1), flat, 255, CV_32F);
  flat = cv::min(flat, 255);

  // Ink: the darkest level nearby. What lies between ink and white is stretched to full range.
  cv::Mat ink;
  cv::erode(flat, ink, cv::getStructuringElement(cv::MORPH_RECT, {INK_WINDOW, INK_WINDOW}));
  cv::blur(ink, ink, {INK_WINDOW, INK_WINDOW});
  // Measured after flattening, since dividing by a dim background enlarges the noise as well.
  double noise = estimateNoiseLevel(flat);
  cv::Mat contrast =
      cv::max(255 - ink, std::max(MIN_STRETCH_CONTRAST, NOISE_STRETCH_LIMIT * noise));
  cv::Mat stretched;
  // Where ink is 55 the contrast is 200, so level 155 gives 127.5. On blank paper at 250 the
  // contrast would be only 5 and the paper would turn black; with a floor of, say, 50 it stays
  // near 230.
  cv::divide(255 - flat, contrast, stretched, 255);
  cv::Mat out;
  cv::Mat(255 - stretched).convertTo(out, CV_8U);  // saturates below 0
  return out;
}

double edgeDensity(const cv::Mat& grey, const cv::Rect& box) {
  // The share is taken of the part inside the picture; a box wholly outside gives 0.
  cv::Rect r = box & cv::Rect(0, 0, grey.cols, grey.rows);
  if (r.empty()) return 0;
  cv::Mat gx, gy, magnitude;
  // Float output keeps negative slopes, which 8 bits would cut to 0.
  cv::Sobel(grey(r), gx, CV_32F, 1, 0);
  cv::Sobel(grey(r), gy, CV_32F, 0, 1);
  cv::magnitude(gx, gy, magnitude);
  return cv::countNonZero(magnitude > EDGE_STRENGTH) / static_cast<double>(r.area());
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
  // Scalar::all is needed with three channels: a plain 1 would become (1, 0, 0, 0) and be
  // subtracted from properly in the first channel only.
  cv::Mat composite = level.mul(weight) + (cv::Scalar::all(1) - weight) * 255;
  composite.convertTo(rgb, CV_8UC3);
  return rgb;
}

}  // namespace pw
