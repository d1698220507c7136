#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/image.h"

namespace pw {

// A PDF object read out of a document, with indirect references already followed. Strings keep
// their raw bytes; decoding text strings is the reader's job.
struct PdfEntry;

struct PdfValue {
  enum class Kind { Null, Boolean, Integer, Real, Name, String, Array, Dictionary };

  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;  // a Name's characters or a String's bytes
  std::vector<PdfValue> items;
  std::vector<PdfEntry> entries;  // a Dictionary's keys and values, in stored order

  bool isNumber() const { return kind == Kind::Integer || kind == Kind::Real; }
  double number() const { return kind == Kind::Integer ? static_cast<double>(integer) : real; }
  // The value under key in a dictionary; nullptr when this is no dictionary or has no such key.
  const PdfValue* find(const std::string& key) const;
};

// One key of a dictionary and its value. (A plain pair would need PdfValue complete inside its own
// definition.)
struct PdfEntry {
  std::string first;
  PdfValue second;
};

inline const PdfValue* PdfValue::find(const std::string& key) const {
  if (kind != Kind::Dictionary) return nullptr;
  for (const auto& [name, value] : entries) {
    if (name == key) return &value;
  }
  return nullptr;
}

// A page's media box in points, as stored (not turned by the rotation).
struct PdfBox {
  double width = 0;
  double height = 0;
};

// Every function that can fail returns false and sets *err to the reason; results go to the
// pointers it is handed, which are left alone on failure.

class PdfPage {
 public:
  virtual ~PdfPage() = default;

  virtual PdfBox mediaBox() = 0;
  // The display rotation: 0, 90, 180 or 270 degrees clockwise.
  virtual int rotation() = 0;
  // The page's plain text in UTF-8 as the engine extracts it (a damaged font can leave invalid
  // sequences in it), lines separated by line feeds.
  virtual bool text(std::string* text, std::string* err) = 0;
  // The media box, turned by the rotation, drawn on white and stretched onto exactly width x
  // height pixels (8-bit RGB). A page that takes longer than the engine's time budget to draw
  // fails.
  virtual bool render(int width, int height, Image* image, std::string* err) = 0;
};

class PdfDocument {
 public:
  virtual ~PdfDocument() = default;

  // The number of pages the document declares.
  virtual bool pageCount(int64_t* count, std::string* err) = 0;
  // The number of pages its page tree really holds, which a damaged or hostile file can put far
  // below the declared count. Any page index below it may still fail to load; one at or above it
  // that fails to load means the tree has nothing more to give.
  virtual int64_t treePageCount() = 0;
  // The object at a path of keys from the trailer ("Info/Title", "Root/PageLabels"); a Null value
  // when a key is missing. Fails when the object cannot be read or is too large to hand out.
  virtual bool lookup(const std::string& path, PdfValue* value, std::string* err) = 0;
  // The page at a 0-based index.
  virtual bool loadPage(int64_t index, std::unique_ptr<PdfPage>* page, std::string* err) = 0;
  // A second handle on the same document that another thread may use at the same time as this
  // one (each handle, and the pages it loads, one thread at a time); nullptr when the engine has
  // none to give. It reads the file this one opened, even if its path names another file since.
  virtual std::unique_ptr<PdfDocument> openAnother() { return nullptr; }
};

class PdfService {
 public:
  virtual ~PdfService() = default;

  // Fails when the file cannot be read, is no PDF, cannot be parsed, or needs a password that is
  // not the empty one.
  virtual bool openDocument(const std::string& path, std::unique_ptr<PdfDocument>* doc,
                            std::string* err) = 0;
};

// The PDF engine of this build. Making it costs nothing: the engine starts on the first
// openDocument. One service for the whole process; documents and pages must not outlive it.
PdfService& systemPdfService();

}  // namespace pw
