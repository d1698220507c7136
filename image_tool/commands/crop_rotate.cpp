#include "commands/crop_rotate.h"

#include <cmath>

#include "commands/dispatch.h"
#include "image_utils.h"
#include "operands.h"

namespace pw {

namespace {

// The smaller of a and b; b when a is not a number.
double smallerOf(double a, double b) {
  return a < b ? a : b;
}
// The larger of a and b; b when a is not a number.
double largerOf(double a, double b) {
  return a > b ? a : b;
}

}  // namespace

CropRect computeCropRect(double W, double H, double xFrac, double yFrac, double wFrac,
                         double hFrac) {
  CropRect r{};
  r.left = smallerOf(roundHalfAway(xFrac * W), W - 1);
  if (!(r.left >= 0)) r.left = 0;
  r.top = smallerOf(roundHalfAway(yFrac * H), H - 1);
  if (!(r.top >= 0)) r.top = 0;
  r.width = largerOf(smallerOf(roundHalfAway(wFrac * W), W - r.left), 1);
  r.height = largerOf(smallerOf(roundHalfAway(hFrac * H), H - r.top), 1);
  return r;
}

ImageRect sourceRectFor(const ImageRect& r, int64_t d, int srcW, int srcH) {
  switch (d) {
    case 90:  // turned (x, y) comes from source (y, srcH - 1 - x)
      return {r.y, srcH - r.x - r.width, r.height, r.width};
    case 180:
      return {srcW - r.x - r.width, srcH - r.y - r.height, r.width, r.height};
    case 270:  // turned (x, y) comes from source (srcW - 1 - y, x)
      return {srcW - r.y - r.height, r.x, r.height, r.width};
    default:
      return r;
  }
}

Json runCropRotate(const Args& args, Services& services) {
  const std::string& inPath = args[2];
  const std::string& outPath = args[3];
  std::string err;
  // Pixels are only moved about: a grey picture stays one channel, and the encoder widens it to
  // the RGB it has always written, a row at a time.
  Image image;
  if (!loadCGImage(inPath, services.decoder, &image, &err, GreyPixels::Keep)) {
    return makeError("Cannot load source image");
  }

  double xFrac = parseFloatOperand(args[4]).value_or(0);
  double yFrac = parseFloatOperand(args[5]).value_or(0);
  double wFrac = parseFloatOperand(args[6]).value_or(1);
  double hFrac = parseFloatOperand(args[7]).value_or(1);
  int64_t degrees = parseIntegerOperand(args[8]).value_or(0);
  bool copyFlag = args.size() >= 10 && args[9] == "copy";

  // The rectangle is defined on the turned image; turning only the part that is kept gives the
  // same pixels for a fraction of the work.
  int64_t d = normalisedTurn(degrees);
  bool swaps = d == 90 || d == 270;
  double W = swaps ? image.rows : image.cols;
  double H = swaps ? image.cols : image.rows;
  CropRect rect = computeCropRect(W, H, xFrac, yFrac, wFrac, hFrac);
  ImageRect turnedRect{static_cast<int>(rect.left), static_cast<int>(rect.top),
                       static_cast<int>(rect.width), static_cast<int>(rect.height)};
  Image kept = image(sourceRectFor(turnedRect, d, image.cols, image.rows));
  image = Image();  // the view keeps what it needs

  bool copied = false;
  if (copyFlag) {
    // The clipboard holds the result itself, to encode when a program asks for it.
    Image cropped = rotateCGImage(kept, degrees);
    kept = Image();
    if (!saveAndCopy(cropped, outPath, copyFlag, services.pasteboard, &copied, &err)) {
      return makeError(err);
    }
  } else if (!saveCGImageAsPNG(turnedRows(kept, degrees), outPath, &err)) {
    // Without the clipboard the turned picture is never held whole: the encoder turns a band of
    // rows at a time out of the source.
    return makeError(err);
  }

  Json result = makeSuccess();
  result["saved_path"] = outPath;
  result["copied"] = copied;
  result["width"] = turnedRect.width;
  result["height"] = turnedRect.height;
  return result;
}

}  // namespace pw
