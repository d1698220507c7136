#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/image_codec.h"
#include "platform/image_decoder.h"
#include "platform/pasteboard.h"

namespace pw {

// The first image of a file in its stored pixel order (see ImageDecoder); with GreyPixels::Keep a
// grey picture may come back as one channel. False, with the reason in err, when the file cannot
// be read or decoded.
bool loadCGImage(const std::string& path, ImageDecoder& decoder, Image* image, std::string* err,
                 GreyPixels grey = GreyPixels::AsRgb);

// The clockwise turn of degrees in 0..359.
int64_t normalisedTurn(int64_t degrees);

// The image turned clockwise by degrees: 90, 180 and 270 (after reducing modulo 360 into 0..359)
// turn it; any other value gives an image of the same size and content. 0 gives the input itself
// (sharing its pixels).
Image rotateCGImage(const Image& image, int64_t degrees);

// The rows of rotateCGImage(image, degrees), made a band at a time as an encoder asks for them:
// the turned image is never held whole. image is grey, RGB or RGBA.
ImageRows turnedRows(const Image& image, int64_t degrees);

// The clipboard offers of an image (grey, RGB or RGBA; grey is offered as RGB): PNG, then TIFF,
// each encoded when first asked for.
std::vector<ClipboardOffer> imageOffers(const Image& image);

// Puts the image on the clipboard as one item offering PNG, then TIFF. False, with the reason in
// err, when it did not get there.
bool copyCGImageToClipboard(const Image& image, Pasteboard& pasteboard, std::string* err);

// Encodes the picture as PNG straight into path (whole or not at all). False, with the reason in
// err, when it could not be encoded or written; then no file is left.
bool saveCGImageAsPNG(const ImageRows& rows, const std::string& path, std::string* err);
bool saveCGImageAsPNG(const Image& image, const std::string& path, std::string* err);

// A command's result image: written as PNG to path, then, when copy is set, put on the clipboard.
// False, with the reason in err, when the file was not written (the clipboard is then left
// alone); *copied says whether the clipboard took the image.
bool saveAndCopy(const Image& image, const std::string& path, bool copy, Pasteboard& pasteboard,
                 bool* copied, std::string* err);

}  // namespace pw
