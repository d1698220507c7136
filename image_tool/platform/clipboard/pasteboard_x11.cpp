// The clipboard on X11: the CLIPBOARD selection, spoken through libxcb (XWayland serves it too).
//
// An X selection lives only as long as the client that owns it, yet a copy must outlast this
// process. Writing therefore starts a small server (clipboard_server.h) that takes the selection,
// tells this process that it holds it, and serves the data to other programs until one of them
// takes the selection over (or a clipboard manager has saved it). Reading asks the current owner
// for its data and never takes the selection itself.

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "platform/clipboard/clipboard_server.h"
#include "platform/clipboard/pasteboard_x11.h"
#include "platform/pasteboard.h"

namespace pw {

namespace {

using Clock = std::chrono::steady_clock;

// How long an owner may take to answer one request (or to send the next piece of a large
// transfer) before a read gives up.
constexpr auto READ_TIMEOUT = std::chrono::seconds(5);
// After the selection is lost: how long transfers in flight may take to finish.
constexpr auto FINISH_TIMEOUT = std::chrono::seconds(5);
// How long a clipboard manager may take to save the data.
constexpr auto MANAGER_TIMEOUT = std::chrono::seconds(10);
// Data above this size is sent in pieces (the INCR protocol); each piece is at most this size.
constexpr size_t MAX_PIECE_BYTES = size_t{1} << 20;

const char* const NO_DISPLAY = "Clipboard unavailable: no X display";

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

enum AtomIndex {
  CLIPBOARD,
  TARGETS,
  TIMESTAMP,
  MULTIPLE,
  INCR,
  ATOM_PAIR,
  CLIPBOARD_MANAGER,
  SAVE_TARGETS,
  TRANSFER,  // the property of our own window that data is delivered into
  ATOM_COUNT
};

const char* const ATOM_NAMES[ATOM_COUNT] = {
    "CLIPBOARD",         "TARGETS",      "TIMESTAMP",
    "MULTIPLE",          "INCR",         "ATOM_PAIR",
    "CLIPBOARD_MANAGER", "SAVE_TARGETS", "PIXELWRIGHT_CLIPBOARD"};

// One connection to the X server, with a hidden window of our own that receives selection
// answers and property changes, and the atoms the clipboard protocol uses.
class XSession {
 public:
  ~XSession() {
    if (conn_ != nullptr) xcb_disconnect(conn_);
  }

  // Connects to the display named by DISPLAY. Nothing on success, else why not.
  std::optional<std::string> open() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return std::string(NO_DISPLAY);
    int screenNumber = 0;
    conn_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(conn_)) {
      return "Clipboard unavailable: cannot connect to X display " + std::string(display);
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0)
      return "Clipboard unavailable: X display " + std::string(display) + " has no screen";
    window_ = xcb_generate_id(conn_);
    uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, it.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, it.data->root_visual, XCB_CW_EVENT_MASK,
                      &eventMask);
    // All atoms in one round trip.
    xcb_intern_atom_cookie_t cookies[ATOM_COUNT];
    for (int i = 0; i < ATOM_COUNT; ++i) {
      cookies[i] = xcb_intern_atom(conn_, 0, std::strlen(ATOM_NAMES[i]), ATOM_NAMES[i]);
    }
    for (int i = 0; i < ATOM_COUNT; ++i) {
      XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(conn_, cookies[i], nullptr));
      if (!reply) return "Clipboard unavailable: the X server does not answer";
      atoms_[i] = reply->atom;
    }
    pieceLimit_ = std::min<size_t>(MAX_PIECE_BYTES, xcb_get_maximum_request_length(conn_) * 4 - 64);
    return std::nullopt;
  }

  xcb_connection_t* conn() const { return conn_; }
  xcb_window_t window() const { return window_; }
  xcb_atom_t atom(AtomIndex i) const { return atoms_[i]; }
  // The atom of a type name, made when it does not exist yet; XCB_NONE when the server fails.
  xcb_atom_t internAtom(const std::string& name) {
    XcbPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, name.size(), name.data()), nullptr));
    return reply ? reply->atom : XCB_NONE;
  }
  size_t pieceLimit() const { return pieceLimit_; }
  bool broken() const { return xcb_connection_has_error(conn_) != 0; }

  // The next event, waiting at most until deadline. Nothing when the deadline passes first or the
  // connection breaks.
  XcbPtr<xcb_generic_event_t> nextEvent(Clock::time_point deadline) {
    for (;;) {
      if (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
        return XcbPtr<xcb_generic_event_t>(event);
      }
      if (broken()) return nullptr;
      xcb_flush(conn_);
      int timeoutMs = -1;
      if (deadline != Clock::time_point::max()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return nullptr;
        timeoutMs = static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
      }
      pollfd pfd{xcb_get_file_descriptor(conn_), POLLIN, 0};
      if (poll(&pfd, 1, timeoutMs) < 0 && errno != EINTR) return nullptr;
    }
  }

  // A property of a window: its type and format and all its bytes. Nothing when it is missing or
  // larger than MAX_CLIPBOARD_BYTES.
  struct Property {
    xcb_atom_t type = XCB_NONE;
    uint8_t format = 0;
    std::string bytes;
  };
  std::optional<Property> getProperty(xcb_window_t window, xcb_atom_t property, bool remove) {
    XcbPtr<xcb_get_property_reply_t> head(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
        nullptr));
    if (!head || head->type == XCB_NONE) return std::nullopt;
    if (head->bytes_after > MAX_CLIPBOARD_BYTES) {
      if (remove) xcb_delete_property(conn_, window, property);
      return std::nullopt;
    }
    uint32_t words = (head->bytes_after + 3) / 4;
    XcbPtr<xcb_get_property_reply_t> full(xcb_get_property_reply(
        conn_,
        xcb_get_property(conn_, remove, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, words),
        nullptr));
    if (!full) return std::nullopt;
    Property result;
    result.type = full->type;
    result.format = full->format;
    result.bytes.assign(static_cast<const char*>(xcb_get_property_value(full.get())),
                        static_cast<size_t>(xcb_get_property_value_length(full.get())));
    return result;
  }

  // Takes a piece of a transfer in pieces and hands it to sink: reads and deletes the property in
  // one request (the deletion asks the owner for the next piece). Sets *last on the empty piece
  // that ends the transfer. False when the piece is missing, the whole grows beyond
  // MAX_CLIPBOARD_BYTES (*total counts it) or sink refuses it.
  bool takePiece(xcb_window_t window, xcb_atom_t property, const ByteSink& sink, size_t* total,
                 bool* last, Property* kind) {
    XcbPtr<xcb_get_property_reply_t> piece(xcb_get_property_reply(
        conn_,
        xcb_get_property(conn_, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                         MAX_CLIPBOARD_BYTES / 4),
        nullptr));
    if (!piece || piece->type == XCB_NONE || piece->bytes_after > 0) return false;
    size_t size = static_cast<size_t>(xcb_get_property_value_length(piece.get()));
    *last = size == 0;
    if (*last) return true;
    *total += size;
    if (*total > MAX_CLIPBOARD_BYTES) return false;
    kind->type = piece->type;
    kind->format = piece->format;
    return sink({static_cast<const char*>(xcb_get_property_value(piece.get())), size});
  }

  // A real server time: the time stamp of a change to our own window's property.
  std::optional<xcb_timestamp_t> serverTime() {
    xcb_change_property(conn_, XCB_PROP_MODE_APPEND, window_, atom(TRANSFER), XCB_ATOM_STRING, 8, 0,
                        nullptr);
    Clock::time_point deadline = Clock::now() + READ_TIMEOUT;
    while (XcbPtr<xcb_generic_event_t> event = nextEvent(deadline)) {
      if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
      auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
      if (notify->window == window_ && notify->atom == atom(TRANSFER)) return notify->time;
    }
    return std::nullopt;
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = XCB_NONE;
  xcb_atom_t atoms_[ATOM_COUNT] = {};
  size_t pieceLimit_ = MAX_PIECE_BYTES;
};

// Sends an event to a window of another client. The protocol always carries 32 bytes, more than
// some event structures hold.
template <typename Event>
void sendEvent(xcb_connection_t* conn, xcb_window_t destination, const Event& event) {
  static_assert(sizeof(Event) <= 32);
  char buffer[32] = {};
  std::memcpy(buffer, &event, sizeof event);
  xcb_send_event(conn, 0, destination, XCB_EVENT_MASK_NO_EVENT, buffer);
}

// ---- Reading ----

// Asks the owner of CLIPBOARD for its content as target and hands it to sink as it arrives, in
// pieces when the owner sends it so; kind gets the content's type and format (not its bytes).
// False when there is no answer in time, the owner refuses, it is too large, or sink refuses a
// piece.
bool fetchSelectionInto(XSession& x, xcb_atom_t target, const ByteSink& sink,
                        XSession::Property* kind) {
  xcb_connection_t* c = x.conn();
  xcb_atom_t property = x.atom(TRANSFER);
  xcb_delete_property(c, x.window(), property);
  xcb_convert_selection(c, x.window(), x.atom(CLIPBOARD), target, property, XCB_CURRENT_TIME);
  Clock::time_point deadline = Clock::now() + READ_TIMEOUT;
  for (;;) {
    XcbPtr<xcb_generic_event_t> event = x.nextEvent(deadline);
    if (!event) return false;
    if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
    auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event.get());
    if (notify->requestor != x.window() || notify->selection != x.atom(CLIPBOARD)) continue;
    if (notify->property == XCB_NONE) return false;
    break;
  }
  std::optional<XSession::Property> value = x.getProperty(x.window(), property, true);
  if (!value) return false;
  if (value->type != x.atom(INCR)) {
    kind->type = value->type;
    kind->format = value->format;
    return sink(value->bytes);
  }

  // In pieces: deleting the property asks for the next one; an empty piece ends the transfer.
  size_t total = 0;
  for (;;) {
    deadline = Clock::now() + READ_TIMEOUT;
    bool arrived = false;
    while (XcbPtr<xcb_generic_event_t> event = x.nextEvent(deadline)) {
      if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
      auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
      if (notify->window == x.window() && notify->atom == property &&
          notify->state == XCB_PROPERTY_NEW_VALUE) {
        arrived = true;
        break;
      }
    }
    if (!arrived) return false;
    bool last = false;
    if (!x.takePiece(x.window(), property, sink, &total, &last, kind)) return false;
    if (last) return true;
  }
}

// The content of CLIPBOARD as target, whole (see fetchSelectionInto).
std::optional<XSession::Property> fetchSelection(XSession& x, xcb_atom_t target) {
  XSession::Property whole;
  auto append = [&](std::string_view piece) {
    whole.bytes.append(piece);
    return true;
  };
  if (!fetchSelectionInto(x, target, append, &whole)) return std::nullopt;
  return whole;
}

std::vector<xcb_atom_t> atomList(const std::string& bytes) {
  std::vector<xcb_atom_t> atoms(bytes.size() / 4);
  std::memcpy(atoms.data(), bytes.data(), atoms.size() * 4);
  return atoms;
}

// ---- Serving ----

// Owns CLIPBOARD and answers requests for it.
class SelectionServer {
 public:
  SelectionServer(XSession& x, const std::vector<ClipboardOffer>& offers) : x_(x), c_(x.conn()) {
    for (const ClipboardOffer& offer : offers) {
      xcb_atom_t atom = x_.internAtom(offer.type);
      if (atom != XCB_NONE) offers_.push_back({atom, offer.make, std::nullopt});
    }
  }

  // Takes the selection. Nothing on success, else why not.
  std::optional<std::string> takeSelection() {
    std::optional<xcb_timestamp_t> time = x_.serverTime();
    if (!time) return std::string("Clipboard unavailable: the X server does not answer");
    ownedSince_ = *time;
    xcb_set_selection_owner(c_, x_.window(), x_.atom(CLIPBOARD), ownedSince_);
    XcbPtr<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        c_, xcb_get_selection_owner(c_, x_.atom(CLIPBOARD)), nullptr));
    if (!owner || owner->owner != x_.window()) {
      return std::string("Clipboard unavailable: the clipboard could not be taken");
    }
    return std::nullopt;
  }

  // Serves until the selection is lost (and transfers in flight are done or stalled), a
  // clipboard manager has saved the data, or the connection ends.
  void serve() {
    askManagerToSave();
    for (;;) {
      Clock::time_point now = Clock::now();
      dropStalledTransfers(now);
      if (managerPending_ && now >= managerDeadline_) managerPending_ = false;
      bool done = !owner_ || managerSaved_;
      if (done && (transfers_.empty() || now >= lostAt_ + FINISH_TIMEOUT)) return;
      XcbPtr<xcb_generic_event_t> event = x_.nextEvent(nextWake());
      if (x_.broken()) return;
      if (event) handle(*event);
    }
  }

 private:
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    const std::string* data;
    size_t offset;
    Clock::time_point lastActivity;
  };

  Clock::time_point nextWake() const {
    Clock::time_point wake = Clock::time_point::max();
    for (const Transfer& t : transfers_)
      wake = std::min(wake, t.lastActivity + TRANSFER_STALL_TIMEOUT);
    if (managerPending_) wake = std::min(wake, managerDeadline_);
    if (!owner_ || managerSaved_) wake = std::min(wake, lostAt_ + FINISH_TIMEOUT);
    return wake;
  }

  // A running clipboard manager keeps the content after we leave. It answers SAVE_TARGETS once it
  // has fetched the data from us.
  void askManagerToSave() {
    XcbPtr<xcb_get_selection_owner_reply_t> manager(xcb_get_selection_owner_reply(
        c_, xcb_get_selection_owner(c_, x_.atom(CLIPBOARD_MANAGER)), nullptr));
    if (!manager || manager->owner == XCB_NONE) return;
    std::vector<xcb_atom_t> types = offeredData();
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, x_.window(), x_.atom(TRANSFER), XCB_ATOM_ATOM,
                        32, types.size(), types.data());
    xcb_convert_selection(c_, x_.window(), x_.atom(CLIPBOARD_MANAGER), x_.atom(SAVE_TARGETS),
                          x_.atom(TRANSFER), ownedSince_);
    xcb_flush(c_);
    managerPending_ = true;
    managerDeadline_ = Clock::now() + MANAGER_TIMEOUT;
  }

  std::vector<xcb_atom_t> offeredData() const {
    std::vector<xcb_atom_t> types;
    for (const Offer& offer : offers_) types.push_back(offer.type);
    return types;
  }

  // The bytes of a type, made on its first request; nullptr when the type is not offered.
  const std::string* dataFor(xcb_atom_t type) {
    for (Offer& offer : offers_) {
      if (offer.type != type) continue;
      if (!offer.bytes) offer.bytes = offer.make ? offer.make() : std::string();
      return &*offer.bytes;
    }
    return nullptr;
  }

  void handle(const xcb_generic_event_t& event) {
    switch (event.response_type & 0x7f) {
      case XCB_SELECTION_REQUEST:
        answer(reinterpret_cast<const xcb_selection_request_event_t&>(event));
        break;
      case XCB_SELECTION_CLEAR: {
        auto& clear = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
        if (clear.selection == x_.atom(CLIPBOARD) && owner_) {
          owner_ = false;
          lostAt_ = Clock::now();
        }
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (notify.state == XCB_PROPERTY_DELETE) sendNextPiece(notify.window, notify.atom);
        break;
      }
      case XCB_SELECTION_NOTIFY: {
        auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
        if (managerPending_ && notify.requestor == x_.window() &&
            notify.selection == x_.atom(CLIPBOARD_MANAGER) &&
            notify.target == x_.atom(SAVE_TARGETS)) {
          managerPending_ = false;
          if (notify.property != XCB_NONE) {
            managerSaved_ = true;
            lostAt_ = Clock::now();
          }
        }
        break;
      }
      default:
        break;
    }
  }

  void answer(const xcb_selection_request_event_t& request) {
    xcb_selection_notify_event_t reply{};
    reply.response_type = XCB_SELECTION_NOTIFY;
    reply.time = request.time;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.property = XCB_NONE;
    // Requestors from before ICCCM 2 name no property: the target's name serves as one.
    xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
    bool current = request.time == XCB_CURRENT_TIME || request.time >= ownedSince_;
    if (request.selection == x_.atom(CLIPBOARD) && owner_ && current) {
      if (request.target == x_.atom(MULTIPLE)) {
        if (request.property != XCB_NONE && convertMultiple(request.requestor, property)) {
          reply.property = property;
        }
      } else if (convert(request.requestor, request.target, property)) {
        reply.property = property;
      }
    }
    sendEvent(c_, request.requestor, reply);
    xcb_flush(c_);
  }

  // MULTIPLE: the property holds (target, property) pairs; each is converted in turn and a pair
  // that fails gets None as its property.
  bool convertMultiple(xcb_window_t requestor, xcb_atom_t property) {
    std::optional<XSession::Property> list = x_.getProperty(requestor, property, false);
    if (!list || list->format != 32) return false;
    std::vector<xcb_atom_t> pairs = atomList(list->bytes);
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
      if (pairs[i + 1] == XCB_NONE || !convert(requestor, pairs[i], pairs[i + 1])) {
        pairs[i + 1] = XCB_NONE;
      }
    }
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, x_.atom(ATOM_PAIR), 32,
                        pairs.size(), pairs.data());
    return true;
  }

  bool convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
    if (target == x_.atom(TARGETS)) {
      std::vector<xcb_atom_t> targets = {x_.atom(TARGETS), x_.atom(TIMESTAMP), x_.atom(MULTIPLE)};
      for (xcb_atom_t type : offeredData()) targets.push_back(type);
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                          targets.size(), targets.data());
      return true;
    }
    if (target == x_.atom(TIMESTAMP)) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                          &ownedSince_);
      return true;
    }
    const std::string* data = dataFor(target);
    if (data == nullptr || data->empty()) return false;
    if (data->size() <= x_.pieceLimit()) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, target, 8, data->size(),
                          data->data());
      return true;
    }
    // Too large for one request: announce the size, then send a piece each time the requestor
    // deletes the property.
    uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_, requestor, XCB_CW_EVENT_MASK, &eventMask);
    uint32_t size = static_cast<uint32_t>(std::min<size_t>(data->size(), UINT32_MAX));
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, x_.atom(INCR), 32, 1,
                        &size);
    std::erase_if(transfers_, [&](const Transfer& t) {
      return t.requestor == requestor && t.property == property;
    });
    transfers_.push_back({requestor, property, target, data, 0, Clock::now()});
    return true;
  }

  void sendNextPiece(xcb_window_t window, xcb_atom_t property) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.requestor == window && t.property == property;
    });
    if (it == transfers_.end()) return;
    size_t n = std::min(x_.pieceLimit(), it->data->size() - it->offset);
    // The last piece is empty and ends the transfer.
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, property, it->type, 8, n,
                        it->data->data() + it->offset);
    it->offset += n;
    it->lastActivity = Clock::now();
    if (n == 0) finish(it);
    xcb_flush(c_);
  }

  void finish(std::vector<Transfer>::iterator it) {
    xcb_window_t window = it->requestor;
    transfers_.erase(it);
    bool stillUsed = std::any_of(transfers_.begin(), transfers_.end(),
                                 [&](const Transfer& t) { return t.requestor == window; });
    if (!stillUsed) {
      uint32_t noEvents = XCB_EVENT_MASK_NO_EVENT;
      xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &noEvents);
    }
  }

  void dropStalledTransfers(Clock::time_point now) {
    for (auto it = transfers_.begin(); it != transfers_.end();) {
      if (now >= it->lastActivity + TRANSFER_STALL_TIMEOUT) {
        finish(it);
        it = transfers_.begin();
      } else {
        ++it;
      }
    }
  }

  struct Offer {
    xcb_atom_t type;
    std::function<std::string()> make;
    std::optional<std::string> bytes;
  };

  XSession& x_;
  xcb_connection_t* c_;
  std::vector<Offer> offers_;
  xcb_timestamp_t ownedSince_ = 0;
  bool owner_ = true;
  Clock::time_point lostAt_{};
  bool managerPending_ = false;
  bool managerSaved_ = false;
  Clock::time_point managerDeadline_{};
  std::vector<Transfer> transfers_;
};

class X11Pasteboard : public Pasteboard {
 public:
  bool writeItem(const std::vector<ClipboardOffer>& offers, std::string* err) override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      *err = NO_DISPLAY;
      return false;
    }
    return startClipboardServer(
        [&offers](const ServerReady& ready) {
          XSession x;
          std::optional<std::string> problem = x.open();
          if (!problem) {
            SelectionServer server(x, offers);
            problem = server.takeSelection();
            ready(problem);
            if (!problem) server.serve();
          } else {
            ready(problem);
          }
        },
        err);
  }

  std::vector<std::string> readTypes() override {
    XSession* x = session();
    if (x == nullptr) return {};
    XcbPtr<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        x->conn(), xcb_get_selection_owner(x->conn(), x->atom(CLIPBOARD)), nullptr));
    if (!owner || owner->owner == XCB_NONE) return {};
    std::optional<XSession::Property> list = fetchSelection(*x, x->atom(TARGETS));
    if (!list || list->format != 32) return {};
    std::vector<xcb_atom_t> atoms = atomList(list->bytes);
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (xcb_atom_t atom : atoms) cookies.push_back(xcb_get_atom_name(x->conn(), atom));
    std::vector<std::string> names;
    for (xcb_get_atom_name_cookie_t cookie : cookies) {
      XcbPtr<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(x->conn(), cookie, nullptr));
      if (!name) continue;
      names.emplace_back(xcb_get_atom_name_name(name.get()),
                         static_cast<size_t>(xcb_get_atom_name_name_length(name.get())));
    }
    return names;
  }

  std::string problem() override { return problem_; }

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
    XSession* x = session();
    if (x == nullptr) return false;
    // An atom that does not exist yet cannot have been offered.
    XcbPtr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        x->conn(), xcb_intern_atom(x->conn(), 1, type.size(), type.data()), nullptr));
    if (!atom || atom->atom == XCB_NONE) return false;
    XSession::Property kind;
    return fetchSelectionInto(*x, atom->atom, sink, &kind);
  }

 private:
  // The reading connection, opened on first use; nothing, with the reason in problem_, when the
  // display cannot be reached.
  XSession* session() {
    if (!tried_) {
      tried_ = true;
      auto x = std::make_unique<XSession>();
      if (std::optional<std::string> why = x->open()) {
        problem_ = *why;
      } else {
        session_ = std::move(x);
      }
    }
    return session_.get();
  }

  bool tried_ = false;
  std::unique_ptr<XSession> session_;
  std::string problem_;
};

}  // namespace

std::unique_ptr<Pasteboard> makeX11Pasteboard() {
  return std::make_unique<X11Pasteboard>();
}

}  // namespace pw
