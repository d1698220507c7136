#include "image_utils.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/file_io.h"
#include "platform/image_codec.h"
#include "result.h"

namespace pw {

bool loadCGImage(const std::string& path, ImageDecoder& decoder, Image* image, std::string* err,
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

namespace {

// Writes src turned clockwise by quarters (1, 2 or 3) quarter turns into dst, which is made anew
// unless it already has the turned size and src's channels. The pixels are visited in tiles, so
// that the reads of one row and the writes of one column stay in the cache.
template <int C, int Q>
void turnInto(const Image& src, Image& dst) {
  constexpr int TILE = 64;
  const int w = src.cols, h = src.rows;
  for (int top = 0; top < h; top += TILE) {
    const int bottom = std::min(h, top + TILE);
    for (int left = 0; left < w; left += TILE) {
      const int right = std::min(w, left + TILE);
      for (int y = top; y < bottom; ++y) {
        const uint8_t* in = src.ptr(y) + static_cast<size_t>(left) * C;
        for (int x = left; x < right; ++x, in += C) {
          // (x, y) goes to (h - 1 - y, x) on a quarter turn, (w - 1 - x, h - 1 - y) on a half
          // turn and (y, w - 1 - x) on three quarters.
          const int tx = Q == 1 ? h - 1 - y : Q == 2 ? w - 1 - x : y;
          const int ty = Q == 1 ? x : Q == 2 ? h - 1 - y : w - 1 - x;
          std::memcpy(dst.ptr(ty) + static_cast<size_t>(tx) * C, in, C);
        }
      }
    }
  }
}

template <int C>
void turnInto(const Image& src, int quarters, Image& dst) {
  if (quarters == 1) turnInto<C, 1>(src, dst);
  if (quarters == 2) turnInto<C, 2>(src, dst);
  if (quarters == 3) turnInto<C, 3>(src, dst);
}

void turned(const Image& src, int quarters, Image* dst) {
  const int rows = quarters == 2 ? src.rows : src.cols;
  const int cols = quarters == 2 ? src.cols : src.rows;
  if (dst->rows != rows || dst->cols != cols || dst->channels() != src.channels() ||
      dst->data == nullptr) {
    *dst = Image(rows, cols, src.channels());
  }
  switch (src.channels()) {
    case 1:
      return turnInto<1>(src, quarters, *dst);
    case 3:
      return turnInto<3>(src, quarters, *dst);
    case 4:
      return turnInto<4>(src, quarters, *dst);
    default:
      throw std::invalid_argument("a picture of neither 1, 3 nor 4 channels");
  }
}

}  // namespace

Image rotateCGImage(const Image& image, int64_t degrees) {
  Image turnedImage;
  switch (normalisedTurn(degrees)) {
    case 0:
      return image;
    case 90:
      turned(image, 1, &turnedImage);
      break;
    case 180:
      turned(image, 2, &turnedImage);
      break;
    case 270:
      turned(image, 3, &turnedImage);
      break;
    default:
      turnedImage = image.clone();
      break;
  }
  return turnedImage;
}

ImageRows turnedRows(const Image& image, int64_t degrees) {
  const int64_t d = normalisedTurn(degrees);
  if (d != 90 && d != 180 && d != 270) return rowsOf(image);
  // Rows [first, first + count) of the turned image are the matching strip of the source turned:
  // columns for a quarter turn, rows from the bottom for a half turn. The band is made afresh in
  // one buffer for each call.
  auto band = std::make_shared<Image>();
  ImageRows rows;
  rows.width = d == 180 ? image.cols : image.rows;
  rows.height = d == 180 ? image.rows : image.cols;
  rows.channels = image.channels();
  rows.band = [image, d, band](int first, int count) {
    if (d == 90) {
      turned(image.colRange(first, first + count), 1, band.get());
    } else if (d == 270) {
      turned(image.colRange(image.cols - first - count, image.cols - first), 3, band.get());
    } else {
      turned(image.rowRange(image.rows - first - count, image.rows - first), 2, band.get());
    }
    return *band;
  };
  return rows;
}

namespace {

// A grey image spread over RGB; any other image as it is.
Image asColour(const Image& image) {
  if (image.channels() != 1) return image;
  Image rgb(image.rows, image.cols, 3);
  for (int y = 0; y < image.rows; ++y) {
    const uint8_t* in = image.ptr(y);
    uint8_t* out = rgb.ptr(y);
    for (int x = 0; x < image.cols; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
  }
  return rgb;
}

bool isGreyImage(const Image& image) {
  return !image.empty() && image.channels() == 1;
}

}  // namespace

std::vector<ClipboardOffer> imageOffers(const Image& image) {
  std::vector<ClipboardOffer> offers = {
      {"image/png", [image] { return encodePNG(asColour(image)); }}};
  if (canEncodeTIFF(TiffEncoderUse::Open)) {
    offers.push_back({"image/tiff", [image] { return encodeTIFF(asColour(image)); }});
  }
  return offers;
}

bool copyCGImageToClipboard(const Image& image, Pasteboard& pasteboard, std::string* err) {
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

bool saveCGImageAsPNG(const Image& image, const std::string& path, std::string* err) {
  if (!isEncodableImage(image) && !isGreyImage(image)) {
    *err = "Cannot encode the image as PNG";
    return false;
  }
  return saveCGImageAsPNG(rowsOf(image), path, err);
}

bool saveAndCopy(const Image& image, const std::string& path, bool copy, Pasteboard& pasteboard,
                 bool* copied, std::string* err) {
  if (!saveCGImageAsPNG(image, path, err)) return false;
  std::string clipboardError;
  *copied = copy && copyCGImageToClipboard(image, pasteboard, &clipboardError);
  // The result says only that the copy failed; why goes to standard error.
  if (copy && !*copied) printNote(clipboardError);
  return true;
}

}  // namespace pw
