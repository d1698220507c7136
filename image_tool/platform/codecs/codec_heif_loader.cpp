// HEIF decoding through the HEIF module, opened on the first HEIF picture.

#include "platform/codecs/codec_formats.h"
#include "platform/module_entries.h"
#include "platform/module_loader.h"

namespace pw::codec {

std::optional<Image> decodeHeif(std::string_view bytes) {
  using Decode = bool (*)(const char* data, size_t size, Image* image);
  std::string err;
  auto decode = reinterpret_cast<Decode>(findModuleSymbol(HEIF_MODULE, DECODE_HEIF, &err));
  Image image;
  if (decode == nullptr || !decode(bytes.data(), bytes.size(), &image)) return std::nullopt;
  return image;
}

}  // namespace pw::codec
