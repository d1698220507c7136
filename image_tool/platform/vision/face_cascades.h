#pragma once

// A second, independent opinion on a face box: OpenCV's frontal and profile face cascades (Haar
// and LBP, from Debian's opencv-data) looked at around the box. It only ever confirms or vetoes a
// box the face model found; it never finds a face of its own.

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

namespace pw {

// How many windows of the cascades call the box a face: windows of half to twice the box's size
// that hold the box's centre, counted before any grouping. Measured on the boxes the model finds
// in the photos the thresholds were chosen on (the tuning half of tests/fixtures/faces_set and the
// older labelled photos in tests/fixtures): faces seen from the front get 4 to 28 from the LBP
// frontal cascade and 10 to 95 from the Haar one; faces turned to the side get only 2 or 3, from a
// profile cascade; boxes on things that are no face get 0 or 1 from the LBP frontal cascade,
// mostly 0 or 1 from the others too, but up to 11 from the Haar frontal one.
struct CascadeOpinion {
  int frontal = 0;    // the LBP frontal cascade's windows
  int profile = 0;    // the most windows of a profile cascade, turned either way (if asked)
  int strongest = 0;  // the most windows that any one cascade (frontal, profile, either way) gave
};

// Whether a face of the model's `score`, with its key points laid out like a human face's, is
// kept. Faces at SURE_FACE_SCORE and above need no other opinion; below it the model's scores of
// faces and of other things overlap (on the same photos: faces from 0.77, other boxes up to 0.78),
// so `needsSecondOpinion`. There a box is kept from KEPT_FACE_SCORE up unless no cascade sees a
// face at all (the veto must spare the turned faces' 2 windows), and from LOWEST_FACE_SCORE up only
// when the LBP frontal cascade, the one that gave no box on a non-face more than 1, confirms it.
bool needsSecondOpinion(float score);
bool keepFace(float score, const CascadeOpinion& opinion);

constexpr float SURE_FACE_SCORE = 0.8f;
constexpr float KEPT_FACE_SCORE = 0.65f;
constexpr float LOWEST_FACE_SCORE = 0.5f;
// At most this many windows of every cascade: none of them sees a face.
constexpr int NO_FACE_WINDOWS = 1;
// At least this many windows of the LBP frontal cascade confirm a face below KEPT_FACE_SCORE:
// between the 1 of non-faces and the 4 of the faces with the fewest.
constexpr int CONFIRMED_FRONTAL_WINDOWS = 3;

class FaceCascades {
 public:
  // The cascades are read from folder/haarcascades and folder/lbpcascades, each on first use.
  explicit FaceCascades(std::string folder);

  // Whether every cascade file is there, with the first one missing in err when not.
  bool filesPresent(std::string* err) const;

  // The opinion on `box` (in pixels of `grey`, an 8-bit single-channel picture) for a face of
  // `score`. Asks no further once keepFace's answer is settled, so the slower Haar cascades are
  // read and run only when the LBP ones leave it open. Throws cv::Exception when a file cannot be
  // read.
  CascadeOpinion judge(const cv::Mat& grey, const cv::Rect2d& box, float score);
  // The same with every cascade asked.
  CascadeOpinion judgeFully(const cv::Mat& grey, const cv::Rect2d& box);

 private:
  struct Cascade {
    const char* file;  // under the folder
    bool profile;
    bool mirrored;  // the profile cascades see faces turned one way: mirror for the other
    cv::CascadeClassifier* classifier;
  };
  cv::CascadeClassifier& load(cv::CascadeClassifier& c, const char* file);
  CascadeOpinion ask(const cv::Mat& grey, const cv::Rect2d& box, float score, bool settleEarly);

  std::string folder_;
  cv::CascadeClassifier lbpFrontal_, lbpProfile_, haarFrontal_, haarProfile_;
};

}  // namespace pw
