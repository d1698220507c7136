#pragma once

#include <string>
#include <string_view>

#include "platform/image.h"

namespace pw {

// The second way to read a picture: through the document engine, which reads BMP and the other
// image formats it knows at their full pixel size, and renders the first page of a PDF, SVG or
// XPS document at 72 dpi on a transparent background (8-bit RGBA). name (the file's path) tells an
// XPS document by its extension. Fails, with the reason in err, for anything else, for damaged
// files, for results over the decoders' size limit, for SVG documents nested too deeply or whose
// <use> references expand too far, and for a page that takes longer than the render time budget.
bool loadDocumentImage(std::string_view bytes, const std::string& name, Image* image,
                       std::string* err);

}  // namespace pw
