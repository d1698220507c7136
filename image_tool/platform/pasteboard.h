#pragma once

#include <memory>
#include <optional>
#include <string>

namespace pw {

// The system-wide clipboard.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // Replaces the clipboard's content with one item offering the PNG bytes first and the TIFF bytes
  // second (an empty string leaves that type out). The item stays available after this process
  // ends. Returns nothing on success, else why the clipboard could not be written.
  virtual std::optional<std::string> writeImage(const std::string& png,
                                                const std::string& tiff) = 0;
};

// The desktop's clipboard.
std::unique_ptr<Pasteboard> makeSystemPasteboard();

}  // namespace pw
