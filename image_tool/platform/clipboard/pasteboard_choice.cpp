/*
 * Picks a clipboard backend from two environment settings and then stands in front of it.
 * makeChosenPasteboard only stores the lookup and the backends; the first call of any Pasteboard
 * method makes the choice, and that call and later ones go to the one object it yielded. A refused
 * choice is an object too, one that fails with a fixed reason, so the forwarding methods need no
 * error path of their own.
 */
#include "platform/clipboard/pasteboard_choice.h"

#include <utility>

namespace pw {

namespace {

// A setting's value as the messages show it, in double quotes: printable ASCII as it is, every
// other byte as \xHH, so that whatever the environment holds can be printed.
std::string quoted(const std::string& value) {
  static const char* const HEX = "0123456789abcdef";
  std::string text = "\"";
  // Unsigned, so that a byte such as 0xc3 gives the indexes 12 and 3 below (\xc3) rather than a
  // negative one.
  for (unsigned char c : value) {
    // The quote and the backslash are escaped too (\x22, \x5c), which keeps the closing quote and
    // the escapes unambiguous.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      text += static_cast<char>(c);
    } else {
      text += "\\x";
      text += HEX[c >> 4];
      text += HEX[c & 0xf];
    }
  }
  return text + "\"";
}

// A clipboard that cannot be reached: every write fails with the reason, nothing can be read.
class UnavailablePasteboard : public Pasteboard {
 public:
  explicit UnavailablePasteboard(std::string why) : why_(std::move(why)) {}
  bool writeItem(const std::vector<ClipboardOffer>&, std::string* err) override {
    *err = why_;
    return false;
  }
  std::vector<std::string> readTypes() override { return {}; }
  std::optional<std::string> readData(const std::string&) override { return std::nullopt; }
  bool readDataInto(const std::string&, const ByteSink&) override { return false; }
  std::string problem() override { return why_; }

 private:
  std::string why_;
};

class ChosenPasteboard : public Pasteboard {
 public:
  ChosenPasteboard(EnvironmentLookup environment, PasteboardBackends backends)
      : environment_(std::move(environment)), backends_(std::move(backends)) {}

  bool writeItem(const std::vector<ClipboardOffer>& offers, std::string* err) override {
    return chosen().writeItem(offers, err);
  }
  std::vector<std::string> readTypes() override { return chosen().readTypes(); }
  std::optional<std::string> readData(const std::string& type) override {
    return chosen().readData(type);
  }
  bool readDataInto(const std::string& type, const ByteSink& sink) override {
    return chosen().readDataInto(type, sink);
  }
  // Even this question makes the choice, so it may connect to the compositor.
  std::string problem() override { return chosen().problem(); }

 private:
  Pasteboard& chosen() {
    if (!chosen_) chosen_ = choose();
    return *chosen_;
  }

  std::unique_ptr<Pasteboard> choose() {
    // Unset and empty count as the same. The comparisons are exact: "X11" ends as an unknown
    // value.
    std::string forced = environment_("PIXELWRIGHT_CLIPBOARD").value_or("");
    if (forced == "x11") return backends_.makeX11();
    std::string why;
    if (forced == "wayland") {
      std::unique_ptr<Pasteboard> wayland = backends_.openWayland(&why);
      if (wayland) return wayland;
      // No fallback to X11 when Wayland was demanded; the failure is kept like any other choice.
      return std::make_unique<UnavailablePasteboard>("Clipboard unavailable: " + why);
    }
    if (!forced.empty()) {
      return std::make_unique<UnavailablePasteboard>(
          "Clipboard unavailable: PIXELWRIGHT_CLIPBOARD is " + quoted(forced) +
          ", not x11 or wayland");
    }
    if (!environment_("WAYLAND_DISPLAY").value_or("").empty()) {
      // The reason is dropped here, since X11 is tried next.
      if (std::unique_ptr<Pasteboard> wayland = backends_.openWayland(&why)) return wayland;
    }
    return backends_.makeX11();
  }

  EnvironmentLookup environment_;
  PasteboardBackends backends_;
  std::unique_ptr<Pasteboard> chosen_;
};

}  // namespace

std::unique_ptr<Pasteboard> makeChosenPasteboard(EnvironmentLookup environment,
                                                 PasteboardBackends backends) {
  return std::make_unique<ChosenPasteboard>(std::move(environment), std::move(backends));
}

}  // namespace pw
