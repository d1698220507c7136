#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/image_decoder.h"
#include "platform/pasteboard.h"

namespace pw {

// What paste-image answers when the clipboard holds no image it can read.
extern const char* const NO_IMAGE_ON_CLIPBOARD;

// The image types worth decoding when the clipboard offers no PNG, best first: TIFF, BMP, JPEG,
// WebP, GIF, then any other image type in the owner's order. PNG itself is not among them.
std::vector<std::string> rankImageTypes(const std::vector<std::string>& offered);

// Writes the clipboard's image to path as PNG: offered PNG bytes unchanged, streamed into the file
// as they arrive, else the first other image type that decodes, encoded as PNG. False when there
// is no readable image (err left empty) or the file cannot be written (err says why; nothing is
// left behind). Only reads the clipboard.
bool pasteClipboardImage(Pasteboard& pasteboard, ImageDecoder& decoder, const std::string& path,
                         std::string* err);

// The clipboard offers for a picture file: an intact PNG is offered as it is, with TIFF
// decoded and encoded only when asked for; any other picture is decoded now (so that a file that
// cannot be read is an error at once) and encoded per type when asked for. False, with the reason
// in err, when the bytes cannot be decoded.
bool fileOffers(std::shared_ptr<const MappedFile> file, const std::string& name,
                ImageDecoder& decoder, std::vector<ClipboardOffer>* offers, std::string* err);

}  // namespace pw
