#pragma once

#include <optional>
#include <string>

namespace pw {

// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

// Writes bytes to path, creating or replacing the file. The bytes go to a temporary file in the
// same folder which is then renamed over path, so a reader never sees a half-written file and a
// failed write leaves nothing behind. No folder is created. Returns nothing on success, else a
// description of what went wrong.
std::optional<std::string> writeFileAtomically(const std::string& path, const std::string& bytes);

}  // namespace pw
