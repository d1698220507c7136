// pdf-info and pdf-page, and the page rendering that export-pdf-slides shares with them.

#include "commands/pdf.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>
#include <limits>
#include <thread>

#include "commands/dispatch.h"
#include "operands.h"
#include "platform/file_io.h"
#include "platform/image_codec.h"
#include "platform/threads.h"

namespace pw {

namespace {

// pdf-info lists at most this many pages; "page_count" still counts them all.
constexpr int64_t PAGE_LIST_CAP = 300;

constexpr double DEFAULT_SCALE = 2.0;
constexpr double MIN_RENDER_WIDTH = 600.0;
constexpr double MIN_RENDER_HEIGHT = 800.0;

// The larger of value and floor; the floor when value is not a number.
double atLeast(double value, double floor) {
  return value > floor ? value : floor;
}

// A text entry of the document information dictionary; empty when it is missing, no string or
// cannot be read.
std::string documentInfoText(PdfDocument& doc, const std::string& key) {
  PdfValue value;
  std::string err;
  if (!doc.lookup("Info/" + key, &value, &err) || value.kind != PdfValue::Kind::String) return "";
  return decodePdfTextString(value.bytes);
}

}  // namespace

int64_t roundPoints(double points) {
  if (std::isnan(points)) return 0;
  // 2^63: the first double beyond the signed 64-bit range.
  constexpr double LIMIT = 9223372036854775808.0;
  if (points >= LIMIT) return std::numeric_limits<int64_t>::max();
  if (points <= -LIMIT) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(roundHalfAway(points));
}

int64_t pageNumberFrom(const std::string& operand) {
  std::optional<int64_t> n = parseIntegerOperand(operand);
  return n && *n >= 1 ? *n : 1;
}

RenderSize pageRenderSize(const PdfBox& box, double scale) {
  return {atLeast(scale * box.width, MIN_RENDER_WIDTH),
          atLeast(scale * box.height, MIN_RENDER_HEIGHT)};
}

std::optional<PixelSize> fitPageIntoBox(double w, double h, double boxW, double boxH) {
  for (double v : {w, h, boxW, boxH}) {
    if (!std::isfinite(v) || !(v > 0)) return std::nullopt;
  }
  double factor = std::min(boxW / w, boxH / h);
  double pixelsW = std::max(1.0, roundHalfAway(w * factor));
  double pixelsH = std::max(1.0, roundHalfAway(h * factor));
  if (!(pixelsW <= MAX_RENDER_SIDE && pixelsH <= MAX_RENDER_SIDE) ||
      pixelsW * pixelsH > static_cast<double>(MAX_IMAGE_PIXELS)) {
    return std::nullopt;
  }
  return PixelSize{static_cast<int>(pixelsW), static_cast<int>(pixelsH)};
}

void forEachPage(PdfDocument& doc, int64_t limit,
                 const std::function<void(int64_t index, PdfPage& page)>& visit) {
  forEachPage(doc, 0, limit, visit);
}

void forEachPage(PdfDocument& doc, int64_t from, int64_t limit,
                 const std::function<void(int64_t index, PdfPage& page)>& visit) {
  int64_t treePages = doc.treePageCount();
  for (int64_t i = from; i < limit; ++i) {
    // One page at a time: whatever the visit makes of it is released before the next one.
    std::unique_ptr<PdfPage> page;
    std::string err;
    if (!doc.loadPage(i, &page, &err)) {
      if (i >= treePages) break;
      continue;  // left out; later pages keep their own numbers
    }
    visit(i, *page);
  }
}

namespace {

// Appends the entries of doc's pages from to limit - 1, each text cut to what is left of budget
// (a copy: the pages of another range may come first).
void appendPageEntries(PdfDocument& doc, int64_t from, int64_t limit, size_t budget,
                       std::vector<PageEntry>* entries) {
  forEachPage(doc, from, limit, [&](int64_t i, PdfPage& page) {
    std::string text;
    std::string err;
    if (!page.text(&text, &err)) text.clear();
    entries->push_back(
        {i, page.mediaBox(), takeWithinBudget(trimPageText(makeValidUtf8(text)), &budget)});
  });
}

}  // namespace

std::vector<PageEntry> readPageEntries(PdfDocument& doc, int64_t limit, size_t* budget) {
  // Below the page tree's size a page that cannot be loaded is passed over, so the pages there
  // can be read in two halves; the walk's end past it is read after them.
  const int64_t shared = std::clamp<int64_t>(doc.treePageCount(), 0, limit);
  std::unique_ptr<PdfDocument> other =
      shared >= SHARED_READING_FROM_PAGES ? doc.openAnother() : nullptr;
  std::vector<PageEntry> entries;
  if (other) {
    // Each half's texts are cut to the whole budget left, at most what they may keep; the cut in
    // page order below gives each what it really keeps.
    const int64_t middle = shared / 2;
    std::vector<PageEntry> secondHalf;
    std::exception_ptr failure;
    {
      std::jthread helper = startOrRun([&] {
        try {
          appendPageEntries(*other, middle, shared, *budget, &secondHalf);
        } catch (...) {
          failure = std::current_exception();
        }
      });
      appendPageEntries(doc, 0, middle, *budget, &entries);
    }
    if (failure) std::rethrow_exception(failure);
    other.reset();
    entries.insert(entries.end(), std::make_move_iterator(secondHalf.begin()),
                   std::make_move_iterator(secondHalf.end()));
    appendPageEntries(doc, shared, limit, *budget, &entries);
  } else {
    appendPageEntries(doc, 0, limit, *budget, &entries);
  }
  for (PageEntry& entry : entries) entry.text = takeWithinBudget(entry.text, budget);
  return entries;
}

std::optional<Image> renderPageThumbnail(PdfPage& page, double boxW, double boxH) {
  PdfBox box = page.mediaBox();
  int rotation = page.rotation();
  // The page is fitted as it is displayed: a quarter turn swaps its sides.
  bool turned = rotation == 90 || rotation == 270;
  std::optional<PixelSize> size = turned ? fitPageIntoBox(box.height, box.width, boxW, boxH)
                                         : fitPageIntoBox(box.width, box.height, boxW, boxH);
  if (!size) return std::nullopt;
  Image image;
  std::string err;
  if (!page.render(size->width, size->height, &image, &err)) return std::nullopt;
  return image;
}

std::optional<EncodedPage> encodePageImagePNG(const std::optional<Image>& image) {
  if (!image || image->empty()) return std::nullopt;
  EncodedPage page;
  page.png = encodePNG(*image, PngProfile::Document);
  if (page.png.empty()) return std::nullopt;
  page.width = image->cols;
  page.height = image->rows;
  return page;
}

std::string slidePath(const std::string& outDir, int64_t index) {
  return outDir + "/slide_" + std::to_string(index) + ".png";
}

Json runPdfInfo(const Args& args, Services& services) {
  std::unique_ptr<PdfDocument> doc;
  std::string err;
  if (!services.pdf.openDocument(args[2], &doc, &err)) return makeError("無法解析 PDF 檔案");

  int64_t pageCount = 0;
  if (!doc->pageCount(&pageCount, &err)) pageCount = 0;
  size_t budget = MAX_RESULT_TEXT_BYTES;
  Json result = makeSuccess();
  result["page_count"] = pageCount;
  result["title"] = takeWithinBudget(documentInfoText(*doc, "Title"), &budget);
  result["author"] = takeWithinBudget(documentInfoText(*doc, "Author"), &budget);

  // A label tree that cannot be read costs the labels, nothing else.
  PdfValue labelTree;
  if (!doc->lookup("Root/PageLabels", &labelTree, &err)) labelTree = PdfValue{};
  std::vector<PageLabelRange> labels = readPageLabelRanges(labelTree);
  Json pages = Json::array();
  for (PageEntry& page : readPageEntries(*doc, std::min(pageCount, PAGE_LIST_CAP), &budget)) {
    Json entry;
    entry["index"] = page.index + 1;
    entry["label"] = pageLabelFor(labels, page.index).value_or(std::to_string(page.index + 1));
    entry["width"] = roundPoints(page.box.width);
    entry["height"] = roundPoints(page.box.height);
    entry["text"] = std::move(page.text);
    pages.push_back(std::move(entry));
  }
  result["pages"] = std::move(pages);
  return result;
}

Json runPdfPage(const Args& args, Services& services) {
  const std::string& outPath = args[4];
  int64_t pageNumber = pageNumberFrom(args[3]);
  double scale =
      args.size() >= 6 ? parseFloatOperand(args[5]).value_or(DEFAULT_SCALE) : DEFAULT_SCALE;

  const char* noPage = "無法讀取指定 PDF 頁碼";
  std::unique_ptr<PdfDocument> doc;
  std::string err;
  int64_t pageCount = 0;
  if (!services.pdf.openDocument(args[2], &doc, &err) || !doc->pageCount(&pageCount, &err) ||
      pageCount < pageNumber) {
    return makeError(noPage);
  }
  std::unique_ptr<PdfPage> page;
  if (!doc->loadPage(pageNumber - 1, &page, &err)) return makeError(noPage);

  RenderSize size = pageRenderSize(page->mediaBox(), scale);
  std::optional<EncodedPage> encoded =
      encodePageImagePNG(renderPageThumbnail(*page, size.width, size.height));
  if (!encoded) return makeError("無法渲染 PDF 頁面");
  if (!writeFileAtomically(outPath, encoded->png, &err)) return makeError(err);

  Json result = makeSuccess();
  result["path"] = outPath;
  result["width"] = encoded->width;
  result["height"] = encoded->height;
  return result;
}

}  // namespace pw
