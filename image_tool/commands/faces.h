#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/face_detector.h"
#include "platform/image.h"
#include "platform/saliency.h"
#include "result.h"

namespace pw {

// A rectangle in pixels of the decoded image, origin at the top-left corner, y growing downward.
struct PixelRect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

// Where one face entry's rectangles lie, all in pixels.
struct FaceGeometry {
  PixelRect box;     // the candidate clamped to the image
  PixelRect thumb;   // the box with a quarter of its size as margin on every side, cut at the image
  PixelRect idCrop;  // the 3:4 portrait crop around the box
  double sharpness = 0;
};

// The rectangles of a candidate face (fx, fy, fw, fh) in a W x H image.
FaceGeometry computeFaceGeometry(double W, double H, const PixelRect& candidate);

// A vision rectangle (normalised, lower-left origin) in pixels of a W x H image.
PixelRect toPixelRect(const NormalisedRect& r, double W, double H);

// The head guessed inside a salient object: 42 % of its width, 30 % of its height, centred across
// it and 16 % of its height below its top.
PixelRect guessHeadInObject(const PixelRect& object);

// The whole pixels a crop of `r` covers: rounded outward and cut at the W x H image. Nothing when
// nothing is left.
std::optional<ImageRect> cropPixels(const PixelRect& r, int W, int H);

// "data:image/jpeg;base64,..." of the picture cropped to `r` and encoded at quality 82 at the
// crop's own size, or "" when the crop is empty or cannot be encoded. `r` is in pixels of the
// stored size fullSize; `picture` may be that picture reduced, and is then cut at the same place.
std::string makeThumbnailURI(const Image& picture, ImageSize fullSize, const PixelRect& r);

// RFC 4648 base64 with the standard alphabet and "=" padding, no line breaks.
std::string encodeBase64(std::string_view bytes);

// The smallest long side the faces command needs its picture at: what the face detector looks at.
// Larger JPEG pictures are decoded reduced, down to no less than this.
constexpr int FACES_MIN_LONG_SIDE = 1024;

// The faces result of a picture stored at fullSize, given as `picture`: the same picture, possibly
// reduced. The detectors look at `picture`; boxes and crops are measured in pixels of the stored
// size; thumbnails are cut from `picture` at its own resolution.
Json findFaces(const Image& picture, ImageSize fullSize, FaceDetector& faceDetector,
               SaliencyDetector& saliency);

}  // namespace pw
