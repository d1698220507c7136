// Face detection with BlazeFace (the "back" model for faces at a distance, 256 x 256 input) run by
// OpenCV's dnn module over a tile pyramid, so that small faces in group photos are found too. Boxes
// the model is unsure of are confirmed or vetoed by OpenCV's face cascades.

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <thread>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/face_detector.h"
#include "platform/image_mat.h"
#include "platform/threads.h"
#include "platform/vision/face_cascades.h"
#include "platform/vision/pixels.h"

namespace pw {

namespace {

constexpr int INPUT_SIZE = 256;
constexpr int PYRAMID_LONG_SIDE = 1024;  // the whole picture is looked at with this long side
// Tile sides as shares of the long side L: the whole picture, where the model sees faces of 60 px
// and more (in the 1024 px picture), then tiles of L / 3.2, where it sees faces down to 20 px at
// 0.8 of their size. Measured on the labelled set against tiles of L, L/2 and L/4: recall 38/39
// against 37/39, with 13 model runs instead of 27 on a 4:3 picture and 17 instead of 35 on a
// square one. Larger tiles (three along the long side) lost small faces in group photos.
constexpr double FINE_TILE_SHARE = 1 / 3.2;
constexpr int MIN_TILE = 192;               // smaller tiles would only be blown up
constexpr double COVERED_TILE_SHARE = 0.5;  // a tile this much inside a found face is skipped
constexpr double TILE_STEP = 0.75;          // neighbouring tiles overlap by at least a quarter
constexpr float CANDIDATE_SCORE = LOWEST_FACE_SCORE;  // boxes below this take no part in the merge
constexpr double MERGE_IOU = 0.3;
constexpr double CONTAINED_SHARE = 0.6;  // a box this much inside a stronger one is a part of it
constexpr double EDGE_MARGIN = 3;        // input pixels: a box this close to an inner edge is cut
// The key point layout of a human face (see isHumanFaceLayout).
constexpr double FRONTAL_EAR_SPAN =
    0.8;  // of the box width, ear to ear, for a face seen from the front
constexpr double TURNED_NOSE_SHIFT = 0.35;  // of the ear span, nose away from the ears' midpoint
// A face cut by the frame (its box reaching past an edge of the picture, as on a close-up whose
// forehead or chin lies outside) gets key points squeezed toward its middle: ear spans of 0.78 to
// 0.80 box widths on such close-ups, measured. Its bound is lower.
constexpr double CUT_FACE_EAR_SPAN = 0.75;

struct Anchor {
  float cx;
  float cy;
};

// The model's 896 anchors in the order of its outputs: 16 x 16 cells with 2 anchors each, then
// 8 x 8 cells with 6 anchors each, row by row, centred in their cells, in input pixels.
std::vector<Anchor> makeAnchors() {
  std::vector<Anchor> anchors;
  const struct {
    int grid;
    int perCell;
  } layers[] = {{16, 2}, {8, 6}};
  for (const auto& layer : layers) {
    const float cell = static_cast<float>(INPUT_SIZE) / layer.grid;
    for (int y = 0; y < layer.grid; ++y) {
      for (int x = 0; x < layer.grid; ++x) {
        for (int a = 0; a < layer.perCell; ++a)
          anchors.push_back({(x + 0.5f) * cell, (y + 0.5f) * cell});
      }
    }
  }
  return anchors;
}

constexpr int KEYPOINTS = 6;  // eyes, nose tip, mouth, ear tragions (the person's right first)

struct Detection {
  cv::Rect2d box;  // in pixels of the working image
  float score;
  cv::Point2d points[KEYPOINTS];  // in pixels of the working image
};

double overlapArea(const cv::Rect2d& a, const cv::Rect2d& b) {
  return (a & b).area();
}

// Tile origins along one side of `length` pixels: evenly spread, at most TILE_STEP tiles apart.
std::vector<int> tileOrigins(int length, int tile) {
  if (length <= tile) return {0};
  int gaps = static_cast<int>(std::ceil((length - tile) / (TILE_STEP * tile)));
  std::vector<int> origins;
  for (int i = 0; i <= gaps; ++i) {
    origins.push_back(
        static_cast<int>(std::lround(static_cast<double>(i) * (length - tile) / gaps)));
  }
  return origins;
}

// Merges overlapping boxes, strongest first: each face becomes the score-weighted mean of the
// boxes that overlap it and keeps its strongest score. Boxes lying mostly inside a stronger face
// (a cheek or an eye seen up close by a small tile) are dropped.
std::vector<Detection> mergeDetections(std::vector<Detection> detections) {
  std::stable_sort(detections.begin(), detections.end(),
                   [](const Detection& a, const Detection& b) { return a.score > b.score; });
  std::vector<bool> used(detections.size(), false);
  std::vector<Detection> faces;
  for (size_t i = 0; i < detections.size(); ++i) {
    if (used[i]) continue;
    const cv::Rect2d& top = detections[i].box;
    double weight = 0, x = 0, y = 0, w = 0, h = 0;
    cv::Point2d points[KEYPOINTS];
    for (size_t j = i; j < detections.size(); ++j) {
      if (used[j]) continue;
      const cv::Rect2d& other = detections[j].box;
      double inter = overlapArea(top, other);
      double iou = inter / (top.area() + other.area() - inter);
      double contained = inter / std::min(top.area(), other.area());
      if (iou > MERGE_IOU) {
        double s = detections[j].score;
        weight += s;
        x += s * other.x;
        y += s * other.y;
        w += s * other.width;
        h += s * other.height;
        for (int k = 0; k < KEYPOINTS; ++k) points[k] += s * detections[j].points[k];
        used[j] = true;
      } else if (contained > CONTAINED_SHARE) {
        used[j] = true;
      }
    }
    if (detections[i].score >= CANDIDATE_SCORE) {
      Detection face{{x / weight, y / weight, w / weight, h / weight}, detections[i].score, {}};
      for (int k = 0; k < KEYPOINTS; ++k) face.points[k] = points[k] / weight;
      faces.push_back(face);
    }
  }
  return faces;
}

// Whether the six key points lie the way they do on a human face. The model answers animal faces
// (cats, dogs, raccoons) with a human-like score, but places their ear points well inside the box:
// on a face seen from the front the ears lie at its sides, at least 0.8 box widths apart (0.82 to
// 0.99 on people, 0.61 to 0.79 on animals, measured). A face turned to the side brings its ears
// together too, but then the nose moves toward one ear or past it (shifts of 0.39 to 1.05 of the
// ear span on profiles, at most 0.31 on animals), so such a box is kept.
bool isHumanFaceLayout(const Detection& d, cv::Size picture) {
  const cv::Point2d& rightEar = d.points[4];
  const cv::Point2d& leftEar = d.points[5];
  const cv::Point2d& nose = d.points[2];
  const cv::Point2d ears = leftEar - rightEar;
  const double span2 = ears.dot(ears);
  if (!(span2 > 0) || !(d.box.width > 0)) return false;
  const double span = std::sqrt(span2) / d.box.width;
  const bool cutByFrame = d.box.x < 0 || d.box.y < 0 || d.box.x + d.box.width > picture.width ||
                          d.box.y + d.box.height > picture.height;
  if (span >= (cutByFrame ? CUT_FACE_EAR_SPAN : FRONTAL_EAR_SPAN)) return true;
  // Where the nose lies along the line from the right ear (0) to the left ear (1).
  const double along = (nose - rightEar).dot(ears) / span2;
  return std::abs(along - 0.5) >= TURNED_NOSE_SHIFT;
}

class BlazeFaceDetector : public FaceDetector {
 public:
  BlazeFaceDetector(std::string modelPath, std::string cascadeFolder)
      : modelPath_(std::move(modelPath)), cascades_(std::move(cascadeFolder)) {}

  bool detectFaces(const Image& image, std::vector<VisionObservation>* faces,
                   std::string* err) override {
    if (!loadModel(err)) return false;
    try {
      *faces = onOpenCvThreads([&] { return detect(asMat(image)); });
    } catch (const cv::Exception& e) {
      *err = "Face detection failed: " + e.msg;
      return false;
    }
    return true;
  }

 private:
  bool loadModel(std::string* err) {
    if (!net_.empty()) return true;
    if (!cascades_.filesPresent(err)) return false;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(modelPath_, ec)) {
      *err = "The face detection model is missing: " + modelPath_;
      return false;
    }
    try {
      net_ = cv::dnn::readNetFromONNX(modelPath_);
    } catch (const cv::Exception&) {
      net_ = cv::dnn::Net();
    }
    if (net_.empty()) {
      *err = "The face detection model cannot be read: " + modelPath_;
      return false;
    }
    outputNames_ = net_.getUnconnectedOutLayersNames();
    anchors_ = makeAnchors();
    return true;
  }

  std::vector<VisionObservation> detect(const cv::Mat& image) {
    // The working image: the picture with its long side at most PYRAMID_LONG_SIDE.
    cv::Mat work = rgbWithLongSideAtMost(image, PYRAMID_LONG_SIDE);
    const int L = std::max(work.cols, work.rows);

    // The whole picture for the large faces, then overlapping tiles for the small ones. A model
    // run uses one core, so where there are tiles a second copy of the model, loaded meanwhile,
    // reads half of them.
    const int tile = static_cast<int>(std::lround(L * FINE_TILE_SHARE));
    std::exception_ptr secondLoadError;
    std::jthread secondLoad;
    if (tile >= MIN_TILE && std::thread::hardware_concurrency() > 1 && secondNet_.empty()) {
      secondLoad = startOrRun([&] {
        try {
          secondNet_ = cv::dnn::readNetFromONNX(modelPath_);
        } catch (...) {
          secondLoadError = std::current_exception();
        }
      });
    }

    std::vector<Detection> detections;
    detectInTile(net_, work, 0, 0, L, detections);
    std::vector<cv::Point> origins;
    if (tile >= MIN_TILE) {
      // Faces already found fill some tiles: a face inside a face would be a part of it, so those
      // tiles are not looked at again (a portrait's face covers several).
      std::vector<cv::Rect2d> found;
      for (const Detection& d : detections) {
        if (d.score >= KEPT_FACE_SCORE) found.push_back(d.box);
      }
      for (int y0 : tileOrigins(work.rows, tile)) {
        for (int x0 : tileOrigins(work.cols, tile)) {
          const cv::Rect2d area(x0, y0, tile, tile);
          bool covered = std::any_of(found.begin(), found.end(), [&](const cv::Rect2d& face) {
            return (face & area).area() >= COVERED_TILE_SHARE * area.area();
          });
          if (!covered) origins.emplace_back(x0, y0);
        }
      }
    }
    if (secondLoad.joinable()) secondLoad.join();
    if (secondLoadError) std::rethrow_exception(secondLoadError);
    // Each tile's finds in its own place, so that the result does not depend on the threads.
    std::vector<std::vector<Detection>> found(origins.size());
    auto readTiles = [&](cv::dnn::Net& net, size_t first, size_t step) {
      for (size_t i = first; i < origins.size(); i += step) {
        detectInTile(net, work, origins[i].x, origins[i].y, tile, found[i]);
      }
    };
    if (secondNet_.empty() || origins.size() < 2) {
      readTiles(net_, 0, 1);
    } else {
      std::exception_ptr secondError;
      {
        std::jthread second = startOrRun([&] {
          try {
            readTiles(secondNet_, 1, 2);
          } catch (...) {
            secondError = std::current_exception();
          }
        });
        readTiles(net_, 0, 2);
      }
      if (secondError) std::rethrow_exception(secondError);
    }
    for (std::vector<Detection>& f : found) detections.insert(detections.end(), f.begin(), f.end());

    std::vector<VisionObservation> faces;
    const double W = work.cols;
    const double H = work.rows;
    cv::Mat grey;
    for (const Detection& d : mergeDetections(std::move(detections))) {
      if (!isHumanFaceLayout(d, work.size())) continue;
      if (needsSecondOpinion(d.score)) {
        if (grey.empty()) cv::cvtColor(work, grey, cv::COLOR_RGB2GRAY);
        if (!keepFace(d.score, cascades_.judge(grey, d.box, d.score))) continue;
      }
      VisionObservation face;
      face.boundingBox = {d.box.x / W, 1 - (d.box.y + d.box.height) / H, d.box.width / W,
                          d.box.height / H};
      face.confidence = d.score;
      faces.push_back(face);
    }
    return faces;
  }

  // Runs the model on the tile of side `tile` at (x0, y0) and adds what it finds, in pixels of
  // the working image. The part of the tile outside the image is padding.
  void detectInTile(cv::dnn::Net& net, const cv::Mat& work, int x0, int y0, int tile,
                    std::vector<Detection>& detections) {
    const cv::Rect valid = cv::Rect(x0, y0, tile, tile) & cv::Rect(0, 0, work.cols, work.rows);
    const double k = static_cast<double>(INPUT_SIZE) / tile;
    const cv::Size scaled(
        std::clamp(static_cast<int>(std::lround(valid.width * k)), 1, INPUT_SIZE),
        std::clamp(static_cast<int>(std::lround(valid.height * k)), 1, INPUT_SIZE));
    cv::Mat resized;
    cv::resize(work(valid), resized, scaled, 0, 0, k < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);

    // NHWC, RGB scaled to [-1, 1]; padding is mid-grey (0).
    cv::Mat input(std::vector<int>{1, INPUT_SIZE, INPUT_SIZE, 3}, CV_32F, cv::Scalar(0));
    cv::Mat pixels(INPUT_SIZE, INPUT_SIZE, CV_32FC3, input.data);
    resized.convertTo(pixels(cv::Rect(0, 0, scaled.width, scaled.height)), CV_32F, 1 / 127.5, -1);

    net.setInput(input);
    std::vector<cv::Mat> outputs;
    net.forward(outputs, outputNames_);

    // Two heads, told apart by their shapes: scores [1, K, 1] and boxes [1, K, 16] for K = 512
    // (the 16 x 16 grid) and K = 384 (the 8 x 8 grid).
    const cv::Mat* scores[2] = {nullptr, nullptr};
    const cv::Mat* boxes[2] = {nullptr, nullptr};
    for (const cv::Mat& out : outputs) {
      if (out.dims != 3) continue;
      int head = out.size[1] == 512 ? 0 : out.size[1] == 384 ? 1 : -1;
      if (head < 0) continue;
      if (out.size[2] == 1) scores[head] = &out;
      if (out.size[2] == 16) boxes[head] = &out;
    }
    if (!scores[0] || !scores[1] || !boxes[0] || !boxes[1]) {
      throw cv::Exception(cv::Error::StsBadSize, "unexpected model outputs", __func__, __FILE__,
                          __LINE__);
    }

    const bool innerLeft = valid.x > 0;
    const bool innerTop = valid.y > 0;
    const bool innerRight = valid.x + valid.width < work.cols;
    const bool innerBottom = valid.y + valid.height < work.rows;
    size_t anchorIndex = 0;
    for (int head = 0; head < 2; ++head) {
      const int count = scores[head]->size[1];
      const float* s = scores[head]->ptr<float>();
      const float* b = boxes[head]->ptr<float>();
      for (int i = 0; i < count; ++i, ++anchorIndex) {
        float raw = std::clamp(s[i], -80.0f, 80.0f);
        float score = 1.0f / (1.0f + std::exp(-raw));
        if (score < CANDIDATE_SCORE) continue;
        const float* r = b + static_cast<size_t>(i) * 16;
        const Anchor& anchor = anchors_[anchorIndex];
        double cx = anchor.cx + r[0];
        double cy = anchor.cy + r[1];
        double w = r[2];
        double h = r[3];
        if (!(w > 0 && h > 0)) continue;
        // Centred in the padding: not a face of this picture.
        if (cx >= scaled.width || cy >= scaled.height || cx < 0 || cy < 0) continue;
        // Touching an edge that cuts through the picture: a face cut in two, which the
        // neighbouring tile or the next larger one sees whole.
        if ((innerLeft && cx - w / 2 < EDGE_MARGIN) || (innerTop && cy - h / 2 < EDGE_MARGIN) ||
            (innerRight && cx + w / 2 > scaled.width - EDGE_MARGIN) ||
            (innerBottom && cy + h / 2 > scaled.height - EDGE_MARGIN)) {
          continue;
        }
        Detection d{
            {valid.x + (cx - w / 2) / k, valid.y + (cy - h / 2) / k, w / k, h / k}, score, {}};
        for (int p = 0; p < KEYPOINTS; ++p) {
          d.points[p] = {valid.x + (anchor.cx + r[4 + 2 * p]) / k,
                         valid.y + (anchor.cy + r[5 + 2 * p]) / k};
        }
        detections.push_back(d);
      }
    }
  }

  std::string modelPath_;
  FaceCascades cascades_;
  cv::dnn::Net net_;
  cv::dnn::Net secondNet_;  // the same model, for a second thread
  std::vector<std::string> outputNames_;
  std::vector<Anchor> anchors_;
};

}  // namespace

std::unique_ptr<FaceDetector> makeFaceDetector(const std::string& modelPath,
                                               const std::string& cascadeFolder) {
  return std::make_unique<BlazeFaceDetector>(modelPath, cascadeFolder);
}

}  // namespace pw
