#include "platform/ocr/line_cutout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/ocr/ocr_settings.h"
#include "platform/ocr/picture_levels.h"
#include "platform/ocr/script_evidence.h"

namespace pw {

namespace {

// OpenCV's warps address pixels with 16-bit coordinates: neither the picture they read nor the
// one they make may have a side over this.
constexpr int MAX_WARP_SIDE = 32767;
// The pixels around a point that cubic interpolation reads.
constexpr int INTERPOLATION_REACH = 3;

// An arched line cut out along its centre line: each column of the cut-out is the picture across
// the line at one point of the path, the line's top on the left of the way it runs, with `margin`
// times its height around it. Empty when the cut-out would be larger than a warp can make.
cv::Mat cutOutAlongPath(const cv::Mat& picture, const DetectedLine& line, double margin) {
  const std::vector<cv::Point2f>& path = line.path;
  std::vector<double> at(1, 0);  // the length of the path up to each of its points
  for (size_t i = 1; i < path.size(); ++i)
    at.push_back(at.back() + cv::norm(path[i] - path[i - 1]));
  const double length = at.back(), height = std::max(1.0f, line.height);
  const double m = margin * height;
  const int cols = cvRound(length + 2 * m), rows = cvRound(height + 2 * m);
  if (cols < 1 || rows < 1 || cols > MAX_WARP_SIDE || rows > MAX_WARP_SIDE || length <= 0) {
    return cv::Mat();
  }
  cv::Mat mapX(rows, cols, CV_32F), mapY(rows, cols, CV_32F);
  size_t segment = 1;
  for (int x = 0; x < cols; ++x) {
    // Beyond the path's ends the line goes on along its end segments.
    const double s = x + 0.5 - m;
    while (segment + 1 < path.size() && at[segment] < s) ++segment;
    const cv::Point2f from = path[segment - 1], to = path[segment];
    const double span = std::max(1e-6, at[segment] - at[segment - 1]);
    const cv::Point2d along = cv::Point2d(to - from) * (1.0 / span);
    const cv::Point2d centre = cv::Point2d(from) + along * (s - at[segment - 1]);
    const cv::Point2d up(along.y, -along.x);
    for (int y = 0; y < rows; ++y) {
      const cv::Point2d p = centre + up * (rows / 2.0 - (y + 0.5));
      mapX.at<float>(y, x) = static_cast<float>(p.x);
      mapY.at<float>(y, x) = static_cast<float>(p.y);
    }
  }
  // The remap reads only the region around the line, for the same limit on the picture's side.
  double minX, maxX, minY, maxY;
  cv::minMaxLoc(mapX, &minX, &maxX);
  cv::minMaxLoc(mapY, &minY, &maxY);
  cv::Rect region(cvFloor(minX) - INTERPOLATION_REACH, cvFloor(minY) - INTERPOLATION_REACH,
                  cvCeil(maxX - minX) + 2 * INTERPOLATION_REACH,
                  cvCeil(maxY - minY) + 2 * INTERPOLATION_REACH);
  region &= cv::Rect(0, 0, picture.cols, picture.rows);
  if (region.empty() || region.width > MAX_WARP_SIDE || region.height > MAX_WARP_SIDE) {
    return cv::Mat();
  }
  mapX -= region.x;
  mapY -= region.y;
  cv::Mat upright;
  cv::remap(picture(region), upright, mapX, mapY, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  return upright;
}

cv::Mat cutOut(const cv::Mat& picture, const DetectedLine& line, double margin, bool turnOnEnd) {
  if (line.path.size() >= 2) {
    cv::Mat alongPath = cutOutAlongPath(picture, line, margin);
    if (!alongPath.empty()) return alongPath;
  }
  const auto [width, height] = uprightSize(line);
  // The margin is a share of the line's height, on every side (of its width for a tall line).
  const float m = static_cast<float>(margin) * std::min(width, height);
  // A line longer than a warp can make is cut out smaller: the reader scales it down anyway.
  const float fit = std::min(1.0f, (MAX_WARP_SIDE - 1) / std::max(width + 2 * m, height + 2 * m));
  const float w = width * fit, h = height * fit, mf = m * fit;
  const cv::Point2f target[4] = {{mf, mf}, {w + mf, mf}, {w + mf, h + mf}, {mf, h + mf}};
  const cv::Size size(std::max(1, cvRound(w + 2 * mf)), std::max(1, cvRound(h + 2 * mf)));
  // The warp reads only the part of the picture that the cut-out shows (its corners mapped back,
  // with room for the interpolation), so that a picture with a side longer than a warp can read
  // is cut from a region around the line.
  cv::Mat toPicture = cv::getPerspectiveTransform(target, line.corners.data());
  std::vector<cv::Point2f> shown = {
      {0, 0},
      {static_cast<float>(size.width), 0},
      {static_cast<float>(size.width), static_cast<float>(size.height)},
      {0, static_cast<float>(size.height)}};
  cv::perspectiveTransform(shown, shown, toPicture);
  cv::Rect region = cv::boundingRect(shown);
  region.x -= INTERPOLATION_REACH;
  region.y -= INTERPOLATION_REACH;
  region.width += 2 * INTERPOLATION_REACH;
  region.height += 2 * INTERPOLATION_REACH;
  region &= cv::Rect(0, 0, picture.cols, picture.rows);
  if (region.empty()) region = cv::Rect(0, 0, std::min(picture.cols, 1), std::min(picture.rows, 1));
  region.width = std::min(region.width, MAX_WARP_SIDE);
  region.height = std::min(region.height, MAX_WARP_SIDE);
  std::array<cv::Point2f, 4> corners = line.corners;
  for (cv::Point2f& corner : corners) corner -= cv::Point2f(region.tl());
  cv::Mat transform = cv::getPerspectiveTransform(corners.data(), target);
  cv::Mat upright;
  cv::warpPerspective(picture(region), upright, transform, size, cv::INTER_CUBIC,
                      cv::BORDER_REPLICATE);
  if (turnOnEnd && standsOnEnd(line)) cv::rotate(upright, upright, cv::ROTATE_90_COUNTERCLOCKWISE);
  return upright;
}

// The box of a dark-on-light line, its contrast stretched to full range, scaled so that the box is
// LINE_READING_HEIGHT high, with a white margin.
cv::Mat cutOutLine(const cv::Mat& darkOnLight, const cv::Rect& box) {
  cv::Rect r = box & cv::Rect(0, 0, darkOnLight.cols, darkOnLight.rows);
  if (r.empty()) return cv::Mat(LINE_READING_HEIGHT, LINE_READING_HEIGHT, CV_8UC1, 255);
  cv::Mat crop = darkOnLight(r).clone();
  double low, high;
  cv::minMaxLoc(crop, &low, &high);
  if (high - low >= MIN_CUT_OUT_RANGE) {
    crop.convertTo(crop, CV_8U, 255 / (high - low), -low * 255 / (high - low));
  }
  double scale = static_cast<double>(LINE_READING_HEIGHT) / r.height;
  cv::Mat scaled;
  cv::resize(crop, scaled, {}, scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
  const int m = LINE_READING_MARGIN;
  cv::copyMakeBorder(scaled, scaled, m, m, m, m, cv::BORDER_CONSTANT, 255);
  return scaled;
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
  std::vector<cv::Rect> characters = fullWidthGlyphs(core.t(), true);
  if (characters.size() < 2) return cv::Mat();
  int tallest = 0;
  for (const cv::Rect& c : characters) tallest = std::max(tallest, c.width);
  const int gap = std::max(1, static_cast<int>(COLUMN_CHARACTER_GAP * core.cols));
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
  return cutOutLine(flat, inked);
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

}  // namespace pw
