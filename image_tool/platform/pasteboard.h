#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pw {

// The system-wide clipboard. Types are named by MIME type ("image/png", "text/plain", ...) or, for
// older forms that have none, by the clipboard's own name for them ("UTF8_STRING", "TARGETS").
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // Replaces the clipboard's content with one item offering the PNG bytes first and the TIFF bytes
  // second (an empty string leaves that type out). The item stays available after this process
  // ends. Returns nothing on success, else why the clipboard could not be written.
  virtual std::optional<std::string> writeImage(const std::string& png,
                                                const std::string& tiff) = 0;

  // The types the clipboard's content is offered in, in the owner's order. Empty when the
  // clipboard is empty, cannot be reached, or its owner does not answer in time. Reading never
  // changes the clipboard.
  virtual std::vector<std::string> readTypes() = 0;

  // The content in one type. Nothing when that type cannot be had (not offered, refused, no answer
  // in time, larger than MAX_CLIPBOARD_BYTES).
  virtual std::optional<std::string> readData(const std::string& type) = 0;
};

// The most that is read of one clipboard type: as much as the largest image a decoder accepts
// takes uncompressed (2^28 RGBA pixels), plus room for a file header. Content comes from other
// programs; a larger offer is not read into memory.
constexpr size_t MAX_CLIPBOARD_BYTES = (size_t{1} << 30) + (size_t{1} << 20);

// The desktop's clipboard. Making it costs nothing: it connects on first use.
std::unique_ptr<Pasteboard> makeSystemPasteboard();

}  // namespace pw
