#pragma once

#include <optional>
#include <string>

namespace typewarden {

// The MIME type that stands for one of the catalogue's type identifiers ("public.png" ->
// "image/png"); none for identifiers that name a family of types rather than one type.
std::optional<std::string> mimeTypeForIdentifier(const std::string& identifier);

// The MIME type for filename extensions whose answer from the MIME database is missing, wrong
// or uncertain ("ts" is not a Qt translation here, "mdx" is not a game cartridge); none for
// every other extension.
std::optional<std::string> mimeTypeOverrideForExtension(const std::string& ext);

// Corrects MIME names that some sources give but that are no MIME type ("image/jpg").
std::string correctMimeName(const std::string& mimeType);

}  // namespace typewarden
