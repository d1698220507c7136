#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace pw {

// A PDF object read out of a document, with indirect references already followed. Strings keep
// their raw bytes; decoding text strings is the reader's job.
struct PdfValue {
  enum class Kind { Null, Boolean, Integer, Real, Name, String, Array, Dictionary };

  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;  // a Name's characters or a String's bytes
  std::vector<PdfValue> items;
  std::vector<std::pair<std::string, PdfValue>> entries;

  bool isNumber() const { return kind == Kind::Integer || kind == Kind::Real; }
  double number() const { return kind == Kind::Integer ? static_cast<double>(integer) : real; }
  // The value under key in a dictionary; nullptr when this is no dictionary or has no such key.
  const PdfValue* find(const std::string& key) const;
};

// A page's media box in points, as stored (not turned by the rotation).
struct PdfBox {
  double width = 0;
  double height = 0;
};

class PdfPage {
 public:
  virtual ~PdfPage() = default;

  virtual PdfBox mediaBox() = 0;
  // The display rotation: 0, 90, 180 or 270 degrees clockwise.
  virtual int rotation() = 0;
  // The page's plain text in UTF-8 as the engine extracts it (a damaged font can leave invalid
  // sequences in it), lines separated by line feeds; nothing when it cannot be extracted.
  virtual std::optional<std::string> text() = 0;
  // The media box, turned by the rotation, drawn on white and stretched onto exactly width x
  // height pixels (8-bit RGB); nothing when the page cannot be drawn.
  virtual std::optional<cv::Mat> render(int width, int height) = 0;
};

class PdfDocument {
 public:
  virtual ~PdfDocument() = default;

  virtual int64_t pageCount() = 0;
  // The object at a path of keys from the trailer ("Info/Title", "Root/PageLabels"); Null when
  // any key is missing or the object cannot be read.
  virtual PdfValue lookup(const std::string& path) = 0;
  // The page at a 0-based index; nothing when it cannot be loaded.
  virtual std::unique_ptr<PdfPage> loadPage(int64_t index) = 0;
};

class PdfService {
 public:
  virtual ~PdfService() = default;

  // Nothing when the file cannot be read, is no PDF, cannot be parsed, or needs a password that
  // is not the empty one.
  virtual std::unique_ptr<PdfDocument> openDocument(const std::string& path) = 0;
};

// The PDF engine of this build. Making it costs nothing: the engine starts on the first
// openDocument. One service for the whole process; documents and pages must not outlive it.
PdfService& systemPdfService();

}  // namespace pw
