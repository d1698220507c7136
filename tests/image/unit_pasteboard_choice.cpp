// Which clipboard a run speaks to, from its environment, against fake Wayland and X11 clipboards:
// when the Wayland compositor is asked at all, what each forcing value does, and that the choice
// is made once, on first use.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clipboard/pasteboard_choice.h"
#include "platform/pasteboard.h"

namespace {

// A clipboard that names itself as its only type, and says so again when written.
class NamedPasteboard : public pw::Pasteboard {
 public:
  explicit NamedPasteboard(std::string name) : name_(std::move(name)) {}
  bool writeItem(const std::vector<pw::ClipboardOffer>&, std::string* err) override {
    *err = "written to " + name_;
    return true;
  }
  std::vector<std::string> readTypes() override { return {name_}; }
  std::optional<std::string> readData(const std::string& type) override {
    if (type != name_) return std::nullopt;
    return "data of " + name_;
  }

 private:
  std::string name_;
};

// The two backends as fakes: the Wayland one offers data-control or not, and each counts how
// often it was opened.
struct FakeDesktop {
  bool dataControl = true;
  int waylandProbes = 0;
  int x11Made = 0;

  pw::PasteboardBackends backends() {
    return {[this](std::string* why) -> std::unique_ptr<pw::Pasteboard> {
              ++waylandProbes;
              if (!dataControl) {
                *why = "the Wayland compositor offers no data-control";
                return nullptr;
              }
              return std::make_unique<NamedPasteboard>("wayland");
            },
            [this]() -> std::unique_ptr<pw::Pasteboard> {
              ++x11Made;
              return std::make_unique<NamedPasteboard>("x11");
            }};
  }
};

pw::EnvironmentLookup environment(std::map<std::string, std::string> variables) {
  return [variables](const char* name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

// What a write says: which backend took it, or the error of an unavailable clipboard.
std::string writeOutcome(pw::Pasteboard& pasteboard) {
  std::string err;
  bool ok = pasteboard.writeItem({{"image/png", [] { return std::string("png"); }}}, &err);
  return (ok ? "ok: " : "failed: ") + err;
}

TEST(PasteboardChoice, TheEnvironmentPicksTheBackendAndWaylandIsProbedOnlyWhenItCouldBeUsed) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    bool dataControl;
    std::string outcome;
    int waylandProbes;
  };
  const std::string unavailable = "failed: Clipboard unavailable: ";
  const Case cases[] = {
      {"X11 desktop", {{"DISPLAY", ":0"}}, true, "ok: written to x11", 0},
      {"nothing set: X11 reports the missing display", {}, true, "ok: written to x11", 0},
      {"Wayland with data-control",
       {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}},
       true,
       "ok: written to wayland",
       1},
      {"Wayland without data-control (GNOME) falls back to XWayland",
       {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
       false,
       "ok: written to x11",
       1},
      {"an empty WAYLAND_DISPLAY is no Wayland display",
       {{"WAYLAND_DISPLAY", ""}},
       true,
       "ok: written to x11",
       0},
      {"forced X11 on a Wayland desktop",
       {{"PIXELWRIGHT_CLIPBOARD", "x11"}, {"WAYLAND_DISPLAY", "wayland-1"}},
       true,
       "ok: written to x11",
       0},
      {"forced Wayland", {{"PIXELWRIGHT_CLIPBOARD", "wayland"}}, true, "ok: written to wayland", 1},
      {"forced Wayland without data-control never falls back",
       {{"PIXELWRIGHT_CLIPBOARD", "wayland"}, {"DISPLAY", ":0"}},
       false,
       unavailable + "the Wayland compositor offers no data-control",
       1},
      {"an unknown forcing value",
       {{"PIXELWRIGHT_CLIPBOARD", "X11"}, {"WAYLAND_DISPLAY", "wayland-1"}},
       true,
       unavailable + "PIXELWRIGHT_CLIPBOARD is \"X11\", not x11 or wayland",
       0},
      {"a forcing value that is not UTF-8 is named with its bytes escaped",
       {{"PIXELWRIGHT_CLIPBOARD", "x\xff\"1\\"}},
       true,
       unavailable + "PIXELWRIGHT_CLIPBOARD is \"x\\xff\\x221\\x5c\", not x11 or wayland",
       0},
      {"an empty forcing value chooses as usual",
       {{"PIXELWRIGHT_CLIPBOARD", ""}, {"WAYLAND_DISPLAY", "wayland-1"}},
       true,
       "ok: written to wayland",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDesktop desktop;
    desktop.dataControl = c.dataControl;
    std::unique_ptr<pw::Pasteboard> pasteboard =
        pw::makeChosenPasteboard(environment(c.env), desktop.backends());
    EXPECT_EQ(writeOutcome(*pasteboard), c.outcome);
    EXPECT_EQ(desktop.waylandProbes, c.waylandProbes);
  }
}

TEST(PasteboardChoice, AnUnavailableClipboardReadsNothing) {
  FakeDesktop desktop;
  desktop.dataControl = false;
  std::unique_ptr<pw::Pasteboard> pasteboard = pw::makeChosenPasteboard(
      environment({{"PIXELWRIGHT_CLIPBOARD", "wayland"}}), desktop.backends());
  EXPECT_TRUE(pasteboard->readTypes().empty());
  EXPECT_FALSE(pasteboard->readData("image/png"));
  bool called = false;
  EXPECT_FALSE(pasteboard->readDataInto("image/png", [&](std::string_view) {
    called = true;
    return true;
  }));
  EXPECT_FALSE(called);
  EXPECT_EQ(desktop.x11Made, 0);
  // Why, for the commands whose result has no room for it.
  EXPECT_EQ(pasteboard->problem(),
            "Clipboard unavailable: the Wayland compositor offers no data-control");
}

// Runs that never touch the clipboard never reach the compositor or the X server; a run that
// does asks once and keeps its answer for reading and writing alike.
TEST(PasteboardChoice, TheChoiceIsMadeOnFirstUseAndKept) {
  FakeDesktop desktop;
  std::unique_ptr<pw::Pasteboard> pasteboard = pw::makeChosenPasteboard(
      environment({{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}}), desktop.backends());
  EXPECT_EQ(desktop.waylandProbes, 0);
  EXPECT_EQ(desktop.x11Made, 0);

  EXPECT_EQ(pasteboard->readTypes(), std::vector<std::string>{"wayland"});
  EXPECT_EQ(pasteboard->readData("wayland"), "data of wayland");
  std::string piece;
  EXPECT_TRUE(pasteboard->readDataInto("wayland", [&](std::string_view bytes) {
    piece.append(bytes);
    return true;
  }));
  EXPECT_EQ(piece, "data of wayland");
  // The compositor stops offering data-control: the run keeps the clipboard it chose.
  desktop.dataControl = false;
  EXPECT_EQ(writeOutcome(*pasteboard), "ok: written to wayland");
  EXPECT_EQ(desktop.waylandProbes, 1);
  EXPECT_EQ(desktop.x11Made, 0);
}

}  // namespace
