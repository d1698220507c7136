// The user's lists as the desktop reads them, checked against its own tools: the order of the
// desktop-specific lists and mimeapps.list, types that only follow a changed type, owners and
// modes of replaced lists, runs that only read, a list reached under two names, a last line
// without its line feed, lists the desktop refuses, and a missing HOME.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// "kate.desktop" -> "kate"; "" stays "".
std::string idOf(const std::string& desktopFile) {
  const std::string suffix = ".desktop";
  if (desktopFile.size() < suffix.size()) return desktopFile;
  return desktopFile.substr(0, desktopFile.size() - suffix.size());
}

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

// One group of a list that names `textApp` for plain text and `webApp` for http.
std::string listOf(const std::string& group, const std::string& textApp,
                   const std::string& webApp) {
  const std::string end = group == "Default Applications" ? "" : ";";
  return "[" + group + "]\n" + TEXT + "=" + textApp + ".desktop" + end + "\n" + HTTP + "=" +
         webApp + ".desktop" + end + "\n";
}

// The same keys in a desktop-specific list and in mimeapps.list, with different applications:
// every mode sees what the desktop sees, and an --apply of another group moves neither.
TEST(TypewardenReadingOrder, EveryModeSeesTheListsInTheDesktopsOrder) {
  const std::string D = "Default Applications", A = "Added Associations",
                    R = "Removed Associations";
  struct Case {
    std::string name;
    std::string desktops;
    std::map<std::string, std::string> lists;
    std::string text;  // what the desktop names
    std::string web;
    std::vector<std::string> wrong;  // what reading the lists in another order names
    bool xdgMimeReadsIt;             // it reads only [Default Applications]
  } cases[] = {
      {"defaults",
       "GNOME",
       {{"gnome-mimeapps.list", listOf(D, "org.gnome.TextEditor", "chromium")},
        {"mimeapps.list", listOf(D, "kate", "firefox")}},
       "org.gnome.TextEditor",
       "chromium",
       {"kate", "firefox"},
       true},
      // A desktop-specific list neither adds nor removes associations: only mimeapps.list does.
      {"added associations",
       "GNOME",
       {{"gnome-mimeapps.list", listOf(A, "org.gnome.TextEditor", "chromium")},
        {"mimeapps.list", listOf(A, "kate", "firefox")}},
       "kate",
       "firefox",
       {"org.gnome.TextEditor", "chromium"},
       false},
      {"removed associations",
       "GNOME",
       {{"gnome-mimeapps.list", listOf(R, "kate", "firefox")},
        {"mimeapps.list", listOf(A, "kate", "firefox")}},
       "kate",
       "firefox",
       {},
       false},
      {"several desktop names, in their order",
       "ubuntu:GNOME",
       {{"ubuntu-mimeapps.list", listOf(D, "org.gnome.TextEditor", "chromium")},
        {"gnome-mimeapps.list", listOf(D, "org.xfce.mousepad", "org.gnome.Epiphany")},
        {"mimeapps.list", listOf(D, "kate", "firefox")}},
       "org.gnome.TextEditor",
       "chromium",
       {"kate", "firefox", "org.xfce.mousepad", "org.gnome.Epiphany"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HermeticDesktop desktop;
    addEditorsAndBrowsers(desktop);
    desktop.setEnv("XDG_CURRENT_DESKTOP", c.desktops);
    for (const auto& [name, text] : c.lists) desktop.writeConfig(name, text);

    const std::string text = desktop.gioDefault(TEXT);
    const std::string web = desktop.gioDefault(HTTP);
    EXPECT_EQ(text, c.text + ".desktop");
    EXPECT_EQ(web, c.web + ".desktop");
    for (const auto& wrong : c.wrong) {
      EXPECT_NE(text, wrong + ".desktop");
      EXPECT_NE(web, wrong + ".desktop");
    }
    if (c.xdgMimeReadsIt) {
      EXPECT_EQ(desktop.xdgMimeDefault(TEXT), text);
      EXPECT_EQ(desktop.xdgMimeDefault(HTTP), web);
    }

    EXPECT_EQ(item(desktop.run({}), "txt")["current_bundle"], idOf(text));
    const auto check = desktop.run({"--check-browser"});
    EXPECT_EQ(check["http"], idOf(web));
    EXPECT_EQ(check["is_hijacked"], false);
    const auto applied = desktop.run({"--apply", "md"});
    EXPECT_EQ(item(applied, "txt")["current_bundle"], idOf(text));
    EXPECT_EQ(item(applied, "md")["is_default"], true);
    EXPECT_EQ(desktop.gioDefault("text/markdown"), HOST_FILE);
    EXPECT_EQ(desktop.gioDefault(TEXT), text);
    EXPECT_EQ(desktop.gioDefault(HTTP), web);
  }
}

// The host app holds http through the desktop-specific list, which the desktop reads first: the
// guard must see it, the report must name the desktop's text editor, and choosing plain text
// must leave every group that followed it where it was.
TEST(TypewardenReadingOrder, DesktopListDecidesForTheGuardTheReportAndApply) {
  HermeticDesktop desktop;
  addEditorsAndBrowsers(desktop);
  desktop.setEnv("XDG_CURRENT_DESKTOP", "GNOME");
  desktop.writeConfig("mimeapps.list", "[Default Applications]\n" + HTTP +
                                           "=firefox.desktop\ntext/plain=kate.desktop\n");
  desktop.writeConfig("gnome-mimeapps.list", "[Default Applications]\n" + HTTP + "=" + HOST_FILE +
                                                 "\ntext/plain=org.gnome.TextEditor.desktop\n");
  ASSERT_EQ(desktop.gioDefault(HTTP), HOST_FILE);
  ASSERT_EQ(desktop.xdgMimeDefault(HTTP), HOST_FILE);

  const auto check = desktop.run({"--check-browser"});
  EXPECT_EQ(check["is_hijacked"], false);
  EXPECT_NE(check["http"], HOST);
  EXPECT_EQ(desktop.gioDefault(HTTP), check["http"].get<std::string>() + ".desktop");
  EXPECT_EQ(desktop.xdgMimeDefault(HTTP), desktop.gioDefault(HTTP));

  EXPECT_EQ(item(desktop.run({}), "txt")["current_bundle"], "org.gnome.TextEditor");

  const std::vector<std::string> followers = {"text/csv",      "text/x-java",
                                              "text/x-groovy", "text/css",
                                              "text/x-scss",   "application/javascript",
                                              "text/x-python"};
  for (const auto& type : followers) {
    ASSERT_EQ(desktop.gioDefault(type), "org.gnome.TextEditor.desktop") << type;
  }
  const auto applied = desktop.run({"--apply", "txt"});
  EXPECT_EQ(applied["applied"], json::parse(R"(["txt"])"));
  EXPECT_EQ(desktop.gioDefault(TEXT), HOST_FILE);
  EXPECT_EQ(desktop.xdgMimeDefault(TEXT), HOST_FILE);
  for (const auto& type : followers) {
    EXPECT_EQ(desktop.gioDefault(type), "org.gnome.TextEditor.desktop") << type;
  }
  for (const char* key : {"csv", "java", "groovy", "js"}) {
    EXPECT_EQ(item(applied, key)["current_bundle"], "org.gnome.TextEditor") << key;
  }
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

// The status report, --check-browser and an --apply that changes nothing make no folder, no lock
// and no list; only a run that writes takes the lock.
TEST(TypewardenReadOnlyRuns, MakeNoFile) {
  HermeticDesktop desktop;
  desktop.addStandardApps();
  const std::string config = desktop.configPath("");
  fs::remove_all(config);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--check-browser"}, {"--apply", ""}}) {
    desktop.run(args);
    EXPECT_FALSE(fs::exists(config)) << ::testing::PrintToString(args);
  }

  fs::create_directory(config);
  const std::string text = "[Default Applications]\ntext/plain=org.gnome.TextEditor.desktop\n";
  desktop.writeConfig("mimeapps.list", text);
  const ino_t inode = statOf(desktop.configPath("mimeapps.list")).st_ino;
  desktop.run({});
  desktop.run({"--check-browser"});
  EXPECT_EQ(namesIn(config), std::vector<std::string>{"mimeapps.list"});
  EXPECT_EQ(statOf(desktop.configPath("mimeapps.list")).st_ino, inode);

  desktop.run({"--apply", "md"});
  EXPECT_EQ(namesIn(config), (std::vector<std::string>{"mimeapps.list", "mimeapps.list.lock"}));
  const std::string written = desktop.readConfig("mimeapps.list");
  fs::remove(desktop.configPath("mimeapps.list.lock"));
  desktop.run({"--apply", "md"});  // the same choice again: nothing to write
  EXPECT_EQ(namesIn(config), std::vector<std::string>{"mimeapps.list"});
  EXPECT_EQ(desktop.readConfig("mimeapps.list"), written);
}

// A run reads the lists without the lock and takes it only to write. Another run that writes in
// between is noticed: the run decides again on the lists as they are then, under the lock.
TEST(TypewardenReadOnlyRuns, RunThatFindsTheListsChangedDecidesAgain) {
  HermeticDesktop desktop;
  desktop.addStandardApps();
  desktop.writeConfig("mimeapps.list", "# before\n[Default Applications]\n");
  const std::string lockPath = desktop.configPath("mimeapps.list.lock");
  const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);

  const std::string outPath = (desktop.root() / "out.json").string();
  std::vector<std::string> env;
  for (const auto& [name, value] : desktop.env()) {
    if (value) env.push_back(name + "=" + *value);
  }
  env.push_back("PATH=/usr/bin:/bin");
  const pid_t pid = fork();
  if (pid == 0) {
    close(lock);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || dup2(out, 1) < 0) _exit(126);
    std::vector<char*> e;
    for (auto& entry : env) e.push_back(entry.data());
    e.push_back(nullptr);
    char* argv[] = {const_cast<char*>(TYPEWARDEN_BIN), const_cast<char*>("--apply"),
                    const_cast<char*>("md"), nullptr};
    execve(argv[0], argv, e.data());
    _exit(127);
  }
  // Wait until the run has opened the lock file: it is about to write and waits for the lock.
  // Until the child has started the run, it still holds the descriptor it was forked with.
  const fs::path run = fs::weakly_canonical(TYPEWARDEN_BIN);
  auto holdsLockFile = [&] {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    if (fs::read_symlink(proc + "/exe", error) != run) return false;
    for (const auto& fd : fs::directory_iterator(proc + "/fd", error)) {
      if (fs::read_symlink(fd.path(), error) == lockPath) return true;
    }
    return false;
  };
  for (int i = 0; i < 500 && !holdsLockFile(); ++i) usleep(20 * 1000);
  ASSERT_TRUE(holdsLockFile());
  usleep(100 * 1000);
  // Meanwhile another writer gave csv to the host app and added a line of its own.
  const std::string meanwhile =
      "# before\n# meanwhile\n[Default Applications]\ntext/csv=" + HOST_FILE +
      "\ntext/tab-separated-values=" + HOST_FILE + "\n";
  testsupport::writeFile(desktop.configPath("mimeapps.list.new"), meanwhile);
  fs::rename(desktop.configPath("mimeapps.list.new"), desktop.configPath("mimeapps.list"));
  close(lock);

  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto result = json::parse(testsupport::readFile(outPath));
  EXPECT_EQ(result["applied"], json::parse(R"(["md"])"));
  EXPECT_EQ(result["reverted"], json::parse(R"(["csv"])"));  // decided on the new list
  const std::string after = desktop.readConfig("mimeapps.list");
  EXPECT_EQ(after.rfind("# before\n# meanwhile\n[Default Applications]\n", 0), 0u) << after;
  EXPECT_EQ(desktop.gioDefault("text/markdown"), HOST_FILE);
  EXPECT_EQ(desktop.gioDefault("text/csv"), "libreoffice-calc.desktop");
}

// The desktop-specific list is a link to mimeapps.list: one file, edited once with every change.
TEST(TypewardenLists, DesktopListLinkedToTheMainListIsEditedOnce) {
  HermeticDesktop desktop;
  desktop.addStandardApps();
  const std::string text =
      "# mine\n[Default Applications]\ntext/markdown=org.gnome.TextEditor.desktop\n"
      "text/plain=org.gnome.TextEditor.desktop\n";
  desktop.writeConfig("mimeapps.list", text);
  fs::create_symlink("mimeapps.list", desktop.configPath("x-generic-mimeapps.list"));

  const auto result = desktop.run({"--apply", "md,csv"});
  EXPECT_EQ(result["applied"], json::parse(R"(["md","csv"])"));
  const std::string after = desktop.readConfig("mimeapps.list");
  EXPECT_EQ(after.back(), '\n');
  EXPECT_EQ(after.rfind("# mine\n[Default Applications]\ntext/markdown=" + HOST_FILE +
                            "\ntext/plain=org.gnome.TextEditor.desktop\n",
                        0),
            0u)
      << after;
  for (const char* type : {"text/markdown", "text/csv", "text/tab-separated-values"}) {
    EXPECT_EQ(desktop.gioDefault(type), HOST_FILE) << type;
    EXPECT_EQ(desktop.xdgMimeDefault(type), HOST_FILE) << type;
  }
  EXPECT_EQ(desktop.gioDefault(TEXT), "org.gnome.TextEditor.desktop");
  const auto next = desktop.run({});
  for (const char* key : {"md", "csv"}) {
    EXPECT_EQ(item(result, key)["is_default"], true) << key;
    EXPECT_EQ(item(next, key)["is_default"], true) << key;
  }
  EXPECT_TRUE(fs::is_symlink(desktop.configPath("x-generic-mimeapps.list")));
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

// Lists that GLib's key-file reader refuses are ignored whole by the desktop: they are left as
// they are, nothing is claimed, and the report shows what the desktop uses.
TEST(TypewardenLists, ListsTheDesktopRefusesAreLeftAlone) {
  const std::string head = "[Default Applications]\ntext/plain=kate.desktop\n";
  const std::string cases[] = {
      head + "text/pl[ain=org.gnome.TextEditor.desktop\n",
      head + "[Other [group]\nk=v\n",
      head + std::string("[Oth\0er]\nk=v\n", 13),
      head + "text/plain[\xff]=org.gnome.TextEditor.desktop\n",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    HermeticDesktop desktop;
    desktop.addApp(BUNDLE_ID, "Zephyrnook", {});
    desktop.addApp("kate", "Kate", {});  // named only by the list
    desktop.addApp("org.gnome.TextEditor", "Text Editor", {TEXT, "text/markdown"});
    desktop.refresh();
    desktop.writeConfig("mimeapps.list", text);
    ASSERT_EQ(desktop.gioDefault(TEXT), "org.gnome.TextEditor.desktop");

    const auto result = desktop.run({"--apply", "md"});
    EXPECT_EQ(item(result, "txt")["current_bundle"], "org.gnome.TextEditor");
    EXPECT_EQ(item(result, "md")["is_default"], false);
    EXPECT_EQ(desktop.gioDefault("text/markdown"), "org.gnome.TextEditor.desktop");
    EXPECT_EQ(desktop.readConfig("mimeapps.list"), text);
  }
}

// Without HOME (and XDG_CONFIG_HOME) the lists are found where GLib finds them: under the home
// folder in the user database. A private mount puts a fixture there.
TEST(TypewardenEnvironment, WithoutHomeTheUserDatabasesHomeIsUsed) {
  const passwd* user = getpwuid(geteuid());
  if (geteuid() != 0 || user == nullptr || user->pw_dir == nullptr) {
    GTEST_SKIP() << "needs the superuser and a home folder in the user database";
  }
  const std::string home = user->pw_dir;
  HermeticDesktop desktop;
  desktop.addStandardApps();
  const fs::path fakeHome = desktop.root() / "database-home";
  fs::create_directories(fakeHome / ".config");
  testsupport::writeFile((fakeHome / ".config/mimeapps.list").string(),
                         "[Default Applications]\ntext/markdown=" + HOST_FILE + "\n");
  desktop.setEnv("HOME", std::nullopt);
  desktop.setEnv("XDG_CONFIG_HOME", std::nullopt);
  auto inHome = [&](const std::vector<std::string>& command) {
    std::vector<std::string> argv = {"/usr/bin/unshare",
                                     "--mount",
                                     "/bin/sh",
                                     "-c",
                                     "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"",
                                     fakeHome.string(),
                                     home};
    argv.insert(argv.end(), command.begin(), command.end());
    return testsupport::runProcess(argv, desktop.env());
  };
  const auto probe = inHome({"/bin/true"});
  if (probe.exitStatus != 0) GTEST_SKIP() << "no private mount here: " << probe.err;

  const auto gio = inHome({"/usr/bin/gio", "mime", "text/markdown"});
  ASSERT_NE(gio.out.find(HOST_FILE), std::string::npos) << gio.out;
  const auto raw = inHome({TYPEWARDEN_BIN});
  ASSERT_EQ(raw.exitStatus, 0);
  EXPECT_EQ(item(json::parse(raw.out), "md")["is_default"], true);
}

}  // namespace
}  // namespace typewarden::test
