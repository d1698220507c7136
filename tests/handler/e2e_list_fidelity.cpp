// The user's lists as the desktop reads them, checked against its own tools: a last line
// without its line feed.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "catalogue.h"
#include "e2e_desktop.h"

namespace typewarden::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

const std::string HOST = BUNDLE_ID;
const std::string HOST_FILE = HOST + ".desktop";
const std::vector<std::string> WEB = {"text/html", "application/xhtml+xml", "x-scheme-handler/http",
                                      "x-scheme-handler/https"};
const std::string TEXT = "text/plain";
const std::string HTTP = "x-scheme-handler/http";

// The host app, three browsers and three text editors that each declare plain text only.
void addEditorsAndBrowsers(HermeticDesktop& desktop) {
  desktop.addApp(BUNDLE_ID, "Zephyrnook", {});
  desktop.addApp("firefox", "Firefox", WEB);
  desktop.addApp("chromium", "Chromium", WEB);
  desktop.addApp("org.gnome.Epiphany", "Web", WEB);
  desktop.addApp("kate", "Kate", {TEXT});
  desktop.addApp("org.gnome.TextEditor", "Text Editor", {TEXT});
  desktop.addApp("org.xfce.mousepad", "Mousepad", {TEXT});
  desktop.refresh();
}

// A list whose last line ends in a lone CR, without a line feed: the new line never runs into
// it, and the user's line still says what it said. A group header so ended is no group for the
// desktop, which then refuses the whole list: it is left alone.
TEST(TypewardenLists, LastLineEndingInALoneCarriageReturn) {
  struct Case {
    std::string name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"LF list", "# mine\n[Default Applications]\ntext/plain=org.gnome.TextEditor.desktop\r",
       true},
      {"CRLF list", "# mine\r\n[Default Applications]\r\ntext/plain=org.gnome.TextEditor.desktop\r",
       true},
      {"group header", "# mine\n[Default Applications]\r", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HermeticDesktop desktop;
    addEditorsAndBrowsers(desktop);
    desktop.writeConfig("mimeapps.list", c.text);
    const std::string text = desktop.gioDefault(TEXT);

    const auto result = desktop.run({"--apply", "md"});
    EXPECT_EQ(item(result, "md")["is_default"], c.accepted);
    EXPECT_EQ(desktop.gioDefault("text/markdown") == HOST_FILE, c.accepted);
    EXPECT_EQ(item(desktop.run({}), "md")["is_default"], c.accepted);
    EXPECT_EQ(desktop.gioDefault(TEXT), text);  // the user's line reads as it did
    const std::string after = desktop.readConfig("mimeapps.list");
    if (c.accepted) {
      EXPECT_EQ(after.rfind(c.text, 0), 0u) << after;  // only added to
    } else {
      EXPECT_EQ(after, c.text);
    }
  }
}

}  // namespace
}  // namespace typewarden::test
