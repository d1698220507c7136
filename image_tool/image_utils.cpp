#include "image_utils.h"

#include "platform/file_io.h"
#include "platform/image_codec.h"
#include "platform/image_document.h"

namespace pw {

std::optional<cv::Mat> loadCGImage(const std::string& path) {
  std::optional<std::string> bytes = readWholeFile(path);
  if (!bytes) return std::nullopt;
  // A file in one of the raster formats is read by its decoder only: when that fails the file is
  // damaged, and a more lenient reader would only hide it.
  if (sniffRasterFormat(*bytes) != RasterFormat::Unknown) return decodeRasterImage(*bytes);
  return loadDocumentImage(*bytes, path);
}

cv::Mat rotateCGImage(const cv::Mat& image, int64_t degrees) {
  int64_t d = degrees % 360;
  if (d < 0) d += 360;
  if (d == 0) return image;
  cv::Mat turned;
  switch (d) {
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

bool copyCGImageToClipboard(const cv::Mat& image, Pasteboard& pasteboard) {
  std::string png = encodePNG(image);
  std::string tiff = encodeTIFF(image);
  if (png.empty() && tiff.empty()) return false;
  return !pasteboard.writeImage(png, tiff).has_value();
}

std::optional<SavedPng> saveCGImageAsPNG(const cv::Mat& image, const std::string& path) {
  SavedPng saved;
  saved.bytes = encodePNG(image);
  if (saved.bytes.empty()) return std::nullopt;
  saved.writeError = writeFileAtomically(path, saved.bytes);
  return saved;
}

}  // namespace pw
