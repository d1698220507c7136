#pragma once

// The steps around the learned text detector (DB, differentiable binarisation) that are plain
// OpenCV: the network's input, and the lines read off its probability map.

#include <array>
#include <vector>

#include <opencv2/core.hpp>

namespace pw {

// A line of text found by the detector: a quadrilateral in the picture's pixels, its corners in
// reading order (top left, top right, bottom right, bottom left of the line as it lies), and the
// mean text probability inside it.
struct DetectedLine {
  std::array<cv::Point2f, 4> corners;
  float score = 0;
  cv::Rect bounds() const;  // the upright box around the corners
};

// A line at least this many times taller than wide is written top to bottom, or turned a quarter;
// it is cut out turned a quarter anticlockwise, so that it lies level.
constexpr double TALL_LINE = 1.5;

// The width and height of the upright rectangle a line is mapped onto: its longer top or bottom
// edge and its longer side edge, each at least 1.
cv::Size2f uprightSize(const DetectedLine& line);

// True for a line at least TALL_LINE times as tall as wide: text set sideways, which may run up or
// down, or a column of upright characters.
bool standsOnEnd(const DetectedLine& line);

// What turns the probability map into lines.
struct DetectionSettings {
  float textProbability = 0.3f;  // a map pixel above this is text
  float minScore = 0.6f;         // lines with a lower mean probability are dropped
  // The network marks a shrunk core of each line; it is grown back by area * ratio / perimeter.
  double unclipRatio = 1.5;
  float minSide = 3;  // lines thinner than this in the map are specks
};

// The network's input size for a picture: shrunk so that its long side is at most longSide (never
// enlarged), each side then rounded to a multiple of 32.
cv::Size detectionInputSize(cv::Size picture, int longSide);

// The picture (8-bit grey, RGB or RGBA; transparent parts white) resized to `size`, as the
// network's planar float input (ImageNet mean and deviation).
std::vector<float> detectionTensor(const cv::Mat& picture, cv::Size size);

// The lines on a probability map (CV_32F, 0 to 1) of a picture of `picture` size, in no particular
// order.
std::vector<DetectedLine> linesFromProbability(const cv::Mat& probability, cv::Size picture,
                                               const DetectionSettings& settings = {});

// The angle of a line's top edge in degrees, from -180 to 180: 0 for a level line, positive when
// it runs down to the right.
double lineAngle(const DetectedLine& line);

// The line read the other way up: its corners as they lie when the picture is turned half round.
DetectedLine turnedRound(const DetectedLine& line);

// The lines with the pieces of one line joined: the detector parts a line where a wide space
// falls, as between words of large print. Pieces join when they lie on one row (in the frame where
// the lines' median angle is level), are of about one height, and the gap between them is less
// than that height. Lines on end are never pieces: columns stand side by side.
std::vector<DetectedLine> joinPiecesOfLines(std::vector<DetectedLine> lines);

// The order in which the lines are read: columns, then lines top to bottom (see
// sortInReadingOrder), judged with the picture turned so that the lines' median angle is level,
// so that the lines of a tilted page keep their order.
std::vector<size_t> readingOrder(const std::vector<DetectedLine>& lines);

// The four corners of a rotated box in reading order (see DetectedLine).
std::array<cv::Point2f, 4> cornersInReadingOrder(const cv::RotatedRect& box);

}  // namespace pw
