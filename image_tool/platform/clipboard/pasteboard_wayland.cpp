// The clipboard on Wayland, through the data-control protocols: ext-data-control-v1 where the
// compositor offers it (KWin from Plasma 6.5, wlroots 0.19 and later, Hyprland, Mir), else
// wlr-data-control-unstable-v1 (wlroots compositors such as sway, river and Hyprland; KWin up to
// Plasma 6.4). Both let a client without a window own and read the clipboard; the core
// wl_data_device would need keyboard focus, which a program without a window never has.
//
// The two protocols have the same requests and events under other names, so the code is written
// once over a table of each protocol's names (ExtDataControl, WlrDataControl).
//
// As on X11, a copy must outlast this process: writing starts a server (clipboard_server.h) that
// connects on its own, sets the selection, tells this process once the compositor has taken it,
// and writes the data into the pipe of each program that asks, until another client takes the
// selection or the compositor goes away. Data travels through one pipe per transfer, so there is
// no size limit in the protocol. Reading asks the selection's owner for its data through a pipe
// and never sets the selection.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ext-data-control-v1-client-protocol.h"
#include "platform/clipboard/clipboard_server.h"
#include "platform/clipboard/pasteboard_wayland.h"
#include "platform/pasteboard.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace pw {

namespace {

using Clock = std::chrono::steady_clock;

// How long an owner may take to send the next piece of its data before a read gives up. The
// wait runs on from one type to the next: an owner that answers none of its types holds a paste
// this long, not this long for each type.
constexpr auto READ_TIMEOUT = std::chrono::seconds(3);
// The least time each type has to begin, however long the types before it kept silent.
constexpr auto TYPE_GRACE = std::chrono::milliseconds(500);
// The most time all the reads of one run may take together, however slowly the owner trickles.
constexpr auto READING_TIME_LIMIT = std::chrono::seconds(20);
// After the selection is lost: how long transfers in flight may take to finish.
constexpr auto FINISH_TIMEOUT = std::chrono::seconds(5);
// The most written into or read from a pipe in one call, and the pipe size asked for (the default
// 64 KiB makes a large image take thousands of wake-ups; the kernel may grant less).
constexpr size_t PIECE_BYTES = size_t{1} << 20;

// ---- The two protocols' names ----

#define PW_DATA_CONTROL_PROTOCOL(Name, prefix, global)                                            \
  struct Name {                                                                                   \
    using Manager = prefix##_manager_v1;                                                          \
    using Device = prefix##_device_v1;                                                            \
    using Source = prefix##_source_v1;                                                            \
    using Offer = prefix##_offer_v1;                                                              \
    using DeviceListener = prefix##_device_v1_listener;                                           \
    using SourceListener = prefix##_source_v1_listener;                                           \
    using OfferListener = prefix##_offer_v1_listener;                                             \
    static constexpr const char* GLOBAL = global;                                                 \
    static const wl_interface* managerInterface() { return &prefix##_manager_v1_interface; }      \
    static Source* createSource(Manager* m) { return prefix##_manager_v1_create_data_source(m); } \
    static Device* getDevice(Manager* m, wl_seat* seat) {                                         \
      return prefix##_manager_v1_get_data_device(m, seat);                                        \
    }                                                                                             \
    static void destroy(Manager* m) { prefix##_manager_v1_destroy(m); }                           \
    static void listen(Device* d, const DeviceListener* l, void* data) {                          \
      prefix##_device_v1_add_listener(d, l, data);                                                \
    }                                                                                             \
    static void setSelection(Device* d, Source* s) { prefix##_device_v1_set_selection(d, s); }    \
    static void destroy(Device* d) { prefix##_device_v1_destroy(d); }                             \
    static void listen(Source* s, const SourceListener* l, void* data) {                          \
      prefix##_source_v1_add_listener(s, l, data);                                                \
    }                                                                                             \
    static void offer(Source* s, const char* type) { prefix##_source_v1_offer(s, type); }         \
    static void destroy(Source* s) { prefix##_source_v1_destroy(s); }                             \
    static void listen(Offer* o, const OfferListener* l, void* data) {                            \
      prefix##_offer_v1_add_listener(o, l, data);                                                 \
    }                                                                                             \
    static void receive(Offer* o, const char* type, int fd) {                                     \
      prefix##_offer_v1_receive(o, type, fd);                                                     \
    }                                                                                             \
    static void destroy(Offer* o) { prefix##_offer_v1_destroy(o); }                               \
  };

PW_DATA_CONTROL_PROTOCOL(ExtDataControl, ext_data_control, "ext_data_control_manager_v1")
PW_DATA_CONTROL_PROTOCOL(WlrDataControl, zwlr_data_control, "zwlr_data_control_manager_v1")

#undef PW_DATA_CONTROL_PROTOCOL

// libwayland reports protocol errors on standard error; the error comes back as a failed call.
void ignoreLog(const char*, va_list) {}

// ---- The connection ----

// One connection to the compositor with what the clipboard needs from its globals: the first seat
// and the data-control managers on offer.
class WaylandConnection {
 public:
  WaylandConnection() = default;
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;
  ~WaylandConnection() {
    if (seat_ != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(seat_));
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    if (display_ != nullptr) wl_display_disconnect(display_);
  }

  // Connects to the compositor named by WAYLAND_DISPLAY, lists its globals and binds its first
  // seat, if any. Nothing on success, else why not.
  std::optional<std::string> open() {
    if (std::optional<std::string> problem = connect()) return problem;
    static const wl_registry_listener listener = {onGlobal, onGlobalRemove};
    wl_registry_add_listener(registry_, &listener, this);
    if (wl_display_roundtrip(display_) < 0) return std::string("the Wayland compositor stopped");
    bindSeat();
    return std::nullopt;
  }

  // Connects again to the compositor that known is connected to, using the globals it listed
  // without asking for them again: a global's name is the same on every connection to one
  // compositor. This saves the copy a round trip; should a global have gone since, the
  // compositor refuses its use and the next round trip fails.
  std::optional<std::string> reopen(const WaylandConnection& known) {
    if (std::optional<std::string> problem = connect()) return problem;
    seatName_ = known.seatName_;
    managers_ = known.managers_;
    bindSeat();
    return std::nullopt;
  }

  // Why the clipboard cannot be used through protocol P on this connection; nothing when it can.
  template <typename P>
  std::optional<std::string> cannotUse() const {
    if (!offers(P::GLOBAL)) return std::string("the Wayland compositor offers no data-control");
    if (seat_ == nullptr) return std::string("the Wayland compositor has no seat");
    return std::nullopt;
  }

  wl_display* display() const { return display_; }
  wl_seat* seat() const { return seat_; }
  bool offers(const char* global) const { return managers_.count(global) != 0; }
  bool broken() const { return wl_display_get_error(display_) != 0; }

  // Binds the manager of protocol P (offered: see offers()) at version 1, all that is used.
  template <typename P>
  typename P::Manager* bindManager() {
    return static_cast<typename P::Manager*>(
        wl_registry_bind(registry_, managers_.at(P::GLOBAL), P::managerInterface(), 1));
  }

 private:
  std::optional<std::string> connect() {
    wl_log_set_handler_client(ignoreLog);
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr || *name == '\0') return std::string("no Wayland display");
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) return "cannot connect to Wayland display " + std::string(name);
    registry_ = wl_display_get_registry(display_);
    return std::nullopt;
  }

  void bindSeat() {
    if (seatName_ != 0) {
      seat_ = static_cast<wl_seat*>(wl_registry_bind(registry_, seatName_, &wl_seat_interface, 1));
    }
  }

  static void onGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t) {
    auto* self = static_cast<WaylandConnection*>(data);
    std::string global(interface);
    if (global == "wl_seat") {
      if (self->seatName_ == 0) self->seatName_ = name;
    } else if (global == ExtDataControl::GLOBAL || global == WlrDataControl::GLOBAL) {
      self->managers_.emplace(global, name);
    }
  }
  static void onGlobalRemove(void*, wl_registry*, uint32_t) {}

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  uint32_t seatName_ = 0;
  std::map<std::string, uint32_t> managers_;
};

// ---- The selection as a data device sees it ----

// A seat's data device and the selection it announces: the offer of the current clipboard content
// and its types in the owner's order.
template <typename P>
class SelectionWatch {
 public:
  SelectionWatch(typename P::Manager* manager, wl_seat* seat) {
    device_ = P::getDevice(manager, seat);
    static const typename P::DeviceListener listener = {onDataOffer, onSelection, onFinished,
                                                        onPrimarySelection};
    P::listen(device_, &listener, this);
  }
  SelectionWatch(const SelectionWatch&) = delete;
  SelectionWatch& operator=(const SelectionWatch&) = delete;
  ~SelectionWatch() {
    for (auto& [offer, types] : offers_) P::destroy(offer);
    P::destroy(device_);
  }

  typename P::Device* device() const { return device_; }
  // The current selection's offer; nullptr when the clipboard is empty.
  typename P::Offer* selection() const { return selection_; }
  const std::vector<std::string>& types() const {
    static const std::vector<std::string> none;
    auto it = offers_.find(selection_);
    return it == offers_.end() ? none : it->second;
  }
  // The compositor no longer serves this device (its seat went away).
  bool finished() const { return finished_; }

 private:
  static void onDataOffer(void* data, typename P::Device*, typename P::Offer* offer) {
    auto* self = static_cast<SelectionWatch*>(data);
    self->offers_[offer];
    static const typename P::OfferListener listener = {onOffer};
    P::listen(offer, &listener, self);
  }
  static void onOffer(void* data, typename P::Offer* offer, const char* type) {
    auto* self = static_cast<SelectionWatch*>(data);
    self->offers_[offer].emplace_back(type);
  }
  static void onSelection(void* data, typename P::Device*, typename P::Offer* offer) {
    auto* self = static_cast<SelectionWatch*>(data);
    self->selection_ = offer;
    self->dropAllBut(offer);
  }
  static void onPrimarySelection(void* data, typename P::Device*, typename P::Offer*) {
    // Only the clipboard is used: the primary selection's offer is let go.
    auto* self = static_cast<SelectionWatch*>(data);
    self->dropAllBut(self->selection_);
  }
  static void onFinished(void* data, typename P::Device*) {
    static_cast<SelectionWatch*>(data)->finished_ = true;
  }

  void dropAllBut(typename P::Offer* keep) {
    for (auto it = offers_.begin(); it != offers_.end();) {
      if (it->first == keep) {
        ++it;
      } else {
        P::destroy(it->first);
        it = offers_.erase(it);
      }
    }
  }

  typename P::Device* device_ = nullptr;
  typename P::Offer* selection_ = nullptr;
  std::map<typename P::Offer*, std::vector<std::string>> offers_;
  bool finished_ = false;
};

// ---- Serving ----

// Owns the selection through a data source and writes its data to every program that asks.
template <typename P>
class SelectionServer {
 public:
  SelectionServer(WaylandConnection& connection, const std::vector<ClipboardOffer>& offers)
      : connection_(connection) {
    for (const ClipboardOffer& offer : offers) offers_.push_back({offer.type, offer.make, {}});
  }
  SelectionServer(const SelectionServer&) = delete;
  SelectionServer& operator=(const SelectionServer&) = delete;
  ~SelectionServer() {
    for (const Transfer& t : transfers_) close(t.fd);
    watch_.reset();
    if (source_ != nullptr) P::destroy(source_);
    if (manager_ != nullptr) P::destroy(manager_);
  }

  // Sets the selection and waits until the compositor has answered. Nothing once it holds the
  // selection, else why not.
  std::optional<std::string> takeSelection() {
    wl_display* display = connection_.display();
    manager_ = connection_.bindManager<P>();
    watch_ = std::make_unique<SelectionWatch<P>>(manager_, connection_.seat());
    source_ = P::createSource(manager_);
    static const typename P::SourceListener listener = {onSend, onCancelled};
    P::listen(source_, &listener, this);
    for (const Offer& offer : offers_) P::offer(source_, offer.type.c_str());
    P::setSelection(watch_->device(), source_);
    // The compositor handles requests in order: once it answers the round trip, it has either
    // taken the selection or cancelled the source.
    if (wl_display_roundtrip(display) < 0 || connection_.broken()) {
      return std::string("Clipboard unavailable: the Wayland compositor refused the clipboard");
    }
    if (!held_ || watch_->finished()) {
      return std::string("Clipboard unavailable: the clipboard was taken over at once");
    }
    return std::nullopt;
  }

  // Serves until the selection is lost (and transfers in flight are done or stalled) or the
  // connection ends.
  void serve() {
    wl_display* display = connection_.display();
    for (;;) {
      Clock::time_point now = Clock::now();
      dropStalledTransfers(now);
      bool done = !held_ || watch_->finished();
      if (done && !lostAt_) lostAt_ = now;
      if (done && (transfers_.empty() || now >= *lostAt_ + FINISH_TIMEOUT)) return;

      while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) return;
      }
      if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        return;
      }
      std::vector<pollfd> fds = {{wl_display_get_fd(display), POLLIN, 0}};
      for (const Transfer& t : transfers_) fds.push_back({t.fd, POLLOUT, 0});
      int ready = poll(fds.data(), fds.size(), timeoutMs(now));
      if (ready < 0 && errno != EINTR) {
        wl_display_cancel_read(display);
        return;
      }
      if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
        if (wl_display_read_events(display) < 0) return;
      } else {
        wl_display_cancel_read(display);
      }
      // The transfers as they were when poll was called; events may add more below.
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents != 0) transfers_[i - 1].ready = true;
      }
      writeReadyTransfers();
      if (wl_display_dispatch_pending(display) < 0) return;
    }
  }

 private:
  struct Offer {
    std::string type;
    std::function<std::string()> make;
    std::optional<std::string> bytes;
  };
  struct Transfer {
    int fd;
    const std::string* data;
    size_t offset;
    Clock::time_point lastActivity;
    bool ready;
  };

  static void onSend(void* data, typename P::Source*, const char* type, int32_t fd) {
    static_cast<SelectionServer*>(data)->startTransfer(type, fd);
  }
  static void onCancelled(void* data, typename P::Source*) {
    static_cast<SelectionServer*>(data)->held_ = false;
  }

  // The bytes of a type, made on its first request; nullptr when the type is not offered.
  const std::string* dataFor(const std::string& type) {
    for (Offer& offer : offers_) {
      if (offer.type != type) continue;
      if (!offer.bytes) offer.bytes = offer.make ? offer.make() : std::string();
      return &*offer.bytes;
    }
    return nullptr;
  }

  void startTransfer(const std::string& type, int fd) {
    const std::string* data = dataFor(type);
    // A type that cannot be made after all ends in an empty transfer, which readers take as none.
    if (data == nullptr || data->empty()) {
      close(fd);
      return;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETPIPE_SZ, static_cast<int>(PIECE_BYTES));
    // Written as soon as the pipe takes it: most readers are waiting already.
    transfers_.push_back({fd, data, 0, Clock::now(), true});
  }

  // Writes to every transfer whose pipe has room until it is full; a finished transfer, or one
  // whose reader has gone, is closed.
  void writeReadyTransfers() {
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      bool keep = true;
      if (it->ready) {
        it->ready = false;
        keep = writeSome(*it);
      }
      if (keep) {
        ++it;
      } else {
        close(it->fd);
        it = transfers_.erase(it);
      }
    }
  }

  // False when the transfer is over: all written, or the reader gone.
  static bool writeSome(Transfer& t) {
    while (t.offset < t.data->size()) {
      size_t n = std::min(PIECE_BYTES, t.data->size() - t.offset);
      ssize_t written = write(t.fd, t.data->data() + t.offset, n);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno == EAGAIN) return true;
      if (written <= 0) return false;
      t.offset += static_cast<size_t>(written);
      t.lastActivity = Clock::now();
    }
    return false;
  }

  void dropStalledTransfers(Clock::time_point now) {
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      if (now >= it->lastActivity + TRANSFER_STALL_TIMEOUT) {
        close(it->fd);
        it = transfers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  int timeoutMs(Clock::time_point now) const {
    Clock::time_point wake = Clock::time_point::max();
    for (const Transfer& t : transfers_) {
      wake = std::min(wake, t.lastActivity + TRANSFER_STALL_TIMEOUT);
    }
    if (lostAt_) wake = std::min(wake, *lostAt_ + FINISH_TIMEOUT);
    if (wake == Clock::time_point::max()) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 1 << 30));
  }

  WaylandConnection& connection_;
  std::vector<Offer> offers_;
  typename P::Manager* manager_ = nullptr;
  typename P::Source* source_ = nullptr;
  std::unique_ptr<SelectionWatch<P>> watch_;
  bool held_ = true;
  std::optional<Clock::time_point> lostAt_;
  std::vector<Transfer> transfers_;
};

// ---- The clipboard ----

template <typename P>
class DataControlPasteboard : public Pasteboard {
 public:
  explicit DataControlPasteboard(std::unique_ptr<WaylandConnection> connection)
      : connection_(std::move(connection)) {}
  ~DataControlPasteboard() override {
    watch_.reset();
    if (manager_ != nullptr) P::destroy(manager_);
  }

  bool writeItem(const std::vector<ClipboardOffer>& offers, std::string* err) override {
    return startClipboardServer(
        [&offers, this](const ServerReady& ready) {
          // A connection of the server's own: the one this process holds stays with it.
          WaylandConnection connection;
          std::optional<std::string> problem = connection.reopen(*connection_);
          if (!problem) problem = connection.cannotUse<P>();
          if (problem) {
            ready("Clipboard unavailable: " + *problem);
            return;
          }
          SelectionServer<P> server(connection, offers);
          problem = server.takeSelection();
          ready(problem);
          if (!problem) server.serve();
        },
        err);
  }

  std::vector<std::string> readTypes() override {
    SelectionWatch<P>* watch = selection();
    return watch != nullptr ? watch->types() : std::vector<std::string>();
  }

  std::optional<std::string> readData(const std::string& type) override {
    std::string bytes;
    auto append = [&](std::string_view piece) {
      bytes.append(piece);
      return true;
    };
    if (!readDataInto(type, append)) return std::nullopt;
    return bytes;
  }

  bool readDataInto(const std::string& type, const ByteSink& sink) override {
    SelectionWatch<P>* watch = selection();
    if (watch == nullptr || watch->selection() == nullptr) return false;
    const std::vector<std::string>& types = watch->types();
    if (std::find(types.begin(), types.end(), type) == types.end()) return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    fcntl(fds[0], F_SETPIPE_SZ, static_cast<int>(PIECE_BYTES));
    P::receive(watch->selection(), type.c_str(), fds[1]);
    wl_display_flush(connection_->display());
    close(fds[1]);
    bool ok = readPipe(fds[0], sink);
    close(fds[0]);
    return ok;
  }

 private:
  // Hands the pipe's content to sink until the writer closes it. False when the writer sends
  // nothing for READ_TIMEOUT (counted from the last byte any read of this run received, but at
  // least TYPE_GRACE from the start of this read), the run's reads have taken
  // READING_TIME_LIMIT, the content grows beyond MAX_CLIPBOARD_BYTES, or sink refuses a piece.
  bool readPipe(int fd, const ByteSink& sink) {
    const Clock::time_point now = Clock::now();
    if (!readingSince_) {
      readingSince_ = now;
      lastProgress_ = now;
    }
    const Clock::time_point end = *readingSince_ + READING_TIME_LIMIT;
    // Each type has a moment of its own to answer, even after a type that never did.
    const Clock::time_point typeGrace = now + TYPE_GRACE;
    // Read into before it is handed on: not zero-filled (a megabyte of page faults per type).
    std::unique_ptr<char[]> buffer(new char[PIECE_BYTES]);
    size_t total = 0;
    for (;;) {
      const Clock::time_point deadline =
          std::min(std::max(lastProgress_ + READ_TIMEOUT, typeGrace), end);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{fd, POLLIN, 0};
      int ready = poll(&pfd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      ssize_t n = read(fd, buffer.get(), PIECE_BYTES);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      lastProgress_ = Clock::now();
      total += static_cast<size_t>(n);
      if (total > MAX_CLIPBOARD_BYTES) return false;
      if (!sink(std::string_view(buffer.get(), static_cast<size_t>(n)))) return false;
    }
  }

  // The data device, made on the first read; nullptr when the compositor has gone.
  SelectionWatch<P>* selection() {
    if (!watch_ && !connection_->broken()) {
      manager_ = connection_->bindManager<P>();
      watch_ = std::make_unique<SelectionWatch<P>>(manager_, connection_->seat());
      // The compositor announces the current selection as soon as the device exists.
      if (wl_display_roundtrip(connection_->display()) < 0) watch_.reset();
    }
    return watch_.get();
  }

  std::unique_ptr<WaylandConnection> connection_;
  typename P::Manager* manager_ = nullptr;
  std::unique_ptr<SelectionWatch<P>> watch_;
  std::optional<Clock::time_point> readingSince_;
  Clock::time_point lastProgress_{};
};

}  // namespace

std::unique_ptr<Pasteboard> openWaylandPasteboard(std::string* why) {
  auto connection = std::make_unique<WaylandConnection>();
  if (std::optional<std::string> problem = connection->open()) {
    *why = *problem;
    return nullptr;
  }
  // The protocol that replaces the other first; the older one where only it is offered.
  std::optional<std::string> problem = connection->cannotUse<ExtDataControl>();
  if (!problem) {
    return std::make_unique<DataControlPasteboard<ExtDataControl>>(std::move(connection));
  }
  if (!connection->cannotUse<WlrDataControl>()) {
    return std::make_unique<DataControlPasteboard<WlrDataControl>>(std::move(connection));
  }
  *why = *problem;
  return nullptr;
}

}  // namespace pw
