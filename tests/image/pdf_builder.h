#pragma once

// Small PDF files written by hand for the PDF tests: every byte is under the test's control.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pdftest {

// A PDF whose objects are numbered 1, 2, ... in the order given (each the text between "N 0 obj"
// and "endobj"), with a correct cross-reference table. Object 1 is the catalogue; infoObject, when
// not 0, is the document information dictionary.
inline std::string buildPdf(const std::vector<std::string>& objects, int infoObject = 0) {
  std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R";
  if (infoObject != 0) pdf += " /Info " + std::to_string(infoObject) + " 0 R";
  pdf += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A stream object: the dictionary's entries, the /Length of data, then data.
inline std::string streamObject(const std::string& entries, const std::string& data) {
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// One page of a document built by buildDocument.
struct PageSpec {
  std::string mediaBox = "0 0 612 792";
  std::string text;        // shown in Helvetica near the top; nothing drawn when empty
  std::string extra = "";  // more keys of the page dictionary, e.g. "/Rotate 90"
};

// A document of the given pages. catalogExtra adds keys to the catalogue (e.g. /PageLabels) and
// info, when not empty, is the body of the information dictionary. declaredCount, when not
// negative, is the page tree's /Count in place of the real number of pages.
inline std::string buildDocument(const std::vector<PageSpec>& pages,
                                 const std::string& catalogExtra = "", const std::string& info = "",
                                 int64_t declaredCount = -1) {
  // 1 catalogue, 2 page tree, 3 font, then a page and its content stream per page, then info.
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>");
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  int64_t count = declaredCount >= 0 ? declaredCount : static_cast<int64_t>(pages.size());
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (size_t i = 0; i < pages.size(); ++i) {
    const PageSpec& p = pages[i];
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + p.mediaBox +
                      "] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                      std::to_string(5 + 2 * i) + " 0 R " + p.extra + " >>");
    std::string content;
    if (!p.text.empty()) content = "BT /F1 24 Tf 72 700 Td (" + p.text + ") Tj ET";
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
  }
  int infoObject = 0;
  if (!info.empty()) {
    objects.push_back("<< " + info + " >>");
    infoObject = static_cast<int>(objects.size());
  }
  return buildPdf(objects, infoObject);
}

}  // namespace pdftest
