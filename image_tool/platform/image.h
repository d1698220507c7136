#pragma once

// The picture that crosses the seam: 8-bit samples, one channel (grey), three (RGB) or four (RGBA,
// straight alpha), rows from the top of the picture down, each `step` bytes after the one before.
// Its bytes are owned (shared between copies, as a copy of the picture is cheap) or borrowed from
// whoever made them, who may hand over something that keeps them alive. Crops and bands are views
// on the same bytes. The engines that compute on pixels wrap it in their own type without copying.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace pw {

// A rectangle of whole pixels, origin top-left, y downward.
struct ImageRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const ImageRect&) const = default;
};

struct ImageSize {
  int width = 0;
  int height = 0;
  bool operator==(const ImageSize&) const = default;
};

class Image {
 public:
  Image() = default;
  // A new picture of its own bytes, their values unset.
  Image(int rows, int cols, int channels)
      : rows(rows), cols(cols), step(static_cast<size_t>(cols) * channels), channels_(channels) {
    const size_t bytes = step * static_cast<size_t>(rows);
    if (bytes > 0) {
      owner_ = std::shared_ptr<uint8_t[]>(new uint8_t[bytes]);
      data = owner_.get();
    }
  }
  // A new picture with every sample set to value.
  Image(int rows, int cols, int channels, uint8_t value) : Image(rows, cols, channels) {
    if (data != nullptr) std::memset(data, value, step * static_cast<size_t>(rows));
  }
  // Bytes that stay another's: keepAlive, when given, holds them alive as long as the picture or a
  // view of it is.
  Image(int rows, int cols, int channels, uint8_t* data, size_t step,
        std::shared_ptr<const void> keepAlive = nullptr)
      : rows(rows),
        cols(cols),
        data(data),
        step(step),
        channels_(channels),
        keepAlive_(std::move(keepAlive)) {}

  int channels() const { return channels_; }
  bool empty() const { return data == nullptr || rows <= 0 || cols <= 0; }
  size_t total() const { return static_cast<size_t>(rows) * static_cast<size_t>(cols); }
  ImageSize size() const { return {cols, rows}; }
  // The bytes of a row, channels() per pixel.
  uint8_t* ptr(int y = 0) { return data + static_cast<size_t>(y) * step; }
  const uint8_t* ptr(int y = 0) const { return data + static_cast<size_t>(y) * step; }
  // True when the rows follow one another without a gap.
  bool isContinuous() const { return step == static_cast<size_t>(cols) * channels_; }

  // A view of part of the picture, on the same bytes; r must lie inside it.
  Image operator()(const ImageRect& r) const {
    Image view = *this;
    view.rows = r.height;
    view.cols = r.width;
    view.data = data + static_cast<size_t>(r.y) * step + static_cast<size_t>(r.x) * channels_;
    return view;
  }
  Image rowRange(int first, int end) const { return (*this)({0, first, cols, end - first}); }
  Image colRange(int first, int end) const { return (*this)({first, 0, end - first, rows}); }

  // A picture of its own bytes with the same pixels, its rows without gaps.
  Image clone() const {
    Image copy(rows, cols, channels_);
    const size_t rowBytes = static_cast<size_t>(cols) * channels_;
    for (int y = 0; y < rows; ++y) std::memcpy(copy.ptr(y), ptr(y), rowBytes);
    return copy;
  }

  int rows = 0;
  int cols = 0;
  uint8_t* data = nullptr;
  size_t step = 0;

 private:
  int channels_ = 0;
  std::shared_ptr<uint8_t[]> owner_;
  std::shared_ptr<const void> keepAlive_;
};

}  // namespace pw
