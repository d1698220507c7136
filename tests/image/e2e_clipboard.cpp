// copy-image, paste-image and crop-rotate's copy operand on a real X server: each test starts its
// own Xvfb, and xclip (plus a few small X clients written here) plays the other programs.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "clipboard_helpers.h"
#include "image_bridge.h"
#include "image_utils.h"
#include "platform/image_codec.h"
#include "process.h"
#include "temp_dir.h"
#include "test_images.h"

namespace {

using pwtest::Clock;
using pwtest::copyAndCheckTheServerLeftBehind;
using pwtest::decodesTo;
using pwtest::lines;
using pwtest::makePattern;
using pwtest::NO_IMAGE;
using pwtest::processesWithArgument;
using pwtest::spawn;
using pwtest::waitExit;
using pwtest::waitUntil;
using pwtest::withAlpha;
using testsupport::EnvChanges;
using testsupport::parseSingleLineJson;
using testsupport::readFile;
using testsupport::runProcess;
using testsupport::TempDir;
using testsupport::writeFile;

// Drives the real pixelwright binary against a private X server and checks what other programs on
// that display can read from or offer to it. xclip plays the ordinary program, while XPeer speaks
// raw xcb for what needs closer control: who owns a selection, an owner that stays silent, and a
// clipboard manager's exchange. The fixture starts the server, then connects a peer, then runs the
// tool with an environment that names that display. The selection's owner is the state they all
// share, so xclipIn returns only after ownership has changed hands. The last test needs no server
// and checks how commands report an unreachable clipboard.
const std::string XCLIP = "/usr/bin/xclip";

// ---- An X client of our own, for what xclip cannot do ----

class XPeer {
 public:
  // xcb_connect returns an object even when it fails, so a failed connection is reported by ok()
  // and still has to be released in the destructor. The window then stays XCB_NONE.
  explicit XPeer(const std::string& display) {
    conn_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(conn_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    window_ = xcb_generate_id(conn_);
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(conn_);
  }
  ~XPeer() { xcb_disconnect(conn_); }
  bool ok() const { return !xcb_connection_has_error(conn_); }

  // The 0 for only_if_exists makes the server create an atom for a name nobody has used yet, so
  // XCB_NONE here means that the request failed.
  xcb_atom_t atom(const std::string& name) {
    // xcb allocates replies with malloc and hands them to the caller, hence free as the deleter.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, name.size(), name.c_str()), nullptr),
        &free);
    return reply ? reply->atom : XCB_NONE;
  }

  // XCB_NONE stands both for a selection without an owner and for a request that failed. The call
  // waits for the server's answer, so it also sees the effect of earlier requests on this
  // connection.
  xcb_window_t owner(const std::string& selection = "CLIPBOARD") {
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&free)> reply(
        xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, atom(selection)),
                                      nullptr),
        &free);
    return reply ? reply->owner : XCB_NONE;
  }

  // Takes a selection and, unless serve() is called, never answers for it.
  void own(const std::string& selection) {
    // This request has no reply, and the flush only sends it. Another connection may still see the
    // old owner for a moment, so tests poll owner() before they rely on the change.
    xcb_set_selection_owner(conn_, window_, atom(selection), XCB_CURRENT_TIME);
    xcb_flush(conn_);
  }

  void clearClipboard() {
    xcb_set_selection_owner(conn_, XCB_NONE, atom("CLIPBOARD"), XCB_CURRENT_TIME);
    xcb_flush(conn_);
  }

  // Asks the CLIPBOARD owner for target into our property; the bytes of the answer, nothing when
  // refused or not answered in 5 s. Multi-piece transfers are not followed.
  std::optional<std::string> fetch(const std::string& target, const std::string& property = "P") {
    // For MULTIPLE the property must already hold the list of pairs, written with setAtoms; for a
    // single target it is just the place where the answer lands.
    xcb_convert_selection(conn_, window_, atom("CLIPBOARD"), atom(target), atom(property),
                          XCB_CURRENT_TIME);
    xcb_flush(conn_);
    auto event = waitFor(XCB_SELECTION_NOTIFY, std::chrono::seconds(5));
    if (!event) return std::nullopt;
    auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event.get());
    // An owner refuses by sending the notification with no property, so a refusal returns at once
    // instead of using up the timeout.
    if (notify->property == XCB_NONE) return std::nullopt;
    return property_(window_, notify->property);
  }

  // Reads a property of our window.
  std::optional<std::string> property_(xcb_window_t window, xcb_atom_t property) {
    // The 1 deletes the property once it has been read to its end, so a second read finds nothing.
    // The length counts 32-bit units: 1 << 24 of them allow 64 MiB.
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
        xcb_get_property_reply(
            conn_,
            xcb_get_property(conn_, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24),
            nullptr),
        &free);
    // A type of None means that the property does not exist; one that exists but is empty gives an
    // empty string instead.
    if (!reply || reply->type == XCB_NONE) return std::nullopt;
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<size_t>(xcb_get_property_value_length(reply.get())));
  }

  void setAtoms(const std::string& property, const std::string& type,
                const std::vector<xcb_atom_t>& atoms) {
    // Format 32 makes the length a count of atoms, not of bytes, and REPLACE discards whatever an
    // earlier exchange left in the property.
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, atom(property), atom(type), 32,
                        atoms.size(), atoms.data());
  }

  std::string atomName(xcb_atom_t a) {
    std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&free)> reply(
        xcb_get_atom_name_reply(conn_, xcb_get_atom_name(conn_, a), nullptr), &free);
    if (!reply) return "";
    return std::string(xcb_get_atom_name_name(reply.get()),
                       static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
  }

  // Returns the first event of the given type and drops the others it reads on the way, so a
  // request that arrives while fetch() waits for its answer is lost. The result is null at the
  // deadline or when the connection breaks.
  std::unique_ptr<xcb_generic_event_t, decltype(&free)> waitFor(uint8_t type,
                                                                std::chrono::milliseconds timeout) {
    Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
      // xcb may already have read events into its own queue while it waited for a reply. Polling
      // the descriptor first could then sleep although the event is there.
      while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
        // The top bit marks events that a client sent, as selection owners do with their answers.
        // Without the mask a sent SelectionNotify, 31 + 128 = 159, would not match 31.
        if ((event->response_type & 0x7f) == type) return {event, &free};
        free(event);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || xcb_connection_has_error(conn_)) return {nullptr, &free};
      pollfd pfd{xcb_get_file_descriptor(conn_), POLLIN, 0};
      poll(&pfd, 1, static_cast<int>(left.count()));
    }
  }

  xcb_connection_t* conn() const { return conn_; }
  xcb_window_t window() const { return window_; }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t window_ = XCB_NONE;
};

// Reads a format 32 property as atoms of four bytes each; a remainder is dropped, so 10 bytes give
// 2 atoms. memcpy avoids reading the string's bytes through a pointer of another type.
std::vector<xcb_atom_t> atomsOf(const std::string& bytes) {
  std::vector<xcb_atom_t> atoms(bytes.size() / 4);
  std::memcpy(atoms.data(), bytes.data(), atoms.size() * 4);
  return atoms;
}

// ---- The fixture: one Xvfb per test ----

class ClipboardE2E : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so tests may use display_ and peer_
  // without checking them.
  void SetUp() override {
    xvfb_ = std::make_unique<pwtest::XvfbServer>();
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    display_ = xvfb_->display();
    peer_ = std::make_unique<XPeer>(display_);
    ASSERT_TRUE(peer_->ok());
  }

  void TearDown() override {
    // The peer goes first, so that it disconnects while its server is still running.
    peer_.reset();
    xvfb_.reset();
  }

  // X11 only, whatever desktop the tests run in.
  EnvChanges env() const {
    // A nullopt takes the variable out of the child's environment; an empty string would leave it
    // set. DISPLAY is then the only one of the three that the child sees.
    return {{"DISPLAY", display_},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"PIXELWRIGHT_CLIPBOARD", std::nullopt}};
  }

  testsupport::ProcessResult tool(const std::vector<std::string>& operands) {
    std::vector<std::string> argv = {PIXELWRIGHT_BIN};
    argv.insert(argv.end(), operands.begin(), operands.end());
    return runProcess(argv, env());
  }

  // Requires an empty standard error, so a run that is expected to print a note there has to use
  // tool() or runProcess directly.
  nlohmann::json toolJson(const std::vector<std::string>& operands, int expectedStatus) {
    testsupport::ProcessResult r = tool(operands);
    EXPECT_EQ(r.exitStatus, expectedStatus) << r.out;
    EXPECT_EQ(r.err, "");
    return parseSingleLineJson(r.out);
  }

  // Only for targets that should be on offer: a non-zero status from xclip fails the test, though
  // the output is still returned.
  std::string xclipOut(const std::string& target) {
    testsupport::ProcessResult r =
        runProcess({XCLIP, "-selection", "clipboard", "-t", target, "-o"}, env());
    EXPECT_EQ(r.exitStatus, 0) << "xclip -o -t " << target << ": " << r.err;
    return r.out;
  }

  // Puts a file on the clipboard with xclip and waits until xclip owns it.
  void xclipIn(const std::string& target, const std::string& file) {
    // The old owner is noted before xclip starts. Waiting for just any owner would succeed at once
    // when the clipboard was already taken, and the test would go on with the previous content.
    xcb_window_t before = peer_->owner();
    // xclip moves to the background to serve the data, so the process waited for ends early. spawn
    // gives it /dev/null as its streams, so the one left behind holds no pipe of the test open.
    pid_t pid = spawn({XCLIP, "-selection", "clipboard", "-t", target, "-i", file}, env(), nullptr);
    ASSERT_EQ(waitExit(pid), 0);
    ASSERT_TRUE(waitUntil(
        [&] {
          xcb_window_t now = peer_->owner();
          return now != XCB_NONE && now != before;
        },
        std::chrono::seconds(10)))
        << "xclip did not take the clipboard";
  }

  std::unique_ptr<pwtest::XvfbServer> xvfb_;
  std::string display_;
  std::unique_ptr<XPeer> peer_;
  TempDir dir_;
};

TEST_F(ClipboardE2E, CopyOffersPngAndTiffThatOtherProgramsAndPasteReadBack) {
  cv::Mat rgba = makePattern(64, 48, 4);
  std::string in = dir_.file("in.png");
  writeFile(in, pw::encodePNG(rgba, pw::PngProfile::Document));
  EXPECT_EQ(
      toolJson({"copy-image", in}, 0),
      nlohmann::json({{"ok", true}, {"message", "Copied image to macOS clipboard"}, {"path", in}}));

  std::vector<std::string> targets = lines(xclipOut("TARGETS"));
  for (const char* expected : {"TARGETS", "TIMESTAMP", "MULTIPLE"}) {
    EXPECT_NE(std::find(targets.begin(), targets.end(), expected), targets.end()) << expected;
  }
  auto png = std::find(targets.begin(), targets.end(), "image/png");
  auto tiff = std::find(targets.begin(), targets.end(), "image/tiff");
  ASSERT_NE(png, targets.end());
  ASSERT_NE(tiff, targets.end());
  // Both iterators point into the same list, so this compares positions: PNG must be offered ahead
  // of TIFF.
  EXPECT_LT(png, tiff);

  // An intact PNG file is offered byte for byte, not encoded again.
  std::string offeredPng = xclipOut("image/png");
  EXPECT_EQ(offeredPng, readFile(in));
  EXPECT_TRUE(decodesTo(offeredPng, rgba));
  EXPECT_TRUE(decodesTo(xclipOut("image/tiff"), rgba));
  // Fetched through the peer because the answer is a raw 32-bit time, not text. atomsOf serves
  // here just to read the number, and zero would be CurrentTime, which names no moment.
  std::optional<std::string> stamp = peer_->fetch("TIMESTAMP");
  ASSERT_TRUE(stamp);
  ASSERT_EQ(stamp->size(), 4u);
  EXPECT_NE(atomsOf(*stamp)[0], 0u);

  std::string out = dir_.file("pasted.png");
  EXPECT_EQ(toolJson({"paste-image", out}, 0), nlohmann::json({{"ok", true}, {"path", out}}));
  // The offered PNG must reach the file unchanged, so a paste that decoded and encoded it again
  // could fail here even with equal pixels.
  EXPECT_EQ(readFile(out), offeredPng);
  // Pasting left the clipboard with our server.
  EXPECT_EQ(xclipOut("image/png"), offeredPng);
}

// TIFF is encoded by a module: without it, or with a module file that is no shared object, a copy
// offers PNG alone, which other programs still read, instead of offering a TIFF it cannot make.
TEST_F(ClipboardE2E, WithoutTheCodecsModuleACopyOffersPngOnly) {
  cv::Mat rgb = makePattern(40, 30, 3);
  std::string in = dir_.file("in.png");
  writeFile(in, pw::encodePNG(rgb));
  std::filesystem::create_directory(dir_.file("no-modules"));
  std::filesystem::create_directory(dir_.file("broken-modules"));
  writeFile(dir_.file("broken-modules/pixelwright-codecs.so"), "not a shared object");
  for (const char* folder : {"no-modules", "broken-modules"}) {
    SCOPED_TRACE(folder);
    // A copy, so that the module folder applies to this run alone. The local name hides the
    // method, which is why the call needs this->.
    EnvChanges env = this->env();
    env["PIXELWRIGHT_MODULE_DIR"] = dir_.file(folder);
    testsupport::ProcessResult r = runProcess({PIXELWRIGHT_BIN, "copy-image", in}, env);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    std::vector<std::string> targets = lines(xclipOut("TARGETS"));
    EXPECT_NE(std::find(targets.begin(), targets.end(), "image/png"), targets.end());
    EXPECT_EQ(std::find(targets.begin(), targets.end(), "image/tiff"), targets.end());
    EXPECT_TRUE(decodesTo(xclipOut("image/png"), rgb));
  }
}

TEST_F(ClipboardE2E, CopyOfOtherFormatsOffersTheirPixelsAndRefusesDamagedFiles) {
  cv::Mat rgb = makePattern(40, 30, 3);
  std::string jpeg = pw::encodeJPEG(rgb, 95);
  // JPEG is lossy, so the clipboard is compared with what the file decodes to and not with the
  // pattern it was made from.
  std::optional<cv::Mat> decoded = pwtest::mats(pw::decodeRasterImage(jpeg));
  ASSERT_TRUE(decoded);
  std::string in = dir_.file("in.jpg");
  writeFile(in, jpeg);
  EXPECT_EQ(toolJson({"copy-image", in}, 0)["ok"], true);
  EXPECT_TRUE(decodesTo(xclipOut("image/png"), *decoded));
  EXPECT_TRUE(decodesTo(xclipOut("image/tiff"), *decoded));

  // A PNG whose image data was damaged is not passed on as it is.
  std::string png = pw::encodePNG(rgb);
  // The change falls in the middle of the file and leaves the signature as it was, so a check of
  // the first bytes alone would let the file through.
  png[png.size() / 2] ^= 0x5a;
  std::string damaged = dir_.file("damaged.png");
  writeFile(damaged, png);
  EXPECT_EQ(toolJson({"copy-image", damaged}, 1),
            nlohmann::json({{"ok", false}, {"error", "Failed to load image"}}));
  // The failed copy must not touch the clipboard: the JPEG's pixels from the successful copy are
  // still there.
  EXPECT_TRUE(decodesTo(xclipOut("image/png"), *decoded));
}

TEST_F(ClipboardE2E, CopyReturnsAtOnceAndTheServerLeavesWhenAnotherProgramTakesOver) {
  std::string in = dir_.file("in.png");
  writeFile(in, pw::encodePNG(makePattern(20, 10, 3)));
  ASSERT_NE(copyAndCheckTheServerLeftBehind(in, env()), -1);
  // The whole offer is TARGETS, TIMESTAMP, MULTIPLE, image/png and image/tiff, so adding a target
  // to the server changes this number.
  EXPECT_EQ(lines(xclipOut("TARGETS")).size(), 5u);

  std::string text = dir_.file("text.txt");
  writeFile(text, "taken over");
  xclipIn("UTF8_STRING", text);
  // The server is recognised by the input path on its command line, which lies in this test's own
  // temporary folder and so does not match servers of other tests.
  EXPECT_TRUE(
      waitUntil([&] { return processesWithArgument(in).empty(); }, std::chrono::seconds(10)))
      << "the server did not leave after losing the clipboard";
  EXPECT_EQ(xclipOut("UTF8_STRING"), "taken over");
}

TEST_F(ClipboardE2E, LargeImagesTravelInPiecesBothWays) {
  // Noise does not compress: tens of megabytes of PNG, far above one request.
  cv::Mat noise(2600, 3200, CV_8UC3);
  // The upper bound is exclusive, so the bytes run from 0 to 255.
  cv::randu(noise, 0, 256);
  std::string bigPng = pw::encodePNG(noise);
  // The raw pixels take 3200 x 2600 x 3 = 24,960,000 bytes and the limit is 20,971,520. If the
  // picture or the encoder changed so that the PNG got small, the test would stop here instead of
  // passing without a transfer in pieces.
  ASSERT_GT(bigPng.size(), 20u << 20);
  std::string in = dir_.file("big.png");
  writeFile(in, bigPng);

  EXPECT_EQ(toolJson({"copy-image", in}, 0)["ok"], true);
  EXPECT_EQ(xclipOut("image/png"), bigPng);
  std::string out = dir_.file("pasted.png");
  EXPECT_EQ(toolJson({"paste-image", out}, 0)["ok"], true);
  EXPECT_EQ(readFile(out), bigPng);

  // And from another program that sends in pieces.
  cv::Mat other = noise(cv::Rect(0, 0, 3000, 2500)).clone();
  // Cut to another size than the first picture, so the file left by the first paste cannot pass
  // for the result of the second.
  std::string otherPng = pw::encodePNG(other, pw::PngProfile::Document);
  std::string otherFile = dir_.file("other.png");
  writeFile(otherFile, otherPng);
  xclipIn("image/png", otherFile);
  EXPECT_EQ(toolJson({"paste-image", out}, 0)["ok"], true);
  EXPECT_EQ(readFile(out), otherPng);
}

TEST_F(ClipboardE2E, PasteConvertsImagesOfferedInOtherFormats) {
  cv::Mat rgb = makePattern(33, 21, 3);
  cv::Mat rgba = makePattern(12, 30, 4);
  struct Case {
    const char* type;
    cv::Mat image;
    std::string bytes;
  };
  // An empty image marks the lossy case, where the expected pixels are decoded from the offered
  // bytes further down.
  const Case cases[] = {{"image/tiff", rgb, pw::encodeTIFF(rgb)},
                        {"image/tiff", rgba, pw::encodeTIFF(rgba)},
                        {"image/jpeg", cv::Mat(), pw::encodeJPEG(rgb, 95)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string file = dir_.file("offer");
    writeFile(file, c.bytes);
    xclipIn(c.type, file);
    std::string out = dir_.file("pasted.png");
    // Without this, the file written for the previous case could be taken for this one's result.
    std::filesystem::remove(out);
    EXPECT_EQ(toolJson({"paste-image", out}, 0), nlohmann::json({{"ok", true}, {"path", out}}));
    std::string written = readFile(out);
    // Checks that the paste really converted, and did not just store the offered bytes under a
    // name ending in .png.
    ASSERT_EQ(pw::sniffRasterFormat(written), pw::RasterFormat::Png);
    // JPEG is lossy: its PNG holds the pixels the JPEG decodes to.
    cv::Mat expected = c.image.empty() ? *pwtest::mats(pw::decodeRasterImage(c.bytes)) : c.image;
    EXPECT_TRUE(decodesTo(written, expected));
  }
}

TEST_F(ClipboardE2E, PasteWithoutAnImageGivesTheNoImageTextAndWritesNothing) {
  std::string out = dir_.file("pasted.png");
  // Used for each kind of unusable clipboard in turn. The output path is never written in this
  // test, so its absence after a run shows that this run wrote nothing either.
  auto expectNoImage = [&](const char* what) {
    SCOPED_TRACE(what);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(toolJson({"paste-image", out}, 1),
              nlohmann::json({{"ok", false}, {"error", NO_IMAGE}}));
    // This bound matters most for the owner that never answers: the paste has to give up by
    // itself.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
    EXPECT_FALSE(std::filesystem::exists(out));
  };

  expectNoImage("empty clipboard");

  std::string text = dir_.file("text.txt");
  writeFile(text, "just words");
  xclipIn("UTF8_STRING", text);
  expectNoImage("text only");
  EXPECT_EQ(xclipOut("UTF8_STRING"), "just words");

  // A hostile offer: a TIFF that declares a 100000 x 100000 image.
  std::string hostile = {'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0};
  // Appends a number with its lowest byte first, as the II header announces: le(100000, 4) adds A0
  // 86 01 00.
  auto le = [&](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) hostile.push_back(static_cast<char>(value >> (8 * i)));
  };
  // Each directory entry takes 12 bytes: tag, field type, count and value. Tags 256 and 257 are
  // the width and the height, and type 4 is a 32-bit number.
  for (uint32_t tag : {256u, 257u}) {
    le(tag, 2), le(4, 2), le(1, 4), le(100000, 4);
  }
  // 8 bits per sample, as a 16-bit number (type 3) padded to four bytes. The zero after it says
  // that no further directory follows: 10 + 3 x 12 + 4 = 50 bytes, then padding up to 4096.
  le(258, 2), le(3, 2), le(1, 4), le(8, 4);
  le(0, 4);
  hostile.resize(4096, '\0');
  std::string hostileFile = dir_.file("hostile.tiff");
  writeFile(hostileFile, hostile);
  xclipIn("image/tiff", hostileFile);
  expectNoImage("oversized image");

  // Bytes that are no PNG offered as PNG, and a PNG whose data does not match its checksum.
  std::string notPng = dir_.file("not.png");
  writeFile(notPng, "hello, not a png");
  xclipIn("image/png", notPng);
  expectNoImage("text offered as PNG");
  std::string damaged = pw::encodePNG(makePattern(20, 20, 3));
  // A single flipped bit leaves the signature as it was, so the data has to be checked as well
  // before the file is accepted.
  damaged[damaged.size() / 2] ^= 0x01;
  writeFile(notPng, damaged);
  xclipIn("image/png", notPng);
  expectNoImage("a damaged PNG");

  // An owner that never answers.
  XPeer silent(display_);
  silent.own("CLIPBOARD");
  // The silent owner has its own connection, so the fixture's peer is asked until the server has
  // handled the change. Otherwise the paste could still meet xclip's damaged PNG and never test
  // the silence.
  ASSERT_TRUE(
      waitUntil([&] { return peer_->owner() == silent.window(); }, std::chrono::seconds(5)));
  expectNoImage("silent owner");
  // Giving up must not take the clipboard away from its owner.
  EXPECT_EQ(peer_->owner(), silent.window());
}

TEST_F(ClipboardE2E, CropRotateCopiesTheCropOnlyForTheExactCopyOperand) {
  std::string in = dir_.file("in.png");
  writeFile(in, pw::encodePNG(makePattern(40, 30, 3)));
  std::string text = dir_.file("text.txt");
  writeFile(text, "before");
  // Known text goes on the clipboard first, so that a copy made by mistake would show.
  xclipIn("UTF8_STRING", text);

  std::string out = dir_.file("out.png");
  nlohmann::json upper =
      toolJson({"crop-rotate", in, out, "0.1", "0.2", "0.5", "0.5", "90", "COPY"}, 0);
  // COPY in capitals is no error: the crop is still made with status 0, and only the copy is left
  // out.
  EXPECT_EQ(upper["copied"], false);
  EXPECT_EQ(xclipOut("UTF8_STRING"), "before");

  nlohmann::json copied =
      toolJson({"crop-rotate", in, out, "0.1", "0.2", "0.5", "0.5", "90", "copy"}, 0);
  EXPECT_EQ(copied["copied"], true);
  std::optional<cv::Mat> saved = pwtest::mats(pw::decodeRasterImage(readFile(out)));
  ASSERT_TRUE(saved);
  // A quarter turn swaps the crop's sides, so comparing both with the saved file catches a report
  // that gives the sizes from before the turn.
  EXPECT_EQ(saved->cols, copied["width"]);
  EXPECT_EQ(saved->rows, copied["height"]);
  EXPECT_TRUE(decodesTo(xclipOut("image/png"), *saved));
  EXPECT_TRUE(decodesTo(xclipOut("image/tiff"), *saved));
}

// A clipboard manager that saves through SAVE_TARGETS: it fetches the data with MULTIPLE, says
// it has saved it, and takes the clipboard over.
TEST_F(ClipboardE2E, AClipboardManagerGetsTheDataAndTheServerLeaves) {
  XPeer manager(display_);
  manager.own("CLIPBOARD_MANAGER");
  // The manager must be in place before copy-image runs, or the server could look for one and find
  // none.
  ASSERT_TRUE(waitUntil([&] { return peer_->owner("CLIPBOARD_MANAGER") == manager.window(); },
                        std::chrono::seconds(5)));
  std::vector<std::string> savedTargets;
  std::optional<std::string> savedPng, savedTiff;
  std::atomic<bool> answered{false};
  // The exchange needs its own thread because the main one is busy running the tool. From here
  // until the join, only this thread uses the manager's connection and the saved values; the join
  // makes them visible to the checks below.
  std::thread managerThread([&] {
    auto event = manager.waitFor(XCB_SELECTION_REQUEST, std::chrono::seconds(20));
    if (!event) return;
    auto request = *reinterpret_cast<xcb_selection_request_event_t*>(event.get());
    // Leaving early keeps answered false, which the main thread turns into a failure after the
    // join.
    if (manager.atomName(request.target) != "SAVE_TARGETS") return;
    if (std::optional<std::string> list = manager.fetch("TARGETS")) {
      for (xcb_atom_t a : atomsOf(*list)) savedTargets.push_back(manager.atomName(a));
    }
    // Each pair names a target and the property that should receive it: the PNG goes into PNG_DATA
    // and the TIFF into TIFF_DATA.
    manager.setAtoms("PAIRS", "ATOM_PAIR",
                     {manager.atom("image/png"), manager.atom("PNG_DATA"),
                      manager.atom("image/tiff"), manager.atom("TIFF_DATA")});
    // The answer to MULTIPLE is only the list of pairs. The data itself lies in the two named
    // properties, which are read next.
    if (manager.fetch("MULTIPLE", "PAIRS")) {
      savedPng = manager.property_(manager.window(), manager.atom("PNG_DATA"));
      savedTiff = manager.property_(manager.window(), manager.atom("TIFF_DATA"));
    }
    xcb_selection_notify_event_t reply{};
    reply.response_type = XCB_SELECTION_NOTIFY;
    reply.time = request.time;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    // Giving back the requested property reports success; None would tell the server that nothing
    // was saved.
    reply.property = request.property;
    // xcb_send_event reads 32 bytes, but this event's struct has 24. The zeroed buffer supplies
    // the rest; passing the struct itself would read past its end.
    char buffer[32] = {};
    std::memcpy(buffer, &reply, sizeof reply);
    xcb_send_event(manager.conn(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, buffer);
    // The flush inside own() also sends the notification queued just above, so the answer goes out
    // before the change of owner.
    manager.own("CLIPBOARD");
    answered = true;
  });

  cv::Mat rgb = makePattern(25, 16, 3);
  std::string in = dir_.file("in.png");
  writeFile(in, pw::encodePNG(rgb));
  EXPECT_EQ(toolJson({"copy-image", in}, 0)["ok"], true);
  managerThread.join();
  ASSERT_TRUE(answered);
  EXPECT_NE(std::find(savedTargets.begin(), savedTargets.end(), "image/png"), savedTargets.end());
  ASSERT_TRUE(savedPng);
  EXPECT_EQ(*savedPng, pw::encodePNG(rgb));
  ASSERT_TRUE(savedTiff);
  EXPECT_TRUE(decodesTo(*savedTiff, rgb));
  EXPECT_TRUE(
      waitUntil([&] { return processesWithArgument(in).empty(); }, std::chrono::seconds(10)))
      << "the server stayed after the manager saved the data";
}

// A clipboard that cannot be reached (no display, a display that is not there, a forcing value
// that names no clipboard, even one that is not UTF-8) is said the same way by every command:
// copy-image fails with the reason; crop-rotate still saves, says copied false and gives the
// reason on standard error; paste-image says there is no image and gives the reason there too.
TEST(ClipboardUnavailable, EveryCommandSaysWhyTheSameWay) {
  TempDir dir;
  std::string in = dir.file("in.png");
  writeFile(in, pw::encodePNG(makePattern(10, 10, 3)));
  // Looks for a number without a socket file, so that connecting to that display finds nobody
  // listening.
  int unused = 4000;
  while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(unused))) ++unused;
  struct Case {
    std::optional<std::string> display;
    std::optional<std::string> forced;
    std::string error;
  };
  // The cases with a forced value use :0, which may well exist on the machine: the error must name
  // the value all the same. The byte 0xff appears in the message as the four characters \xff,
  // which keeps the JSON valid UTF-8.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "Clipboard unavailable: no X display"},
      {":" + std::to_string(unused), std::nullopt,
       "Clipboard unavailable: cannot connect to X display :" + std::to_string(unused)},
      {":0", "bogus",
       "Clipboard unavailable: PIXELWRIGHT_CLIPBOARD is \"bogus\", not x11 or wayland"},
      {":0", "x11\xff",
       "Clipboard unavailable: PIXELWRIGHT_CLIPBOARD is \"x11\\xff\", not x11 or wayland"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display.value_or("(unset)") + " " + c.forced.value_or("(unset)"));
    EnvChanges env = {{"DISPLAY", c.display},
                      {"WAYLAND_DISPLAY", std::nullopt},
                      {"PIXELWRIGHT_CLIPBOARD", c.forced}};
    // The same reason appears in two places: copy-image puts it in its JSON and leaves standard
    // error empty, while the other two commands print this line there.
    const std::string note = "pixelwright: " + c.error + "\n";
    testsupport::ProcessResult copy = runProcess({PIXELWRIGHT_BIN, "copy-image", in}, env);
    EXPECT_EQ(copy.exitStatus, 1);
    EXPECT_EQ(parseSingleLineJson(copy.out), nlohmann::json({{"ok", false}, {"error", c.error}}));
    EXPECT_EQ(copy.err, "");

    std::string out = dir.file("out.png");
    // Removed for each case, so that finding the file afterwards proves that this run saved it.
    std::filesystem::remove(out);
    testsupport::ProcessResult crop =
        runProcess({PIXELWRIGHT_BIN, "crop-rotate", in, out, "0", "0", "1", "1", "0", "copy"}, env);
    EXPECT_EQ(crop.exitStatus, 0);
    nlohmann::json result = parseSingleLineJson(crop.out);
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["copied"], false);
    EXPECT_EQ(crop.err, note);
    EXPECT_TRUE(std::filesystem::exists(out));

    testsupport::ProcessResult paste =
        runProcess({PIXELWRIGHT_BIN, "paste-image", dir.file("pasted.png")}, env);
    EXPECT_EQ(paste.exitStatus, 1);
    EXPECT_EQ(parseSingleLineJson(paste.out), nlohmann::json({{"ok", false}, {"error", NO_IMAGE}}));
    EXPECT_EQ(paste.err, note);
  }
}

}  // namespace
