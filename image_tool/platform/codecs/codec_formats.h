#pragma once

// Pieces shared by the decoders and encoders of each format family. Private to the codecs.

#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "platform/image.h"
#include "platform/image_codec.h"

namespace pw::codec {

// Frees a library handle with the library's own function.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};

// A decoder whose library failed for want of memory throws std::bad_alloc, so that the run
// reports the picture as too large for the memory at hand rather than as unreadable.
[[noreturn]] inline void throwNoMemory() {
  throw std::bad_alloc();
}

// The decoders of each format: the first image in stored pixel order, or nothing. Those that can
// keep a grey picture as one channel take the caller's choice (see GreyPixels).
std::optional<Image> decodePng(std::string_view bytes, GreyPixels grey);
std::optional<Image> decodeJpeg(std::string_view bytes, GreyPixels grey);
std::optional<Image> decodeTiff(std::string_view bytes, GreyPixels grey);
std::optional<Image> decodeGif(std::string_view bytes);
std::optional<Image> decodeWebp(std::string_view bytes);
// HEIF is decoded in the engine module that holds libheif, opened on first use.
std::optional<Image> decodeHeif(std::string_view bytes);
// The decoder itself, in the module.
std::optional<Image> decodeHeifNow(std::string_view bytes);

}  // namespace pw::codec
