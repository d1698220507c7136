// The document engine as the tool reaches it: through the document module, opened on the first
// PDF or the first picture only the document engine reads, so that every other run starts without
// MuPDF and its libraries.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/image_document.h"
#include "platform/module_entries.h"
#include "platform/module_loader.h"
#include "platform/pdf_document.h"

namespace pw {

namespace {

class ModulePdfService : public PdfService {
 public:
  bool openDocument(const std::string& path, std::unique_ptr<PdfDocument>* doc,
                    std::string* err) override {
    if (service_ == nullptr && error_.empty()) {
      std::string why;
      auto get =
          reinterpret_cast<PdfService* (*)()>(findModuleSymbol(DOCUMENT_MODULE, PDF_SERVICE, &why));
      if (get != nullptr) service_ = get();
      if (service_ == nullptr) error_ = "PDF reading is not available: " + why;
    }
    if (service_ == nullptr) {
      *err = error_;
      return false;
    }
    return service_->openDocument(path, doc, err);
  }

 private:
  PdfService* service_ = nullptr;  // the module's, which lives as long as the process
  std::string error_;
};

}  // namespace

PdfService& systemPdfService() {
  static ModulePdfService service;
  return service;
}

bool loadDocumentImage(std::string_view bytes, const std::string& name, Image* image,
                       std::string* err) {
  using Load =
      bool (*)(const char* data, size_t size, const char* name, Image* image, std::string* err);
  std::string why;
  auto load = reinterpret_cast<Load>(findModuleSymbol(DOCUMENT_MODULE, LOAD_DOCUMENT_IMAGE, &why));
  if (load == nullptr) {
    *err = "Documents cannot be read: " + why;
    return false;
  }
  return load(bytes.data(), bytes.size(), name.c_str(), image, err);
}

}  // namespace pw
