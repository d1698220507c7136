// The user's lists as the desktop reads them, checked against its own tools: types that only
// follow a changed type, owners and modes of replaced lists, a last line without its line feed.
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

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct stat statOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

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

// Types that no group names follow plain text too; choosing plain text moves none of them, and
// the same choice again writes nothing.
TEST(TypewardenInheritance, TypesOutsideTheCatalogueStayWhereTheyWere) {
  HermeticDesktop desktop;
  addEditorsAndBrowsers(desktop);
  desktop.writeConfig("mimeapps.list", "[Default Applications]\ntext/plain=kate.desktop\n");
  const std::vector<std::string> outside = {"text/x-python", "text/x-python3", "text/x-csrc",
                                            "application/x-shellscript", "text/x-makefile"};
  for (const auto& type : outside) ASSERT_EQ(desktop.gioDefault(type), "kate.desktop") << type;

  desktop.run({"--apply", "txt"});
  EXPECT_EQ(desktop.gioDefault(TEXT), HOST_FILE);
  EXPECT_EQ(desktop.xdgMimeDefault(TEXT), HOST_FILE);
  for (const auto& type : outside) EXPECT_EQ(desktop.gioDefault(type), "kate.desktop") << type;

  const std::string written = desktop.readConfig("mimeapps.list");
  const auto again = desktop.run({"--apply", "txt"});
  EXPECT_EQ(again["applied"], json::parse(R"(["txt"])"));
  EXPECT_EQ(again["reverted"], json::array());
  EXPECT_EQ(desktop.readConfig("mimeapps.list"), written);
}

// Run by the superuser on another user's lists: both replaced lists stay that user's, with
// their group and mode. A new list gets 0666 less the umask.
TEST(TypewardenOwnership, ReplacedListsKeepOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can make a list another user's";
  HermeticDesktop desktop;
  desktop.addStandardApps();
  const std::string md = "[Default Applications]\ntext/markdown=org.gnome.TextEditor.desktop\n";
  struct Owned {
    std::string name;
    mode_t mode;
  } lists[] = {{"mimeapps.list", 0640}, {"x-generic-mimeapps.list", 0604}};
  for (const auto& list : lists) {
    desktop.writeConfig(list.name, md);
    ASSERT_EQ(chown(desktop.configPath(list.name).c_str(), 1234, 2345), 0);
    ASSERT_EQ(chmod(desktop.configPath(list.name).c_str(), list.mode), 0);
  }
  const auto result = desktop.run({"--apply", "md"});
  EXPECT_EQ(item(result, "md")["is_default"], true);
  EXPECT_EQ(desktop.gioDefault("text/markdown"), HOST_FILE);
  for (const auto& list : lists) {
    SCOPED_TRACE(list.name);
    EXPECT_NE(desktop.readConfig(list.name), md);  // replaced
    const struct stat after = statOf(desktop.configPath(list.name));
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 2345u);
    EXPECT_EQ(after.st_mode & 07777, list.mode);
  }

  for (const mode_t mask : {mode_t{077}, mode_t{002}}) {
    HermeticDesktop fresh;
    fresh.addStandardApps();
    const mode_t old = umask(mask);
    fresh.run({"--apply", "md"});
    umask(old);
    EXPECT_EQ(statOf(fresh.configPath("mimeapps.list")).st_mode & 07777, 0666 & ~mask)
        << std::oct << mask;
  }
}

// An ordinary user who may write another user's list but not give a file away: the list is left
// as it is, and nothing is reported as changed.
TEST(TypewardenOwnership, ListThatCannotStayItsOwnersIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to set up two other users' files";
  HermeticDesktop desktop;
  desktop.addStandardApps();
  const std::string md = "[Default Applications]\ntext/markdown=org.gnome.TextEditor.desktop\n";
  desktop.writeConfig("mimeapps.list", md);
  const std::string list = desktop.configPath("mimeapps.list");
  ASSERT_EQ(chown(list.c_str(), 1234, 2345), 0);
  ASSERT_EQ(chmod(list.c_str(), 0666), 0);
  ASSERT_EQ(chown(desktop.configPath("").c_str(), 4321, 4321), 0);
  for (const auto& entry : fs::recursive_directory_iterator(desktop.root())) {
    if (entry.is_directory() && !entry.is_symlink()) chmod(entry.path().c_str(), 0755);
  }
  chmod(desktop.root().c_str(), 0755);

  std::vector<std::string> argv = {"/usr/bin/setpriv",
                                   "--reuid=4321",
                                   "--regid=4321",
                                   "--clear-groups",
                                   TYPEWARDEN_BIN,
                                   "--apply",
                                   "md"};
  const auto raw = testsupport::runProcess(argv, desktop.env());
  ASSERT_EQ(raw.exitStatus, 0) << raw.err;
  const auto result = json::parse(raw.out);
  EXPECT_EQ(item(result, "md")["is_default"], false);
  EXPECT_EQ(item(result, "md")["current_bundle"], "org.gnome.TextEditor");
  EXPECT_EQ(desktop.readConfig("mimeapps.list"), md);
  EXPECT_EQ(statOf(list).st_uid, 1234u);
  EXPECT_EQ(desktop.gioDefault("text/markdown"), "org.gnome.TextEditor.desktop");
  EXPECT_EQ(namesIn(desktop.configPath("")),
            (std::vector<std::string>{"mimeapps.list", "mimeapps.list.lock"}));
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
