// HEIF decoding through the HEIF module, opened on the first HEIF picture.

#include "platform/codecs/codec_formats.h"
#include "platform/module_entries.h"
#include "platform/module_loader.h"

namespace pw::codec {

std::optional<cv::Mat> decodeHeif(std::string_view bytes) {
  using Decode = bool (*)(const char* data, size_t size, cv::Mat* image);
  std::string err;
  auto decode = reinterpret_cast<Decode>(findModuleSymbol(HEIF_MODULE, DECODE_HEIF, &err));
  cv::Mat image;
  if (decode == nullptr || !decode(bytes.data(), bytes.size(), &image)) return std::nullopt;
  return image;
}

}  // namespace pw::codec
