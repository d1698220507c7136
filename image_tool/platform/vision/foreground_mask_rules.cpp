// The subject rule and the compositing of a foreground mask: plain OpenCV, apart from the model.

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/foreground_mask.h"
#include "platform/image_mat.h"
#include "platform/vision/foreground_rules.h"

namespace pw {

namespace {

// Thresholds of the subject rule and the alpha ramp. A region's core is where its probability is
// above half its own highest. The ramp is fixed for a region the model is sure of (mean
// probability over its core at least SURE_MEAN) and shrinks in proportion to that mean below it:
// a plain object the model half recognises (a lighter on a desk, a ball it fills at 0.45) comes
// out whole and opaque rather than dropped or ghostly. Below MIN_CONFIDENCE a region is never a
// subject.
//
// A region whose highest probability stays at or under HALF_RECOGNISED is only half recognised.
// Such a region is a subject only when its core fills at least SOLID_CORE_SHARE of it: a plain
// object the model half recognises is evenly lit up (the lighter's core is 0.83 of its region),
// while a texture filling the frame (grass, gravel, stained tissue, a facade) lights up in thin
// scattered streaks whose cores are small peaks inside wide faint regions (0.05 to 0.2,
// measured).
constexpr float CANDIDATE_PROBABILITY = 0.1f;
constexpr float CORE_SHARE_OF_PEAK = 0.5f;
constexpr float MIN_CONFIDENCE = 0.3f;
constexpr double MIN_CORE_OF_FRAME = 0.001;
constexpr double MIN_CORE_OF_LARGEST = 0.02;
constexpr float RAMP_LOW = 0.3f;
constexpr float RAMP_HIGH = 0.7f;
constexpr float SURE_MEAN = 0.9f;
constexpr float HALF_RECOGNISED = 0.5f;
constexpr double SOLID_CORE_SHARE = 0.5;
// A region this close to a subject (as a share of the map's longer side) is a part of it, such as
// a foot or a handle set off by a faint seam, and is kept whatever its size.
constexpr double PART_DISTANCE = 0.01;

}  // namespace

std::optional<ForegroundMask> maskFromProbability(const cv::Mat& probability) {
  CV_Assert(probability.type() == CV_32FC1);
  cv::Mat candidate = probability > CANDIDATE_PROBABILITY;
  cv::Mat labels;
  int count = cv::connectedComponents(candidate, labels, 8, CV_32S);

  // Every candidate region's highest probability (label 0 is the background).
  std::vector<float> peak(count, 0.0f);
  for (int y = 0; y < probability.rows; ++y) {
    const float* p = probability.ptr<float>(y);
    const int* l = labels.ptr<int>(y);
    for (int x = 0; x < probability.cols; ++x) peak[l[x]] = std::max(peak[l[x]], p[x]);
  }
  // Its size, its core, and how sure the model is of it: the mean probability over the core,
  // which a bright rim around a dim inside does not lift the way it lifts the highest value.
  std::vector<int64_t> area(count, 0);
  std::vector<int64_t> core(count, 0);
  std::vector<double> coreSum(count, 0.0);
  for (int y = 0; y < probability.rows; ++y) {
    const float* p = probability.ptr<float>(y);
    const int* l = labels.ptr<int>(y);
    for (int x = 0; x < probability.cols; ++x) {
      ++area[l[x]];
      if (p[x] > CORE_SHARE_OF_PEAK * peak[l[x]]) {
        ++core[l[x]];
        coreSum[l[x]] += p[x];
      }
    }
  }
  std::vector<float> scale(count, 1.0f);
  std::vector<uint8_t> confident(count, 0);
  for (int i = 1; i < count; ++i) {
    confident[i] = peak[i] > MIN_CONFIDENCE;
    if (core[i] > 0) {
      scale[i] = std::min(1.0f, static_cast<float>(coreSum[i] / core[i]) / SURE_MEAN);
    }
  }

  int64_t largest = 0;
  for (int i = 1; i < count; ++i) {
    if (confident[i]) largest = std::max(largest, core[i]);
  }
  const double frame = static_cast<double>(probability.total());
  std::vector<uint8_t> keep(count, 0);
  bool any = false;
  for (int i = 1; i < count; ++i) {
    const bool solid =
        peak[i] > HALF_RECOGNISED ||
        static_cast<double>(core[i]) >= SOLID_CORE_SHARE * static_cast<double>(area[i]);
    keep[i] = confident[i] && solid && core[i] > 0 && core[i] >= MIN_CORE_OF_FRAME * frame &&
              core[i] >= MIN_CORE_OF_LARGEST * static_cast<double>(largest);
    any = any || keep[i];
  }
  if (!any) return std::nullopt;

  // Confident regions that touch the neighbourhood of a subject are parts of it.
  cv::Mat subjects(probability.size(), CV_8UC1);
  for (int y = 0; y < probability.rows; ++y) {
    const int* l = labels.ptr<int>(y);
    uint8_t* s = subjects.ptr<uint8_t>(y);
    for (int x = 0; x < probability.cols; ++x) s[x] = keep[l[x]] ? 255 : 0;
  }
  const int reach = std::max(
      1,
      static_cast<int>(std::lround(PART_DISTANCE * std::max(probability.rows, probability.cols))));
  cv::Mat near;
  cv::dilate(subjects, near,
             cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * reach + 1, 2 * reach + 1)));
  std::vector<uint8_t> part(count, 0);
  for (int y = 0; y < probability.rows; ++y) {
    const int* l = labels.ptr<int>(y);
    const uint8_t* n = near.ptr<uint8_t>(y);
    for (int x = 0; x < probability.cols; ++x) {
      if (n[x] && confident[l[x]]) part[l[x]] = 1;
    }
  }
  for (int i = 1; i < count; ++i) keep[i] = keep[i] || part[i];

  cv::Mat alpha(probability.size(), CV_8UC1);
  for (int y = 0; y < probability.rows; ++y) {
    const float* p = probability.ptr<float>(y);
    const int* l = labels.ptr<int>(y);
    uint8_t* a = alpha.ptr<uint8_t>(y);
    for (int x = 0; x < probability.cols; ++x) {
      const float s = scale[l[x]];
      float v = keep[l[x]] ? (p[x] - RAMP_LOW * s) * 255.0f / ((RAMP_HIGH - RAMP_LOW) * s) : 0.0f;
      a[x] = cv::saturate_cast<uint8_t>(v);
    }
  }
  ForegroundMask mask;
  mask.alpha = asImage(alpha);
  return mask;
}

namespace {

// The mask stretched (bilinear) over an image of the given size.
cv::Mat stretchedAlpha(const cv::Mat& alpha, cv::Size size) {
  CV_Assert(alpha.type() == CV_8UC1 && !alpha.empty());
  if (alpha.size() == size) return alpha;
  cv::Mat full;
  cv::resize(alpha, full, size, 0, 0, cv::INTER_LINEAR);
  return full;
}

// Rows [first, first + count) of the cut-out into out (count rows of RGBA), from the image and
// the mask at the image's size.
void composeRows(const cv::Mat& image, const cv::Mat& fullAlpha, int first, int count,
                 cv::Mat& out) {
  const int channels = image.channels();
  cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& rows) {
    for (int r = rows.start; r < rows.end; ++r) {
      const uint8_t* in = image.ptr<uint8_t>(first + r);
      const uint8_t* m = fullAlpha.ptr<uint8_t>(first + r);
      uint8_t* o = out.ptr<uint8_t>(r);
      for (int x = 0; x < image.cols; ++x, in += channels, o += 4) {
        unsigned a = m[x];
        if (channels == 4) a = (a * in[3] + 127) / 255;
        if (a == 0) {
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
}

}  // namespace

cv::Mat composeMaskedImage(const cv::Mat& image, const cv::Mat& alpha) {
  CV_Assert(image.type() == CV_8UC3 || image.type() == CV_8UC4);
  cv::Mat fullAlpha = stretchedAlpha(alpha, image.size());
  cv::Mat out(image.size(), CV_8UC4);
  composeRows(image, fullAlpha, 0, image.rows, out);
  return out;
}

ImageRows maskedImageRows(const cv::Mat& image, const cv::Mat& alpha) {
  CV_Assert(image.type() == CV_8UC3 || image.type() == CV_8UC4);
  cv::Mat fullAlpha = stretchedAlpha(alpha, image.size());
  // One band buffer, reused: a band is read only until the next is asked for.
  auto band = std::make_shared<cv::Mat>();
  return {image.cols, image.rows, 4, [image, fullAlpha, band](int first, int count) {
            band->create(count, image.cols, CV_8UC4);
            composeRows(image, fullAlpha, first, count, *band);
            return asImage(*band);
          }};
}

}  // namespace pw
