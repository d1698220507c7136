// TIFF, GIF and WebP as the tool reaches them: through the codecs module, opened on the first
// picture in one of these formats or when a clipboard reader asks for TIFF. Linked into the tool
// in place of the codecs themselves; a missing module makes these pictures unreadable and leaves
// TIFF out of what a copy offers.

#include <cstddef>
#include <cstdio>
#include <cstring>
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

// Whether this process runs a thread besides the calling one, as /proc/self/stat counts them;
// true when it cannot tell.
bool otherThreadsRun() {
  std::FILE* stat = std::fopen("/proc/self/stat", "re");
  if (stat == nullptr) return true;
  char line[1024];
  const size_t n = std::fread(line, 1, sizeof line - 1, stat);
  std::fclose(stat);
  line[n] = '\0';
  // The command name, in parentheses, may hold spaces: the fields are counted after its end.
  const char* field = std::strrchr(line, ')');
  long threads = 0;
  if (field == nullptr ||
      std::sscanf(field + 1,
                  " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %ld",
                  &threads) != 1) {
    return true;
  }
  return threads != 1;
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

bool canEncodeTIFF(TiffEncoderUse use) {
  // Looking only spares a copy loading the module and libtiff with its eight dependencies; a
  // process that runs other threads (a batch whose earlier jobs started an engine's pool) opens
  // it all the same.
  if (use == TiffEncoderUse::LookOnly && !otherThreadsRun()) return moduleInstalled(CODECS_MODULE);
  return codecsEntry<void*>(ENCODE_TIFF) != nullptr;
}

}  // namespace pw
