#pragma once

// Camera shake: a dark photo is taken with a long exposure, and a hand that moves smears it along
// one line. The smear is found from the picture itself and taken out again before its text is
// read. Plain OpenCV.

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace pw {

// A straight smear: `length` pixels long at `angle` degrees (0 along a row, 90 down a column).
struct Shake {
  double length = 0;
  double angle = 0;
};

// The smear of a picture, measured on windows of it (8-bit grey, all of one size). A straight smear
// of length L multiplies the picture's spectrum by a sinc whose zeros repeat every 1/L along its
// direction, which leaves a trough in the cepstrum (the spectrum of the log spectrum) at L pixels
// from its centre in that direction: the windows' cepstra are summed, and the deepest trough from
// SHAKE_MIN_LENGTH to SHAKE_MAX_LENGTH out is the smear. Nothing for windows too small to hold one
// (under 4 x SHAKE_MAX_LENGTH pixels a side) or none at all. A sharp picture has its deepest
// trough too: whether taking it out helps is for the reader to tell.
std::optional<Shake> estimateShake(const std::vector<cv::Mat>& windows);

// The smear's kernel: a line of `length` pixels at `angle`, drawn with sub-pixel weights, summing
// to 1, centred in a square of odd side.
cv::Mat shakeKernel(const Shake& shake);

// The picture (8-bit, any channels) with a smear taken out by a Wiener filter (noise-to-signal
// ratio SHAKE_NOISE_RATIO), each channel on its own; its border reflected while filtering.
cv::Mat withoutShake(const cv::Mat& picture, const Shake& shake);

// A dark photo's text steadied: the smear measured on windows of `window` pixels square over the
// SHAKE_WINDOWS largest lines found (`boxes`, in the picture's pixels) and taken out of the region
// around those lines; `measured` is the smear. False, and `steadied` untouched, when none can be
// measured, it is about one already `tried` (SHAKE_SAME_LENGTH, SHAKE_SAME_ANGLE), or the region
// is larger than SHAKE_MAX_REGION.
bool steadiedAroundLines(const cv::Mat& picture, const std::vector<cv::Rect>& boxes, int window,
                         const std::vector<Shake>& tried, cv::Mat* steadied, Shake* measured);

}  // namespace pw
