/*
 * Answers MIME lookups from two constant tables, one keyed by type identifier and one by filename
 * extension, and normalises two alternative spellings of the JPEG type. Both lookups return
 * nullopt for a key that is not listed, so a caller can tell "no entry" from an answer. Keys are
 * compared byte for byte, with no case folding or trimming. The three public functions do not call
 * one another, so a looked-up name is returned exactly as the table spells it.
 */
#include "platform/type_table.h"

#include <map>

namespace typewarden {

namespace {

// The map is built on the first call and then shared by every later one; C++ makes that first
// initialisation thread-safe.
const std::map<std::string, std::string>& identifierTable() {
  // Keys must stay unique: std::map keeps the first of two equal keys in an initializer list and
  // silently drops the second.
  static const std::map<std::string, std::string> table = {
      {"public.png", "image/png"},
      {"public.jpeg", "image/jpeg"},
      {"org.webmproject.webp", "image/webp"},
      {"public.heic", "image/heic"},
      {"com.compuserve.gif", "image/gif"},
      {"public.svg-image", "image/svg+xml"},
      {"public.tiff", "image/tiff"},
      {"com.microsoft.bmp", "image/bmp"},
      {"net.daringfireball.markdown", "text/markdown"},
      {"public.comma-separated-values-text", "text/csv"},
      {"public.tab-separated-values-text", "text/tab-separated-values"},
      {"public.json", "application/json"},
      {"org.openxmlformats.presentationml.presentation",
       "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"com.microsoft.powerpoint.ppt", "application/vnd.ms-powerpoint"},
      {"org.openxmlformats.wordprocessingml.document",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"com.microsoft.word.doc", "application/msword"},
      {"org.openxmlformats.spreadsheetml.sheet",
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"com.microsoft.excel.xls", "application/vnd.ms-excel"},
      {"com.adobe.pdf", "application/pdf"},
      {"public.xml", "application/xml"},
      {"com.apple.property-list", "application/x-plist"},
      {"public.plain-text", "text/plain"},
      {"public.html", "text/html"},
      {"public.xhtml", "application/xhtml+xml"},
  };
  return table;
}

// Keys are lower case and carry no dot, so "ts" is found while ".ts" and "TS" are not.
const std::map<std::string, std::string>& extensionOverrides() {
  static const std::map<std::string, std::string> table = {
      {"json", "application/json"},        // the database is unsure of it
      {"jsonl", "application/jsonl"},      // unknown to the database
      {"ndjson", "application/x-ndjson"},  // unknown to the database
      {"mdx", "text/x-mdx"},               // the database says a game cartridge image
      {"plist", "application/x-plist"},    // unknown to the database
      {"gsp", "text/x-gsp"},               // unknown to the database
      {"cjs", "application/javascript"},   // unknown to the database
      {"jsx", "text/x-jsx"},               // unknown to the database
      {"ts", "text/x-typescript"},         // the database says a Qt translation file
      {"tsx", "text/x-tsx"},               // unknown to the database
      {"text", "text/plain"},              // unknown to the database
  };
  return table;
}

}  // namespace

std::optional<std::string> mimeTypeForIdentifier(const std::string& identifier) {
  auto it = identifierTable().find(identifier);
  // Comparing with a second call's end() is valid because both calls return the same static map.
  if (it == identifierTable().end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> mimeTypeOverrideForExtension(const std::string& ext) {
  auto it = extensionOverrides().find(ext);
  if (it == extensionOverrides().end()) return std::nullopt;
  return it->second;
}

// Only these two exact spellings change: "image/jpg" becomes "image/jpeg", while "image/png" or an
// empty string comes back as it was.
std::string correctMimeName(const std::string& mimeType) {
  if (mimeType == "image/jpg" || mimeType == "image/pjpeg") return "image/jpeg";
  return mimeType;
}

}  // namespace typewarden
