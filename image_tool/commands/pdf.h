#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image.h"
#include "platform/pdf_document.h"

namespace pw {

// The PDF commands' rules, kept apart from the engine so they can be tested on their own.

// --- Text ---

// A PDF text string as UTF-8: UTF-16BE after the FE FF mark, UTF-8 after the EF BB BF mark,
// otherwise PDFDocEncoding. Bytes that decode to nothing valid become U+FFFD.
std::string decodePdfTextString(std::string_view bytes);

// The UTF-8 text with every invalid sequence replaced by U+FFFD, so that it can be printed.
std::string makeValidUtf8(std::string_view text);

// Removes leading and trailing white space and line breaks: tab, line feed, vertical tab, form
// feed, carriage return, U+0085, the Unicode space separators and the line and paragraph
// separators. Inner text is untouched. The text must be valid UTF-8.
std::string trimPageText(std::string_view text);

// The longest start of text that ends at a character boundary and holds at most maxBytes bytes.
// The text must be valid UTF-8.
std::string cutUtf8(std::string_view text, size_t maxBytes);

// The bytes text takes inside a string of the printed result: quote, backslash and slash take
// two, the control characters two or six (\n or \u001f), every other byte one.
size_t printedJsonSize(std::string_view text);

// Takes from text (valid UTF-8) the longest start, cut at a character boundary, whose printed
// size fits into *budget, and lowers *budget by that size.
std::string takeWithinBudget(std::string_view text, size_t* budget);

// --- Page labels ---

// A label is cut to at most this many bytes, at a character boundary: 300 pages sharing a huge
// prefix must not make a huge result.
constexpr size_t MAX_LABEL_BYTES = 256;

// One range of the page-label number tree: from page firstPage on, labels are prefix followed by
// the number start + (page - firstPage) in the given style ('D' decimal, 'R'/'r' upper/lower
// roman, 'A'/'a' upper/lower letters) or by nothing when style is 0.
struct PageLabelRange {
  int64_t firstPage = 0;
  char style = 0;
  std::string prefix;  // UTF-8
  int64_t start = 1;
};

// The ranges of a /PageLabels number tree (its /Nums and, through /Kids, its descendants), ordered
// by first page. Entries that are no (page index, dictionary) pair are ignored. A prefix is cut to
// MAX_LABEL_BYTES; a start below 1 (which the format does not allow) counts as 1.
std::vector<PageLabelRange> readPageLabelRanges(const PdfValue& tree);

// The number part of a label: "" for style 0 or for a number below 1 in a roman or letter style.
std::string formatLabelNumber(char style, int64_t number);

// The label of the page at a 0-based index, at most MAX_LABEL_BYTES long; nothing when no range
// covers it (the page has no label, which differs from an empty label).
std::optional<std::string> pageLabelFor(const std::vector<PageLabelRange>& ranges, int64_t index);

// --- Pages ---

// pdf-info's title, author and page texts take at most this many bytes of the printed result in
// all; a text that comes after the budget is spent is cut to what is left (at a character
// boundary), so the result stays one valid JSON object of bounded size.
constexpr size_t MAX_RESULT_TEXT_BYTES = size_t{16} << 20;

// Calls visit with each page at the 0-based indexes 0 to limit - 1 that loads, in order. A page
// that cannot be loaded is passed over, keeping the later pages' indexes; but at or past the
// number of pages the page tree really holds, the first page that cannot be loaded ends the walk:
// a document that declares more pages than it has costs nothing for the pages it lacks.
void forEachPage(PdfDocument& doc, int64_t limit,
                 const std::function<void(int64_t index, PdfPage& page)>& visit);
// The same walk over the indexes from to limit - 1 only.
void forEachPage(PdfDocument& doc, int64_t from, int64_t limit,
                 const std::function<void(int64_t index, PdfPage& page)>& visit);

// What pdf-info lists of a page: its 0-based index, its media box and its text, made printable,
// trimmed and cut to the text budget (MAX_RESULT_TEXT_BYTES) that is left after the pages before
// it.
struct PageEntry {
  int64_t index = 0;
  PdfBox box;
  std::string text;
};

// pdf-info reads the pages on two threads when a document has at least this many in its page
// tree (and its engine gives a second handle). A page's text takes about a millisecond; the second
// handle parses the file again in a context of its own, and on a 95-page manual the two threads
// take 0.73 of the time one does, on its first 60 pages 0.89, on its first 40 no less.
constexpr int64_t SHARED_READING_FROM_PAGES = 48;

// The entries of the pages forEachPage visits below limit, in order, with *budget lowered by
// their texts' printed sizes. The pages of the page tree are shared out between this thread and
// a second one on doc.openAnother() when there are SHARED_READING_FROM_PAGES of them; the entries
// are the same either way.
std::vector<PageEntry> readPageEntries(PdfDocument& doc, int64_t limit, size_t* budget);

// --- Sizes ---

// Points to a whole number, halves away from zero; not-a-number gives 0 and values beyond the
// signed 64-bit range give its nearest end.
int64_t roundPoints(double points);

// The 1-based page number of pdf-page's page_num operand: 1 for anything that is not an integer
// or is below 1.
int64_t pageNumberFrom(const std::string& operand);

// pdf-page's render size in points: scale times the media box, each axis at least 600 x 800 (the
// floor also wins when the product is not a number).
struct RenderSize {
  double width = 0;
  double height = 0;
};
RenderSize pageRenderSize(const PdfBox& box, double scale);

// The largest bitmap a page is rendered into: at most MAX_RENDER_SIDE pixels on either side and
// MAX_IMAGE_PIXELS in all. A bigger request is a failed render, never an allocation.
constexpr double MAX_RENDER_SIDE = 16384;

struct PixelSize {
  int width = 0;
  int height = 0;
};

// Fitting a page into a requested size: the page (w x h points, as displayed) is scaled by the
// largest factor that keeps it inside boxW x boxH, keeping its proportions, and rendered at one
// pixel per point of that fitted size; each side is rounded to the nearest pixel and is at least
// 1. Nothing when a size is not finite or not positive, or the bitmap would exceed the limit.
std::optional<PixelSize> fitPageIntoBox(double w, double h, double boxW, double boxH);

// The page drawn into the requested size by the rule above; nothing when it cannot be drawn.
std::optional<Image> renderPageThumbnail(PdfPage& page, double boxW, double boxH);

// --- PNG ---

struct EncodedPage {
  std::string png;
  int width = 0;
  int height = 0;
};

// PNG bytes of a rendered page with the pixel size of the bitmap they hold; nothing when there is
// no image or it cannot be encoded.
std::optional<EncodedPage> encodePageImagePNG(const std::optional<Image>& image);

// The slide file path: out_dir as given, then "/slide_", the 1-based index, ".png".
std::string slidePath(const std::string& outDir, int64_t index);

}  // namespace pw
