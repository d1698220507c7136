#include "commands/clipboard.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>

#include "commands/dispatch.h"
#include "image_utils.h"
#include "platform/file_io.h"
#include "platform/image_codec.h"

namespace pw {

const char* const NO_IMAGE_ON_CLIPBOARD =
    "目前系統剪貼簿中沒有圖片（可先用 Cmd+Ctrl+Shift+4 截圖或複製圖片）";

namespace {

const char* const PNG_TYPE = "image/png";

// The most image types a paste reads, besides PNG: an owner may offer hundreds, each of which
// takes a transfer.
constexpr size_t MAX_IMAGE_TYPES_TRIED = 8;

std::string lowerCase(std::string text) {
  // The character is taken as unsigned char because std::tolower is undefined for negative values
  // other than EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return text;
}

// The names programs use for each preferred format, in order of preference (constant data: no
// table is built at every start).
constexpr std::string_view PREFERRED_TYPES[][3] = {
    {"image/tiff", "image/x-tiff"},
    {"image/bmp", "image/x-bmp", "image/x-ms-bmp"},
    {"image/jpeg", "image/jpg", "image/pjpeg"},
    {"image/webp"},
    {"image/gif"},
};

}  // namespace

std::vector<std::string> rankImageTypes(const std::vector<std::string>& offered) {
  std::vector<std::string> ranked;
  auto add = [&](const std::string& type) {
    if (std::find(ranked.begin(), ranked.end(), type) == ranked.end()) ranked.push_back(type);
  };
  for (const auto& names : PREFERRED_TYPES) {
    for (const std::string& type : offered) {
      const std::string lower = lowerCase(type);
      if (!lower.empty() &&
          std::find(std::begin(names), std::end(names), lower) != std::end(names)) {
        add(type);
      }
    }
  }
  for (const std::string& type : offered) {
    std::string lower = lowerCase(type);
    if (lower.rfind("image/", 0) == 0 && lower != PNG_TYPE) add(type);
  }
  return ranked;
}

bool pasteClipboardImage(Pasteboard& pasteboard, ImageDecoder& decoder, const std::string& path,
                         std::string* err) {
  std::vector<std::string> offered = pasteboard.readTypes();
  if (std::find(offered.begin(), offered.end(), PNG_TYPE) != offered.end()) {
    // Offered PNG bytes go into the file as they arrive, and the file is kept only when they were
    // a whole PNG: bytes that are no PNG, or a transfer its owner cut short, are no image.
    PngIntegrityCheck check;
    auto copy = [&](const ByteSink& file) {
      return pasteboard.readDataInto(PNG_TYPE, [&](std::string_view piece) {
        return check.feed(piece) && file(piece);
      }) && check.complete();
    };
    if (writeFileAtomically(path, copy, err)) return true;
    if (!err->empty()) return false;
  }
  std::vector<std::string> ranked = rankImageTypes(offered);
  if (ranked.size() > MAX_IMAGE_TYPES_TRIED) ranked.resize(MAX_IMAGE_TYPES_TRIED);
  for (const std::string& type : ranked) {
    std::string png;
    try {
      std::optional<std::string> bytes = pasteboard.readData(type);
      if (!bytes || bytes->empty()) continue;
      // Clipboard content is decoded like a file; both ways refuse damaged and oversized images.
      Image image;
      std::string ignored;
      if (!decoder.decodeImage(*bytes, "clipboard", &image, &ignored)) continue;
      bytes.reset();
      png = encodePNG(image);
    } catch (const std::bad_alloc&) {
      // One type's content too large for the memory at hand; a smaller one may follow.
      continue;
    }
    if (!png.empty()) return writeFileAtomically(path, png, err);
  }
  return false;
}

bool fileOffers(std::shared_ptr<const MappedFile> file, const std::string& name,
                ImageDecoder& decoder, std::vector<ClipboardOffer>* offers, std::string* err) {
  if (isIntactPng(file->bytes())) {
    // The makers share the mapped file: they run later, in the process that serves the clipboard.
    *offers = {{PNG_TYPE, [file] { return std::string(file->bytes()); }}};
    // This process runs no other thread when it forks its serving process, which may then open
    // the TIFF encoder itself.
    if (canEncodeTIFF(TiffEncoderUse::LookOnly)) {
      offers->push_back({"image/tiff", [file, &decoder, name] {
                           Image image;
                           std::string ignored;
                           if (!decoder.decodeImage(file->bytes(), name, &image, &ignored)) {
                             return std::string();
                           }
                           return encodeTIFF(image);
                         }});
    }
    return true;
  }
  Image image;
  if (!decoder.decodeImage(file->bytes(), name, &image, err)) return false;
  if (!isEncodableImage(image)) {
    *err = "Cannot encode the image for the clipboard";
    return false;
  }
  *offers = imageOffers(image);
  return true;
}

Json runCopyImage(const Args& args, Services& services) {
  const std::string& imagePath = args[2];
  std::string err;
  auto file = std::make_shared<MappedFile>();
  std::vector<ClipboardOffer> offers;
  // The order matters: the file is moved into fileOffers only after open has succeeded, as ||
  // evaluates left to right.
  if (!file->open(imagePath, &err) ||
      !fileOffers(std::move(file), imagePath, services.decoder, &offers, &err)) {
    return makeError("Failed to load image");
  }
  if (!services.pasteboard.writeItem(offers, &err)) return makeError(err);
  Json result = makeSuccess();
  result["message"] = "Copied image to macOS clipboard";
  result["path"] = imagePath;
  return result;
}

Json runPasteImage(const Args& args, Services& services) {
  const std::string& outPath = args[2];
  std::string err;
  if (!pasteClipboardImage(services.pasteboard, services.decoder, outPath, &err)) {
    if (!err.empty()) return makeError(err);
    // The result names no reason but the missing image; a clipboard that could not be reached
    // says why on standard error.
    if (std::string why = services.pasteboard.problem(); !why.empty()) printNote(why);
    return makeError(NO_IMAGE_ON_CLIPBOARD);
  }
  Json result = makeSuccess();
  result["path"] = outPath;
  return result;
}

}  // namespace pw
