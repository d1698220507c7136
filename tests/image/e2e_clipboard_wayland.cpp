// copy-image, paste-image and the copy operand of crop-rotate and remove-bg on a real Wayland
// compositor: each test starts its own headless sway (which offers wlr-data-control), and
// wl-clipboard's wl-copy and wl-paste play the other programs. A headless weston, which offers no
// data-control, shows the fall back to X11.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "clipboard_helpers.h"
#include "image_bridge.h"
#include "platform/image_codec.h"
#include "process.h"
#include "temp_dir.h"
#include "test_images.h"

namespace {

using pwtest::copyAndCheckTheServerLeftBehind;
using pwtest::decodesTo;
using pwtest::lines;
using pwtest::makePattern;
using pwtest::NO_IMAGE;
using pwtest::processesWithArgument;
using pwtest::spawn;
using pwtest::waitExit;
using pwtest::waitUntil;
using testsupport::EnvChanges;
using testsupport::parseSingleLineJson;
using testsupport::readFile;
using testsupport::runProcess;
using testsupport::TempDir;
using testsupport::writeFile;

// Runs the tool against real compositors and checks the clipboard from outside, through wl-paste,
// wl-copy and xclip. Compositor starts a process in a fresh runtime folder, and clientEnv points
// the tool and the helper programs at that same instance, so the tests do not touch the clipboard
// of the user's session. The fixture gives each test a new sway, hence an empty clipboard at the
// start. After a copy, a server process named by the input path keeps the offer alive; tests find
// it by that path and wait for it to leave. The fallback test instead runs weston, sway and Xvfb
// side by side.
const std::string WL_COPY = "/usr/bin/wl-copy";
const std::string WL_PASTE = "/usr/bin/wl-paste";

// ---- A private compositor ----

// A headless compositor with a runtime folder of its own. sway refuses to run as root, so a root
// test runs it as the unprivileged user nobody, in a folder that user owns; root reaches the
// socket in it all the same. Stopped by PID when the object goes away.
class Compositor {
 public:
  enum Kind { SWAY, WESTON };

  // A failure sets problem_ and returns instead of throwing, so the object still exists and its
  // destructor cleans up whatever was made. Callers must look at problem() before they use the
  // compositor.
  explicit Compositor(Kind kind) {
    char pattern[] = "/tmp/pw-wayland-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      problem_ = "no runtime folder";
      return;
    }
    runtimeDir_ = pattern;
    std::vector<std::string> argv;
    if (getuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      if (nobody == nullptr) {
        problem_ = "no user nobody to run the compositor as";
        return;
      }
      // mkdtemp makes the folder accessible to its owner alone, here root. Without the change of
      // owner the compositor could not create its socket in it.
      if (chown(runtimeDir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
        problem_ = "cannot hand the runtime folder to nobody";
        return;
      }
      // setpriv drops the privileges and then executes the program in the same process, so pid_ is
      // the compositor's own PID and the signal in the destructor reaches it.
      argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
              "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};
    }
    std::string program = kind == SWAY ? "/usr/bin/sway" : "/usr/bin/weston";
    // Checked up front so that a missing program is reported at once, not after the 20 second wait
    // for a socket.
    if (!std::filesystem::exists(program)) {
      problem_ = program + " is not installed";
      return;
    }
    argv.push_back(program);
    if (kind == SWAY) {
      std::string config = runtimeDir_ + "/config";
      // An empty file passed with -c keeps sway from loading the user's or the system's
      // configuration.
      writeFile(config, "");
      // Root may have written the file while nobody has to read it, so the mode must not depend on
      // the umask.
      chmod(config.c_str(), 0644);
      argv.insert(argv.end(), {"-c", config});
    } else {
      argv.insert(argv.end(), {"--backend=headless-backend.so", "--socket=wayland-pw",
                               "--idle-time=0", "--no-config"});
    }
    // The headless backend and the pixman renderer need no screen or GPU. DISPLAY and
    // WAYLAND_DISPLAY are removed so that the session the tests run in has no influence, and HOME
    // keeps personal settings out.
    EnvChanges env = {{"XDG_RUNTIME_DIR", runtimeDir_}, {"HOME", runtimeDir_},
                      {"WLR_BACKENDS", "headless"},     {"WLR_RENDERER", "pixman"},
                      {"WLR_LIBINPUT_NO_DEVICES", "1"}, {"WAYLAND_DISPLAY", std::nullopt},
                      {"DISPLAY", std::nullopt}};
    pid_ = spawn(argv, env, nullptr);
    // The wait ends when a client can connect, not when the process exists. On a timeout pid_
    // stays set, so the destructor still stops the process.
    if (!waitUntil([&] { return findSocket(); }, std::chrono::seconds(20))) {
      problem_ = program + " did not start";
    }
  }

  ~Compositor() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // The process must be gone before its folder is removed, or it could still be using files
      // there.
      waitExit(pid_);
    }
    if (!runtimeDir_.empty()) {
      // The overload with an error code does not throw, which matters in a destructor.
      std::error_code ignored;
      std::filesystem::remove_all(runtimeDir_, ignored);
    }
  }

  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  // Why the compositor is not running; empty when it is.
  const std::string& problem() const { return problem_; }
  pid_t pid() const { return pid_; }

  // The environment of a client of this compositor alone: no X display, nothing forced.
  EnvChanges clientEnv() const {
    // socket_ is a bare name that Wayland clients look up inside XDG_RUNTIME_DIR, so the two have
    // to be passed together.
    return {{"XDG_RUNTIME_DIR", runtimeDir_},
            {"WAYLAND_DISPLAY", socket_},
            {"DISPLAY", std::nullopt},
            {"PIXELWRIGHT_CLIPBOARD", std::nullopt}};
  }

 private:
  // The compositor's socket, once it accepts connections.
  bool findSocket() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(runtimeDir_, error)) {
      std::string name = entry.path().filename();
      // The name is not fixed: sway chooses its own, weston is told wayland-pw. The dot test
      // leaves out the lock file next to it, such as wayland-1.lock.
      if (name.rfind("wayland-", 0) != 0 || name.find('.') != std::string::npos) continue;
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::string path = entry.path();
      // Copies at most one byte less than the array holds; the zero-initialised structure supplies
      // the terminating NUL.
      path.copy(address.sun_path, sizeof address.sun_path - 1);
      // The socket file appears before the compositor listens on it, so a successful connect is
      // the test, not the file's presence.
      bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(fd);
      if (accepted) {
        socket_ = name;
        return true;
      }
    }
    return false;
  }

  std::string runtimeDir_;
  std::string socket_;
  // Stays -1 when the constructor returns before spawn, which tells the destructor that there is
  // nothing to stop.
  pid_t pid_ = -1;
  std::string problem_;
};

// ---- The fixture: one sway per test ----

class WaylandClipboardE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    sway_ = std::make_unique<Compositor>(Compositor::SWAY);
    if (!sway_->problem().empty()) GTEST_SKIP() << "no Wayland compositor: " << sway_->problem();
  }

  EnvChanges env() const { return sway_->clientEnv(); }

  nlohmann::json toolJson(const std::vector<std::string>& operands, int expectedStatus) {
    std::vector<std::string> argv = {PIXELWRIGHT_BIN};
    argv.insert(argv.end(), operands.begin(), operands.end());
    testsupport::ProcessResult r = runProcess(argv, env());
    // These are expectations, not assertions, so the caller still receives the parsed output.
    // Standard error has to stay empty in failing runs too.
    EXPECT_EQ(r.exitStatus, expectedStatus) << r.out;
    EXPECT_EQ(r.err, "");
    return parseSingleLineJson(r.out);
  }

  // What wl-paste lists; empty when the clipboard is empty.
  std::vector<std::string> listTypes() {
    // The exit status is deliberately not checked: an empty clipboard is a valid answer here, not
    // a failure.
    return lines(runProcess({WL_PASTE, "--list-types"}, env()).out);
  }

  std::string wlPaste(const std::string& type) {
    testsupport::ProcessResult r = runProcess({WL_PASTE, "--no-newline", "--type", type}, env());
    EXPECT_EQ(r.exitStatus, 0) << "wl-paste --type " << type << ": " << r.err;
    return r.out;
  }

  // Puts a file's bytes on the clipboard with wl-copy and waits until the clipboard offers them.
  void wlCopy(const std::string& type, const std::string& file) {
    // spawn ties standard input to /dev/null, so a shell does the redirection. WL_COPY, type and
    // file arrive as $0, $1 and $2 and need no quoting, and exec makes the exit status wl-copy's
    // own.
    pid_t pid = spawn({"/bin/sh", "-c", "exec \"$0\" --type \"$1\" < \"$2\"", WL_COPY, type, file},
                      env(), nullptr);
    ASSERT_EQ(waitExit(pid), 0);
    ASSERT_TRUE(waitUntil(
        [&] {
          std::vector<std::string> types = listTypes();
          return std::find(types.begin(), types.end(), type) != types.end();
        },
        std::chrono::seconds(10)))
        << "wl-copy did not take the clipboard";
  }

  void wlCopyText(const std::string& text) {
    pid_t pid = spawn({WL_COPY, text}, env(), nullptr);
    ASSERT_EQ(waitExit(pid), 0);
    // Without --no-newline wl-paste ends text with a newline, hence the one added to the expected
    // text.
    ASSERT_TRUE(waitUntil([&] { return runProcess({WL_PASTE}, env()).out == text + "\n"; },
                          std::chrono::seconds(10)))
        << "wl-copy did not take the clipboard";
  }

  std::unique_ptr<Compositor> sway_;
  TempDir dir_;
};

TEST_F(WaylandClipboardE2E, CopyOffersPngAndTiffThatWaylandProgramsAndPasteReadBack) {
  cv::Mat rgba = makePattern(64, 48, 4);
  std::string in = dir_.file("in.png");
  writeFile(in, pw::encodePNG(rgba, pw::PngProfile::Document));
  // The whole object is compared, so an additional key fails as well as a wrong value.
  EXPECT_EQ(
      toolJson({"copy-image", in}, 0),
      nlohmann::json({{"ok", true}, {"message", "Copied image to macOS clipboard"}, {"path", in}}));

  // PNG first, then TIFF, and no text.
  EXPECT_EQ(listTypes(), (std::vector<std::string>{"image/png", "image/tiff"}));
  // An intact PNG file is offered byte for byte.
  std::string offeredPng = wlPaste("image/png");
  EXPECT_EQ(offeredPng, readFile(in));
  EXPECT_TRUE(decodesTo(wlPaste("image/tiff"), rgba));

  std::string out = dir_.file("pasted.png");
  EXPECT_EQ(toolJson({"paste-image", out}, 0), nlohmann::json({{"ok", true}, {"path", out}}));
  EXPECT_EQ(readFile(out), offeredPng);
  // Pasting left the clipboard with our server.
  EXPECT_EQ(processesWithArgument(in).size(), 1u);
  EXPECT_EQ(wlPaste("image/png"), offeredPng);
}

TEST_F(WaylandClipboardE2E, PasteTakesImagesThatWaylandProgramsCopied) {
  cv::Mat rgb = makePattern(33, 21, 3);
  cv::Mat rgba = makePattern(12, 30, 4);
  std::string jpeg = pw::encodeJPEG(rgb, 95);
  std::string png = pw::encodePNG(rgba);
  // BMP from an independent encoder: ImageMagick.
  std::string bmpFile = dir_.file("offer.bmp");
  std::string ppm = "P6\n33 21\n255\n";
  for (int y = 0; y < rgb.rows; ++y) {
    ppm.append(reinterpret_cast<const char*>(rgb.ptr(y)), static_cast<size_t>(rgb.cols) * 3);
  }
  writeFile(dir_.file("offer.ppm"), ppm);
  ASSERT_EQ(runProcess({"/usr/bin/convert", dir_.file("offer.ppm"), "BMP3:" + bmpFile}).exitStatus,
            0);
  struct Case {
    const char* type;
    std::string bytes;
    cv::Mat expected;
    bool sameBytes;  // PNG is written as it arrives
  };
  const Case cases[] = {{"image/png", png, rgba, true},
                        {"image/jpeg", jpeg, *pwtest::mats(pw::decodeRasterImage(jpeg)), false},
                        {"image/bmp", readFile(bmpFile), rgb, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string file = dir_.file("offer");
    writeFile(file, c.bytes);
    wlCopy(c.type, file);
    std::string out = dir_.file("pasted.png");
    std::filesystem::remove(out);
    EXPECT_EQ(toolJson({"paste-image", out}, 0), nlohmann::json({{"ok", true}, {"path", out}}));
    std::string written = readFile(out);
    EXPECT_EQ(pw::sniffRasterFormat(written), pw::RasterFormat::Png);
    EXPECT_TRUE(decodesTo(written, c.expected));
    if (c.sameBytes) {
      EXPECT_EQ(written, c.bytes);
    }
    // The clipboard still holds what wl-copy put there.
    EXPECT_EQ(wlPaste(c.type), c.bytes);
  }
}

TEST_F(WaylandClipboardE2E, PasteWithoutAnImageGivesTheNoImageTextAndLeavesTheText) {
  std::string out = dir_.file("pasted.png");
  auto expectNoImage = [&](const char* what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(toolJson({"paste-image", out}, 1),
              nlohmann::json({{"ok", false}, {"error", NO_IMAGE}}));
    EXPECT_FALSE(std::filesystem::exists(out));
  };
  // This has to come first, while the new sway's clipboard is still untouched.
  expectNoImage("empty clipboard");
  wlCopyText("just words");
  expectNoImage("text only");
  EXPECT_EQ(runProcess({WL_PASTE, "--no-newline"}, env()).out, "just words");
}

TEST_F(WaylandClipboardE2E, CopyReturnsAtOnceAndTheServerLeavesWhenWlCopyTakesOver) {
  std::string in = dir_.file("in.png");
  writeFile(in, pw::encodePNG(makePattern(20, 10, 3)));
  ASSERT_NE(copyAndCheckTheServerLeftBehind(in, env()), -1);
  // The two types are the PNG and the TIFF offer.
  EXPECT_EQ(listTypes().size(), 2u);

  wlCopyText("taken over");
  // The server learns of the loss through an event and then exits, so its end is polled for, not
  // expected at once.
  EXPECT_TRUE(
      waitUntil([&] { return processesWithArgument(in).empty(); }, std::chrono::seconds(10)))
      << "the server did not leave after losing the clipboard";
  EXPECT_EQ(runProcess({WL_PASTE, "--no-newline"}, env()).out, "taken over");
}

TEST_F(WaylandClipboardE2E, TheServerLeavesWhenTheCompositorGoesAway) {
  std::string in = dir_.file("in.png");
  writeFile(in, pw::encodePNG(makePattern(20, 10, 3)));
  EXPECT_EQ(toolJson({"copy-image", in}, 0)["ok"], true);
  ASSERT_EQ(processesWithArgument(in).size(), 1u);
  // Runs the Compositor destructor, which stops sway and waits for it, so the server's connection
  // is cut. env() must not be called after this, since sway_ is now null.
  sway_.reset();
  EXPECT_TRUE(
      waitUntil([&] { return processesWithArgument(in).empty(); }, std::chrono::seconds(10)))
      << "the server outlived the compositor";
}

TEST_F(WaylandClipboardE2E, TwelveMegapixelImagesTravelBothWays) {
  // Noise does not compress: tens of megabytes of PNG.
  cv::Mat noise(3000, 4000, CV_8UC3);
  cv::randu(noise, 0, 256);
  std::string bigPng = pw::encodePNG(noise);
  // The raw samples are 3000 * 4000 * 3 = 36,000,000 bytes and the bound is 30 * 1,048,576 =
  // 31,457,280. That is far more than a pipe holds, so both directions must cope with partial
  // reads and writes.
  ASSERT_GT(bigPng.size(), 30u << 20);
  std::string in = dir_.file("big.png");
  writeFile(in, bigPng);

  EXPECT_EQ(toolJson({"copy-image", in}, 0)["ok"], true);
  // Compared inside EXPECT_TRUE so that a failure does not print tens of megabytes.
  EXPECT_TRUE(wlPaste("image/png") == bigPng) << "wl-paste did not get the copied PNG";

  // From wl-copy, another picture of that size.
  cv::Mat other = noise.clone();
  // One changed row is enough to tell a paste of the tool's earlier copy from a paste of wl-copy's
  // picture.
  other.row(0).setTo(cv::Scalar(1, 2, 3));
  std::string otherPng = pw::encodePNG(other);
  std::string otherFile = dir_.file("other.png");
  writeFile(otherFile, otherPng);
  wlCopy("image/png", otherFile);
  std::string out = dir_.file("pasted.png");
  EXPECT_EQ(toolJson({"paste-image", out}, 0)["ok"], true);
  EXPECT_TRUE(readFile(out) == otherPng) << "paste-image did not write wl-copy's PNG";
}

TEST_F(WaylandClipboardE2E, CropRotateAndRemoveBgCopyTheirPicture) {
  std::string in = dir_.file("in.png");
  writeFile(in, pw::encodePNG(makePattern(40, 30, 3)));
  std::string out = dir_.file("out.png");
  nlohmann::json cropped =
      toolJson({"crop-rotate", in, out, "0.1", "0.2", "0.5", "0.5", "90", "copy"}, 0);
  EXPECT_EQ(cropped["copied"], true);
  std::optional<cv::Mat> saved = pwtest::mats(pw::decodeRasterImage(readFile(out)));
  ASSERT_TRUE(saved);
  EXPECT_TRUE(decodesTo(wlPaste("image/png"), *saved));
  EXPECT_TRUE(decodesTo(wlPaste("image/tiff"), *saved));

  std::string model = std::string(PW_MODEL_DIR) + "/isnet-general-768.onnx";
  ASSERT_TRUE(std::filesystem::is_regular_file(model)) << model << " is missing: run scripts/setup";
  std::string photo = std::string(PW_FIXTURES_DIR) + "/remove_bg_squirrel.jpg";
  std::string cutout = dir_.file("cutout.png");
  nlohmann::json removed = toolJson({"remove-bg", photo, cutout, "copy"}, 0);
  EXPECT_EQ(removed["copied"], true);
  std::optional<cv::Mat> cut = pwtest::mats(pw::decodeRasterImage(readFile(cutout)));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(decodesTo(wlPaste("image/png"), *cut));
}

// An owner that offers its types and then misbehaves (tests/image/wayland_owner.cpp): started
// with TYPE=HOW words, stopped with the object. Its answers are children that die with it.
class MisbehavingOwner {
 public:
  MisbehavingOwner(const std::vector<std::string>& answers, const EnvChanges& env) {
    std::vector<std::string> argv = {PW_WAYLAND_OWNER_BIN};
    argv.insert(argv.end(), answers.begin(), answers.end());
    int out = -1;
    pid_ = spawn(argv, env, &out);
    ready_ = pwtest::readLine(out, std::chrono::steady_clock::now() + std::chrono::seconds(10)) ==
             std::string("ready");
    close(out);
  }
  ~MisbehavingOwner() {
    kill(pid_, SIGKILL);
    waitExit(pid_);
  }
  MisbehavingOwner(const MisbehavingOwner&) = delete;
  MisbehavingOwner& operator=(const MisbehavingOwner&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// However the owner of the clipboard behaves, a paste ends in a few seconds, and only a whole
// image is a pasted image: bytes that are no PNG, or a PNG its owner cut short, are none.
TEST_F(WaylandClipboardE2E, APasteEndsSoonAndTakesOnlyWholeImagesWhateverTheOwnerDoes) {
  cv::Mat rgb = makePattern(24, 16, 3);
  const std::string png = dir_.file("offer.png"), tiff = dir_.file("offer.tiff");
  writeFile(png, pw::encodePNG(rgb));
  writeFile(tiff, pw::encodeTIFF(rgb));
  std::vector<std::string> elevenSilent;
  for (const char* type :
       {"image/png", "image/tiff", "image/bmp", "image/jpeg", "image/webp", "image/gif",
        "image/x-a", "image/x-b", "image/x-c", "image/x-d", "image/x-e"}) {
    elevenSilent.push_back(std::string(type) + "=silent");
  }
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    bool pasted;  // TIFF's pixels are written
    std::chrono::seconds within;
  };
  const Case cases[] = {
      {"eleven types, none answered", elevenSilent, false, std::chrono::seconds(10)},
      {"a byte every 2 seconds",
       {"image/png=trickle", "image/tiff=trickle"},
       false,
       std::chrono::seconds(25)},
      {"a PNG cut short", {"image/png=half:" + png}, false, std::chrono::seconds(5)},
      {"a PNG cut short, then a TIFF",
       {"image/png=half:" + png, "image/tiff=whole:" + tiff},
       true,
       std::chrono::seconds(5)},
      {"a silent PNG, then a TIFF",
       {"image/png=silent", "image/tiff=whole:" + tiff},
       true,
       std::chrono::seconds(9)},
      {"no end to the BMP, then a TIFF",
       {"image/bmp=endless", "image/tiff=whole:" + tiff},
       true,
       std::chrono::seconds(25)},
  };
  const std::string out = dir_.file("pasted.png");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MisbehavingOwner owner(c.answers, env());
    ASSERT_TRUE(owner.ready());
    std::filesystem::remove(out);
    const auto start = std::chrono::steady_clock::now();
    nlohmann::json result = toolJson({"paste-image", out}, c.pasted ? 0 : 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.within);
    if (c.pasted) {
      EXPECT_EQ(result, nlohmann::json({{"ok", true}, {"path", out}}));
      EXPECT_TRUE(decodesTo(readFile(out), rgb));
    } else {
      EXPECT_EQ(result, nlohmann::json({{"ok", false}, {"error", NO_IMAGE}}));
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }

#ifndef __SANITIZE_ADDRESS__  // the sanitizer's shadow memory does not fit under the cap
  {
    // Under 2 GiB of address space the endless BMP leaves no room to hold it whole: that type is
    // passed over, and the TIFF after it is still taken.
    SCOPED_TRACE("no end to the BMP, then a TIFF, within 2 GiB");
    MisbehavingOwner owner({"image/bmp=endless", "image/tiff=whole:" + tiff}, env());
    ASSERT_TRUE(owner.ready());
    std::filesystem::remove(out);
    testsupport::ProcessResult r = runProcess(
        {"/usr/bin/prlimit", "--as=2147483648", "--", PIXELWRIGHT_BIN, "paste-image", out}, env());
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(decodesTo(readFile(out), rgb));
  }
#endif

  // Text offered as PNG by a real peer.
  writeFile(dir_.file("text"), "hello, not a png");
  wlCopy("image/png", dir_.file("text"));
  std::filesystem::remove(out);
  EXPECT_EQ(toolJson({"paste-image", out}, 1),
            nlohmann::json({{"ok", false}, {"error", NO_IMAGE}}));
  EXPECT_FALSE(std::filesystem::exists(out));
}

// A reader that takes a pause longer than a clipboard manager might (12 seconds without a byte)
// still gets the whole image.
TEST_F(WaylandClipboardE2E, AReaderThatPausesGetsTheWholeImage) {
  // Noise does not compress: a PNG larger than the pipes between the server and the file.
  cv::Mat noise(1200, 1200, CV_8UC3);
  cv::randu(noise, 0, 256);
  const std::string bytes = pw::encodePNG(noise);
  ASSERT_GT(bytes.size(), 4u << 20);
  const std::string in = dir_.file("in.png"), out = dir_.file("read.png");
  writeFile(in, bytes);
  EXPECT_EQ(toolJson({"copy-image", in}, 0)["ok"], true);
  pid_t reader = spawn(
      {"/bin/sh", "-c", "\"$0\" --type image/png | { sleep 12; cat > \"$1\"; }", WL_PASTE, out},
      env(), nullptr);
  EXPECT_EQ(waitExit(reader), 0);
  EXPECT_TRUE(readFile(out) == bytes)
      << "the reader got " << readFile(out).size() << " of " << bytes.size() << " bytes";
}

// Without data-control (weston offers none), the clipboard is X11's through DISPLAY, as on GNOME;
// with no X display either, a copy fails with X11's error and a paste finds no image. Forcing
// Wayland there fails with the reason; forcing X11 on sway uses X11.
TEST(WaylandClipboardFallback, WithoutDataControlTheClipboardIsX11s) {
  Compositor weston(Compositor::WESTON);
  if (!weston.problem().empty()) GTEST_SKIP() << "no Wayland compositor: " << weston.problem();
  Compositor sway(Compositor::SWAY);
  if (!sway.problem().empty()) GTEST_SKIP() << "no Wayland compositor: " << sway.problem();
  pwtest::XvfbServer xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  TempDir dir;
  cv::Mat rgb = makePattern(16, 12, 3);
  std::string in = dir.file("in.png");
  writeFile(in, pw::encodePNG(rgb));

  // env is taken by value, so the base environment stays as it is. Entries in more win: a DISPLAY
  // given there replaces the unset one from clientEnv.
  auto with = [](EnvChanges env, const EnvChanges& more) {
    for (const auto& [name, value] : more) env[name] = value;
    return env;
  };
  auto xclipTypes = [&] {
    // TARGETS is the X11 request that asks the clipboard's owner for the list of types it offers.
    return lines(runProcess({"/usr/bin/xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"},
                            {{"DISPLAY", xvfb.display()}})
                     .out);
  };
  auto onX11 = [&] {
    std::vector<std::string> types = xclipTypes();
    return std::find(types.begin(), types.end(), "image/png") != types.end();
  };

  struct Case {
    const char* what;
    EnvChanges env;
    // A nullptr in the table becomes JSON null, which the loop reads through is_null as an
    // expected success.
    nlohmann::json copyResult;  // null: success
    bool expectOnX11;
  };
  const std::string unusedSocket = "wayland-pw-none";
  const Case cases[] = {
      {"weston and an X display", with(weston.clientEnv(), {{"DISPLAY", xvfb.display()}}), nullptr,
       true},
      {"a Wayland display that is not there, and an X display",
       with(weston.clientEnv(), {{"DISPLAY", xvfb.display()}, {"WAYLAND_DISPLAY", unusedSocket}}),
       nullptr, true},
      {"forced X11 on sway",
       with(sway.clientEnv(), {{"DISPLAY", xvfb.display()}, {"PIXELWRIGHT_CLIPBOARD", "x11"}}),
       nullptr, true},
      {"weston and no X display",
       weston.clientEnv(),
       {{"ok", false}, {"error", "Clipboard unavailable: no X display"}},
       false},
      {"forced Wayland on weston",
       with(weston.clientEnv(),
            {{"DISPLAY", xvfb.display()}, {"PIXELWRIGHT_CLIPBOARD", "wayland"}}),
       {{"ok", false},
        {"error", "Clipboard unavailable: the Wayland compositor offers no data-control"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Start each case from an empty X clipboard.
    pid_t clear = spawn({"/usr/bin/xclip", "-selection", "clipboard", "-i", "/dev/null"},
                        {{"DISPLAY", xvfb.display()}}, nullptr);
    ASSERT_EQ(waitExit(clear), 0);
    ASSERT_TRUE(waitUntil([&] { return !onX11(); }, std::chrono::seconds(10)));
    testsupport::ProcessResult copy = runProcess({PIXELWRIGHT_BIN, "copy-image", in}, c.env);
    nlohmann::json result = parseSingleLineJson(copy.out);
    if (c.copyResult.is_null()) {
      EXPECT_EQ(copy.exitStatus, 0);
      EXPECT_EQ(result["ok"], true);
    } else {
      EXPECT_EQ(copy.exitStatus, 1);
      EXPECT_EQ(result, c.copyResult);
    }
    // Checked in failing cases too: with Wayland forced on weston an X display is available, and
    // the picture must still not end up there.
    EXPECT_EQ(onX11(), c.expectOnX11);
    testsupport::ProcessResult paste =
        runProcess({PIXELWRIGHT_BIN, "paste-image", dir.file("pasted.png")}, c.env);
    if (c.expectOnX11) {
      EXPECT_EQ(paste.exitStatus, 0) << paste.out;
      EXPECT_TRUE(decodesTo(readFile(dir.file("pasted.png")), rgb));
    } else {
      // Where the copy reports why the clipboard is unavailable, the paste gives the plain
      // no-image error, in both failing cases.
      EXPECT_EQ(parseSingleLineJson(paste.out),
                nlohmann::json({{"ok", false}, {"error", NO_IMAGE}}));
    }
    // Keeps a later case from reading this case's file. In the failing cases there may be nothing
    // to remove, which this call does not treat as an error.
    std::filesystem::remove(dir.file("pasted.png"));
  }
  // Nothing of this reached sway's clipboard.
  EXPECT_TRUE(lines(runProcess({WL_PASTE, "--list-types"}, sway.clientEnv()).out).empty());
}

}  // namespace
