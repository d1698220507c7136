/*
 * Wraps the C functions of pdf_mupdf.h, which report failure by return code, in C++ objects that
 * own what those functions hand out. The service creates one MuPDF context on first use, and
 * documents and pages share it through reference-counted owners, so it outlives them whatever
 * order they are destroyed in. Objects looked up in a document arrive as a compact token stream,
 * which TokenReader turns into a PdfValue tree. As all objects use the same context, calls on them
 * must not run on several threads at once.
 */
#include <cstdlib>
#include <limits>
#include <string_view>

#include "platform/mupdf_guard.h"
#include "platform/pdf_document.h"
#include "platform/pdf_mupdf.h"

namespace pw {

const PdfValue* PdfValue::find(const std::string& key) const {
  if (kind != Kind::Dictionary) return nullptr;
  for (const auto& [name, value] : entries) {
    if (name == key) return &value;
  }
  return nullptr;
}

namespace {

// Reads the token stream of pwPdfLookup back into values. Anything malformed ends as Null.
class TokenReader {
 public:
  // data is only viewed, so it must stay alive while reading. The values returned hold their own
  // copies.
  explicit TokenReader(std::string_view data) : data_(data) {}

  // Reads one value and leaves pos_ just behind it. "d1;n5:Titles3:abc" is a dictionary with one
  // entry: the name "Title", then the string "abc". Nested values recurse, to a depth the writer
  // limits with PW_LOOKUP_MAX_DEPTH.
  PdfValue read() {
    PdfValue v;
    if (pos_ >= data_.size()) return v;
    char tag = data_[pos_++];
    switch (tag) {
      case 't':
      case 'f':
        v.kind = PdfValue::Kind::Boolean;
        v.boolean = tag == 't';
        break;
      case 'i':
        v.kind = PdfValue::Kind::Integer;
        // strtoll needs a terminating null, which a view into the stream lacks, so the digits are
        // copied first.
        v.integer = std::strtoll(std::string(field(';')).c_str(), nullptr, 10);
        break;
      case 'r':
        v.kind = PdfValue::Kind::Real;
        v.real = std::strtod(std::string(field(';')).c_str(), nullptr);
        break;
      case 'n':
      case 's':
        v.kind = tag == 'n' ? PdfValue::Kind::Name : PdfValue::Kind::String;
        v.bytes = counted();
        break;
      case 'a': {
        v.kind = PdfValue::Kind::Array;
        size_t n = count();
        // The second condition ends the loop when the stream runs out, however large the count
        // claims to be.
        for (size_t i = 0; i < n && pos_ < data_.size(); ++i) v.items.push_back(read());
        break;
      }
      case 'd': {
        v.kind = PdfValue::Kind::Dictionary;
        size_t n = count();
        for (size_t i = 0; i < n && pos_ < data_.size(); ++i) {
          // Key and value are read in separate statements because the order in which function
          // arguments are evaluated is not fixed.
          PdfValue key = read();
          PdfValue value = read();
          v.entries.emplace_back(key.bytes, std::move(value));
        }
        break;
      }
      // The writer's 'z' for null lands here, as does an unknown tag; both leave v as Null.
      default:
        break;
    }
    return v;
  }

 private:
  // Returns the text up to end and steps over that character. Without one it takes the rest of the
  // stream, so pos_ never passes the end of the data.
  std::string_view field(char end) {
    size_t stop = data_.find(end, pos_);
    if (stop == std::string_view::npos) stop = data_.size();
    std::string_view text = data_.substr(pos_, stop - pos_);
    pos_ = stop < data_.size() ? stop + 1 : stop;
    return text;
  }
  size_t count() { return std::strtoull(std::string(field(';')).c_str(), nullptr, 10); }
  std::string counted() {
    size_t length = std::strtoull(std::string(field(':')).c_str(), nullptr, 10);
    // Cuts a length that claims more than is left. The subtraction cannot wrap, since pos_ is at
    // most the size.
    if (length > data_.size() - pos_) length = data_.size() - pos_;
    std::string bytes(data_.substr(pos_, length));
    pos_ += length;
    return bytes;
  }

  std::string_view data_;
  size_t pos_ = 0;
};

// One MuPDF context, shared by the service, its documents and their pages.
struct Engine {
  fz_context* ctx = nullptr;
  Engine() : ctx(pwMupdfNewContext()) {}
  ~Engine() {
    if (ctx != nullptr) pwMupdfDropContext(ctx);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
};

// Keeps the document alive as long as any of its pages.
struct OpenDocument {
  std::shared_ptr<Engine> engine;
  pdf_document* doc = nullptr;
  // The body runs before the engine member is released, so the context still exists when the
  // document is dropped.
  ~OpenDocument() { pwPdfDropDocument(engine->ctx, doc); }
};

class MupdfPdfPage : public PdfPage {
 public:
  MupdfPdfPage(std::shared_ptr<OpenDocument> owner, pdf_page* page)
      : owner_(std::move(owner)), page_(page) {
    // A page whose geometry cannot be read gets an empty box and rotation 0.
    if (pwPdfPageGeometry(ctx(), page_, &geometry_) != 0) geometry_ = {};
  }
  // owner_ is released only after this body, so the page goes before its document and context.
  ~MupdfPdfPage() override { pwPdfDropPage(ctx(), page_); }
  MupdfPdfPage(const MupdfPdfPage&) = delete;
  MupdfPdfPage& operator=(const MupdfPdfPage&) = delete;

  PdfBox mediaBox() override { return {geometry_.x1 - geometry_.x0, geometry_.y1 - geometry_.y0}; }
  int rotation() override { return geometry_.rotation; }

  std::optional<std::string> text() override {
    char* data = nullptr;
    size_t size = 0;
    if (pwPdfPageText(ctx(), page_, &data, &size) != 0) return std::nullopt;
    std::string text(data, size);
    // The C side allocated the text with malloc, hence free and not delete.
    std::free(data);
    return text;
  }

  std::optional<cv::Mat> render(int width, int height) override {
    if (width <= 0 || height <= 0) return std::nullopt;
    cv::Mat image(height, width, CV_8UC3);
    // The C function takes the row length as an int. At three bytes a pixel, widths above
    // 715827882 would not fit.
    if (image.step[0] > static_cast<size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    // MuPDF draws straight into the matrix's memory, with no copy afterwards.
    if (pwPdfRenderPage(ctx(), page_, width, height, static_cast<int>(image.step[0]), image.data) !=
        0) {
      return std::nullopt;
    }
    return image;
  }

 private:
  fz_context* ctx() const { return owner_->engine->ctx; }

  std::shared_ptr<OpenDocument> owner_;
  pdf_page* page_;
  PwPdfPageGeometry geometry_{};
};

class MupdfPdfDocument : public PdfDocument {
 public:
  explicit MupdfPdfDocument(std::shared_ptr<OpenDocument> open) : open_(std::move(open)) {}

  int64_t pageCount() override {
    int count = 0;
    if (pwPdfCountPages(ctx(), open_->doc, &count) != 0 || count < 0) return 0;
    return count;
  }

  PdfValue lookup(const std::string& path) override {
    char* data = nullptr;
    size_t size = 0;
    // A failed lookup gives Null, the same as a missing key.
    if (pwPdfLookup(ctx(), open_->doc, path.c_str(), &data, &size) != 0) return {};
    PdfValue value = TokenReader(std::string_view(data, size)).read();
    std::free(data);
    return value;
  }

  std::unique_ptr<PdfPage> loadPage(int64_t index) override {
    // Without the upper limit the cast could wrap: index 4294967296 would load page 0.
    if (index < 0 || index > std::numeric_limits<int>::max()) return nullptr;
    pdf_page* page = nullptr;
    if (pwPdfLoadPage(ctx(), open_->doc, static_cast<int>(index), &page) != 0 || page == nullptr) {
      return nullptr;
    }
    return std::make_unique<MupdfPdfPage>(open_, page);
  }

 private:
  fz_context* ctx() const { return open_->engine->ctx; }

  std::shared_ptr<OpenDocument> open_;
};

class MupdfPdfService : public PdfService {
 public:
  std::unique_ptr<PdfDocument> openDocument(const std::string& path) override {
    if (!engine_) engine_ = std::make_shared<Engine>();
    // A context that could not be created is not tried again: engine_ stays set, so later calls
    // end here too.
    if (engine_->ctx == nullptr) return nullptr;
    pdf_document* doc = nullptr;
    if (pwPdfOpen(engine_->ctx, path.c_str(), &doc) != 0 || doc == nullptr) return nullptr;
    auto open = std::make_shared<OpenDocument>();
    open->engine = engine_;
    open->doc = doc;
    return std::make_unique<MupdfPdfDocument>(std::move(open));
  }

 private:
  std::shared_ptr<Engine> engine_;
};

}  // namespace

PdfService& systemPdfService() {
  static MupdfPdfService service;
  return service;
}

}  // namespace pw
