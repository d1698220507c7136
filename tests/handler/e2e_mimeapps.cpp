// The user's lists under stress: odd but valid text, links, FIFOs, concurrent runs, runs killed
// while writing, and groups that only inherit their defaults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>

#include "catalogue.h"
#include "e2e_desktop.h"

// These tests start the typewarden binary inside a HermeticDesktop, with mimeapps.list seeded by
// hand, and afterwards compare the JSON report, the answers of gio and xdg-mime, and the files
// left in the config folder. A test installs its apps and refreshes the desktop before it writes a
// list, so that the run and the oracles see the same applications. Most runs go through
// desktop.run, which waits and parses the report. Runs that must overlap or be killed go through
// spawn instead, whose caller has to reap the pid with waitpid.
extern char** environ;

namespace typewarden::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

const std::string HOST_FILE = std::string(BUNDLE_ID) + ".desktop";
const std::vector<std::string> WEB = {"x-scheme-handler/http", "x-scheme-handler/https",
                                      "text/html", "application/xhtml+xml"};

// The text without the lines that mention any of `keys`.
std::string without(const std::string& text, const std::vector<std::string>& keys) {
  // The match is a plain substring search over the whole line, so a key also drops lines that hold
  // it in their value. With {"="} every assignment goes, and comments, headings and blank lines
  // stay. Lines split at \n alone, so a CR remains part of its line and is compared. Kept lines
  // get a \n back, so both sides of a comparison must pass through here.
  std::string kept;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    bool mentioned = false;
    for (const auto& key : keys) mentioned = mentioned || line.find(key) != std::string::npos;
    if (!mentioned) kept += line + "\n";
  }
  return kept;
}

// Directory iteration has no fixed order, so the names are sorted to be compared with a literal
// list. An exact match also catches temporary files left behind.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Starts typewarden in the desktop without waiting for it; output goes to /dev/null.
pid_t spawn(const HermeticDesktop& desktop, const std::vector<std::string>& args) {
  // The strings for the new environment and arguments are built before fork, which leaves the
  // child little more to do than fill pointer arrays.
  std::vector<std::string> env;
  const auto changes = desktop.env();
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // A variable that the desktop changes is dropped here and comes back below only if it has a
    // value. A change without a value therefore unsets it, and no name appears twice.
    if (changes.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  std::vector<std::string> argv = {TYPEWARDEN_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    // These arrays point into argv and env, whose copies in the child live until execve replaces
    // the process. Both must end in a null pointer, which is how execve finds their length.
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execve(a[0], a.data(), e.data());
    // Reached only when execve failed. _exit skips the exit handlers and stdio buffers inherited
    // from the test process, which would otherwise run or be flushed a second time.
    _exit(127);
  }
  return pid;
}

// A desktop where only a text editor declares plain text, Markdown and JSON; every other
// text type opens in it through its parent types.
TEST(TypewardenInheritance, ApplyingOneGroupLeavesTheOthersWhereTheyWere) {
  HermeticDesktop desktop;
  // The host app declares no types, so it can become a default only through an entry that a run
  // writes.
  desktop.addApp(BUNDLE_ID, "Zephyrnook", {});
  desktop.addApp("org.gnome.TextEditor", "Text Editor",
                 {"text/plain", "text/markdown", "application/json"});
  desktop.refresh();
  const std::vector<std::string> others = {"text/x-java",
                                           "application/javascript",
                                           "text/css",
                                           "text/x-scss",
                                           "text/csv",
                                           "application/xml",
                                           "application/rss+xml",
                                           "text/x-groovy",
                                           "image/svg+xml",
                                           "text/markdown"};
  // The defaults must be recorded before the first run, as they are what the later checks compare
  // with.
  std::map<std::string, std::string> before;
  for (const auto& type : others) before[type] = desktop.gioDefault(type);
  EXPECT_EQ(before["text/x-java"], "org.gnome.TextEditor.desktop");  // inherited

  const auto first = desktop.run({"--apply", "txt"});
  EXPECT_EQ(first["applied"], json::parse(R"(["txt"])"));
  EXPECT_EQ(first["reverted"], json::array());
  EXPECT_EQ(desktop.gioDefault("text/plain"), HOST_FILE);
  EXPECT_EQ(desktop.xdgMimeDefault("text/plain"), HOST_FILE);
  // This is where inheritance could leak: text/x-java got the editor through text/plain, and
  // text/plain now names the host app. Without a step that holds the other types in place, they
  // would follow their parent.
  for (const auto& type : others) EXPECT_EQ(desktop.gioDefault(type), before[type]) << type;
  for (const char* key : {"image_svg", "md", "csv", "json", "xml", "java", "groovy", "js"}) {
    EXPECT_EQ(item(first, key)["is_default"], false) << key;
  }
  EXPECT_EQ(item(first, "txt")["is_default"], true);

  // The same selection is applied again to a list that already satisfies it. Report and file must
  // come out unchanged, so repeated runs do not pile up entries.
  const std::string written = desktop.readConfig("mimeapps.list");
  const auto second = desktop.run({"--apply", "txt"});
  EXPECT_EQ(second["applied"], json::parse(R"(["txt"])"));
  EXPECT_EQ(second["reverted"], json::array());
  EXPECT_EQ(second["items"], first["items"]);
  EXPECT_EQ(desktop.readConfig("mimeapps.list"), written);  // byte-identical
}

// Three of the four web types still name firefox.desktop and the host app holds
// application/xhtml+xml alone. A plain run must give the fourth type to the browser that holds the
// other three, although chromium comes earlier in the candidate order.
TEST(TypewardenBrowserGuard, PartialHijackKeepsTheUsersBrowser) {
  HermeticDesktop desktop;
  desktop.addApp(BUNDLE_ID, "Zephyrnook", WEB);
  desktop.addApp("firefox", "Firefox", WEB);
  desktop.addApp("chromium", "Chromium", WEB);
  desktop.refresh();
  desktop.writeConfig("mimeapps.list",
                      "[Default Applications]\nx-scheme-handler/http=firefox.desktop\n"
                      "x-scheme-handler/https=firefox.desktop\ntext/html=firefox.desktop\n"
                      "application/xhtml+xml=" +
                          HOST_FILE + "\n");
  const auto report = desktop.run({});
  EXPECT_EQ(report["bundle_id"], BUNDLE_ID);
  for (const auto& type : WEB) EXPECT_EQ(desktop.gioDefault(type), "firefox.desktop") << type;
  EXPECT_EQ(desktop.xdgDefaultBrowser(), "firefox.desktop");

  // Forced, the candidate order still decides.
  const auto restored = desktop.run({"--restore-browser"});
  EXPECT_EQ(restored["restored_browser"], "chromium");
  for (const auto& type : WEB) EXPECT_EQ(desktop.gioDefault(type), "chromium.desktop") << type;
}

// Lines the run has no business with stay byte for byte: line ends, spacing, duplicates,
// comments, a missing last line end; a linked list stays a link and its target is replaced.
TEST(TypewardenLists, OtherLinesSurviveByteForByte) {
  const std::string md = "text/markdown";
  // With `linked` set, the text goes into a second file and mimeapps.list becomes a symlink to it.
  struct Case {
    std::string name;
    std::string text;
    bool linked;
  } cases[] = {
      {"CRLF and spaces around =",
       "# mine\r\n[Default Applications]\r\ntext/plain = org.gnome.TextEditor.desktop\r\n"
       "text/markdown = org.gnome.TextEditor.desktop\r\n\r\n[Added Associations]\r\n"
       "image/png = org.gnome.Loupe.desktop;\r\n",
       false},
      {"duplicate keys and groups",
       "[Default Applications]\ntext/plain=org.gnome.TextEditor.desktop\n"
       "text/plain=org.gnome.TextEditor.desktop\n[Custom]\nk = v \n[Default Applications]\n"
       "application/pdf=org.gnome.Evince.desktop\n# tail comment",
       false},
      {"linked list", "# linked\n[Default Applications]\ntext/plain=org.gnome.TextEditor.desktop\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh desktop for each case keeps files of the previous one out of the folder listing at
    // the end.
    HermeticDesktop desktop;
    desktop.addStandardApps();
    std::string target = desktop.configPath("mimeapps.list");
    if (c.linked) {
      target = desktop.configPath("dotfiles-mimeapps.list");
      // The link target is relative, so it resolves against the folder of the link, and both files
      // must sit side by side.
      fs::create_symlink("dotfiles-mimeapps.list", desktop.configPath("mimeapps.list"));
    }
    testsupport::writeFile(target, c.text);
    desktop.run({"--apply", "md"});
    EXPECT_EQ(desktop.gioDefault(md), HOST_FILE);
    // xdg-mime reads no line that ends in CR: it serves as oracle for the other cases only.
    if (c.text.find('\r') == std::string::npos) {
      EXPECT_EQ(desktop.xdgMimeDefault(md), HOST_FILE);
    }
    // Reading the target instead of the link shows that the new text arrived there. Had the run
    // put a regular file in place of the link, the target would still hold the old text.
    const std::string after = testsupport::readFile(target);
    // The md group covers text/markdown and text/x-mdx, so lines with either are the ones the run
    // may add or change. They are removed from both texts before the comparison.
    EXPECT_EQ(without(after, {md, "text/x-mdx"}), without(c.text, {md, "text/x-mdx"}));
    EXPECT_EQ(fs::is_symlink(desktop.configPath("mimeapps.list")), c.linked);
    // The lock file stays after the run and takes its name from the link's target, not from the
    // link. Any further name would be a leftover.
    EXPECT_EQ(namesIn(desktop.configPath("")),
              c.linked ? (std::vector<std::string>{"dotfiles-mimeapps.list",
                                                   "dotfiles-mimeapps.list.lock", "mimeapps.list"})
                       : (std::vector<std::string>{"mimeapps.list", "mimeapps.list.lock"}));
  }
}

// A FIFO in place of the list is never opened: every mode ends, the FIFO stays, nothing is
// claimed that could not be written.
TEST(TypewardenLists, FifoInPlaceOfTheListNeverBlocks) {
  HermeticDesktop desktop;
  desktop.addStandardApps();
  // Opening a FIFO for reading or writing normally blocks until the other end is opened, and
  // nothing here opens it. A run that tried would hang.
  ASSERT_EQ(mkfifo(desktop.configPath("mimeapps.list").c_str(), 0600), 0);
  // The host app holds the web through the desktop-specific list, which is a regular file.
  desktop.writeConfig("x-generic-mimeapps.list",
                      "[Default Applications]\nx-scheme-handler/http=" + HOST_FILE + "\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--apply", "md"},
                                               {"--check-browser"},
                                               {"--restore-browser"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // The binary runs under timeout, so a hang ends after 20 seconds as a failed check instead of
    // stalling the whole test program.
    std::vector<std::string> argv = {"/usr/bin/timeout", "20", TYPEWARDEN_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto raw = testsupport::runProcess(argv, desktop.env());
    ASSERT_EQ(raw.exitStatus, 0);  // 124 when it hung
    const auto result = json::parse(raw.out);
    // The modes report different fields, so a field is checked only where the report has it.
    if (result.contains("items")) {
      EXPECT_EQ(item(result, "md")["is_default"], false);
    }
    if (result.contains("is_hijacked")) {
      // The guard cannot write, so the host app still holds http, and the report has to say so
      // instead of assuming a repair.
      EXPECT_EQ(result["is_hijacked"], true);
    }
    if (result.contains("message")) {
      EXPECT_EQ(result["message"], "無法重設系統預設網頁瀏覽器：無法寫入預設應用程式設定");
    }
  }
  EXPECT_TRUE(fs::is_fifo(desktop.configPath("mimeapps.list")));
  // The desktop-specific list could be written, yet it keeps its entry: a run that cannot write
  // the main list does not change the other one halfway.
  EXPECT_EQ(desktop.readConfig("x-generic-mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/http=" + HOST_FILE + "\n");
}

TEST(TypewardenLists, UnwritableFolderIsReportedByRestoreBrowser) {
  // Permission bits do not stop the superuser, so the folder would stay writable and the expected
  // failure would not occur.
  if (geteuid() == 0) GTEST_SKIP() << "the superuser writes any folder";
  HermeticDesktop desktop;
  desktop.addStandardApps();
  desktop.writeConfig("mimeapps.list",
                      "[Default Applications]\nx-scheme-handler/http=" + HOST_FILE + "\n");
  // Without write permission on the folder no file can be created in it or renamed over the list,
  // while the list itself stays readable.
  fs::permissions(desktop.configPath(""), fs::perms::owner_write, fs::perm_options::remove);
  const auto result = desktop.run({"--restore-browser"});
  EXPECT_EQ(result["message"], "無法重設系統預設網頁瀏覽器：無法寫入預設應用程式設定");
  EXPECT_EQ(desktop.gioDefault("x-scheme-handler/http"), HOST_FILE);
}

// Four runs at once: the lock makes them follow one another, so no comment is lost and every
// group ends with one application for all its types.
TEST(TypewardenLists, ConcurrentRunsKeepTheListWhole) {
  HermeticDesktop desktop;
  desktop.addStandardApps();
  const std::string comments = "# one\n[Default Applications]\n# two\n\n# three\n";
  // The selections conflict on purpose, and the empty one hands groups back. Which run comes last
  // is open, so the checks below do not expect a particular winner.
  const std::vector<std::string> selections = {"md,csv", "md", "csv,json", ""};
  for (int round = 0; round < 3; ++round) {
    desktop.writeConfig("mimeapps.list", comments);
    std::vector<pid_t> pids;
    // All four are started before the first is waited for, otherwise they would not overlap.
    for (const auto& selection : selections) pids.push_back(spawn(desktop, {"--apply", selection}));
    for (pid_t pid : pids) {
      int status = 0;
      waitpid(pid, &status, 0);
      // This also catches a child whose execve failed, as that exits with 127.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string after = desktop.readConfig("mimeapps.list");
    // The seed text holds no =, so removing the assignments must give it back exactly. A lost
    // comment or an added group heading would show.
    EXPECT_EQ(without(after, {"="}), comments) << after;
    for (const auto& types : std::vector<std::vector<std::string>>{
             {"text/markdown", "text/x-mdx"},
             {"text/csv", "text/tab-separated-values"},
             {"application/json", "application/x-ndjson", "application/geo+json"}}) {
      for (const auto& type : types) {
        // Each type is compared with the first of its group. A mix of two runs, such as text/csv
        // in the host app and text/tab-separated-values elsewhere, fails whoever ran last.
        EXPECT_EQ(desktop.gioDefault(type), desktop.gioDefault(types.front())) << type;
      }
    }
    EXPECT_EQ(namesIn(desktop.configPath("")),
              (std::vector<std::string>{"mimeapps.list", "mimeapps.list.lock"}));
  }
}

// Killed while it writes a large list, a run leaves the old list or the new one, whole, and no
// temporary file.
TEST(TypewardenLists, KilledWhileWritingLeavesOldOrNewListWhole) {
  HermeticDesktop desktop;
  desktop.addStandardApps();
  std::string big = "# large list\n[Added Associations]\n";
  // At least 8 MiB makes the write slow enough for kills to land inside it. The filler types have
  // nothing to do with the md group.
  for (int i = 0; big.size() < 8u * 1024 * 1024; ++i) {
    big += "application/x-filler-" + std::to_string(i) + "=org.gnome.Evince.desktop;\n";
  }
  desktop.writeConfig("mimeapps.list", big);
  const auto start = std::chrono::steady_clock::now();
  desktop.run({"--apply", "md"});
  // The time of one undisturbed run, process start included, sets the scale for the kills.
  const auto full = std::chrono::steady_clock::now() - start;
  const std::string complete = desktop.readConfig("mimeapps.list");
  // If the run had changed nothing, old and new list would be the same and the loop below would
  // prove nothing.
  ASSERT_NE(complete, big);

  int sawOld = 0;
  for (int i = 1; i <= 8; ++i) {
    desktop.writeConfig("mimeapps.list", big);
    const pid_t pid = spawn(desktop, {"--apply", "md"});
    // The kill times spread over the run: if a full run takes 900 ms, they fall at 100, 200 and so
    // on up to 800 ms.
    std::this_thread::sleep_for(full * i / 9);
    // A child that has already ended keeps its pid until waitpid, so the signal cannot hit another
    // process.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string now = desktop.readConfig("mimeapps.list");
    EXPECT_TRUE(now == big || now == complete) << "killed after " << i << "/9: " << now.size();
    sawOld += now == big;
    // SIGKILL leaves a run no chance to clean up, so a partly written file must not have a name in
    // this folder at any of these moments.
    EXPECT_EQ(namesIn(desktop.configPath("")),
              (std::vector<std::string>{"mimeapps.list", "mimeapps.list.lock"}));
  }
  EXPECT_GT(sawOld, 0);  // some kills did land before the replace
}

}  // namespace
}  // namespace typewarden::test
