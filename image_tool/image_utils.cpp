#include "image_utils.h"

#include "platform/file_io.h"
#include "platform/image_codec.h"

namespace pw {

bool loadCGImage(const std::string& path, ImageDecoder& decoder, cv::Mat* image, std::string* err) {
  std::string bytes;
  return readFile(path, &bytes, err) && decoder.decodeImage(bytes, path, image, err);
}

int64_t normalisedTurn(int64_t degrees) {
  int64_t d = degrees % 360;
  return d < 0 ? d + 360 : d;
}

cv::Mat rotateCGImage(const cv::Mat& image, int64_t degrees) {
  cv::Mat turned;
  switch (normalisedTurn(degrees)) {
    case 0:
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

std::vector<ClipboardOffer> imageOffers(const cv::Mat& image) {
  return {{"image/png", [image] { return encodePNG(image); }},
          {"image/tiff", [image] { return encodeTIFF(image); }}};
}

bool copyCGImageToClipboard(const cv::Mat& image, Pasteboard& pasteboard, std::string* err) {
  if (!isEncodableImage(image)) {
    *err = "Cannot encode the image for the clipboard";
    return false;
  }
  return pasteboard.writeItem(imageOffers(image), err);
}

bool saveCGImageAsPNG(const cv::Mat& image, const std::string& path, std::string* err) {
  std::string png = encodePNG(image);
  if (png.empty()) {
    *err = "Cannot encode the image as PNG";
    return false;
  }
  return writeFileAtomically(path, png, err);
}

bool saveAndCopy(const cv::Mat& image, const std::string& path, bool copy, Pasteboard& pasteboard,
                 bool* copied, std::string* err) {
  if (!saveCGImageAsPNG(image, path, err)) return false;
  std::string clipboardError;
  *copied = copy && copyCGImageToClipboard(image, pasteboard, &clipboardError);
  return true;
}

}  // namespace pw
