#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "catalogue.h"
#include "e2e_desktop.h"
#include "pinned_groups.h"

namespace typewarden::test {
namespace {

const std::string HOST = BUNDLE_ID;
// Built from HOST, so it must stay below it: constants in one source file are initialised in the
// order they are written.
const std::string HOST_FILE = HOST + ".desktop";

using json = nlohmann::ordered_json;

// Splits at \n alone, so a CR stays at the end of its line. A final newline adds no empty entry.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every line of `expected` appears in `actual`, in the same order.
bool isSubsequence(const std::vector<std::string>& expected,
                   const std::vector<std::string>& actual) {
  // `at` counts the expected lines found so far and moves on only at a match, so extra lines in
  // between do not matter. Expecting a, c in a, b, c ends with at == 2 and succeeds. A line
  // expected twice must appear twice.
  size_t at = 0;
  for (const auto& line : actual) {
    if (at < expected.size() && line == expected[at]) ++at;
  }
  return at == expected.size();
}

// Asks the open descriptor, so the answer stays with the file that was opened even after its path
// names another one. A failure gives 0 here and in the overload below, so two failed calls look
// equal and a check for different inodes fails.
ino_t inodeOf(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? info.st_ino : 0;
}

// Looks up the path anew, following links, and so gives the file that it names now.
ino_t inodeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  // Reads from the start wherever the offset stands. A read error ends the loop like the end of
  // the file and leaves the text short.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  return text;
}

// Both oracles must name `desktopFile` as the default of every type.
void expectOraclesName(const HermeticDesktop& desktop, const std::vector<std::string>& types,
                       const std::string& desktopFile) {
  // The two tools look up defaults separately, so agreement shows that the lists are understood
  // beyond a single reader. The message names the tool that differs.
  for (const auto& type : types) {
    EXPECT_EQ(desktop.gioDefault(type), desktopFile) << "gio mime " << type;
    EXPECT_EQ(desktop.xdgMimeDefault(type), desktopFile) << "xdg-mime " << type;
  }
}

TEST(TypewardenStatus, CatalogueIsReportedByteForByte) {
  HermeticDesktop desktop;
  desktop.addStandardApps();
  // The raw output is kept beside the parsed one because parsing hides whether characters were
  // escaped.
  const auto raw = desktop.runRaw({});
  EXPECT_EQ(raw.exitStatus, 0);
  const auto result = desktop.run({});
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["bundle_id"], HOST);

  const std::vector<std::pair<std::string, std::string>>& rows = pinnedGroups();
  const auto& items = result["items"];
  // Must stop the test on a mismatch, as the loop below indexes the items by the rows.
  ASSERT_EQ(items.size(), rows.size());
  // The five headings, byte for byte.
  const std::map<std::string, std::string> headings = {
      {"image",
       "\xF0\x9F\x96\xBC\xEF\xB8\x8F \xE5\x9C\x96\xE7\x89\x87\xE5\xB7\xA5\xE5\x9D\x8A\xE8\x88\x87"
       "\xE7\x9B\xB8\xE7\x89\x87"},
      {"doc", "\xF0\x9F\x93\x91 \xE6\x96\x87\xE4\xBB\xB6\xE8\x88\x87\xE7\xB0\xA1\xE5\xA0\xB1"},
      {"data",
       "\xF0\x9F\x93\x8A \xE8\xA9\xA6\xE7\xAE\x97\xE8\xA1\xA8\xE8\x88\x87\xE6\x95\xB8\xE6\x93\x9A"},
      {"code",
       "\xF0\x9F\x93\xA6 \xE7\xB5\x90\xE6\xA7\x8B\xE5\x8C\x96\xE8\x88\x87\xE7\xA8\x8B\xE5\xBC\x8F"
       "\xE7\xA2\xBC"},
      {"text", "\xF0\x9F\x93\x84 \xE7\xB4\x94\xE6\x96\x87\xE5\xAD\x97\xE6\x96\x87\xE4\xBB\xB6"},
  };
  // Items and rows are compared by position, so a changed order of groups fails just like a
  // changed name. An unknown category makes headings.at throw, which fails the test too.
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].first);
    EXPECT_EQ(items[i]["key"], rows[i].first);
    EXPECT_EQ(items[i]["name"], rows[i].second);
    EXPECT_EQ(items[i]["category_name"], headings.at(items[i]["category"]));
  }
  // The index is fixed: a group inserted before this one in the catalogue moves it, and the number
  // has to follow.
  EXPECT_EQ(items[14]["exts"],
            json::parse(R"([".js",".mjs",".cjs",".jsx",".ts",".tsx",".css",".scss"])"));
  EXPECT_NE(raw.out.find("🖼️ 圖片工坊與相片"),
            std::string::npos);  // raw UTF-8, not escaped
}

TEST(TypewardenStatus, ReportsTheDesktopsDefaults) {
  HermeticDesktop desktop;
  desktop.addStandardApps();
  // The seed gives one group to another app and one to the host app, while gsp has no handler at
  // all, so the three possible answers appear in one report.
  desktop.writeConfig("mimeapps.list",
                      "[Default Applications]\ntext/markdown=org.gnome.TextEditor.desktop\n"
                      "text/csv=" +
                          HOST_FILE + "\n");
  const auto result = desktop.run({});
  const auto& md = item(result, "md");
  EXPECT_EQ(md["current_bundle"], "org.gnome.TextEditor");
  EXPECT_EQ(md["current_app"], "Text Editor");
  EXPECT_EQ(md["is_default"], false);
  const auto& csv = item(result, "csv");
  EXPECT_EQ(csv["current_bundle"], HOST);
  EXPECT_EQ(csv["current_app"], "Zephyrnook");
  EXPECT_EQ(csv["is_default"], true);
  const auto& gsp = item(result, "gsp");  // nothing opens Groovy pages here
  EXPECT_EQ(gsp["current_bundle"], "");
  // Without a handler the id is empty, but the name still holds a text that can be displayed.
  EXPECT_EQ(gsp["current_app"], "系統預設");
  // A status report changes nothing.
  EXPECT_EQ(desktop.readConfig("mimeapps.list"),
            "[Default Applications]\ntext/markdown=org.gnome.TextEditor.desktop\n"
            "text/csv=" +
                HOST_FILE + "\n");
}

TEST(TypewardenApply, SelectedGroupsOpenInTheHostApp) {
  HermeticDesktop desktop;
  desktop.addStandardApps();
  desktop.writeConfig("mimeapps.list",
                      "[Default Applications]\ntext/markdown=org.gnome.TextEditor.desktop\n");
  // The selection mixes blanks, an empty item, a name that is no group and a second spelling of
  // md. The result lists md and csv once each, and not in the order typed.
  const auto result = desktop.run({"--apply", " csv ,md,,html,MD"});
  EXPECT_EQ(result["applied"], json::parse(R"(["md","csv"])"));
  EXPECT_EQ(result["reverted"], json::array());
  expectOraclesName(
      desktop, {"text/markdown", "text/x-mdx", "text/csv", "text/tab-separated-values"}, HOST_FILE);
  EXPECT_EQ(item(result, "md")["is_default"], true);
  EXPECT_EQ(item(result, "csv")["current_app"], "Zephyrnook");
  // Groups neither selected nor held by the host app are untouched.
  EXPECT_EQ(desktop.readConfig("mimeapps.list").find("application/pdf"), std::string::npos);
  // The evidence is twofold: no pdf line was written, and the viewer still holds the group.
  EXPECT_EQ(item(result, "pdf")["current_bundle"], "org.gnome.Evince");
}

TEST(TypewardenApply, EmptySelectionHandsEveryOwnedGroupBackToItsRole) {
  HermeticDesktop desktop;
  desktop.addStandardApps();
  desktop.run({"--apply", "image_common,md,csv,json,pdf,java,txt"});
  // Confirms that the host app holds the groups first. Otherwise handing them back could succeed
  // without doing anything.
  expectOraclesName(desktop, {"image/png", "text/markdown", "application/pdf"}, HOST_FILE);

  // The second list has items, but they are empty, a tab and a UTF-8 no-break space. All of them
  // count as blank, so it selects as little as the empty string.
  for (const std::string list : {"", ",\t,\xC2\xA0"}) {
    SCOPED_TRACE("list '" + list + "'");
    // Applied again in each pass, since the previous pass has handed the groups back and would
    // leave nothing to revert.
    desktop.run({"--apply", "image_common,md,csv,json,pdf,java,txt"});
    const auto result = desktop.run({"--apply", list});
    EXPECT_EQ(result["applied"], json::array());
    EXPECT_EQ(result["reverted"],
              json::parse(R"(["image_common","md","csv","json","pdf","java","txt"])"));
    // Covers the whole catalogue, so a group that was not selected must not have ended up in the
    // host app either.
    for (const auto& entry : result["items"]) EXPECT_EQ(entry["is_default"], false);
    expectOraclesName(desktop, {"image/png", "image/jpeg", "image/webp", "image/gif"},
                      "org.gnome.Loupe.desktop");
    expectOraclesName(desktop, {"text/markdown", "application/json", "text/plain"},
                      "org.gnome.TextEditor.desktop");
    // One group goes back as a unit: tab-separated values follow CSV to the spreadsheet.
    expectOraclesName(desktop, {"text/csv", "text/tab-separated-values"},
                      "libreoffice-calc.desktop");
    expectOraclesName(desktop, {"application/pdf"}, "org.gnome.Evince.desktop");
    // No application declares Java sources: the text editor, which opens every plain text,
    // takes them rather than the image viewer.
    expectOraclesName(desktop, {"text/x-java"}, "org.gnome.TextEditor.desktop");
  }
  // Without an argument after the mode word, the selection is empty too.
  desktop.run({"--apply", "md"});
  const auto result = desktop.run({"--apply"});
  EXPECT_EQ(result["reverted"], json::parse(R"(["md"])"));
}

TEST(TypewardenApply, KeepsEverythingElseInTheUsersListsAndReplacesThemAtomically) {
  HermeticDesktop desktop;
  desktop.addStandardApps();
  // The list has comments outside and inside a group, a blank line between groups, and a group
  // unrelated to defaults. Applying md may change the text/markdown line and add others, but the
  // rest has to survive in order.
  const std::string userList =
      "# kept: a comment at the top\n"
      "[Default Applications]\n"
      "# kept: a comment inside the group\n"
      "image/png=org.gnome.Loupe.desktop\n"
      "text/markdown=org.gnome.TextEditor.desktop\n"
      "application/x-other=org.gnome.Evince.desktop\n"
      "\n"
      "[Added Associations]\n"
      "application/x-other=org.gnome.Evince.desktop;\n"
      "\n"
      "[Custom Group]\n"
      "key=value with spaces\n";
  // A desktop-specific list takes precedence over mimeapps.list, so its text/markdown entry would
  // hide whatever the run writes there. Its text/plain line is the control that has to stay.
  const std::string desktopList =
      "# desktop-specific list\n"
      "[Default Applications]\n"
      "text/markdown=org.gnome.TextEditor.desktop\n"
      "text/plain=org.gnome.TextEditor.desktop\n";
  desktop.writeConfig("mimeapps.list", userList);
  desktop.writeConfig("x-generic-mimeapps.list", desktopList);
  // Held open, the old file keeps its inode and shows whether it was replaced or rewritten.
  const int oldFile = open(desktop.configPath("mimeapps.list").c_str(), O_RDONLY);
  ASSERT_GE(oldFile, 0);

  desktop.run({"--apply", "md"});
  expectOraclesName(desktop, {"text/markdown"}, HOST_FILE);

  const auto after = linesOf(desktop.readConfig("mimeapps.list"));
  auto kept = linesOf(userList);
  // The text must equal a line of userList exactly: if find returned end(), erase would be
  // undefined behaviour.
  kept.erase(std::find(kept.begin(), kept.end(), "text/markdown=org.gnome.TextEditor.desktop"));
  EXPECT_TRUE(isSubsequence(kept, after)) << desktop.readConfig("mimeapps.list");
  // The old file must still be open here. Once closed, its inode number could be used again, and a
  // replaced file might look like the same one.
  EXPECT_NE(inodeOf(desktop.configPath("mimeapps.list")), inodeOf(oldFile));
  EXPECT_EQ(readAll(oldFile), userList);  // replaced as a whole, never rewritten in place
  close(oldFile);

  // The overriding markdown line is gone, and comment, heading and text/plain are kept.
  EXPECT_EQ(desktop.readConfig("x-generic-mimeapps.list"),
            "# desktop-specific list\n"
            "[Default Applications]\n"
            "text/plain=org.gnome.TextEditor.desktop\n");
  EXPECT_EQ(desktop.gioDefault("text/plain"), "org.gnome.TextEditor.desktop");
}

TEST(TypewardenApply, LeavesAnUnreadableUserListAsItIs) {
  HermeticDesktop desktop;
  desktop.addStandardApps();
  const std::string broken = "this is not a key file\n[Default Applications\n";
  desktop.writeConfig("mimeapps.list", broken);
  const auto result = desktop.run({"--apply", "md"});
  // Nothing could be written, so nothing is reported as changed.
  EXPECT_EQ(result["applied"], json::array());
  EXPECT_EQ(item(result, "md")["is_default"], false);
  EXPECT_EQ(desktop.readConfig("mimeapps.list"), broken);
}

TEST(TypewardenApply, ModeWordIsCaseSensitive) {
  HermeticDesktop desktop;
  desktop.addStandardApps();
  // The words differ from the mode word by letter case, by an argument glued on, and by a trailing
  // space. None may be trimmed or folded into it, so the run falls back to the plain status
  // report, which has bundle_id but no `applied`.
  for (const std::string word : {"--APPLY", "--apply md", "--apply "}) {
    const auto result = desktop.run({word, "md"});
    EXPECT_TRUE(result.contains("bundle_id")) << word;
    EXPECT_FALSE(result.contains("applied")) << word;
  }
  EXPECT_EQ(desktop.readConfig("mimeapps.list"), "");
}

struct BrowserCase {
  std::vector<std::string> browsers;  // desktop ids installed besides the host app
  std::string expected;               // desktop file named afterwards
};

TEST(TypewardenBrowserGuard, AnyRunHandsHijackedWebHandlersToARealBrowser) {
  // The order of installation does not decide: in the third row firefox-esr is added first, yet
  // Epiphany wins. A new candidate or a changed order has to be reflected here.
  const BrowserCase cases[] = {
      {{"firefox", "chromium"}, "chromium.desktop"},  // Chrome's place comes first
      {{"firefox"}, "firefox.desktop"},
      {{"firefox-esr", "org.gnome.Epiphany"}, "org.gnome.Epiphany.desktop"},
      {{"brave-browser", "firefox-esr"}, "firefox-esr.desktop"},
  };
  const std::vector<std::string> web = {"text/html", "application/xhtml+xml",
                                        "x-scheme-handler/http", "x-scheme-handler/https"};
  for (const auto& c : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--apply", "md"}, {"--check-browser"}}) {
      SCOPED_TRACE(c.expected + " after " + ::testing::PrintToString(args));
      // A new desktop for each pair of browsers and arguments, as one run already repairs the
      // handlers and would leave the next with nothing to do.
      HermeticDesktop desktop;
      desktop.addApp(BUNDLE_ID, "Zephyrnook", web);
      for (const auto& id : c.browsers) desktop.addApp(id, id, web);
      desktop.refresh();
      // All four hijacked: no browser of the user's to keep, the candidate order decides.
      std::string list = "[Default Applications]\n";
      for (const auto& type : web) list += type + "=" + HOST_FILE + "\n";
      desktop.writeConfig("mimeapps.list", list);
      // Shows that the hijack took effect. Without it, a seed that the desktop ignored could pass
      // as a repair.
      EXPECT_EQ(desktop.gioDefault("x-scheme-handler/https"), HOST_FILE);

      desktop.run(args);
      // Web browser setting and individual types are checked apart, since a repair of just some
      // handlers could satisfy one of them.
      EXPECT_EQ(desktop.xdgDefaultBrowser(), c.expected);
      expectOraclesName(desktop, web, c.expected);
    }
  }
}

TEST(TypewardenBrowserGuard, CheckBrowserReportsTheHandlersAfterTheGuard) {
  HermeticDesktop desktop;
  desktop.addStandardApps();
  // One hijacked type out of four is enough to trigger the guard.
  desktop.writeConfig("mimeapps.list", "[Default Applications]\ntext/html=" + HOST_FILE + "\n");
  // With two mode words --check-browser decides, and the report has no restored_browser. The whole
  // object is compared, so a missing or extra field fails as well.
  const auto result = desktop.run({"--check-browser", "--restore-browser"});
  EXPECT_EQ(result, json::parse(R"({"ok": true, "http": "chromium", "https": "chromium",
      "public.html": "chromium", "public.xhtml": "chromium", "http_name": "Chromium",
      "https_name": "Chromium", "html_name": "Chromium", "is_hijacked": false})"));
}

TEST(TypewardenBrowserGuard, CheckBrowserWithoutHttpsHandler) {
  HermeticDesktop desktop;
  // This browser declares neither https nor xhtml, so two of the four handlers are missing.
  desktop.addApp("firefox", "Firefox", {"x-scheme-handler/http", "text/html"});
  desktop.refresh();
  const auto result = desktop.run({"--check-browser"});
  EXPECT_EQ(result["http"], "firefox");
  EXPECT_EQ(result["https"], "");
  EXPECT_EQ(result["https_name"], "系統預設");
  EXPECT_EQ(result["public.xhtml"], "");
  // An absent handler does not count as hijacked, so the guard has no reason to write a list.
  EXPECT_EQ(result["is_hijacked"], false);
  EXPECT_EQ(desktop.readConfig("mimeapps.list"), "");  // nothing was set
}

TEST(TypewardenBrowserGuard, RestoreBrowserForcesTheFirstCandidate) {
  HermeticDesktop desktop;
  desktop.addStandardApps();
  // Nothing is hijacked here and the user has chosen firefox. The forced mode overrides that
  // choice, which a plain run would leave alone.
  desktop.writeConfig("mimeapps.list",
                      "[Default Applications]\nx-scheme-handler/http=firefox.desktop\n"
                      "x-scheme-handler/https=firefox.desktop\n");
  const auto raw = desktop.runRaw({"--restore-browser"});
  // The second run starts with chromium already in place and must still report full success. Raw
  // and parsed output thus come from two separate runs.
  const auto result = desktop.run({"--restore-browser"});
  EXPECT_EQ(result, json::parse(R"({"ok": true, "restored_browser": "chromium",
      "browser_name": "Chromium", "message": "已成功將系統預設網頁瀏覽器重設回 Chromium"})"));
  // Searching the raw text fixes the space after the colon and the unescaped characters, neither
  // of which survives parsing.
  const std::string prefix = "\"message\": \"已成功將系統預設網頁瀏覽器重設回 Chromium\"";
  EXPECT_NE(raw.out.find(prefix), std::string::npos);
  EXPECT_EQ(desktop.xdgDefaultBrowser(), "chromium.desktop");
  expectOraclesName(desktop, {"x-scheme-handler/http", "text/html"}, "chromium.desktop");
}

TEST(TypewardenBrowserGuard, RestoreWithoutAnyBrowserDropsTheHostAppsEntries) {
  HermeticDesktop desktop;
  desktop.addApp("org.gnome.TextEditor", "Text Editor", {"text/plain"});
  desktop.addApp(BUNDLE_ID, "Zephyrnook", {});
  // Another id that ends in the host app's name. Its entries have to go along with those of the
  // host app.
  desktop.addApp("com.fake.zephyrnook", "Look-alike", {});
  desktop.refresh();
  // CRLF line ends make careless editing visible. The host app stands first in a list of two in
  // the added associations, so its id has to be cut out without dropping the line.
  const std::string userList =
      "# mine\r\n[Default Applications]\r\nx-scheme-handler/http=com.fake.zephyrnook.desktop\r\n"
      "text/plain=org.gnome.TextEditor.desktop\r\n[Added Associations]\r\n"
      "text/html=" +
      HOST_FILE + ";org.gnome.TextEditor.desktop;\r\n";
  desktop.writeConfig("mimeapps.list", userList);
  desktop.writeConfig("x-generic-mimeapps.list",
                      "[Default Applications]\ntext/html=" + HOST_FILE + "\n");
  // Confirms that the look-alike really holds http before the run.
  EXPECT_EQ(desktop.gioDefault("x-scheme-handler/http"), "com.fake.zephyrnook.desktop");

  const auto result = desktop.run({"--restore-browser"});
  // With no browser to set, `ok` remains true and restored_browser holds a fixed id that is not
  // installed here. The message alone tells that nothing was restored.
  EXPECT_EQ(result, json::parse(R"({"ok": true, "restored_browser": "com.apple.Safari",
      "browser_name": "com.apple.Safari",
      "message": "無法重設系統預設網頁瀏覽器：找不到已安裝的網頁瀏覽器"})"));
  // No association names the host app or a look-alike any more; the rest is as it was.
  EXPECT_EQ(desktop.readConfig("mimeapps.list"),
            "# mine\r\n[Default Applications]\r\n"
            "text/plain=org.gnome.TextEditor.desktop\r\n[Added Associations]\r\n"
            "text/html=org.gnome.TextEditor.desktop;\r\n");
  // The heading stays even though its group is now empty.
  EXPECT_EQ(desktop.readConfig("x-generic-mimeapps.list"), "[Default Applications]\n");
  // With the entry gone and no app declaring http, the type has no default at all.
  EXPECT_EQ(desktop.gioDefault("x-scheme-handler/http"), "");
  EXPECT_EQ(desktop.gioDefault("text/html"), "org.gnome.TextEditor.desktop");
  // No handler and no leftover entry means that the next check reports no hijack, although no
  // browser was found.
  EXPECT_EQ(desktop.run({"--check-browser"})["is_hijacked"], false);
}

}  // namespace
}  // namespace typewarden::test
