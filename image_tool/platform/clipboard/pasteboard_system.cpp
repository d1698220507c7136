// The desktop's clipboard: Wayland data-control or X11, chosen on first use (pasteboard_choice.h).

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/clipboard/pasteboard_choice.h"
#include "platform/clipboard/pasteboard_wayland.h"
#include "platform/clipboard/pasteboard_x11.h"
#include "platform/pasteboard.h"

namespace pw {

std::unique_ptr<Pasteboard> makeSystemPasteboard() {
  auto environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return makeChosenPasteboard(environment, {openWaylandPasteboard, makeX11Pasteboard});
}

}  // namespace pw
