/*
 * Weighs a face box by its score and, where that leaves doubt, by how many raw cascade windows
 * cover the box's centre. Both judging methods go through one routine that crops the surroundings
 * of the box, scales and equalises them, then runs the cascades in turn and gathers the highest
 * counts. The resulting opinion goes to the keep rule, which reads it only for scores below the
 * sure mark. Classifiers are loaded into members during judging, so judging changes the object,
 * and calls on one instance must not overlap.
 */
#include "platform/vision/face_cascades.h"

#include <algorithm>
#include <filesystem>

#include <opencv2/imgproc.hpp>

namespace pw {

namespace {

constexpr const char* LBP_FRONTAL = "lbpcascades/lbpcascade_frontalface_improved.xml";
constexpr const char* LBP_PROFILE = "lbpcascades/lbpcascade_profileface.xml";
constexpr const char* HAAR_FRONTAL = "haarcascades/haarcascade_frontalface_default.xml";
constexpr const char* HAAR_PROFILE = "haarcascades/haarcascade_profileface.xml";

// The box is looked at with this width, inside a margin of half its size on every side, and the
// cascades' windows run from half to twice it, in steps of a tenth.
constexpr double BOX_SIDE = 80;
constexpr double MARGIN = 0.5;
constexpr double WINDOW_STEP = 1.1;

// The cascade's windows of BOX_SIDE / 2 to 2 * BOX_SIDE that hold `centre`, before grouping.
int countWindows(cv::CascadeClassifier& c, const cv::Mat& window, cv::Point2d centre) {
  std::vector<cv::Rect> hits;
  std::vector<int> neighbours;
  const int small = static_cast<int>(BOX_SIDE / 2);
  const int large = static_cast<int>(BOX_SIDE * 2);
  // The first 0 is the minimum number of neighbours: it turns grouping off, so overlapping hits on
  // one face count separately, as the thresholds expect.
  c.detectMultiScale(window, hits, neighbours, WINDOW_STEP, 0, 0, cv::Size(small, small),
                     cv::Size(large, large));
  return static_cast<int>(std::count_if(hits.begin(), hits.end(), [&](const cv::Rect& h) {
    return centre.x >= h.x && centre.x <= h.x + h.width && centre.y >= h.y &&
           centre.y <= h.y + h.height;
  }));
}

}  // namespace

bool needsSecondOpinion(float score) {
  return score < SURE_FACE_SCORE;
}

// The bands are tested from the top down, so order matters. A score of 0.7 is kept with strongest
// at 2 but not at 1; a score of 0.6 needs frontal at 3 or more, whatever the other cascades saw.
bool keepFace(float score, const CascadeOpinion& opinion) {
  if (score >= SURE_FACE_SCORE) return true;
  if (score >= KEPT_FACE_SCORE) return opinion.strongest > NO_FACE_WINDOWS;
  if (score >= LOWEST_FACE_SCORE) return opinion.frontal >= CONFIRMED_FRONTAL_WINDOWS;
  return false;
}

FaceCascades::FaceCascades(std::string folder) : folder_(std::move(folder)) {}

bool FaceCascades::filesPresent(std::string* err) const {
  for (const char* file : {LBP_FRONTAL, LBP_PROFILE, HAAR_FRONTAL, HAAR_PROFILE}) {
    std::error_code ec;
    const std::string path = folder_ + "/" + file;
    // With the error code overload, a path that cannot be examined counts as missing instead of
    // throwing.
    if (!std::filesystem::is_regular_file(path, ec)) {
      *err = "The face cascade is missing: " + path;
      return false;
    }
  }
  return true;
}

cv::CascadeClassifier& FaceCascades::load(cv::CascadeClassifier& c, const char* file) {
  // An empty classifier means not loaded yet, so a failed load is tried again on the next call.
  if (c.empty() && !c.load(folder_ + "/" + file)) {
    throw cv::Exception(cv::Error::StsError, "cannot read " + folder_ + "/" + file, __func__,
                        __FILE__, __LINE__);
  }
  return c;
}

CascadeOpinion FaceCascades::judge(const cv::Mat& grey, const cv::Rect2d& box, float score) {
  return ask(grey, box, score, true);
}

CascadeOpinion FaceCascades::judgeFully(const cv::Mat& grey, const cv::Rect2d& box) {
  // The score passed here has no effect: it is read only when settling early.
  return ask(grey, box, KEPT_FACE_SCORE, false);
}

CascadeOpinion FaceCascades::ask(const cv::Mat& grey, const cv::Rect2d& box, float score,
                                 bool settleEarly) {
  CascadeOpinion opinion;
  const cv::Rect2d around(box.x - MARGIN * box.width, box.y - MARGIN * box.height,
                          box.width * (1 + 2 * MARGIN), box.height * (1 + 2 * MARGIN));
  const cv::Rect region = cv::Rect(around) & cv::Rect(0, 0, grey.cols, grey.rows);
  // The zero opinion returned here makes keepFace reject any score below SURE_FACE_SCORE. The
  // width test also protects the division below.
  if (region.empty() || !(box.width > 0)) return opinion;
  const double k = BOX_SIDE / box.width;
  cv::Mat window;
  cv::resize(grey(region), window, cv::Size(), k, k, k < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  if (window.empty()) return opinion;
  cv::equalizeHist(window, window);
  // Measured from the clipped region, since a box near the edge is no longer in its middle. For a
  // box at x 100, 40 wide, the region starts at 80 and k is 2, so the centre lands at (120 - 80) *
  // 2 = 80.
  const cv::Point2d centre((box.x + box.width / 2 - region.x) * k,
                           (box.y + box.height / 2 - region.y) * k);
  cv::Mat mirrored;
  cv::flip(window, mirrored, 1);
  const cv::Point2d mirroredCentre(window.cols - centre.x, centre.y);

  opinion.frontal = countWindows(load(lbpFrontal_, LBP_FRONTAL), window, centre);
  opinion.strongest = opinion.frontal;
  // Below KEPT_FACE_SCORE only the frontal cascade's confirmation counts.
  if (settleEarly && score < KEPT_FACE_SCORE) return opinion;
  const Cascade others[] = {{LBP_PROFILE, true, false, &lbpProfile_},
                            {LBP_PROFILE, true, true, &lbpProfile_},
                            {HAAR_FRONTAL, false, false, &haarFrontal_},
                            {HAAR_PROFILE, true, false, &haarProfile_},
                            {HAAR_PROFILE, true, true, &haarProfile_}};
  // After an early stop, profile covers only the cascades asked so far and may still be 0.
  for (const Cascade& c : others) {
    // Once some cascade sees a face there is no veto.
    if (settleEarly && opinion.strongest > NO_FACE_WINDOWS) break;
    const int n = countWindows(load(*c.classifier, c.file), c.mirrored ? mirrored : window,
                               c.mirrored ? mirroredCentre : centre);
    opinion.strongest = std::max(opinion.strongest, n);
    if (c.profile) opinion.profile = std::max(opinion.profile, n);
  }
  return opinion;
}

}  // namespace pw
