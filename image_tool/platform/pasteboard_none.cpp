#include "platform/pasteboard.h"

namespace pw {

namespace {

// Stands in until a desktop clipboard is wired in: every write reports that no clipboard exists.
class UnavailablePasteboard : public Pasteboard {
 public:
  std::optional<std::string> writeImage(const std::string&, const std::string&) override {
    return std::string("Clipboard unavailable: this build has no clipboard support");
  }
};

}  // namespace

std::unique_ptr<Pasteboard> makeSystemPasteboard() {
  return std::make_unique<UnavailablePasteboard>();
}

}  // namespace pw
