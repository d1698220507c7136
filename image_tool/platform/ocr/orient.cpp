#include "platform/ocr/orient.h"

#include <algorithm>

#include "platform/ocr/line_cutout.h"
#include "platform/ocr/network.h"
#include "platform/ocr/ocr_settings.h"

namespace pw {

bool AngleClassifier::upsideDownCertainty(const cv::Mat& upright, float* certainty,
                                          std::string* err) {
  // The network sees a piece of line about four times as wide as high: a longer line is judged by
  // up to ANGLE_PIECES pieces spread along it, so that it is not squeezed out of shape.
  const int pieceWidth = std::max(1, upright.rows * ANGLE_WIDTH / ANGLE_HEIGHT);
  const int pieces = std::clamp(upright.cols / pieceWidth, 1, ANGLE_PIECES);
  double sum = 0;
  for (int i = 0; i < pieces; ++i) {
    int x = pieces == 1 ? 0 : (upright.cols - pieceWidth) * i / (pieces - 1);
    cv::Mat piece = upright(cv::Rect(x, 0, std::min(pieceWidth, upright.cols - x), upright.rows));
    std::vector<float> tensor = lineTensor(piece, ANGLE_HEIGHT, ANGLE_WIDTH);
    std::vector<float> output;
    std::vector<int64_t> shape;
    if (!network_.run({1, 3, ANGLE_HEIGHT, ANGLE_WIDTH}, tensor.data(), &output, &shape, err)) {
      return false;
    }
    if (output.size() != 2) {
      *err = "The line angle classifier gave an output of an unexpected shape";
      return false;
    }
    sum += output[1];
  }
  *certainty = static_cast<float>(sum / pieces);
  return true;
}

std::vector<bool> linesToTurnRound(const std::vector<LineOrientation>& lines) {
  double upsideDown = 0, total = 0;
  for (const LineOrientation& line : lines) {
    if (line.onEnd) continue;
    upsideDown += line.upsideDown * line.length;
    total += line.length;
  }
  const bool pictureUpsideDown = upsideDown > UPSIDE_DOWN * total;
  std::vector<bool> turn;
  for (const LineOrientation& line : lines) {
    turn.push_back(line.onEnd ? line.upsideDown > UPSIDE_DOWN : pictureUpsideDown);
  }
  return turn;
}

}  // namespace pw
