/*
 * Turns picture or document bytes into an RGBA cv::Mat, using a MuPDF context that lives for one
 * call. The content, and for XPS also the path's extension, picks the MIME type handed to
 * pwMupdfLoadFirstPage, which tries the bytes as an image first. Failures come back as
 * std::nullopt.
 */
#include <cstdlib>

#include "platform/image_codec.h"
#include "platform/image_document.h"
#include "platform/mupdf_guard.h"

namespace pw {

namespace {

bool endsWith(const std::string& s, std::string_view suffix) {
  // Only s is lowered, so suffix must be given in lower case: "A.XPS" matches ".xps".
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// The document type the content announces, or nullptr when it is none of the documents read here.
const char* documentType(std::string_view bytes, const std::string& name) {
  if (bytes.substr(0, 5) == "%PDF-") return "application/pdf";
  std::string_view head = bytes.substr(0, 4096);
  // The set includes the bytes of a UTF-8 byte order mark, so an SVG that begins with one is still
  // recognized.
  size_t start = head.find_first_not_of(" \t\r\n\xef\xbb\xbf");
  if (start != std::string_view::npos && head[start] == '<' &&
      head.find("<svg") != std::string_view::npos) {
    return "image/svg+xml";
  }
  // Many other files are ZIP archives too, so the signature alone cannot tell an XPS document.
  if (bytes.substr(0, 4) == "PK\x03\x04" && (endsWith(name, ".xps") || endsWith(name, ".oxps"))) {
    return "application/vnd.ms-xpsdocument";
  }
  return nullptr;
}

}  // namespace

std::optional<cv::Mat> loadDocumentImage(std::string_view bytes, const std::string& name) {
  if (bytes.empty()) return std::nullopt;
  fz_context* ctx = pwMupdfNewContext();
  if (ctx == nullptr) return std::nullopt;
  PwPixels pixels{};
  int rc = pwMupdfLoadFirstPage(ctx, reinterpret_cast<const unsigned char*>(bytes.data()),
                                bytes.size(), documentType(bytes, name), MAX_IMAGE_PIXELS, &pixels);
  pwMupdfDropContext(ctx);
  if (rc != 0 || pixels.samples == nullptr) return std::nullopt;
  // The inner Mat only borrows samples; clone must copy the pixels before they are freed.
  cv::Mat image = cv::Mat(pixels.height, pixels.width, CV_8UC4, pixels.samples).clone();
  std::free(pixels.samples);
  return image;
}

}  // namespace pw
