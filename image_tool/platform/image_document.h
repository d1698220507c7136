#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

namespace pw {

// The second way to read a picture: through the document engine, which reads BMP and the other
// image formats it knows at their full pixel size, and renders the first page of a PDF, SVG or
// XPS document at 72 dpi on a transparent background. name (the file's path) tells an XPS
// document by its extension. Nothing for anything else, for damaged files and for results over
// the decoders' size limit.
std::optional<cv::Mat> loadDocumentImage(std::string_view bytes, const std::string& name);

}  // namespace pw
