#pragma once

// Detect: the lines of text on a picture, as quadrilaterals. The learned DB (differentiable
// binarisation) detector gives a probability map of text, read off here as lines; where ONNX
// Runtime is missing, Tesseract's page layout gives the lines instead.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/ocr/ocr_settings.h"

namespace pw {

class Network;

// A line of text found on the picture: a quadrilateral in the picture's pixels, its corners in
// reading order (top left, top right, bottom right, bottom left of the line as it lies), and how
// sure the detector is of it.
struct DetectedLine {
  std::array<cv::Point2f, 4> corners;
  float score = 0;
  // An arched line's centre line, from where it is read first to where it ends, in the picture's
  // pixels: the line is cut out along it. Empty for a straight line, which its corners map.
  std::vector<cv::Point2f> path;
  // The line's height where its corners do not tell it: across its path, or for a line joined from
  // pieces, that of its lowest piece; else 0.
  float height = 0;
  cv::Rect bounds() const;  // the upright box around the corners
};

// Finds the lines of text on a picture (8-bit grey, RGB or RGBA), in no particular order.
class LineDetector {
 public:
  virtual ~LineDetector() = default;
  // False, with the reason in err, when the detector cannot run.
  virtual bool detect(const cv::Mat& picture, std::vector<DetectedLine>* lines,
                      std::string* err) = 0;
};

// The DB network's detector: the picture scaled to at most DETECTION_AREA pixels, with a margin of
// its border colour, the network run, and the lines read off its map in the picture's pixels.
class NetworkLineDetector : public LineDetector {
 public:
  explicit NetworkLineDetector(Network& network) : network_(network) {}
  bool detect(const cv::Mat& picture, std::vector<DetectedLine>* lines, std::string* err) override;

 private:
  Network& network_;
};

// The regions of a picture's area that a refinement pass at `scale` runs on: tiles of at most
// about DETECTION_AREA pixels once scaled, overlapping, covering the area.
std::vector<cv::Rect> refinementTiles(cv::Rect area, double scale);

// The regions of a mask (8-bit, evidence of text non-zero) to look at again: the boxes around its
// pieces grown by `reach` pixels, overlapping boxes joined.
std::vector<cv::Rect> evidenceRegions(const cv::Mat& evidence, int reach);

// Tesseract's page layout analysis as the detector (defined in the module, with Tesseract):
// upright boxes of the text lines it finds.
std::unique_ptr<LineDetector> makeLayoutLineDetector();

// The width and height of the upright rectangle a line is mapped onto: its longer top or bottom
// edge and its longer side edge, each at least 1.
cv::Size2f uprightSize(const DetectedLine& line);

// True for a line at least TALL_LINE times as tall as wide: text set sideways, which may run up or
// down, or a column of upright characters.
bool standsOnEnd(const DetectedLine& line);

// What turns the probability map into lines (see ocr_settings.h).
struct DetectionSettings {
  float textProbability = TEXT_PROBABILITY;
  float minScore = MIN_LINE_SCORE;
  double unclipRatio = UNCLIP_RATIO;
  float minSide = MIN_LINE_SIDE;
  // Whether an arched line short of minScore in its rectangle is scored by its outline
  // (ARCHED_LINE_FILL): not in a wide view that a closer look follows, where texture so scored
  // hides the small print the closer look is for.
  bool archesByOutline = true;
};

// The network's input size for a picture: shrunk so that its long side is at most longSide (never
// enlarged), each side then rounded to a multiple of DETECTION_STRIDE.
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

// The centre line of an arched line's outline on the map (see DetectedLine::path), in the map's
// pixels: a parabola across its long axis, fitted to the outline's pixels, from its left end to its
// right, grown at both ends as the detector grows the line, and the line's height across it, grown
// likewise. Empty for an outline that lies more upright than level, or that bends less than
// ARCH_MIN_SAG times its height, which its rectangle maps well enough.
std::vector<cv::Point2f> archedLinePath(const std::vector<cv::Point>& outline, double unclipRatio,
                                        float* height);

// A parabola fitted to points across their long axis, sampled at ARCH_PATH_POINTS from its left
// end to its right, and in sag how far it bends away from the straight line between its ends.
// Empty for fewer than three points, or points that lie more upright than level.
std::vector<cv::Point2f> parabolaThrough(const std::vector<cv::Point2f>& points, double* sag);

// The line read the other way up: its corners as they lie when the picture is turned half round.
DetectedLine turnedRound(const DetectedLine& line);

// The four corners of a rotated box in reading order (see DetectedLine).
std::array<cv::Point2f, 4> cornersInReadingOrder(const cv::RotatedRect& box);

}  // namespace pw
