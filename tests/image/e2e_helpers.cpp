/*
 * Draws text pictures for tests to feed in, and decodes result files so that single pixels can be
 * checked against expected colours.
 */
#include "e2e_helpers.h"
#include "image_bridge.h"

#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "platform/file_io.h"
#include "platform/image_codec.h"

namespace pwtest {

std::string writeTextLine(const std::string& path, const std::string& text) {
  cv::Mat page(120, 640, CV_8UC3, cv::Scalar::all(255));
  cv::putText(page, text, {20, 80}, cv::FONT_HERSHEY_SIMPLEX, 2, cv::Scalar::all(0), 4);
  testsupport::writeFile(path, pw::encodePNG(page));
  return path;
}

cv::Mat readImage(const std::string& path) {
  std::string bytes, err;
  // A file that can't be read and one that can't be decoded both give an empty Mat.
  if (!pw::readFile(path, &bytes, &err)) return {};
  return pwtest::mats(pw::decodeRasterImage(bytes)).value_or(cv::Mat());
}

cv::Vec4i pixelAt(const cv::Mat& m, int x, int y) {
  // Needs 8-bit samples, three or four channels and a point inside m; nothing here checks. With
  // three channels, x = 5 starts at byte 15.
  const uint8_t* p = m.ptr<uint8_t>(y) + x * m.channels();
  return {p[0], p[1], p[2], m.channels() == 4 ? p[3] : 255};
}

bool nearColour(const cv::Mat& m, int x, int y, cv::Vec3i rgb, int tolerance) {
  cv::Vec4i p = pixelAt(m, x, y);
  // Alpha is not compared. The tolerance is inclusive: with 10, an expected 100 accepts 110 but
  // not 111.
  for (int c = 0; c < 3; ++c) {
    if (std::abs(p[c] - rgb[c]) > tolerance) return false;
  }
  return true;
}

}  // namespace pwtest
