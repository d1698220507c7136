/*
 * Forwards calls made with a cv::Mat to the tool's functions of the same name, wrapping the matrix
 * with asImage on the way in. Inside each overload the argument is already the tool's own type, so
 * overload resolution picks the tool's function and the call does not recurse. Pictures come back
 * as matrices through mat and mats, which clone the pixels. Going in, nothing is cloned here, so a
 * matrix must stay alive while anything that still refers to its bytes is in use.
 */
#pragma once

// The tests make and check pictures with OpenCV, while the tool's functions take and give its own
// picture type. These overloads let a test hand a cv::Mat (whose bytes the picture then shares)
// and take a result back as one.

#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "commands/crop_rotate.h"
#include "commands/faces.h"
#include "commands/pdf.h"
#include "image_utils.h"
#include "platform/image_codec.h"
#include "platform/image_mat.h"

namespace pwtest {

inline pw::Image img(const cv::Mat& mat) {
  return pw::asImage(mat);
}
// A copy of its own, so that it outlives the picture it came from.
inline cv::Mat mat(const pw::Image& image) {
  return pw::asMat(image).clone();
}
// An absent picture stays absent, so a test can tell a failed decode from a decoded picture. A
// present one is cloned for the same reason as in mat.
inline std::optional<cv::Mat> mats(const std::optional<pw::Image>& image) {
  if (!image) return std::nullopt;
  return pw::asMat(*image).clone();
}

}  // namespace pwtest

namespace pw {

inline Image rotateCGImage(const cv::Mat& image, int64_t degrees) {
  return rotateCGImage(asImage(image), degrees);
}
inline ImageRows turnedRows(const cv::Mat& image, int64_t degrees) {
  return turnedRows(asImage(image), degrees);
}
inline std::vector<ClipboardOffer> imageOffers(const cv::Mat& image) {
  return imageOffers(asImage(image));
}
inline bool copyCGImageToClipboard(const cv::Mat& image, Pasteboard& pasteboard, std::string* err) {
  return copyCGImageToClipboard(asImage(image), pasteboard, err);
}
inline bool saveCGImageAsPNG(const cv::Mat& image, const std::string& path, std::string* err) {
  return saveCGImageAsPNG(asImage(image), path, err);
}
inline bool saveAndCopy(const cv::Mat& image, const std::string& path, bool copy,
                        Pasteboard& pasteboard, bool* copied, std::string* err) {
  return saveAndCopy(asImage(image), path, copy, pasteboard, copied, err);
}
inline bool isEncodableImage(const cv::Mat& image) {
  return isEncodableImage(asImage(image));
}
inline ImageRows rowsOf(const cv::Mat& image) {
  return rowsOf(asImage(image));
}
// A call that names no profile gets Photo, so tests that need other bytes for the same pixels pass
// a profile themselves.
inline std::string encodePNG(const cv::Mat& image, PngProfile profile = PngProfile::Photo) {
  return encodePNG(asImage(image), profile);
}
inline std::string encodeJPEG(const cv::Mat& image, int quality) {
  return encodeJPEG(asImage(image), quality);
}
inline std::string encodeTIFF(const cv::Mat& image) {
  return encodeTIFF(asImage(image));
}
inline std::string makeThumbnailURI(const cv::Mat& picture, cv::Size fullSize, const PixelRect& r) {
  return makeThumbnailURI(asImage(picture), {fullSize.width, fullSize.height}, r);
}
inline Json findFaces(const cv::Mat& picture, cv::Size fullSize, FaceDetector& faceDetector,
                      SaliencyDetector& saliency) {
  return findFaces(asImage(picture), {fullSize.width, fullSize.height}, faceDetector, saliency);
}
// The size goes through a local ImageSize, whose pointer type also selects the tool's overload.
// fullSize is written whether or not the decode succeeded, so it must not be null.
inline std::optional<cv::Mat> decodeRasterImageReduced(std::string_view bytes, int minLongSide,
                                                       cv::Size* fullSize) {
  ImageSize full;
  std::optional<Image> image = decodeRasterImageReduced(bytes, minLongSide, &full);
  *fullSize = cv::Size(full.width, full.height);
  return pwtest::mats(image);
}

// Both rectangle types are filled by position, in the order x, y, width, height.
inline cv::Rect sourceRectFor(const cv::Rect& r, int64_t d, int srcW, int srcH) {
  const ImageRect s = sourceRectFor(ImageRect{r.x, r.y, r.width, r.height}, d, srcW, srcH);
  return {s.x, s.y, s.width, s.height};
}

}  // namespace pw
