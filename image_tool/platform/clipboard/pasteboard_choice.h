#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/pasteboard.h"

namespace pw {

// Which clipboard a run speaks to. On a Wayland desktop an X11 client reaches Wayland programs
// only through XWayland, which carries no clipboard for a client without a focused window; a
// program without a window therefore uses a data-control protocol where the compositor offers one
// (wlroots compositors, KWin), and X11 elsewhere (GNOME offers none; there XWayland is the way).
//
//   PIXELWRIGHT_CLIPBOARD=x11      X11, whatever else is set
//   PIXELWRIGHT_CLIPBOARD=wayland  Wayland data-control, or the clipboard is unavailable
//   otherwise                      WAYLAND_DISPLAY set and data-control offered: Wayland;
//                                  else X11 through DISPLAY (which says when there is no display)
//
// Any other value of PIXELWRIGHT_CLIPBOARD (but empty) makes the clipboard unavailable, so that a
// typing error does not pass unnoticed.

struct PasteboardBackends {
  // The Wayland clipboard when the compositor named by WAYLAND_DISPLAY offers data-control;
  // nullptr, with the reason in why, when it cannot be reached or offers none.
  std::function<std::unique_ptr<Pasteboard>(std::string* why)> openWayland;
  // The X11 clipboard (it reports a missing display itself).
  std::function<std::unique_ptr<Pasteboard>()> makeX11;
};

// The value of an environment variable; nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The clipboard chosen as above. Making it costs nothing: the choice, and with it the probe of the
// Wayland compositor, is made on first use and kept for the rest of the run.
std::unique_ptr<Pasteboard> makeChosenPasteboard(EnvironmentLookup environment,
                                                 PasteboardBackends backends);

}  // namespace pw
