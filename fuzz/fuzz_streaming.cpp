// The paths that work on a picture a part at a time, against the ones that work on it whole:
//  - crop-rotate's banded turn (turnedRows on the kept part of the source) written by the streaming
//    PNG encoder, against the whole picture turned (rotateCGImage), cropped and encoded whole: both
//    files decoded and compared pixel for pixel. The encoder takes the rows in bands of a chosen
//    number of rows (or of its usual size, which holds a small picture whole), and the rows are
//    also asked for in uneven runs, as a caller other than the encoder may;
//  - decoding that keeps a grey picture grey, against decoding to RGB: the grey levels spread over
//    RGB are the RGB decode exactly, and the pictures that are meant to stay grey do;
//  - JPEG decoded at a reduced scale, against the full decode averaged over the block of pixels
//    that each reduced pixel stands for.
// A difference aborts, so libFuzzer keeps the input.
//
// The bytes: the parameters are read from the end (as FuzzedDataProvider reads integers), the
// picture from what is left at the front. A PNG, JPEG or TIFF file there is decoded as crop-rotate
// decodes it. Anything else is the raw samples of a small picture whose size and channels the
// parameters give, repeated as needed; from it the target also makes a grey PNG (of a chosen bit
// depth, with or without a transparent level), a grey TIFF, and a JPEG of a chosen subsampling and
// quality, which it decodes in each of the ways above.

#include <fuzzer/FuzzedDataProvider.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "commands/crop_rotate.h"
#include "grey_files.h"
#include "image_bridge.h"
#include "image_utils.h"
#include "platform/image_codec.h"

namespace {

#define CHECK(cond)                                                         \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "check failed, line %d: %s\n", __LINE__, #cond); \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

// Everything the target reads from the end of the input.
struct Params {
  int64_t degrees = 0;
  double fractions[4] = {0, 0, 1, 1};  // left, top, width, height of the crop
  int channels = 3;                    // of a raw picture
  int width = 1, height = 1;           // of a raw picture
  int encoderBandRows = 0;             // rows in each of the encoder's bands; 0: its usual size
  pw::PngProfile profile = pw::PngProfile::Photo;
  uint32_t runs = 0;  // 4 bits a run: the lengths (1..16) of the runs of rows asked for
  int pngDepth = 8;
  bool transparentLevel = false;
  bool whiteIsZero = false;
  int sampling = TJSAMP_420;
  int quality = 90;
  int minLongSide = 1;  // for the reduced decode, before it is fitted to the picture
};

// A crop fraction: mostly within 0..1, some beyond either end, and not-a-number, which the command
// accepts too.
double fractionOf(uint8_t v) {
  return v == 255 ? std::nan("") : (static_cast<int>(v) - 16) / 220.0;
}

Params readParams(FuzzedDataProvider& fdp) {
  Params p;
  const uint8_t turn = fdp.ConsumeIntegral<uint8_t>();
  const int64_t quarter = (turn & 3) * 90;
  switch ((turn >> 2) & 3) {
    case 0:
      p.degrees = quarter;
      break;
    case 1:
      p.degrees = quarter - 360;
      break;
    case 2:
      p.degrees = quarter + 360 * (1 + (turn >> 4));
      break;
    default:
      p.degrees = fdp.ConsumeIntegral<int64_t>();  // mostly not a quarter turn: left as it is
      break;
  }
  for (double& f : p.fractions) f = fractionOf(fdp.ConsumeIntegral<uint8_t>());
  const uint8_t shape = fdp.ConsumeIntegral<uint8_t>();
  static constexpr int CHANNELS[] = {1, 3, 4, 1};
  p.channels = CHANNELS[shape & 3];
  p.encoderBandRows = (shape >> 2) & 15;
  p.profile = shape >> 7 ? pw::PngProfile::Document : pw::PngProfile::Photo;
  p.width = 1 + fdp.ConsumeIntegral<uint8_t>() % 40;
  p.height = 1 + fdp.ConsumeIntegral<uint8_t>() % 40;
  p.runs = fdp.ConsumeIntegral<uint32_t>();
  const uint8_t files = fdp.ConsumeIntegral<uint8_t>();
  static constexpr int DEPTHS[] = {1, 2, 4, 8, 16, 8, 8, 8};
  p.pngDepth = DEPTHS[files & 7];
  p.transparentLevel = (files >> 3) & 1;
  p.whiteIsZero = (files >> 4) & 1;
  static constexpr int SAMPLINGS[] = {TJSAMP_444, TJSAMP_422, TJSAMP_420, TJSAMP_GRAY,
                                      TJSAMP_440, TJSAMP_411, TJSAMP_420, TJSAMP_444};
  p.sampling = SAMPLINGS[files >> 5];
  p.quality = 1 + fdp.ConsumeIntegral<uint8_t>() % 100;
  p.minLongSide = fdp.ConsumeIntegral<uint8_t>();
  return p;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  return a.empty() || cv::norm(a, b, cv::NORM_INF) == 0;
}

// A grey picture spread over RGB, as the decoders give it by default; any other as it is.
cv::Mat asRgb(const cv::Mat& image) {
  return image.channels() == 1 ? pwtest::greyAsRgb(image) : image;
}

cv::Mat decoded(const std::string& bytes) {
  std::optional<cv::Mat> image = pwtest::mats(pw::decodeRasterImage(bytes));
  CHECK(image.has_value());
  return *image;
}

// Fills a picture with the bytes, repeated; with none, with a pattern whose neighbours differ.
void fill(cv::Mat& image, std::string_view bytes) {
  CHECK(image.isContinuous());
  uint8_t* out = image.data;
  const size_t size = image.total() * image.elemSize();
  if (bytes.empty()) {
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 7 + (i >> 8) * 29);
    return;
  }
  size_t done = std::min(size, bytes.size());
  std::memcpy(out, bytes.data(), done);
  while (done < size) {  // doubling what is there
    const size_t n = std::min(done, size - done);
    std::memcpy(out + done, out, n);
    done += n;
  }
}

// Crop-rotate's two ways to the file: the kept part of the source turned a band of rows at a time
// by the encoder, and the whole picture turned, cropped and encoded.
void checkTurn(const cv::Mat& image, const Params& p, const double fractions[4]) {
  const int64_t d = pw::normalisedTurn(p.degrees);
  CHECK(d == (p.degrees % 360 + 360) % 360);
  const bool swaps = d == 90 || d == 270;
  const int W = swaps ? image.rows : image.cols;
  const int H = swaps ? image.cols : image.rows;
  const pw::CropRect r =
      pw::computeCropRect(W, H, fractions[0], fractions[1], fractions[2], fractions[3]);
  const cv::Rect turnedRect(static_cast<int>(r.left), static_cast<int>(r.top),
                            static_cast<int>(r.width), static_cast<int>(r.height));
  CHECK(turnedRect.width >= 1 && turnedRect.height >= 1);
  CHECK((turnedRect & cv::Rect(0, 0, W, H)) == turnedRect);
  const cv::Rect sourceRect = pw::sourceRectFor(turnedRect, d, image.cols, image.rows);
  CHECK((sourceRect & cv::Rect(0, 0, image.cols, image.rows)) == sourceRect);

  const cv::Mat turned = pwtest::mat(pw::rotateCGImage(image, p.degrees));
  CHECK(turned.cols == W && turned.rows == H);
  const cv::Mat whole = turned(turnedRect);

  pw::ImageRows rows = pw::turnedRows(image(sourceRect), p.degrees);
  CHECK(rows.width == whole.cols && rows.height == whole.rows);
  CHECK(rows.channels == image.channels());

  // The rows in runs of the chosen lengths, each copied before the next is asked for (a band may
  // be a view that lasts only until then).
  cv::Mat assembled(whole.size(), whole.type());
  for (int first = 0, k = 0; first < rows.height; ++k) {
    const int count = std::min<int>(1 + ((p.runs >> (4 * (k % 8))) & 15), rows.height - first);
    const cv::Mat band = pwtest::mat(rows.band(first, count));
    CHECK(band.rows == count && band.cols == rows.width && band.type() == whole.type());
    band.copyTo(assembled.rowRange(first, first + count));
    first += count;
  }
  CHECK(samePixels(assembled, whole));

  const size_t rowBytes = static_cast<size_t>(rows.width) * (rows.channels == 4 ? 4 : 3);
  const size_t bandBytes = p.encoderBandRows == 0
                               ? pw::PNG_BAND_BYTES
                               : static_cast<size_t>(p.encoderBandRows) * (rowBytes + 1);
  std::string streamed;
  const bool written = pw::writePNG(
      rows,
      [&streamed](std::string_view bytes) {
        streamed.append(bytes);
        return true;
      },
      p.profile, bandBytes);
  CHECK(written);
  CHECK(pw::isIntactPng(streamed));
  const std::string reference = pw::encodePNG(asRgb(whole));
  CHECK(!reference.empty());
  const cv::Mat fromStreamed = decoded(streamed);
  const cv::Mat fromReference = decoded(reference);
  CHECK(samePixels(fromStreamed, fromReference));
  CHECK(samePixels(fromReference, asRgb(whole)));
}

// Decoding that keeps grey against decoding to RGB. mustStayGrey: the file is of a kind that the
// decoders keep as one channel.
void checkGreyKept(std::string_view file, bool mustStayGrey) {
  const std::optional<cv::Mat> kept =
      pwtest::mats(pw::decodeRasterImage(file, pw::GreyPixels::Keep));
  const std::optional<cv::Mat> rgb =
      pwtest::mats(pw::decodeRasterImage(file, pw::GreyPixels::AsRgb));
  CHECK(kept.has_value() == rgb.has_value());
  if (!kept) {
    CHECK(!mustStayGrey);
    return;
  }
  CHECK(rgb->type() == CV_8UC3 || rgb->type() == CV_8UC4);
  if (mustStayGrey) CHECK(kept->type() == CV_8UC1);
  if (kept->channels() == 1) {
    CHECK(kept->type() == CV_8UC1 && rgb->type() == CV_8UC3);
    const pw::RasterFormat format = pw::sniffRasterFormat(file);
    CHECK(format == pw::RasterFormat::Png || format == pw::RasterFormat::Jpeg ||
          format == pw::RasterFormat::Tiff);
  }
  CHECK(samePixels(asRgb(*kept), *rgb));
}

// The denominator of the reduced decode: the smallest picture of 1/8, 1/4 and 1/2 whose long side
// (rounded up, as the decoder sizes it) is at least minLongSide; 1 when none is.
int expectedDenominator(cv::Size full, int minLongSide) {
  const int longSide = std::max(full.width, full.height);
  for (int d : {8, 4, 2}) {
    if ((longSide + d - 1) / d >= minLongSide) return d;
  }
  return 1;
}

// The mean absolute difference, over the reduced pixels whose whole block of denom x denom full
// pixels lies inside the picture, between each reduced sample and the mean of its block in the
// full decode; -1 when there is no such pixel. (A block cut short at the right or bottom edge is
// not compared: the reduced pixel there stands for the block as the encoder padded it.)
double meanBlockDifference(const cv::Mat& full, const cv::Mat& reduced, int denom) {
  const int channels = full.channels();
  double total = 0;
  int64_t samples = 0;
  for (int y = 0; (y + 1) * denom <= full.rows && y < reduced.rows; ++y) {
    for (int x = 0; (x + 1) * denom <= full.cols && x < reduced.cols; ++x) {
      for (int c = 0; c < channels; ++c) {
        int sum = 0;
        for (int yy = y * denom; yy < (y + 1) * denom; ++yy) {
          const uint8_t* row = full.ptr<uint8_t>(yy);
          for (int xx = x * denom; xx < (x + 1) * denom; ++xx) sum += row[xx * channels + c];
        }
        const double average = static_cast<double>(sum) / (denom * denom);
        total += std::abs(average - reduced.ptr<uint8_t>(y)[x * channels + c]);
        ++samples;
      }
    }
  }
  return samples == 0 ? -1 : total / static_cast<double>(samples);
}

// How far the reduced decode may stray from the averaged full one, as a mean over the samples.
// The reduced inverse DCT keeps only the low frequencies of each block and clamps once, where the
// full decode clamps every pixel, so the two differ a little. Measured over 60,000 JPEG files
// made as checkRawPicture makes them (smooth pictures, quality 50 to 100, 4:4:4, 4:2:0 and grey,
// at 1/2, 1/4 and 1/8), including the harshest such content (cells of pure black and white or of
// saturated colours): at most 4.1, and below 1.5 on ordinary content. A wrong scale or a shifted
// picture moves the mean by about the contrast between neighbouring blocks, and swapped red and
// blue by two thirds of the mean |R - B|: typically 20 to 60 on these pictures.
constexpr double MAX_MEAN_DIFFERENCE = 8;

// The reduced decode against the full one: the scale chosen, the sizes, and, at full scale, the
// very pixels. comparePixels: the JPEG was made here from a smooth picture whose chroma the decoder
// keeps at the reduced scale, so its pixels must also stay within MAX_MEAN_DIFFERENCE of the
// averaged full ones. Other JPEG files are held to the rest only: arbitrary bytes can carry
// quantisation tables whose ringing the two decodes clamp differently, and with 4:2:2, 4:4:0 or
// 4:1:1 chroma the decoder averages the colour of a reduced pixel over 2 to 4 times its area,
// which on saturated detail moves the mean by up to 88 (measured).
void checkReduced(std::string_view jpeg, int minLongSideByte, bool comparePixels) {
  const std::optional<cv::Mat> full = pwtest::mats(pw::decodeRasterImage(jpeg));
  if (comparePixels) CHECK(full.has_value());
  if (!full) return;
  const int longSide = std::max(full->cols, full->rows);
  const int minLongSide = 1 + minLongSideByte % (longSide + 4);
  cv::Size fullSize;
  const std::optional<cv::Mat> reduced = pw::decodeRasterImageReduced(jpeg, minLongSide, &fullSize);
  if (comparePixels) CHECK(reduced.has_value());
  if (!reduced) return;
  CHECK(fullSize == full->size());
  CHECK(reduced->type() == full->type());
  const int denom = expectedDenominator(fullSize, minLongSide);
  CHECK(reduced->cols == (full->cols + denom - 1) / denom);
  CHECK(reduced->rows == (full->rows + denom - 1) / denom);
  CHECK(denom == 1 || std::max(reduced->cols, reduced->rows) >= minLongSide);
  if (denom == 1) {
    CHECK(samePixels(*reduced, *full));
    return;
  }
  if (!comparePixels) return;
  const double mean = meanBlockDifference(*full, *reduced, denom);
  if (mean > MAX_MEAN_DIFFERENCE) {
    std::fprintf(stderr, "the reduced decode at 1/%d is %.2f from the full one on average\n", denom,
                 mean);
    std::abort();
  }
}

// A JPEG of the picture (grey when it has one channel or grey is asked for).
std::string jpegOf(const cv::Mat& image, int sampling, int quality) {
  if (image.channels() == 1 || sampling == TJSAMP_GRAY) {
    cv::Mat first;
    cv::extractChannel(image, first, 0);
    return pwtest::greyJpeg(first, quality);
  }
  tjhandle tj = tjInitCompress();
  CHECK(tj != nullptr);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int format = image.channels() == 4 ? TJPF_RGBA : TJPF_RGB;
  std::string jpeg;
  if (tjCompress2(tj, image.data, image.cols, static_cast<int>(image.step), image.rows, format,
                  &buffer, &size, sampling, quality, 0) == 0) {
    jpeg.assign(reinterpret_cast<const char*>(buffer), size);
  }
  tjFree(buffer);
  tjDestroy(tj);
  CHECK(!jpeg.empty());
  return jpeg;
}

void checkRawPicture(std::string_view bytes, const Params& p) {
  cv::Mat image(p.height, p.width, CV_8UC(p.channels));
  fill(image, bytes);
  checkTurn(image, p, p.fractions);

  cv::Mat first;
  cv::extractChannel(image, first, 0);
  // The grey levels of the PNG: the top bits of the first channel, or for 16 bits, the first
  // channel over low bytes that differ from it.
  cv::Mat levels(first.size(), CV_32S);
  for (int y = 0; y < first.rows; ++y) {
    for (int x = 0; x < first.cols; ++x) {
      const int v = first.at<uint8_t>(y, x);
      levels.at<int>(y, x) =
          p.pngDepth == 16 ? v << 8 | ((v ^ p.quality) & 255) : v >> (8 - p.pngDepth);
    }
  }
  const int transparent = p.transparentLevel ? levels.at<int>(0, 0) : -1;
  checkGreyKept(pwtest::greyPng(levels, p.pngDepth, transparent),
                p.pngDepth <= 8 && !p.transparentLevel);
  checkGreyKept(pwtest::greyTiff(first, p.whiteIsZero), true);

  // The picture as it is, at any quality: grey kept or not, and the reduced decode's geometry.
  const bool grey = p.channels == 1 || p.sampling == TJSAMP_GRAY;
  const std::string jpeg = jpegOf(image, p.sampling, p.quality);
  checkGreyKept(jpeg, grey);
  checkReduced(jpeg, p.minLongSide, false);

  // A smooth picture made of it (its first cells of colour enlarged 8 to 16 times, with linear
  // interpolation) at the qualities photos are saved at, for the reduced decode's pixels.
  const int cell = 8 + p.quality % 9;
  const cv::Mat cells = image(cv::Rect(0, 0, std::min(image.cols, 12), std::min(image.rows, 12)));
  cv::Mat smooth;
  cv::resize(cells, smooth, cv::Size(cells.cols * cell, cells.rows * cell), 0, 0, cv::INTER_LINEAR);
  const bool chromaKept = grey || p.sampling == TJSAMP_444 || p.sampling == TJSAMP_420;
  checkReduced(jpegOf(smooth, p.sampling, 50 + p.quality / 2), p.minLongSide, chromaKept);
}

// Files decoded whole stay this small for the turn; larger ones are only decoded.
constexpr int MAX_TURNED_PIXELS = 1 << 16;

void checkFile(std::string_view file, const Params& p) {
  checkGreyKept(file, false);
  if (pw::sniffRasterFormat(file) == pw::RasterFormat::Jpeg)
    checkReduced(file, p.minLongSide, false);
  // As crop-rotate loads its source.
  std::optional<cv::Mat> image = pwtest::mats(pw::decodeRasterImage(file, pw::GreyPixels::Keep));
  if (image && image->total() <= static_cast<size_t>(MAX_TURNED_PIXELS)) {
    checkTurn(*image, p, p.fractions);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const Params p = readParams(fdp);
  const std::vector<uint8_t> rest = fdp.ConsumeRemainingBytes<uint8_t>();
  const std::string_view bytes(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (pw::sniffRasterFormat(bytes)) {
    case pw::RasterFormat::Png:
    case pw::RasterFormat::Jpeg:
    case pw::RasterFormat::Tiff:
      checkFile(bytes, p);
      break;
    default:
      checkRawPicture(bytes, p);
      break;
  }
  return 0;
}
