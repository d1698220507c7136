#include "platform/ocr/detect.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "platform/ocr/network.h"
#include "platform/ocr/picture_levels.h"

namespace pw {

namespace {

int roundToStride(double side) {
  return std::max(DETECTION_STRIDE,
                  static_cast<int>(std::lround(side / DETECTION_STRIDE)) * DETECTION_STRIDE);
}

// The mean probability inside a polygon of the map, its corners given from r's top left.
float meanInside(const cv::Mat& probability, cv::Rect r, const std::vector<cv::Point>& polygon) {
  cv::Mat mask = cv::Mat::zeros(r.size(), CV_8U);
  cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon}, 255);
  return static_cast<float>(cv::mean(probability(r), mask)[0]);
}

// The mean probability inside a box of the map.
float meanInside(const cv::Mat& probability, const cv::RotatedRect& box) {
  cv::Point2f corners[4];
  box.points(corners);
  cv::Rect r = cv::boundingRect(std::vector<cv::Point2f>(corners, corners + 4)) &
               cv::Rect(0, 0, probability.cols, probability.rows);
  if (r.empty()) return 0;
  std::vector<cv::Point> polygon;
  for (const cv::Point2f& c : corners) {
    polygon.emplace_back(cvRound(c.x - static_cast<float>(r.x)),
                         cvRound(c.y - static_cast<float>(r.y)));
  }
  return meanInside(probability, r, polygon);
}

// The mean probability inside a line's outline on the map: its own shape, not the rectangle
// around it, which holds as much blank as text where the line is arched.
float meanInside(const cv::Mat& probability, const std::vector<cv::Point>& outline) {
  cv::Rect r = cv::boundingRect(outline) & cv::Rect(0, 0, probability.cols, probability.rows);
  if (r.empty()) return 0;
  std::vector<cv::Point> polygon;
  for (const cv::Point& p : outline) polygon.emplace_back(p.x - r.x, p.y - r.y);
  return meanInside(probability, r, polygon);
}

// The length of a path of points.
double pathLength(const std::vector<cv::Point2f>& path) {
  double length = 0;
  for (size_t i = 1; i < path.size(); ++i) length += cv::norm(path[i] - path[i - 1]);
  return length;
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
        tensor[c * plane + at] =
            (row[3 * x + c] / 255.0f - DETECTION_MEAN[c]) / DETECTION_DEVIATION[c];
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
  for (size_t i = 0; i < 4; ++i) turned.corners[i] = line.corners[(i + 2) % 4];
  std::reverse(turned.path.begin(), turned.path.end());
  return turned;
}

std::vector<cv::Point2f> parabolaThrough(const std::vector<cv::Point2f>& points, double* sag) {
  *sag = 0;
  if (points.size() < 3) return {};
  // The long axis: the principal direction of the points, pointing right.
  cv::Point2d mean(0, 0);
  for (const cv::Point2f& p : points) mean += cv::Point2d(p);
  mean *= 1.0 / static_cast<double>(points.size());
  double xx = 0, xy = 0, yy = 0;
  for (const cv::Point2f& p : points) {
    const cv::Point2d d = cv::Point2d(p) - mean;
    xx += d.x * d.x;
    xy += d.x * d.y;
    yy += d.y * d.y;
  }
  const double theta = 0.5 * std::atan2(2 * xy, xx - yy);
  const cv::Point2d axis(std::cos(theta), std::sin(theta));
  if (std::abs(axis.y) > std::abs(axis.x)) return {};
  const cv::Point2d across(-axis.y, axis.x);
  // The offset across the axis as a parabola along it, by least squares.
  cv::Mat a(static_cast<int>(points.size()), 3, CV_64F), b(a.rows, 1, CV_64F);
  double first = 0, last = 0;
  for (int i = 0; i < a.rows; ++i) {
    const cv::Point2d d = cv::Point2d(points[static_cast<size_t>(i)]) - mean;
    const double t = d.dot(axis);
    a.at<double>(i, 0) = t * t;
    a.at<double>(i, 1) = t;
    a.at<double>(i, 2) = 1;
    b.at<double>(i) = d.dot(across);
    first = std::min(first, t);
    last = std::max(last, t);
  }
  cv::Mat k;
  if (!cv::solve(a, b, k, cv::DECOMP_SVD)) return {};
  std::vector<cv::Point2f> path;
  for (int i = 0; i < ARCH_PATH_POINTS; ++i) {
    const double t = first + (last - first) * i / (ARCH_PATH_POINTS - 1);
    const double offset = (k.at<double>(0) * t + k.at<double>(1)) * t + k.at<double>(2);
    const cv::Point2d p = mean + axis * t + across * offset;
    path.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
  }
  const cv::Point2f chord = path.back() - path.front();
  const double chordLength = std::max(1.0, cv::norm(chord));
  for (const cv::Point2f& p : path) {
    const cv::Point2f d = p - path.front();
    *sag =
        std::max(*sag, std::abs(static_cast<double>(chord.x * d.y - chord.y * d.x)) / chordLength);
  }
  return path;
}

std::vector<cv::Point2f> archedLinePath(const std::vector<cv::Point>& outline, double unclipRatio,
                                        float* height) {
  *height = 0;
  const cv::Rect r = cv::boundingRect(outline);
  if (r.empty()) return {};
  cv::Mat inside = cv::Mat::zeros(r.size(), CV_8U);
  std::vector<cv::Point> shifted;
  for (const cv::Point& p : outline) shifted.emplace_back(p - r.tl());
  cv::fillPoly(inside, std::vector<std::vector<cv::Point>>{shifted}, 255);
  std::vector<cv::Point> pixels;
  cv::findNonZero(inside, pixels);
  if (pixels.size() < 3) return {};
  std::vector<cv::Point2f> points;
  for (const cv::Point& p : pixels) points.emplace_back(cv::Point2f(p + r.tl()));
  double sag = 0;
  std::vector<cv::Point2f> path = parabolaThrough(points, &sag);
  if (path.empty()) return {};
  const double length = pathLength(path);
  // The pixels' area over the centre line's length is the outline's height; the detector grows
  // an outline of area A and perimeter P by A x unclipRatio / P on every side.
  const double area = static_cast<double>(pixels.size());
  const double core = area / std::max(1.0, length);
  const double grow = area * unclipRatio / std::max(1.0, cv::arcLength(outline, true));
  if (sag < ARCH_MIN_SAG * core) return {};
  auto extended = [&](cv::Point2f end, cv::Point2f next) {
    const cv::Point2f d = end - next;
    const double n = std::max(1e-6, cv::norm(d));
    return end + d * static_cast<float>(grow / n);
  };
  path.insert(path.begin(), extended(path[0], path[1]));
  path.push_back(extended(path.back(), path[path.size() - 2]));
  *height = static_cast<float>(core + 2 * grow);
  return path;
}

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
  cv::findContours(text, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
  const float sx = static_cast<float>(picture.width) / static_cast<float>(probability.cols);
  const float sy = static_cast<float>(picture.height) / static_cast<float>(probability.rows);
  for (const std::vector<cv::Point>& contour : contours) {
    if (contour.size() < 3) continue;
    cv::RotatedRect core = cv::minAreaRect(contour);
    if (std::min(core.size.width, core.size.height) < settings.minSide) continue;
    float score = meanInside(probability, core);
    // An arched line fills little of the rectangle around it: its own outline is scored.
    const bool arched = cv::contourArea(contour) < ARCHED_LINE_FILL * core.size.area();
    if (score < settings.minScore && settings.archesByOutline && arched) {
      score = meanInside(probability, contour);
    }
    if (score < settings.minScore) continue;
    // Grow the core back to the whole line: for a rectangle, offsetting its outline by d and
    // taking the smallest box around the result adds 2d to each side.
    const double w = core.size.width, h = core.size.height;
    const double d = w * h * settings.unclipRatio / (2 * (w + h));
    cv::RotatedRect grown(core.center,
                          cv::Size2f(static_cast<float>(w + 2 * d), static_cast<float>(h + 2 * d)),
                          core.angle);
    if (std::min(grown.size.width, grown.size.height) < settings.minSide + 2) continue;
    DetectedLine line;
    line.corners = cornersInReadingOrder(grown);
    for (cv::Point2f& c : line.corners) {
      c.x = std::clamp(c.x * sx, 0.0f, static_cast<float>(picture.width));
      c.y = std::clamp(c.y * sy, 0.0f, static_cast<float>(picture.height));
    }
    line.score = score;
    // An arched line is cut out along its centre line.
    if (arched && !standsOnEnd(line)) {
      float height = 0;
      line.path = archedLinePath(contour, settings.unclipRatio, &height);
      for (cv::Point2f& p : line.path) p = {p.x * sx, p.y * sy};
      line.height = height * std::sqrt(sx * sy);
    }
    lines.push_back(line);
  }
  return lines;
}

namespace {

// One run of the network over `region` of the picture, scaled by `scale`, with a margin of its
// border colour: its lines in the picture's pixels, and its probability map.
struct DetectionRun {
  cv::Mat probability;  // owns its pixels
  cv::Rect region;      // of the picture
  double scale = 1;     // picture pixels to scaled pixels
  int margin = 0;       // scaled pixels around the scaled region
  cv::Size padded;      // the scaled region with its margin; the map covers it
  // The map's pixel at a point of the picture.
  cv::Point2f mapPoint(cv::Point2f p) const {
    const cv::Point2f s = mapPerPadded();
    return {static_cast<float>(((p.x - region.x) * scale + margin) * s.x),
            static_cast<float>(((p.y - region.y) * scale + margin) * s.y)};
  }
  // The picture's point at a pixel of the map.
  cv::Point2f picturePoint(cv::Point2f m) const {
    const cv::Point2f s = mapPerPadded();
    return {static_cast<float>((m.x / s.x - margin) / scale + region.x),
            static_cast<float>((m.y / s.y - margin) / scale + region.y)};
  }
  // Map pixels per pixel of the padded region, across and down.
  cv::Point2f mapPerPadded() const {
    return {static_cast<float>(probability.cols) / static_cast<float>(padded.width),
            static_cast<float>(probability.rows) / static_cast<float>(padded.height)};
  }
};

bool runDetector(Network& network, const cv::Mat& picture, cv::Rect region, double scale,
                 const DetectionSettings& settings, std::vector<DetectedLine>* lines,
                 DetectionRun* run, std::string* err) {
  // The region is scaled first and the margin added after, so a huge picture is never copied
  // whole.
  cv::Mat small = scaledDown(picture(region), scale);
  if (scale > 1) {
    cv::resize(small, small, {cvRound(region.width * scale), cvRound(region.height * scale)}, 0, 0,
               cv::INTER_LINEAR);
  }
  int margin = std::max(DETECTION_MIN_MARGIN,
                        cvRound(DETECTION_MARGIN_SHARE * std::min(small.cols, small.rows)));
  cv::Mat padded;
  cv::copyMakeBorder(small, padded, margin, margin, margin, margin, cv::BORDER_CONSTANT,
                     borderColour(small));
  cv::Size input = detectionInputSize(padded.size(), std::max(padded.cols, padded.rows));
  std::vector<float> tensor = detectionTensor(padded, input);
  std::vector<float> output;
  std::vector<int64_t> shape;
  if (!network.run({1, 3, input.height, input.width}, tensor.data(), &output, &shape, err)) {
    return false;
  }
  if (shape.size() != 4 || shape[2] != input.height || shape[3] != input.width) {
    *err = "The text detector gave an output of an unexpected shape";
    return false;
  }
  cv::Mat probability(input.height, input.width, CV_32F, output.data());
  std::vector<DetectedLine> found = linesFromProbability(probability, padded.size(), settings);
  // Back to the picture's pixels: without the margin, at its own scale.
  for (DetectedLine& line : found) {
    for (cv::Point2f& c : line.corners) {
      c.x = std::clamp(static_cast<float>((c.x - margin) / scale + region.x),
                       static_cast<float>(region.x), static_cast<float>(region.x + region.width));
      c.y = std::clamp(static_cast<float>((c.y - margin) / scale + region.y),
                       static_cast<float>(region.y), static_cast<float>(region.y + region.height));
    }
    for (cv::Point2f& p : line.path) {
      p = {static_cast<float>((p.x - margin) / scale + region.x),
           static_cast<float>((p.y - margin) / scale + region.y)};
    }
    line.height = static_cast<float>(line.height / scale);
    cv::Rect b = line.bounds();
    if (b.width >= 2 && b.height >= 2) lines->push_back(line);
  }
  if (run != nullptr) {
    run->probability = probability.clone();
    run->region = region;
    run->scale = scale;
    run->margin = margin;
    run->padded = padded.size();
  }
  return true;
}

// The share of a line's box that lies inside another's.
double shareInside(const cv::Rect& inner, const cv::Rect& outer) {
  const double area = inner.area();
  return area > 0 ? (inner & outer).area() / area : 0;
}

}  // namespace

std::vector<cv::Rect> refinementTiles(cv::Rect area, double scale) {
  // Tiles of at most about DETECTION_AREA pixels once scaled, overlapping by REFINE_TILE_OVERLAP
  // of their side.
  const int side = std::max(1, cvRound(std::sqrt(DETECTION_AREA) / scale));
  const int step = std::max(1, cvRound(side * (1 - REFINE_TILE_OVERLAP)));
  auto starts = [&](int from, int length) {
    std::vector<int> at;
    for (int start = 0;; start += step) {
      if (start + side >= length) {
        at.push_back(from + std::max(0, length - side));
        break;
      }
      at.push_back(from + start);
    }
    return at;
  };
  // A little over the area, for the rounding of a scale chosen to fit it.
  if (area.area() * scale * scale <= DETECTION_AREA * 1.01) return {area};
  std::vector<cv::Rect> tiles;
  for (int y : starts(area.y, area.height)) {
    for (int x : starts(area.x, area.width)) tiles.push_back(cv::Rect(x, y, side, side) & area);
  }
  return tiles;
}

std::vector<cv::Rect> evidenceRegions(const cv::Mat& evidence, int reach) {
  cv::Mat grown;
  cv::dilate(evidence, grown,
             cv::getStructuringElement(cv::MORPH_RECT, {2 * reach + 1, 2 * reach + 1}));
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(grown, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  std::vector<cv::Rect> regions;
  for (const auto& contour : contours) regions.push_back(cv::boundingRect(contour));
  // Regions that overlap are one.
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < regions.size() && !merged; ++i) {
      for (size_t j = i + 1; j < regions.size() && !merged; ++j) {
        if ((regions[i] & regions[j]).empty()) continue;
        regions[i] |= regions[j];
        regions.erase(regions.begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
      }
    }
  }
  return regions;
}

namespace {

// A line under REFINE_THIN_LINE pixels thick once scaled: too thin for the detector to be sure of.
bool thinAt(const DetectedLine& line, double scale) {
  const cv::Size2f size = uprightSize(line);
  return std::min(size.width, size.height) * scale < REFINE_THIN_LINE;
}

// Adds to `into` each line of `lines` of which no more than REFINE_SAME_LINE lies in a line there,
// the larger first: a line found twice, in overlapping tiles or at two scales, is kept once.
void addNewLines(std::vector<DetectedLine> lines, std::vector<DetectedLine>* into) {
  std::sort(lines.begin(), lines.end(), [](const DetectedLine& x, const DetectedLine& y) {
    return x.bounds().area() > y.bounds().area();
  });
  for (const DetectedLine& line : lines) {
    const cv::Rect box = line.bounds();
    if (std::none_of(into->begin(), into->end(), [&](const DetectedLine& other) {
          return shareInside(box, other.bounds()) > REFINE_SAME_LINE;
        })) {
      into->push_back(line);
    }
  }
}

// A tile's lines, kept with those of the tiles before it: all of them for the first.
void keepLines(std::vector<DetectedLine> lines, std::vector<DetectedLine>* all) {
  if (all->empty()) {
    *all = std::move(lines);
  } else {
    addNewLines(std::move(lines), all);
  }
}

// The lines in `area` of the picture seen at `scale`, in tiles where the area is large. Where a
// tile's map shows weak evidence of text that no line explains, or lines too thin to be sure of
// (two tight lines found as one), those regions are looked at again at REFINE_FACTOR times the
// scale, up to the picture's own pixels. Only thin lines are taken from a closer look (larger
// shapes there, texture seen up close, were the wider view's to judge), and a thin line gives way
// to the lines found in it.
bool detectIn(Network& network, const cv::Mat& picture, cv::Rect area, double scale,
              std::vector<DetectedLine>* lines, std::string* err) {
  const cv::Rect whole(0, 0, picture.cols, picture.rows);
  const double closer = std::min(1.0, scale * REFINE_FACTOR);
  // The last look at this region, or a wide view that a closer one follows.
  const bool last = scale > REFINE_BELOW_SCALE;
  DetectionSettings settings;
  settings.archesByOutline = last;
  std::vector<DetectedLine> all;
  for (const cv::Rect& tile : refinementTiles(area, scale)) {
    std::vector<DetectedLine> found;
    DetectionRun run;
    if (!runDetector(network, picture, tile, scale, settings, &found, &run, err)) return false;
    if (last) {
      keepLines(std::move(found), &all);
      continue;
    }
    cv::Mat evidence = run.probability > REFINE_EVIDENCE;
    for (const DetectedLine& line : found) {
      std::vector<cv::Point> polygon;
      for (const cv::Point2f& c : line.corners) {
        const cv::Point2f m = run.mapPoint(c);
        polygon.emplace_back(cvRound(m.x), cvRound(m.y));
      }
      cv::fillConvexPoly(evidence, polygon, thinAt(line, scale) ? 255 : 0);
    }
    std::vector<DetectedLine> seenCloser;
    for (const cv::Rect& inMap : evidenceRegions(evidence, REFINE_REACH)) {
      if (cv::countNonZero(evidence(inMap)) < REFINE_MIN_EVIDENCE) continue;
      const cv::Point2f a = run.picturePoint(cv::Point2f(inMap.tl()));
      const cv::Point2f b = run.picturePoint(cv::Point2f(inMap.br()));
      const cv::Rect region =
          cv::Rect(cv::Point(cvFloor(a.x), cvFloor(a.y)), cv::Point(cvCeil(b.x), cvCeil(b.y))) &
          whole;
      if (region.width < 2 || region.height < 2) continue;
      if (!detectIn(network, picture, region, closer, &seenCloser, err)) return false;
    }
    seenCloser.erase(std::remove_if(seenCloser.begin(), seenCloser.end(),
                                    [&](const DetectedLine& l) { return !thinAt(l, scale); }),
                     seenCloser.end());
    std::vector<DetectedLine> kept;
    for (const DetectedLine& line : found) {
      const bool replaced =
          thinAt(line, scale) &&
          std::any_of(seenCloser.begin(), seenCloser.end(), [&](const DetectedLine& f) {
            return shareInside(f.bounds(), line.bounds()) > REFINE_SAME_LINE;
          });
      if (!replaced) kept.push_back(line);
    }
    addNewLines(std::move(seenCloser), &kept);
    keepLines(std::move(kept), &all);
  }
  lines->insert(lines->end(), all.begin(), all.end());
  return true;
}

}  // namespace

bool NetworkLineDetector::detect(const cv::Mat& picture, std::vector<DetectedLine>* lines,
                                 std::string* err) {
  lines->clear();
  if (picture.empty()) return true;
  // The whole picture at first, at most DETECTION_AREA pixels.
  const double fits = std::sqrt(DETECTION_AREA / static_cast<double>(picture.total()));
  const cv::Rect whole(0, 0, picture.cols, picture.rows);
  if (!detectIn(network_, picture, whole, std::min(1.0, fits), lines, err)) return false;
  // A small picture in which nothing was found is seen again enlarged: its print may be below the
  // height the detector finds.
  if (!lines->empty() || fits < SMALL_PICTURE_ENLARGEMENT) return true;
  return detectIn(network_, picture, whole, SMALL_PICTURE_ENLARGEMENT, lines, err);
}

}  // namespace pw
