/*
 * Turns a picture into the detector's input and the detector's probability map back into lines of
 * text, then puts those lines in shape for reading. detectionInputSize picks the input size,
 * detectionTensor fills it, and after the network has run linesFromProbability reads
 * quadrilaterals off the map. joinPiecesOfLines and readingOrder work on those lines in a shared
 * frame, where the median angle is level. Nothing is kept between calls, but the geometry relies
 * on the corner order that cornersInReadingOrder sets up.
 */
#include "platform/ocr/text_detection.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "platform/ocr/image_preparation.h"
#include "platform/ocr/line_finder.h"

namespace pw {

namespace {

constexpr int STRIDE = 32;

// The network was trained on pictures normalised by the ImageNet statistics, per channel (R, G, B).
constexpr float MEAN[3] = {0.485f, 0.456f, 0.406f};
constexpr float DEVIATION[3] = {0.229f, 0.224f, 0.225f};

// Pieces of a line (see joinPiecesOfLines): the lower at least this share of the higher,
// overlapping in height by this share of the lower, and less than this many heights apart.
constexpr float PIECE_HEIGHT_RATIO = 0.7f;
constexpr float PIECE_OVERLAP = 0.7f;
// Measured against the higher of the two pieces, whereas the overlap is measured against the
// lower.
constexpr float PIECE_GAP = 0.6f;

// Rounds to the nearest multiple, so a side can grow: 1010 gives 1024, while 1000 gives 992. A
// side that would round to 0 becomes 32.
int roundToStride(double side) {
  return std::max(STRIDE, static_cast<int>(std::lround(side / STRIDE)) * STRIDE);
}

// The mean probability inside a box of the map.
float meanInside(const cv::Mat& probability, const cv::RotatedRect& box) {
  cv::Point2f corners[4];
  box.points(corners);
  // A tilted box near the edge can reach outside the map; the intersection keeps the region cut
  // out below within it.
  cv::Rect r = cv::boundingRect(std::vector<cv::Point2f>(corners, corners + 4)) &
               cv::Rect(0, 0, probability.cols, probability.rows);
  if (r.empty()) return 0;
  cv::Mat mask = cv::Mat::zeros(r.size(), CV_8U);
  std::vector<cv::Point> polygon;
  // The mask covers only r, so the corners are moved to its origin. Masking leaves out the corners
  // of r that a tilted box doesn't cover.
  for (const cv::Point2f& c : corners) {
    polygon.emplace_back(cvRound(c.x - static_cast<float>(r.x)),
                         cvRound(c.y - static_cast<float>(r.y)));
  }
  cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon}, 255);
  return static_cast<float>(cv::mean(probability(r), mask)[0]);
}

}  // namespace

cv::Size2f uprightSize(const DetectedLine& line) {
  const auto& c = line.corners;
  auto distance = [](cv::Point2f a, cv::Point2f b) { return std::hypot(a.x - b.x, a.y - b.y); };
  return {std::max(1.0f, std::max(distance(c[0], c[1]), distance(c[3], c[2]))),
          std::max(1.0f, std::max(distance(c[0], c[3]), distance(c[1], c[2])))};
}

bool standsOnEnd(const DetectedLine& line) {
  const cv::Size2f size = uprightSize(line);
  return size.height >= TALL_LINE * size.width;
}

cv::Rect DetectedLine::bounds() const {
  return cv::boundingRect(std::vector<cv::Point2f>(corners.begin(), corners.end()));
}

// For 1920 x 1080 and a long side of 960 the scale is 0.5, and 960 x 540 becomes 960 x 544. The
// sides are rounded separately, so the proportions shift slightly.
cv::Size detectionInputSize(cv::Size picture, int longSide) {
  double scale =
      std::min(1.0, longSide / static_cast<double>(std::max(picture.width, picture.height)));
  return {roundToStride(picture.width * scale), roundToStride(picture.height * scale)};
}

std::vector<float> detectionTensor(const cv::Mat& picture, cv::Size size) {
  cv::Mat rgb = toRgb(picture);
  cv::Mat resized;
  cv::resize(rgb, resized, size, 0, 0, size.width < rgb.cols ? cv::INTER_AREA : cv::INTER_LINEAR);
  const size_t plane = static_cast<size_t>(size.area());
  std::vector<float> tensor(3 * plane);
  for (int y = 0; y < size.height; ++y) {
    const uint8_t* row = resized.ptr<uint8_t>(y);
    for (int x = 0; x < size.width; ++x) {
      size_t at = static_cast<size_t>(y) * size.width + x;
      for (int c = 0; c < 3; ++c) {
        // From interleaved pixels to one whole plane per channel, red first. A red value of 255
        // becomes (1 - 0.485) / 0.229, about 2.25.
        tensor[c * plane + at] = (row[3 * x + c] / 255.0f - MEAN[c]) / DEVIATION[c];
      }
    }
  }
  return tensor;
}

double lineAngle(const DetectedLine& line) {
  const cv::Point2f edge = line.corners[1] - line.corners[0];
  return std::atan2(edge.y, edge.x) * 180 / CV_PI;
}

DetectedLine turnedRound(const DetectedLine& line) {
  DetectedLine turned = line;
  // Two places on in the cycle: the bottom right corner becomes the top left. Doing it twice gives
  // the line back.
  for (size_t i = 0; i < 4; ++i) turned.corners[i] = line.corners[(i + 2) % 4];
  return turned;
}

namespace {

// The lines' median angle in radians, of those that lie along their width (a tall box may be a
// column of text or a line turned a quarter).
double medianAngle(const std::vector<DetectedLine>& lines) {
  std::vector<double> angles;
  for (const DetectedLine& l : lines) {
    float width = static_cast<float>(cv::norm(l.corners[1] - l.corners[0]));
    float height = static_cast<float>(cv::norm(l.corners[3] - l.corners[0]));
    if (width >= height) angles.push_back(lineAngle(l));
  }
  return medianOf(angles) * CV_PI / 180;
}

// The upright box of a line in the frame turned by -angle.
cv::Rect2f levelBox(const DetectedLine& line, double angle) {
  // Turns about the picture's origin, so coordinates may be negative; only their relation to other
  // boxes counts. At 30 degrees the point (87, 50) lands near (100, 0).
  const double cosine = std::cos(angle), sine = std::sin(angle);
  std::vector<cv::Point2f> level;
  for (const cv::Point2f& c : line.corners) {
    level.emplace_back(static_cast<float>(c.x * cosine + c.y * sine),
                       static_cast<float>(-c.x * sine + c.y * cosine));
  }
  float left = level[0].x, right = left, top = level[0].y, bottom = top;
  for (const cv::Point2f& p : level) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  return {left, top, right - left, bottom - top};
}

// Pieces of one line: on one row, of about one height, less than a height apart.
bool piecesOfOneLine(const cv::Rect2f& a, const cv::Rect2f& b) {
  const float low = std::min(a.height, b.height), high = std::max(a.height, b.height);
  if (low < PIECE_HEIGHT_RATIO * high) return false;
  // Negative when the boxes share no height, which fails the test. Heights 20 and 15 need an
  // overlap of at least 10.5.
  const float overlap = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  if (overlap < PIECE_OVERLAP * low) return false;
  // Negative when the boxes overlap sideways, which passes. With a higher piece of 20 the gap must
  // stay below 12.
  const float gap = std::max(a.x, b.x) - std::min(a.x + a.width, b.x + b.width);
  return gap < PIECE_GAP * high;
}

}  // namespace

// The angle is taken once, before any joining, so every comparison uses the same frame. After each
// join the search starts afresh, because the erased entry shifts the indices and the longer box
// may now reach a further piece. Each join removes one line, so the loop ends.
std::vector<DetectedLine> joinPiecesOfLines(std::vector<DetectedLine> lines) {
  const double angle = medianAngle(lines);
  for (bool joined = true; joined;) {
    joined = false;
    for (size_t i = 0; i < lines.size() && !joined; ++i) {
      for (size_t j = i + 1; j < lines.size() && !joined; ++j) {
        if (standsOnEnd(lines[i]) || standsOnEnd(lines[j]) ||
            !piecesOfOneLine(levelBox(lines[i], angle), levelBox(lines[j], angle))) {
          continue;
        }
        std::vector<cv::Point2f> all(lines[i].corners.begin(), lines[i].corners.end());
        all.insert(all.end(), lines[j].corners.begin(), lines[j].corners.end());
        DetectedLine whole;
        whole.corners = cornersInReadingOrder(cv::minAreaRect(all));
        // The joined line keeps the better score of its pieces, no longer the mean inside its own
        // box.
        whole.score = std::max(lines[i].score, lines[j].score);
        lines[i] = whole;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(j));
        joined = true;
      }
    }
  }
  return lines;
}

std::vector<size_t> readingOrder(const std::vector<DetectedLine>& lines) {
  const double angle = medianAngle(lines);
  std::vector<TextLineBox> boxes;
  for (size_t i = 0; i < lines.size(); ++i) {
    cv::Rect2f level = levelBox(lines[i], angle);
    boxes.push_back(
        {cv::Rect(cvFloor(level.x), cvFloor(level.y), cvCeil(level.width), cvCeil(level.height)),
         false, i});
  }
  sortInReadingOrder(&boxes);
  std::vector<size_t> order;
  // The source field carries each line's index through the sort, so the result holds indices into
  // `lines`.
  for (const TextLineBox& b : boxes) order.push_back(b.source);
  return order;
}

// Works from the positions of the corners alone, whatever angle or side order the RotatedRect
// reports. A 100 x 20 box tilted 60 degrees still gets a long edge as its top; only beyond about
// 79 degrees, where the two long sides separate by x, does a short edge come first.
std::array<cv::Point2f, 4> cornersInReadingOrder(const cv::RotatedRect& box) {
  cv::Point2f p[4];
  box.points(p);
  // Left pair and right pair by x; in each, the upper one first.
  std::sort(p, p + 4, [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
  if (p[0].y > p[1].y) std::swap(p[0], p[1]);
  if (p[2].y > p[3].y) std::swap(p[2], p[3]);
  return {p[0], p[2], p[3], p[1]};
}

std::vector<DetectedLine> linesFromProbability(const cv::Mat& probability, cv::Size picture,
                                               const DetectionSettings& settings) {
  CV_Assert(probability.type() == CV_32F);
  std::vector<DetectedLine> lines;
  if (probability.empty()) return lines;
  cv::Mat text = probability > settings.textProbability;
  std::vector<std::vector<cv::Point>> contours;
  // RETR_LIST also returns the outlines of holes, which go through the same tests as the outer
  // ones.
  cv::findContours(text, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  // One factor per axis, since the input's sides were rounded separately.
  const float sx = static_cast<float>(picture.width) / static_cast<float>(probability.cols);
  const float sy = static_cast<float>(picture.height) / static_cast<float>(probability.rows);
  for (const std::vector<cv::Point>& contour : contours) {
    if (contour.size() < 3) continue;
    cv::RotatedRect core = cv::minAreaRect(contour);
    if (std::min(core.size.width, core.size.height) < settings.minSide) continue;
    // Scored before growing: the grown box takes in the less probable rim, which would pull the
    // mean down.
    float score = meanInside(probability, core);
    if (score < settings.minScore) continue;
    // Grow the core back to the whole line: for a rectangle, offsetting its outline by d and
    // taking the smallest box around the result adds 2d to each side.
    const double w = core.size.width, h = core.size.height;
    // A core of 100 x 10 with ratio 1.5 gives d = 1500 / 220, about 6.8, and so a line of about
    // 113.6 x 23.6.
    const double d = w * h * settings.unclipRatio / (2 * (w + h));
    cv::RotatedRect grown(core.center,
                          cv::Size2f(static_cast<float>(w + 2 * d), static_cast<float>(h + 2 * d)),
                          core.angle);
    if (std::min(grown.size.width, grown.size.height) < settings.minSide + 2) continue;
    DetectedLine line;
    line.corners = cornersInReadingOrder(grown);
    for (cv::Point2f& c : line.corners) {
      // Growing can push corners past the picture. The limit is the full width or height, so a
      // corner may lie just beyond the last pixel.
      c.x = std::clamp(c.x * sx, 0.0f, static_cast<float>(picture.width));
      c.y = std::clamp(c.y * sy, 0.0f, static_cast<float>(picture.height));
    }
    line.score = score;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace pw
