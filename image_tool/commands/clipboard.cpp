#include "commands/clipboard.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "commands/dispatch.h"
#include "image_utils.h"
#include "platform/file_io.h"
#include "platform/image_codec.h"
#include "platform/image_document.h"

namespace pw {

const char* const NO_IMAGE_ON_CLIPBOARD =
    "目前系統剪貼簿中沒有圖片（可先用 Cmd+Ctrl+Shift+4 截圖或複製圖片）";

namespace {

const char* const PNG_TYPE = "image/png";

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return text;
}

// The names programs use for each preferred format, in order of preference.
const std::array<std::vector<std::string>, 5> PREFERRED_TYPES = {{
    {"image/tiff", "image/x-tiff"},
    {"image/bmp", "image/x-bmp", "image/x-ms-bmp"},
    {"image/jpeg", "image/jpg", "image/pjpeg"},
    {"image/webp"},
    {"image/gif"},
}};

// Clipboard content is decoded like a file: by its own raster decoder when it is one of those
// formats, else by the document engine (BMP, SVG, ...). Both refuse damaged and oversized images.
std::optional<cv::Mat> decodeClipboardImage(const std::string& bytes) {
  if (sniffRasterFormat(bytes) != RasterFormat::Unknown) return decodeRasterImage(bytes);
  return loadDocumentImage(bytes, "clipboard");
}

// Passes everything through to the clipboard and keeps why the last write failed, so that
// copy-image can say why nothing was copied.
class WriteRecorder : public Pasteboard {
 public:
  explicit WriteRecorder(Pasteboard& inner) : inner_(inner) {}
  std::optional<std::string> writeImage(const std::string& png, const std::string& tiff) override {
    error_ = inner_.writeImage(png, tiff);
    return error_;
  }
  std::vector<std::string> readTypes() override { return inner_.readTypes(); }
  std::optional<std::string> readData(const std::string& type) override {
    return inner_.readData(type);
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  Pasteboard& inner_;
  std::optional<std::string> error_;
};

}  // namespace

std::vector<std::string> rankImageTypes(const std::vector<std::string>& offered) {
  std::vector<std::string> ranked;
  auto add = [&](const std::string& type) {
    if (std::find(ranked.begin(), ranked.end(), type) == ranked.end()) ranked.push_back(type);
  };
  for (const std::vector<std::string>& names : PREFERRED_TYPES) {
    for (const std::string& type : offered) {
      if (std::find(names.begin(), names.end(), lowerCase(type)) != names.end()) add(type);
    }
  }
  for (const std::string& type : offered) {
    std::string lower = lowerCase(type);
    if (lower.rfind("image/", 0) == 0 && lower != PNG_TYPE) add(type);
  }
  return ranked;
}

std::optional<std::string> readClipboardAsPNG(Pasteboard& pasteboard) {
  std::vector<std::string> offered = pasteboard.readTypes();
  if (std::find(offered.begin(), offered.end(), PNG_TYPE) != offered.end()) {
    std::optional<std::string> png = pasteboard.readData(PNG_TYPE);
    if (png && !png->empty()) return png;
  }
  for (const std::string& type : rankImageTypes(offered)) {
    std::optional<std::string> bytes = pasteboard.readData(type);
    if (!bytes || bytes->empty()) continue;
    std::optional<cv::Mat> image = decodeClipboardImage(*bytes);
    if (!image) continue;
    std::string png = encodePNG(*image);
    if (!png.empty()) return png;
  }
  return std::nullopt;
}

Json runCopyImage(const Args& args, Services& services) {
  const std::string& imagePath = args[2];
  std::optional<cv::Mat> image = loadCGImage(imagePath);
  if (!image) return makeError("Failed to load image");
  WriteRecorder recorder(services.pasteboard);
  if (!copyCGImageToClipboard(*image, recorder)) {
    return makeError(recorder.error().value_or("Cannot encode the image for the clipboard"));
  }
  Json result = makeSuccess();
  result["message"] = "Copied image to macOS clipboard";
  result["path"] = imagePath;
  return result;
}

Json runPasteImage(const Args& args, Services& services) {
  const std::string& outPath = args[2];
  std::optional<std::string> png = readClipboardAsPNG(services.pasteboard);
  if (!png) return makeError(NO_IMAGE_ON_CLIPBOARD);
  if (std::optional<std::string> writeError = writeFileAtomically(outPath, *png)) {
    return makeError(*writeError);
  }
  Json result = makeSuccess();
  result["path"] = outPath;
  return result;
}

}  // namespace pw
