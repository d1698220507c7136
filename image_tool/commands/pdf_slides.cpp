// export-pdf-slides: every page of a PDF as a PNG file in a folder.

#include <filesystem>
#include <system_error>

#include "commands/dispatch.h"
#include "commands/pdf.h"
#include "operands.h"
#include "platform/file_io.h"

namespace pw {

namespace {

constexpr double DEFAULT_SLIDE_WIDTH = 1920.0;
constexpr double DEFAULT_SLIDE_HEIGHT = 1080.0;

// The floating-point operand at position, or the default when it is absent or not a number.
double floatOperandOr(const Args& args, size_t position, double fallback) {
  return args.size() > position ? parseFloatOperand(args[position]).value_or(fallback) : fallback;
}

}  // namespace

Json runExportPdfSlides(const Args& args, Services& services) {
  const std::string& pdfPath = args[2];
  const std::string& outDir = args[3];
  double boxW = floatOperandOr(args, 4, DEFAULT_SLIDE_WIDTH);
  double boxH = floatOperandOr(args, 5, DEFAULT_SLIDE_HEIGHT);

  std::unique_ptr<PdfDocument> doc;
  std::string err;
  if (!services.pdf.openDocument(pdfPath, &doc, &err)) {
    return makeError("無法開啟 PDF 文件: " + pdfPath);
  }

  // A folder that cannot be made is not reported: the writes into it fail and those pages are
  // left out.
  std::error_code ignored;
  std::filesystem::create_directories(outDir, ignored);

  Json slides = Json::array();
  int64_t pageCount = 0;
  if (!doc->pageCount(&pageCount, &err)) pageCount = 0;
  forEachPage(*doc, pageCount, [&](int64_t i, PdfPage& page) {
    std::optional<EncodedPage> encoded = encodePageImagePNG(renderPageThumbnail(page, boxW, boxH));
    if (!encoded) return;
    std::string path = slidePath(outDir, i + 1);
    // Only files that exist are listed: a slide whose write failed is skipped like one that did
    // not render.
    if (!writeFileAtomically(path, encoded->png, &err)) return;
    Json entry;
    entry["index"] = i + 1;
    entry["path"] = path;
    entry["width"] = encoded->width;
    entry["height"] = encoded->height;
    slides.push_back(std::move(entry));
  });

  Json result = makeSuccess();
  result["count"] = slides.size();
  result["slides"] = std::move(slides);
  return result;
}

}  // namespace pw
