#pragma once

// Draws single characters in a reference face, so that the recognizer can compare a glyph on the
// page with the forms of the characters two readings propose for it.

#include <memory>
#include <string>

#include <opencv2/core.hpp>

namespace pw {

class GlyphDrawer {
 public:
  virtual ~GlyphDrawer() = default;
  // The character in dark ink on white, cropped to its ink, its ink box about `height` pixels
  // high; empty when the face has no such character.
  virtual cv::Mat draw(char32_t c, int height) = 0;
};

// A drawer on the font file at `path` (the first face of a collection); nothing when it cannot be
// opened.
std::unique_ptr<GlyphDrawer> openGlyphDrawer(const std::string& path);

}  // namespace pw
