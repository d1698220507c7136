// The Wayland clipboard as the tool reaches it: through the Wayland module, opened only when the
// clipboard is used on a Wayland desktop.

#include <memory>
#include <string>

#include "platform/clipboard/pasteboard_wayland.h"
#include "platform/module_entries.h"
#include "platform/module_loader.h"

namespace pw {

std::unique_ptr<Pasteboard> openWaylandPasteboard(std::string* why) {
  using Open = Pasteboard* (*)(std::string * why);
  std::string err;
  auto open =
      reinterpret_cast<Open>(findModuleSymbol(WAYLAND_MODULE, OPEN_WAYLAND_PASTEBOARD, &err));
  if (open == nullptr) {
    *why = "the Wayland clipboard is not available: " + err;
    return nullptr;
  }
  return std::unique_ptr<Pasteboard>(open(why));
}

}  // namespace pw
