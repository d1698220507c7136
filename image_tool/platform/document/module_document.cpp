// The document module: PDF reading and rendering, and pictures read through the document engine
// (BMP, SVG, XPS, a PDF's first page), on MuPDF and the libraries it brings.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/image_document.h"
#include "platform/module_loader.h"
#include "platform/pdf_document.h"

// The module's PDF service; it lives as long as the process.
PW_MODULE_EXPORT pw::PdfService* pwPdfService() {
  return &pw::systemPdfService();
}

PW_MODULE_EXPORT bool pwLoadDocumentImage(const char* data, size_t size, const char* name,
                                          pw::Image* image, std::string* err) {
  return pw::loadDocumentImage(std::string_view(data, size), name, image, err);
}
