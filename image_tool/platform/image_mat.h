#pragma once

// Our pictures as OpenCV matrices and back, without copying the pixels: for the engines that
// compute with OpenCV (vision, text recognition, background removal). Above the seam, and in the
// executable, nothing includes this.

#include <memory>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "platform/image.h"
#include "platform/resource_limits.h"

namespace pw {

// A matrix header on the picture's bytes; the picture must outlive it.
inline cv::Mat asMat(const Image& image) {
  if (image.empty()) return cv::Mat();
  return cv::Mat(image.rows, image.cols, CV_8UC(image.channels()), const_cast<uint8_t*>(image.data),
                 image.step);
}

// An 8-bit matrix of one to four channels as a picture on the same bytes, which the picture keeps
// alive.
inline Image asImage(const cv::Mat& mat) {
  if (mat.empty()) return Image();
  CV_Assert(mat.depth() == CV_8U && mat.channels() <= 4 && mat.dims == 2);
  auto keep = std::make_shared<const cv::Mat>(mat);
  return Image(mat.rows, mat.cols, mat.channels(), mat.data, mat.step[0], keep);
}

// Runs a step that computes with OpenCV. OpenCV reports that it could not start its worker threads
// (a process limit) as std::runtime_error: its loops are then set to run on the calling thread,
// and the step runs once more. Under an address-space limit they run on the calling thread from
// the start: there a worker of OpenCV's thread pool that cannot map the stack of another thread
// ends the whole process, which no caller can catch.
template <typename Step>
auto onOpenCvThreads(Step step) -> decltype(step()) {
  static const bool serial = [] {
    if (addressSpaceIsLimited()) cv::setNumThreads(0);
    return true;
  }();
  (void)serial;
  try {
    return step();
  } catch (const std::runtime_error&) {
    cv::setNumThreads(0);
    return step();
  }
}

}  // namespace pw
