#pragma once

#include <memory>

#include "platform/pasteboard.h"

namespace pw {

// The CLIPBOARD selection of the X display named by DISPLAY (XWayland's too). Making it costs
// nothing: it connects on first use. Without a display it writes nothing and reads nothing, and a
// write says why.
std::unique_ptr<Pasteboard> makeX11Pasteboard();

}  // namespace pw
