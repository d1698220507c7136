// The Wayland module: the clipboard through the data-control protocols, on libwayland-client.
// Runs that use X11, or no clipboard at all, never load it.

#include <string>

#include "platform/clipboard/pasteboard_wayland.h"
#include "platform/module_loader.h"

// A new clipboard that the caller owns, or nullptr with the reason in why.
PW_MODULE_EXPORT pw::Pasteboard* pwOpenWaylandPasteboard(std::string* why) {
  return pw::openWaylandPasteboard(why).release();
}
