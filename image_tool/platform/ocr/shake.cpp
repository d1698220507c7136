/*
 * Finds a straight smear as the lowest negative value in the summed cepstra of grey windows, then
 * divides it out in the frequency domain. steadiedAroundLines drives the rest: it cuts windows
 * over the largest boxes, has estimateShake measure them, drops a smear close to one in `tried`,
 * and passes the region around those boxes to withoutShake, which builds its filter from
 * shakeKernel. No state is kept between calls, so a repeat is refused only if the caller lists the
 * earlier smears in `tried`.
 */
#include "platform/ocr/shake.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "platform/ocr/ocr_settings.h"
#include "platform/ocr/picture_levels.h"

namespace pw {

namespace {

// Swaps the quadrants of a spectrum or cepstrum, so that its origin is at the centre.
void centred(cv::Mat& m) {
  // The origin lands on (cols / 2, rows / 2), the point estimateShake measures from, for odd sizes
  // too: of 5 columns, 0 to 2 move to 2 to 4, and 3 to 4 move to 0 to 1.
  const int cx = m.cols / 2, cy = m.rows / 2;
  cv::Mat shifted(m.size(), m.type());
  m(cv::Rect(0, 0, m.cols - cx, m.rows - cy))
      .copyTo(shifted(cv::Rect(cx, cy, m.cols - cx, m.rows - cy)));
  m(cv::Rect(m.cols - cx, 0, cx, m.rows - cy)).copyTo(shifted(cv::Rect(0, cy, cx, m.rows - cy)));
  m(cv::Rect(0, m.rows - cy, m.cols - cx, cy)).copyTo(shifted(cv::Rect(cx, 0, m.cols - cx, cy)));
  m(cv::Rect(m.cols - cx, m.rows - cy, cx, cy)).copyTo(shifted(cv::Rect(0, 0, cx, cy)));
  m = shifted;
}

cv::Mat cepstrumOf(const cv::Mat& grey) {
  // A Hann window keeps the window's edges out of the spectrum.
  cv::Mat level, window;
  grey.convertTo(level, CV_32F);
  // Without this the window's mean brightness would swamp the lowest frequencies.
  level -= cv::mean(level)[0];
  cv::createHanningWindow(window, grey.size(), CV_32F);
  level = level.mul(window);
  cv::Mat spectrum, magnitude, cepstrum;
  cv::dft(level, spectrum, cv::DFT_COMPLEX_OUTPUT);
  std::vector<cv::Mat> parts;
  cv::split(spectrum, parts);
  cv::magnitude(parts[0], parts[1], magnitude);
  // Adding 1 keeps the logarithm finite where the magnitude is 0.
  cv::log(magnitude + 1, magnitude);
  // A one-channel input to the inverse transform would be taken as a packed spectrum.
  cv::Mat logSpectrum;
  cv::merge(std::vector<cv::Mat>{magnitude, cv::Mat::zeros(magnitude.size(), CV_32F)}, logSpectrum);
  cv::dft(logSpectrum, cepstrum, cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT | cv::DFT_SCALE);
  centred(cepstrum);
  return cepstrum;
}

}  // namespace

std::optional<Shake> estimateShake(const std::vector<cv::Mat>& windows) {
  cv::Mat cepstrum;
  for (const cv::Mat& w : windows) {
    // The cepstra are added element by element, so a window of another size or type throws here.
    CV_Assert(w.type() == CV_8UC1 && (cepstrum.empty() || w.size() == cepstrum.size()));
    if (cepstrum.empty()) {
      cepstrum = cepstrumOf(w);
    } else {
      cepstrum += cepstrumOf(w);
    }
  }
  // At this size the centre is at least 2 * SHAKE_MAX_LENGTH from each edge, so the samples below
  // stay inside.
  if (cepstrum.empty() || std::min(cepstrum.cols, cepstrum.rows) < 4 * SHAKE_MAX_LENGTH) {
    return std::nullopt;
  }
  const cv::Point2f centre(static_cast<float>(cepstrum.cols / 2),
                           static_cast<float>(cepstrum.rows / 2));
  // The cepstrum is symmetric about its centre: half a turn of directions covers it.
  double deepest = 0;
  Shake best;
  for (double length = SHAKE_MIN_LENGTH; length <= SHAKE_MAX_LENGTH; length += 0.5) {
    for (int angle = 0; angle < 180; ++angle) {
      const double a = angle * CV_PI / 180;
      cv::Mat sample;
      // Interpolates between pixels, as most directions miss the grid. Length 10 at angle 90
      // samples ten rows below the centre.
      cv::getRectSubPix(cepstrum, {1, 1},
                        centre + cv::Point2f(static_cast<float>(length * std::cos(a)),
                                             static_cast<float>(length * std::sin(a))),
                        sample);
      const double v = sample.at<float>(0);
      // Only values below 0 count, and of equal troughs the shorter length, then the smaller
      // angle, stays.
      if (v < deepest) {
        deepest = v;
        best = {length, static_cast<double>(angle)};
      }
    }
  }
  if (deepest >= 0) return std::nullopt;
  return best;
}

cv::Mat shakeKernel(const Shake& shake) {
  // Leaves room for the pixel at ix + 1. For length 10 the side is 13 and c is 6, so x runs from 1
  // to 11 and the last index written is 12.
  const int side = 2 * (static_cast<int>(std::ceil(shake.length / 2)) + 1) + 1;
  cv::Mat kernel = cv::Mat::zeros(side, side, CV_32F);
  const double c = (side - 1) / 2.0, a = shake.angle * CV_PI / 180;
  constexpr int STEPS = 256;
  for (int i = 0; i <= STEPS; ++i) {
    const double s = shake.length * (static_cast<double>(i) / STEPS - 0.5);
    const double x = c + s * std::cos(a), y = c + s * std::sin(a);
    const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    const double fx = x - ix, fy = y - iy;
    // Each step shares a weight of 1 among four pixels: at fx = 0.25 and fy = 0, 0.75 goes to ix
    // and 0.25 to ix + 1.
    kernel.at<float>(iy, ix) += static_cast<float>((1 - fx) * (1 - fy));
    kernel.at<float>(iy, ix + 1) += static_cast<float>(fx * (1 - fy));
    kernel.at<float>(iy + 1, ix) += static_cast<float>((1 - fx) * fy);
    kernel.at<float>(iy + 1, ix + 1) += static_cast<float>(fx * fy);
  }
  return kernel / cv::sum(kernel)[0];
}

cv::Mat withoutShake(const cv::Mat& picture, const Shake& shake) {
  const cv::Mat kernel = shakeKernel(shake);
  // Filtering by spectrum wraps around at the edges; this border takes up the wrap instead of the
  // picture.
  const int pad = kernel.cols * 2;
  cv::Mat padded;
  cv::copyMakeBorder(picture, padded, pad, pad, pad, pad, cv::BORDER_REFLECT);
  // Grows to sizes the transform handles quickly, at the bottom and right only, so the picture
  // still starts at (pad, pad).
  const cv::Size size(cv::getOptimalDFTSize(padded.cols), cv::getOptimalDFTSize(padded.rows));
  cv::copyMakeBorder(padded, padded, 0, size.height - padded.rows, 0, size.width - padded.cols,
                     cv::BORDER_REFLECT);
  // The kernel's spectrum, its centre moved to the origin, and the Wiener filter from it:
  // conj(K) / (|K|^2 + noise-to-signal).
  cv::Mat placed = cv::Mat::zeros(size, CV_32F);
  const int r = kernel.cols / 2;
  for (int y = 0; y < kernel.rows; ++y) {
    for (int x = 0; x < kernel.cols; ++x) {
      // Negative offsets wrap to the far side: with r = 6 and height 100, row 0 goes to 94 and row
      // 6 to 0. Otherwise the result would be shifted by r pixels.
      placed.at<float>((y - r + size.height) % size.height, (x - r + size.width) % size.width) =
          kernel.at<float>(y, x);
    }
  }
  cv::Mat k;
  cv::dft(placed, k, cv::DFT_COMPLEX_OUTPUT);
  std::vector<cv::Mat> kp;
  cv::split(k, kp);
  // The added ratio limits the gain where the kernel's spectrum nears 0. With a ratio of 0.01,
  // say, a K of 0.01 gives a gain of about 1 instead of 100.
  cv::Mat power = kp[0].mul(kp[0]) + kp[1].mul(kp[1]) + SHAKE_NOISE_RATIO;
  std::vector<cv::Mat> fp = {kp[0] / power, -kp[1] / power};
  cv::Mat filter;
  cv::merge(fp, filter);
  std::vector<cv::Mat> channels;
  cv::split(padded, channels);
  for (cv::Mat& channel : channels) {
    cv::Mat level, spectrum, restored;
    channel.convertTo(level, CV_32F);
    cv::dft(level, spectrum, cv::DFT_COMPLEX_OUTPUT);
    // The filter already holds the conjugate, so this is a plain product.
    cv::mulSpectrums(spectrum, filter, spectrum, 0);
    cv::dft(spectrum, restored, cv::DFT_INVERSE | cv::DFT_REAL_OUTPUT | cv::DFT_SCALE);
    // Cuts the border off again; the conversion rounds and clamps overshoot to 0 to 255.
    restored(cv::Rect(pad, pad, picture.cols, picture.rows)).convertTo(channel, CV_8U);
  }
  cv::Mat out;
  cv::merge(channels, out);
  return out;
}

bool steadiedAroundLines(const cv::Mat& picture, const std::vector<cv::Rect>& boxes, int window,
                         const std::vector<Shake>& tried, cv::Mat* steadied, Shake* measured) {
  if (boxes.empty() || picture.empty()) return false;
  // The smear is measured on square windows over the largest lines, all of one size, and taken out
  // of the region around those lines. Around every line found, marks far from the text widened
  // it and read worse.
  std::vector<cv::Rect> largest = boxes;
  std::sort(largest.begin(), largest.end(),
            [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
  // The minimum keeps resize from adding empty boxes when there are few lines.
  largest.resize(std::min(largest.size(), static_cast<size_t>(SHAKE_WINDOWS)));
  // Capped by the picture so that the clamps below have a valid range; a side that ends up too
  // small makes estimateShake return nothing.
  const int side = std::min({window, picture.cols, picture.rows});
  const cv::Mat grey = toGrey(picture);
  std::vector<cv::Mat> windows;
  cv::Rect region = largest.front();
  for (const cv::Rect& b : largest) {
    // Centres the window on the box, then pushes it inside: in a picture 1000 wide with side 256,
    // a box at 900 of width 80 gives 812, clamped to 744.
    const int x = std::clamp(b.x + b.width / 2 - side / 2, 0, picture.cols - side);
    const int y = std::clamp(b.y + b.height / 2 - side / 2, 0, picture.rows - side);
    windows.push_back(grey(cv::Rect(x, y, side, side)));
    region |= b;
  }
  std::optional<Shake> shake = estimateShake(windows);
  if (!shake) return false;
  for (const Shake& t : tried) {
    // Directions repeat every 180 degrees, so 179 and 1 count as 2 apart, not 178.
    if (std::abs(t.length - shake->length) <= SHAKE_SAME_LENGTH &&
        std::abs(std::remainder(t.angle - shake->angle, 180.0)) <= SHAKE_SAME_ANGLE) {
      return false;
    }
  }
  *measured = *shake;
  // `measured` is already set here, so it holds the smear even when the size check below returns
  // false.
  const int margin = 2 * SHAKE_MAX_LENGTH;
  region = cv::Rect(region.x - margin, region.y - margin, region.width + 2 * margin,
                    region.height + 2 * margin) &
           cv::Rect(0, 0, picture.cols, picture.rows);
  // The filter works on the region's spectrum in floats, some ten times its size in bytes.
  if (region.area() > SHAKE_MAX_REGION) return false;
  *steadied = picture.clone();
  // Size and type match, so this writes into the clone; pixels outside the region keep their
  // original values.
  withoutShake(picture(region), *shake).copyTo((*steadied)(region));
  return true;
}

}  // namespace pw
