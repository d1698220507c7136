#pragma once

// Orient: which lines are upside down. The angle classifier judges each line cut out upright; the
// vote turns a picture taken upside down as a whole, and a line on end on its own.

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace pw {

class Network;

// How sure the network is, from 0 to 1, that an upright line cut-out is upside down.
class AngleClassifier {
 public:
  explicit AngleClassifier(Network& network) : network_(network) {}
  // False, with the reason in err, when the network cannot run.
  bool upsideDownCertainty(const cv::Mat& upright, float* certainty, std::string* err);

 private:
  Network& network_;
};

// What the classifier said of one line.
struct LineOrientation {
  bool onEnd = false;    // the line stands on end (standsOnEnd)
  float upsideDown = 0;  // the classifier's certainty that it is upside down
  double length = 0;     // the length of its upright cut-out, in pixels
};

// Which lines to turn round. A picture taken upside down: most of its level text, by length,
// looks upside down to the classifier (UPSIDE_DOWN), and all its level lines are turned; level
// lines are not turned on their own, as the classifier takes some upright lines for upside-down
// ones. A line set on end (a chart's axis, a spine) runs up or down whichever way the picture
// lies, so it is turned on its own certainty.
std::vector<bool> linesToTurnRound(const std::vector<LineOrientation>& lines);

}  // namespace pw
