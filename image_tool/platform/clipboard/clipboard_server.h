#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace pw {

// A clipboard's content must outlast the process that copies it, on X11 and Wayland alike: the
// compositor or X server only hands out the content while its owner keeps answering. A copy
// therefore starts a small server process that takes the clipboard and serves it until another
// program takes it over.

// How long a program reading the clipboard's content may take no byte of it before the server
// drops the transfer: long enough for a clipboard manager that reads slowly, short enough that a
// reader that hangs does not keep a transfer open for good.
constexpr auto TRANSFER_STALL_TIMEOUT = std::chrono::seconds(30);

// Tells this process whether the server holds the clipboard: nothing when it does, else why not.
using ServerReady = std::function<void(const std::optional<std::string>& problem)>;

// The server's whole life: it connects on its own (never through a connection of this process),
// takes the clipboard, calls ready exactly once, and when it holds the clipboard serves it until
// it returns.
using ServerBody = std::function<void(const ServerReady& ready)>;

// Starts body in a process of its own that the system adopts, with every inherited descriptor
// closed, standard input and output on /dev/null, in a session of its own, and with SIGPIPE
// ignored; setting up is bounded by a timer that ends the process. Waits for its word: true once
// it holds the clipboard, else false with the reason in err.
bool startClipboardServer(const ServerBody& body, std::string* err);

}  // namespace pw
