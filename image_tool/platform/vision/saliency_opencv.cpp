// Salient objects from two cues computed at about 320 pixels: OpenCV's spectral residual (what
// stands out from the picture's usual texture) and the colour distance to the picture's borders
// (what differs from the background). Their mean is blurred, cut at several levels, and every
// connected region becomes a candidate object.

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>
#include <opencv2/saliency.hpp>

#include "platform/image_mat.h"
#include "platform/saliency.h"
#include "platform/vision/pixels.h"

namespace pw {

namespace {

constexpr int WORK_LONG_SIDE = 320;
constexpr double BLUR_SIGMA_SHARE = 0.03;  // of the long side
constexpr double BORDER_SHARE = 0.05;      // the border strip whose colours are the background
constexpr double LEVELS[] = {0.3, 0.45, 0.6, 0.75};
constexpr double MIN_AREA_SHARE = 0.01;
constexpr double MAX_AREA_SHARE = 0.8;
constexpr double SAME_OBJECT_IOU = 0.5;

// Per pixel, the colour distance to the nearest of the four border strips' mean colours,
// scaled to 0..1.
cv::Mat borderContrastMap(const cv::Mat& rgb) {
  const int w = rgb.cols;
  const int h = rgb.rows;
  const int bw = std::max(1, static_cast<int>(std::lround(w * BORDER_SHARE)));
  const int bh = std::max(1, static_cast<int>(std::lround(h * BORDER_SHARE)));
  const cv::Rect strips[] = {{0, 0, w, bh}, {0, h - bh, w, bh}, {0, 0, bw, h}, {w - bw, 0, bw, h}};
  cv::Vec3f means[4];
  for (int i = 0; i < 4; ++i) {
    cv::Scalar m = cv::mean(rgb(strips[i]));
    means[i] =
        cv::Vec3f(static_cast<float>(m[0]), static_cast<float>(m[1]), static_cast<float>(m[2]));
  }
  cv::Mat map(h, w, CV_32F);
  float largest = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = rgb.ptr<uint8_t>(y);
    float* out = map.ptr<float>(y);
    for (int x = 0; x < w; ++x, p += 3) {
      float nearest = INFINITY;
      for (const cv::Vec3f& m : means) {
        float dr = p[0] - m[0], dg = p[1] - m[1], db = p[2] - m[2];
        nearest = std::min(nearest, dr * dr + dg * dg + db * db);
      }
      out[x] = std::sqrt(nearest);
      largest = std::max(largest, out[x]);
    }
  }
  if (largest > 0) map *= 1.0 / largest;
  return map;
}

cv::Mat normalisedToUnit(const cv::Mat& map) {
  double lo = 0, hi = 0;
  cv::minMaxLoc(map, &lo, &hi);
  cv::Mat out;
  if (hi > lo) {
    map.convertTo(out, CV_32F, 1 / (hi - lo), -lo / (hi - lo));
  } else {
    out = cv::Mat::zeros(map.size(), CV_32F);
  }
  return out;
}

double iou(const cv::Rect& a, const cv::Rect& b) {
  double inter = (a & b).area();
  return inter / (a.area() + b.area() - inter);
}

class OpenCvSaliencyDetector : public SaliencyDetector {
 public:
  bool detectSalientObjects(const Image& image, std::vector<VisionObservation>* objects,
                            std::string* err) override {
    try {
      *objects = onOpenCvThreads([&] { return detect(asMat(image)); });
    } catch (const cv::Exception& e) {
      *err = "Saliency detection failed: " + e.msg;
      return false;
    }
    return true;
  }

 private:
  std::vector<VisionObservation> detect(const cv::Mat& image) {
    cv::Mat rgb = rgbWithLongSideAtMost(image, WORK_LONG_SIDE);
    const int w = rgb.cols;
    const int h = rgb.rows;

    // Spectral residual works on grey; its map comes back at the image's size.
    cv::Mat grey, residual;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    cv::Ptr<cv::saliency::StaticSaliencySpectralResidual> spectral =
        cv::saliency::StaticSaliencySpectralResidual::create();
    if (!spectral->computeSaliency(grey, residual)) return {};
    residual.convertTo(residual, CV_32F);
    if (residual.size() != rgb.size()) cv::resize(residual, residual, rgb.size());

    cv::Mat saliency = (normalisedToUnit(residual) + borderContrastMap(rgb)) * 0.5;
    const double sigma = BLUR_SIGMA_SHARE * std::max(w, h);
    cv::GaussianBlur(saliency, saliency, cv::Size(), sigma, sigma);
    saliency = normalisedToUnit(saliency);

    const double total = cv::sum(saliency)[0];
    if (!(total > 0)) return {};
    const double imageArea = static_cast<double>(w) * h;

    struct Candidate {
      cv::Rect box;
      double confidence;
    };
    std::vector<Candidate> candidates;
    for (double level : LEVELS) {
      cv::Mat mask = saliency >= level;
      cv::Mat labels, stats, centroids;
      int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
      for (int i = 1; i < n; ++i) {
        cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                     stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        double share = box.area() / imageArea;
        if (share < MIN_AREA_SHARE || share > MAX_AREA_SHARE) continue;
        // p: how salient the box is on average; c: how much of all saliency it holds.
        double inside = cv::sum(saliency(box))[0];
        double p = inside / box.area();
        double c = inside / total;
        candidates.push_back({box, 2 * p * c / (p + c)});
      }
    }

    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const Candidate& a, const Candidate& b) { return a.confidence > b.confidence; });
    std::vector<VisionObservation> objects;
    std::vector<cv::Rect> kept;
    for (const Candidate& c : candidates) {
      bool same = std::any_of(kept.begin(), kept.end(),
                              [&](const cv::Rect& k) { return iou(k, c.box) > SAME_OBJECT_IOU; });
      if (same) continue;
      kept.push_back(c.box);
      VisionObservation object;
      object.boundingBox = {
          static_cast<double>(c.box.x) / w, 1 - static_cast<double>(c.box.y + c.box.height) / h,
          static_cast<double>(c.box.width) / w, static_cast<double>(c.box.height) / h};
      object.confidence = static_cast<float>(c.confidence);
      objects.push_back(object);
    }
    return objects;
  }
};

}  // namespace

std::unique_ptr<SaliencyDetector> makeSaliencyDetector() {
  return std::make_unique<OpenCvSaliencyDetector>();
}

}  // namespace pw
