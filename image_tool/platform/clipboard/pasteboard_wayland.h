#pragma once

#include <memory>
#include <string>

#include "platform/pasteboard.h"

namespace pw {

// The clipboard of the Wayland compositor named by WAYLAND_DISPLAY, through ext-data-control-v1
// when the compositor offers it, else wlr-data-control-unstable-v1: protocols that let a program
// without a window own and read the clipboard. nullptr, with the reason in why, when
// WAYLAND_DISPLAY is not set, the compositor cannot be reached, or it offers neither protocol (or
// no seat). Defined by the Wayland module, and in the tool by a stand-in that opens the module.
std::unique_ptr<Pasteboard> openWaylandPasteboard(std::string* why);

}  // namespace pw
