#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/document/mupdf_context.h"
#include "platform/document/pdf_mupdf.h"
#include "platform/file_io.h"
#include "platform/pdf_document.h"

namespace pw {

namespace {

// The C layer's node tree as values.
PdfValue valueFromNode(const PwPdfNode& node) {
  // A null node returns this default value unchanged. Arrays and dictionaries recurse, to a depth
  // the C layer has already bounded while building the tree.
  PdfValue v;
  switch (node.kind) {
    case PW_PDF_NULL:
      break;
    case PW_PDF_BOOLEAN:
      v.kind = PdfValue::Kind::Boolean;
      v.boolean = node.boolean != 0;
      break;
    case PW_PDF_INTEGER:
      v.kind = PdfValue::Kind::Integer;
      v.integer = node.integer;
      break;
    case PW_PDF_REAL:
      v.kind = PdfValue::Kind::Real;
      v.real = node.real;
      break;
    case PW_PDF_NAME:
    case PW_PDF_STRING:
      v.kind = node.kind == PW_PDF_NAME ? PdfValue::Kind::Name : PdfValue::Kind::String;
      // Copied by length, since a PDF string may hold zero bytes.
      if (node.bytes != nullptr) v.bytes.assign(node.bytes, node.length);
      break;
    case PW_PDF_ARRAY:
      v.kind = PdfValue::Kind::Array;
      v.items.reserve(node.count);
      for (size_t i = 0; i < node.count; ++i) v.items.push_back(valueFromNode(node.children[i]));
      break;
    case PW_PDF_DICTIONARY:
      v.kind = PdfValue::Kind::Dictionary;
      v.entries.reserve(node.count);
      for (size_t i = 0; i < node.count; ++i) {
        const PwPdfNode& entry = node.children[i];
        // Entries keep the order of the node's children, and the key is stored on the child node
        // itself.
        v.entries.push_back({entry.key != nullptr ? entry.key : "", valueFromNode(entry)});
      }
      break;
  }
  return v;
}

// One MuPDF context, shared by the service, its documents and their pages. A second handle on a
// document has a context of its own, which shares nothing with this one and so needs no locks
// (MuPDF takes its allocation lock on every allocation: with locks, reading a manual's text took
// a fifth longer on one thread, and two threads sharing a store three times the processor time).
struct Engine {
  fz_context* ctx = nullptr;
  Engine() : ctx(pwMupdfNewContext()) {}
  ~Engine() {
    if (ctx != nullptr) pwMupdfDropContext(ctx);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
};

// Keeps the document, and the file it reads from, alive as long as any of its pages.
struct OpenDocument {
  std::shared_ptr<Engine> engine;
  std::FILE* file = nullptr;
  pdf_document* doc = nullptr;
  ~OpenDocument() {
    // The document goes before the file because its stream reads from that FILE without owning it.
    // The engine member is released after this body, so the context is still valid here.
    if (doc != nullptr) pwPdfDropDocument(engine->ctx, doc);
    if (file != nullptr) std::fclose(file);
  }
};

// Room for the C layer's reason.
struct ErrorText {
  char text[PW_ERROR_SIZE] = {};
  // Returns false so that a caller can report and leave in one statement. Text left empty by the C
  // layer gets a general reason; err must not be null.
  bool fail(std::string* err) const {
    *err = text[0] != '\0' ? text : "the PDF engine failed";
    return false;
  }
};

// The document read through fd (taken over, closed with the document) on engine's context;
// nullptr, with the reason in err, when it cannot be opened.
std::shared_ptr<OpenDocument> openDocumentOn(std::shared_ptr<Engine> engine, int fd,
                                             std::string* err) {
  auto open = std::make_shared<OpenDocument>();
  open->engine = std::move(engine);
  open->file = fdopen(fd, "rb");
  if (open->file == nullptr) {
    close(fd);
    *err = "the PDF file cannot be read";
    return nullptr;
  }
  ErrorText error;
  if (pwPdfOpen(open->engine->ctx, open->file, &open->doc, error.text) != 0) {
    error.fail(err);
    return nullptr;
  }
  return open;
}

class MupdfPdfPage : public PdfPage {
 public:
  MupdfPdfPage(std::shared_ptr<OpenDocument> owner, pdf_page* page, PwPdfPageGeometry geometry)
      : owner_(std::move(owner)), page_(page), geometry_(geometry) {}
  // Runs before owner_ is released, so the document and context still exist when the page is
  // dropped.
  ~MupdfPdfPage() override { pwPdfDropPage(ctx(), page_); }
  MupdfPdfPage(const MupdfPdfPage&) = delete;
  MupdfPdfPage& operator=(const MupdfPdfPage&) = delete;

  // The size is that of the unturned box: a 612 by 792 page with rotation 90 still reports 612 by
  // 792, and the caller applies the rotation.
  PdfBox mediaBox() override { return {geometry_.x1 - geometry_.x0, geometry_.y1 - geometry_.y0}; }
  int rotation() override { return geometry_.rotation; }

  bool text(std::string* text, std::string* err) override {
    char* data = nullptr;
    size_t size = 0;
    ErrorText error;
    if (pwPdfPageText(ctx(), page_, &data, &size, error.text) != 0) return error.fail(err);
    // The C layer allocates at least one byte even for a page without text, so data is not null
    // here. It is copied by size, then freed as malloc'd memory.
    text->assign(data, size);
    std::free(data);
    return true;
  }

  bool render(int width, int height, Image* image, std::string* err) override {
    if (width <= 0 || height <= 0) {
      *err = "no pixels to draw";
      return false;
    }
    Image pixels(height, width, 3);
    if (pixels.step > static_cast<size_t>(std::numeric_limits<int>::max())) {
      *err = "the bitmap is too wide";
      return false;
    }
    ErrorText error;
    if (pwPdfRenderPage(ctx(), page_, width, height, static_cast<int>(pixels.step), pixels.data,
                        error.text) != 0) {
      return error.fail(err);
    }
    *image = std::move(pixels);
    return true;
  }

 private:
  fz_context* ctx() const { return owner_->engine->ctx; }

  std::shared_ptr<OpenDocument> owner_;
  pdf_page* page_;
  PwPdfPageGeometry geometry_;
};

class MupdfPdfDocument : public PdfDocument {
 public:
  explicit MupdfPdfDocument(std::shared_ptr<OpenDocument> open) : open_(std::move(open)) {}

  bool pageCount(int64_t* count, std::string* err) override {
    int64_t n = 0;
    ErrorText error;
    if (pwPdfCountPages(ctx(), open_->doc, &n, error.text) != 0) return error.fail(err);
    *count = n < 0 ? 0 : n;
    return true;
  }

  std::unique_ptr<PdfDocument> openAnother() override {
    auto engine = std::make_shared<Engine>();
    if (engine->ctx == nullptr) return nullptr;
    // The file this handle reads, opened anew (its own offset) through its descriptor.
    const std::string self = "/proc/self/fd/" + std::to_string(fileno(open_->file));
    int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    std::string err;
    std::shared_ptr<OpenDocument> open = openDocumentOn(std::move(engine), fd, &err);
    if (!open) return nullptr;
    return std::make_unique<MupdfPdfDocument>(std::move(open));
  }

  int64_t treePageCount() override {
    // Minus one means not counted yet. The walk never returns a negative number, so it runs once
    // per document, and a result of zero is kept too.
    if (treePages_ < 0) treePages_ = pwPdfCountTreePages(ctx(), open_->doc);
    return treePages_;
  }

  // The path is a list of keys separated by slashes, starting at the trailer, as in Root/Pages. A
  // missing key yields a null value and success, not an error.
  bool lookup(const std::string& path, PdfValue* value, std::string* err) override {
    PwPdfNode* tree = nullptr;
    ErrorText error;
    if (pwPdfLookup(ctx(), open_->doc, path.c_str(), &tree, error.text) != 0) {
      return error.fail(err);
    }
    *value = valueFromNode(*tree);
    pwPdfFreeNode(tree);
    return true;
  }

  bool loadPage(int64_t index, std::unique_ptr<PdfPage>* page, std::string* err) override {
    // Checked before the cast to int, which could otherwise turn a large index into a different
    // page number.
    if (index < 0 || index > std::numeric_limits<int>::max()) {
      *err = "no such page";
      return false;
    }
    pdf_page* loaded = nullptr;
    ErrorText error;
    if (pwPdfLoadPage(ctx(), open_->doc, static_cast<int>(index), &loaded, error.text) != 0) {
      return error.fail(err);
    }
    PwPdfPageGeometry geometry{};
    // Unreadable geometry does not fail the load: the page gets an empty box and rotation 0, and
    // its text can still be asked for.
    if (pwPdfPageGeometry(ctx(), loaded, &geometry, error.text) != 0) geometry = {};
    *page = std::make_unique<MupdfPdfPage>(open_, loaded, geometry);
    return true;
  }

 private:
  fz_context* ctx() const { return open_->engine->ctx; }

  std::shared_ptr<OpenDocument> open_;
  int64_t treePages_ = -1;
};

class MupdfPdfService : public PdfService {
 public:
  bool openDocument(const std::string& path, std::unique_ptr<PdfDocument>* doc,
                    std::string* err) override {
    if (!engine_) engine_ = std::make_shared<Engine>();
    if (engine_->ctx == nullptr) {
      *err = "the PDF engine cannot start";
      return false;
    }
    // The file is opened here, refusing at once anything but a regular file (a FIFO would block
    // the engine's own open for ever), and the engine reads from the descriptor.
    int fd = openInputFile(path, err);
    if (fd < 0) return false;
    std::shared_ptr<OpenDocument> open = openDocumentOn(engine_, fd, err);
    if (!open) return false;
    *doc = std::make_unique<MupdfPdfDocument>(std::move(open));
    return true;
  }

 private:
  std::shared_ptr<Engine> engine_;
};

}  // namespace

PdfService& systemPdfService() {
  // Built at the first call and kept until the process exits; documents still open then hold their
  // own share of the engine.
  static MupdfPdfService service;
  return service;
}

}  // namespace pw
