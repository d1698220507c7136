// The subject rule and the compositing of a foreground mask: plain OpenCV, apart from the model.

#include <algorithm>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/foreground_mask.h"

namespace pw {

namespace {

// Probability thresholds of the subject rule and the alpha ramp.
constexpr float CANDIDATE_PROBABILITY = 0.1f;
constexpr float CORE_PROBABILITY = 0.5f;
// Both shares count core pixels. On a 768 x 768 map a region needs at least 590 of them (0.001 x
// 589824 = 589.8), and beside a largest region of 100000 it needs 2000.
constexpr double MIN_CORE_OF_FRAME = 0.001;
constexpr double MIN_CORE_OF_LARGEST = 0.02;
constexpr float RAMP_LOW = 0.3f;
constexpr float RAMP_HIGH = 0.7f;

}  // namespace

// Candidate pixels are grouped into 8-connected regions, and a region is kept or dropped whole by
// how many core pixels it holds, so the soft edge of a kept subject survives. Returns nothing when
// no region qualifies. The alpha has the size of the probability map; composeMaskedImage stretches
// it to the picture.
std::optional<ForegroundMask> maskFromProbability(const cv::Mat& probability) {
  CV_Assert(probability.type() == CV_32FC1);
  cv::Mat candidate = probability > CANDIDATE_PROBABILITY;
  cv::Mat labels;
  int count = cv::connectedComponents(candidate, labels, 8, CV_32S);

  // The core size of every candidate region (label 0 is the background).
  std::vector<int64_t> core(count, 0);
  for (int y = 0; y < probability.rows; ++y) {
    const float* p = probability.ptr<float>(y);
    const int* l = labels.ptr<int>(y);
    for (int x = 0; x < probability.cols; ++x) {
      if (p[x] > CORE_PROBABILITY) ++core[l[x]];
    }
  }
  // The count includes the background, so 1 means there are no regions, and the maximum of an
  // empty range must not be read.
  int64_t largest = count > 1 ? *std::max_element(core.begin() + 1, core.end()) : 0;
  const double frame = static_cast<double>(probability.total());
  std::vector<uint8_t> keep(count, 0);
  bool any = false;
  for (int i = 1; i < count; ++i) {
    keep[i] = core[i] > 0 && core[i] >= MIN_CORE_OF_FRAME * frame &&
              core[i] >= MIN_CORE_OF_LARGEST * static_cast<double>(largest);
    any = any || keep[i];
  }
  if (!any) return std::nullopt;

  ForegroundMask mask;
  mask.alpha.create(probability.size(), CV_8UC1);
  const float scale = 255.0f / (RAMP_HIGH - RAMP_LOW);
  for (int y = 0; y < probability.rows; ++y) {
    const float* p = probability.ptr<float>(y);
    const int* l = labels.ptr<int>(y);
    uint8_t* a = mask.alpha.ptr<uint8_t>(y);
    for (int x = 0; x < probability.cols; ++x) {
      // The ramp takes 0.3 to 0 and 0.7 to 255: 0.4 gives 0.1 x 637.5 = 63.75, stored as 64. The
      // cast clamps values outside the ramp.
      float v = keep[l[x]] ? (p[x] - RAMP_LOW) * scale : 0.0f;
      a[x] = cv::saturate_cast<uint8_t>(v);
    }
  }
  return mask;
}

cv::Mat composeMaskedImage(const cv::Mat& image, const cv::Mat& alpha) {
  CV_Assert(image.type() == CV_8UC3 || image.type() == CV_8UC4);
  CV_Assert(alpha.type() == CV_8UC1 && !alpha.empty());
  cv::Mat fullAlpha;
  if (alpha.size() == image.size()) {
    fullAlpha = alpha;
  } else {
    cv::resize(alpha, fullAlpha, image.size(), 0, 0, cv::INTER_LINEAR);
  }
  const int channels = image.channels();
  cv::Mat out(image.size(), CV_8UC4);
  cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const uint8_t* in = image.ptr<uint8_t>(y);
      const uint8_t* m = fullAlpha.ptr<uint8_t>(y);
      uint8_t* o = out.ptr<uint8_t>(y);
      for (int x = 0; x < image.cols; ++x, in += channels, o += 4) {
        unsigned a = m[x];
        // The picture's own transparency multiplies the mask, rounded to nearest: 200 with 128
        // gives (25600 + 127) / 255 = 100.
        if (channels == 4) a = (a * in[3] + 127) / 255;
        if (a == 0) {
          // The colour is cleared too, so nothing of the background remains in fully transparent
          // pixels.
          o[0] = o[1] = o[2] = o[3] = 0;
        } else {
          o[0] = in[0];
          o[1] = in[1];
          o[2] = in[2];
          o[3] = static_cast<uint8_t>(a);
        }
      }
    }
  });
  return out;
}

}  // namespace pw
