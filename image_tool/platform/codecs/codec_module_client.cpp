// TIFF, GIF and WebP as the tool reaches them: through the codecs module, opened on the first
// picture in one of these formats or by a clipboard copy, which offers TIFF. Linked into the tool
// in place of the codecs themselves; a missing module makes these pictures unreadable and leaves
// TIFF out of what a copy offers.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codecs/codec_formats.h"
#include "platform/image_codec.h"
#include "platform/module_entries.h"
#include "platform/module_loader.h"

namespace pw {

namespace {

template <typename Function>
Function codecsEntry(const char* name) {
  std::string err;
  return reinterpret_cast<Function>(findModuleSymbol(CODECS_MODULE, name, &err));
}

using Decode = bool (*)(const char* data, size_t size, Image* image);

std::optional<Image> decodeWith(const char* entry, std::string_view bytes) {
  auto decode = codecsEntry<Decode>(entry);
  Image image;
  if (decode == nullptr || !decode(bytes.data(), bytes.size(), &image)) return std::nullopt;
  return image;
}

}  // namespace

namespace codec {

std::optional<Image> decodeTiff(std::string_view bytes, GreyPixels grey) {
  using DecodeTiff = bool (*)(const char* data, size_t size, bool keepGrey, Image* image);
  auto decode = codecsEntry<DecodeTiff>(DECODE_TIFF);
  Image image;
  if (decode == nullptr || !decode(bytes.data(), bytes.size(), grey == GreyPixels::Keep, &image)) {
    return std::nullopt;
  }
  return image;
}

std::optional<Image> decodeGif(std::string_view bytes) {
  return decodeWith(DECODE_GIF, bytes);
}

std::optional<Image> decodeWebp(std::string_view bytes) {
  return decodeWith(DECODE_WEBP, bytes);
}

}  // namespace codec

std::string encodeTIFF(const Image& image) {
  using Encode = void (*)(const Image* image, std::string* out);
  auto encode = codecsEntry<Encode>(ENCODE_TIFF);
  std::string out;
  if (encode != nullptr) encode(&image, &out);
  return out;
}

bool canEncodeTIFF() {
  return codecsEntry<void*>(ENCODE_TIFF) != nullptr;
}

}  // namespace pw
