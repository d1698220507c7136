/*
 * Loads pictures, turns them, saves them as PNG and offers them to the clipboard. Both save
 * functions end in one path: a whole image is checked and wrapped with rowsOf, then the encoder
 * writes its rows into the sink of the atomic file write. turnedRows gives the same quarter and
 * half turns as rotateCGImage, but a band at a time, so its result can go to that save without a
 * whole turned copy. saveAndCopy turns to the clipboard only after the file is written.
 */
#include "image_utils.h"

#include <memory>

#include "platform/file_io.h"
#include "platform/image_codec.h"

namespace pw {

bool loadCGImage(const std::string& path, ImageDecoder& decoder, cv::Mat* image, std::string* err,
                 GreyPixels grey) {
  std::string bytes;
  if (!readFile(path, &bytes, err)) return false;
  return grey == GreyPixels::Keep ? decoder.decodeImageKeepingGrey(bytes, path, image, err)
                                  : decoder.decodeImage(bytes, path, image, err);
}

int64_t normalisedTurn(int64_t degrees) {
  // The remainder keeps the sign of degrees, so -90 stays -90 here and becomes 270 below, while
  // 450 becomes 90.
  int64_t d = degrees % 360;
  return d < 0 ? d + 360 : d;
}

cv::Mat rotateCGImage(const cv::Mat& image, int64_t degrees) {
  cv::Mat turned;
  switch (normalisedTurn(degrees)) {
    case 0:
      // The result shares its pixels with the source here, unlike in the other cases, so writing
      // into it would change both.
      return image;
    case 90:
      cv::rotate(image, turned, cv::ROTATE_90_CLOCKWISE);
      break;
    case 180:
      cv::rotate(image, turned, cv::ROTATE_180);
      break;
    case 270:
      cv::rotate(image, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
      break;
    default:
      turned = image.clone();
      break;
  }
  return turned;
}

ImageRows turnedRows(const cv::Mat& image, int64_t degrees) {
  const int64_t d = normalisedTurn(degrees);
  if (d != 90 && d != 180 && d != 270) return rowsOf(image);
  // Rows [first, first + count) of the turned image are the matching strip of the source turned:
  // columns for a quarter turn, rows from the bottom for a half turn. The band is made afresh in
  // one buffer for each call.
  auto band = std::make_shared<cv::Mat>();
  ImageRows rows;
  rows.width = d == 180 ? image.cols : image.rows;
  rows.height = d == 180 ? image.rows : image.cols;
  rows.channels = image.channels();
  // The captured Mat shares the source pixels and keeps them alive as long as the rows exist. The
  // returned band shares the one buffer, so it must be used up before the next call.
  rows.band = [image, d, band](int first, int count) {
    if (d == 90) {
      cv::rotate(image.colRange(first, first + count), *band, cv::ROTATE_90_CLOCKWISE);
    } else if (d == 270) {
      // Turned counterclockwise, the rightmost column becomes the top row, so strips are taken
      // from the right: with 100 columns, rows 0 to 9 come from columns 90 to 99.
      cv::rotate(image.colRange(image.cols - first - count, image.cols - first), *band,
                 cv::ROTATE_90_COUNTERCLOCKWISE);
    } else {
      cv::rotate(image.rowRange(image.rows - first - count, image.rows - first), *band,
                 cv::ROTATE_180);
    }
    return *band;
  };
  return rows;
}

namespace {

// A grey image spread over RGB; any other image as it is.
cv::Mat asColour(const cv::Mat& image) {
  if (image.channels() != 1) return image;
  cv::Mat rgb;
  const cv::Mat planes[] = {image, image, image};
  cv::merge(planes, 3, rgb);
  return rgb;
}

bool isGreyImage(const cv::Mat& image) {
  return !image.empty() && image.type() == CV_8UC1;
}

}  // namespace

std::vector<ClipboardOffer> imageOffers(const cv::Mat& image) {
  // Encoding happens only when an offer's function is called, and each function holds its own
  // reference to the pixels until then.
  std::vector<ClipboardOffer> offers = {
      {"image/png", [image] { return encodePNG(asColour(image)); }}};
  if (canEncodeTIFF()) {
    offers.push_back({"image/tiff", [image] { return encodeTIFF(asColour(image)); }});
  }
  return offers;
}

bool copyCGImageToClipboard(const cv::Mat& image, Pasteboard& pasteboard, std::string* err) {
  if (!isEncodableImage(image) && !isGreyImage(image)) {
    *err = "Cannot encode the image for the clipboard";
    return false;
  }
  return pasteboard.writeItem(imageOffers(image), err);
}

bool saveCGImageAsPNG(const ImageRows& rows, const std::string& path, std::string* err) {
  const std::string cannotEncode = "Cannot encode the image as PNG";
  // What the encoder refuses is refused before the file is touched.
  if (rows.width <= 0 || rows.height <= 0 ||
      (rows.channels != 1 && rows.channels != 3 && rows.channels != 4)) {
    *err = cannotEncode;
    return false;
  }
  std::string writeError;
  // A failure that leaves writeError empty is reported as an encoding failure; otherwise the file
  // error is passed on.
  if (writeFileAtomically(
          path, [&rows](const ByteSink& sink) { return writePNG(rows, sink); }, &writeError)) {
    return true;
  }
  *err = writeError.empty() ? cannotEncode : writeError;
  return false;
}

bool saveCGImageAsPNG(const cv::Mat& image, const std::string& path, std::string* err) {
  if (!isEncodableImage(image) && !isGreyImage(image)) {
    *err = "Cannot encode the image as PNG";
    return false;
  }
  return saveCGImageAsPNG(rowsOf(image), path, err);
}

bool saveAndCopy(const cv::Mat& image, const std::string& path, bool copy, Pasteboard& pasteboard,
                 bool* copied, std::string* err) {
  // A failed save returns before copied is set. A failed copy still returns true, with copied
  // false and its message dropped, because the file is there.
  if (!saveCGImageAsPNG(image, path, err)) return false;
  std::string clipboardError;
  *copied = copy && copyCGImageToClipboard(image, pasteboard, &clipboardError);
  return true;
}

}  // namespace pw
