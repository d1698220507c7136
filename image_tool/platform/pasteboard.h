#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_sink.h"

namespace pw {

// One type of a clipboard item and how to make its bytes. make runs at most once, when a program
// first asks for the type, possibly in another process that serves the clipboard; an empty result
// means the type cannot be given after all.
struct ClipboardOffer {
  std::string type;
  std::function<std::string()> make;
};

// The system-wide clipboard. Types are named by MIME type ("image/png", "text/plain", ...) or, for
// older forms that have none, by the clipboard's own name for them ("UTF8_STRING", "TARGETS").
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // Replaces the clipboard's content with one item offering each type in the order given. The item
  // stays available after this process ends, and returns as soon as the clipboard is held: each
  // type's bytes are made the first time a program asks for that type. False, with the reason in
  // err, when the clipboard could not be written.
  virtual bool writeItem(const std::vector<ClipboardOffer>& offers, std::string* err) = 0;

  // The types the clipboard's content is offered in, in the owner's order. Empty when the
  // clipboard is empty, cannot be reached, or its owner does not answer in time. Reading never
  // changes the clipboard.
  virtual std::vector<std::string> readTypes() = 0;

  // The content in one type. Nothing when that type cannot be had (not offered, refused, no answer
  // in time, larger than MAX_CLIPBOARD_BYTES).
  virtual std::optional<std::string> readData(const std::string& type) = 0;

  // Why the clipboard cannot be reached at all (a clipboard the run's settings rule out, no display
  // or compositor to connect to), once a read or write has found it so; empty otherwise, also
  // when the clipboard is reached but holds nothing.
  virtual std::string problem() { return {}; }

  // The content in one type, handed to sink piece by piece as it arrives, so that it is never
  // held whole. False when that type cannot be had (as for readData) or sink refused a piece.
  virtual bool readDataInto(const std::string& type, const ByteSink& sink) {
    std::optional<std::string> bytes = readData(type);
    return bytes && sink(*bytes);
  }
};

// The most that is read of one clipboard type: as much as the largest image a decoder accepts
// takes uncompressed (2^28 RGBA pixels), plus room for a file header. Content comes from other
// programs; a larger offer is not read into memory.
constexpr size_t MAX_CLIPBOARD_BYTES = (size_t{1} << 30) + (size_t{1} << 20);

// The desktop's clipboard. Making it costs nothing: it connects on first use.
std::unique_ptr<Pasteboard> makeSystemPasteboard();

}  // namespace pw
