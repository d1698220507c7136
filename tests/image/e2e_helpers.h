#pragma once

// Helpers for the end-to-end tests: running the built binary and making fixtures with
// independent tools.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "process.h"
#include "temp_dir.h"

namespace pwtest {

inline testsupport::ProcessResult runPixelwright(const std::vector<std::string>& operands,
                                                 const std::string& cwd = "",
                                                 const testsupport::EnvChanges& env = {}) {
  std::vector<std::string> argv = {PIXELWRIGHT_BIN};
  argv.insert(argv.end(), operands.begin(), operands.end());
  return testsupport::runProcess(argv, env, cwd);
}

// ImageMagick's convert from the Debian package, used to make fixtures independently of our
// own encoders. Fails the test when the tool fails.
inline void magick(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/convert"};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::ProcessResult r = testsupport::runProcess(argv);
  ASSERT_EQ(r.exitStatus, 0) << "convert failed: " << r.err;
}

// Writes a 640 x 120 PNG of one line of black capitals on white, drawn with OpenCV's own font, to
// path, and returns the path: a picture the text recognizer reads without fail.
std::string writeTextLine(const std::string& path, const std::string& text);

// Decodes a PNG (or other raster) file written by the tool.
cv::Mat readImage(const std::string& path);

// The pixel at (x, y) as RGB(A) values.
cv::Vec4i pixelAt(const cv::Mat& m, int x, int y);

// True when every channel of the RGB pixel is within tolerance of the expected colour.
bool nearColour(const cv::Mat& m, int x, int y, cv::Vec3i rgb, int tolerance);

}  // namespace pwtest
