/*
 * Checks the guard that takes web links and pages back from the host app. It reads the handlers of
 * http, https, public.html and public.xhtml, decides whether one of them is hijacked, picks a
 * browser and writes that browser to all four. Without force it acts only on a hijack and prefers
 * a browser already in use; with force the fixed candidate order decides. The last layer is the
 * two commands that report as JSON, where restoring has to describe what the desktop holds
 * afterwards. Each test or table row builds its own desktop.
 */
#include <gtest/gtest.h>

#include "browser_guard.h"
#include "catalogue.h"
#include "fake_launch_services.h"

namespace typewarden {
namespace {

using test::FakeLaunchServices;
using List = std::vector<std::string>;

// The four values are the http, https, html and xhtml handlers, and one match is enough. A handler
// matches if it is the host app's identifier or contains the mark in lower case, so "xzephyrnookx"
// counts while "zephyrnoo", one letter short, does not.
TEST(HijackTest, ExactIdOrLowerCaseMarkAnywhere) {
  const std::string host = BUNDLE_ID;
  struct Case {
    WebHandlers handlers;
    bool hijacked;
  } cases[] = {
      {{"", "", "", ""}, false},
      {{"firefox", "firefox", "firefox", "firefox"}, false},
      {{host, "", "", ""}, true},
      {{"", "", "", host}, true},          // only the xhtml handler
      {{"", "zephyrnook", "", ""}, true},  // the bare mark
      {{"", "", "com.other.zephyrnook.beta", ""}, true},
      {{"", "", "", "xzephyrnookx"}, true},                // inside a word
      {{"NET.TIDEWILLOW.ZEPHYRNOOK", "", "", ""}, false},  // case differs, no lower-case mark
      {{"Net.Tidewillow.zephyrnook", "", "", ""}, true},
      {{"zephyrnoo", "ephyrnook", "Zephyrnook", ""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isHijacked(c.handlers), c.hijacked)
        << c.handlers.http << "|" << c.handlers.https << "|" << c.handlers.html << "|"
        << c.handlers.xhtml;
  }
}

// Priority comes from the candidate order, not from the order of installation: edgemac wins
// although it is listed second. The rows put Chrome before Safari and Safari before Firefox. With
// no candidate installed the answer is still com.apple.Safari, so a caller has to check that the
// browser exists before assigning to it.
TEST(FindRealBrowser, TakesTheFirstInstalledCandidateByItsLocalId) {
  struct Case {
    List installed;
    std::string browser;
  } cases[] = {
      {{"com.google.Chrome", "org.mozilla.firefox"}, "chromium"},  // Chrome's role, installed here
      {{"com.google.Chrome", "com.apple.Safari"}, "com.google.Chrome"},
      {{"org.mozilla.firefox", "com.apple.Safari"}, "com.apple.Safari"},
      {{"com.brave.Browser", "org.mozilla.firefox"}, "org.mozilla.firefox"},
      {{"company.thebrowser.Browser", "com.microsoft.edgemac"}, "com.microsoft.edgemac"},
      {{"company.thebrowser.Browser"}, "company.thebrowser.Browser"},
      {{}, "com.apple.Safari"},
      {{"org.example.OtherBrowser"}, "com.apple.Safari"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    FakeLaunchServices ls;
    for (const auto& id : cases[i].installed) ls.install(id, id);
    // Only the first row has a differing local identifier, so that row must stay first. The
    // candidate is looked up as com.google.Chrome and returned as "chromium".
    if (i == 0) ls.installedIds["com.google.Chrome"] = "chromium";
    EXPECT_EQ(findRealBrowser(ls), cases[i].browser) << cases[i].browser;
  }
}

// The current handler, chromium, is not installed here, yet the guard stays out of the way:
// without force, only a hijack makes it act.
TEST(RestoreDefaultBrowser, LeavesUnhijackedHandlersAlone) {
  FakeLaunchServices ls;
  ls.install("org.mozilla.firefox", "Firefox");
  ls.schemeDefaults = {{"http", "chromium"}, {"https", "chromium"}};
  EXPECT_FALSE(restoreDefaultBrowserIfNeeded(ls));
  EXPECT_TRUE(ls.assignments.empty());
}

TEST(RestoreDefaultBrowser, SetsAllFourInOrderWhenOneIsHijacked) {
  FakeLaunchServices ls;
  ls.install("org.mozilla.firefox", "Firefox");
  ls.schemeDefaults = {{"http", "firefox"}, {"https", "firefox"}};
  ls.typeDefaults["public.xhtml"] = BUNDLE_ID;
  EXPECT_TRUE(restoreDefaultBrowserIfNeeded(ls));
  EXPECT_EQ(ls.assignments,
            (List{"http=org.mozilla.firefox", "https=org.mozilla.firefox",
                  "public.html=org.mozilla.firefox", "public.xhtml=org.mozilla.firefox"}));
}

// Nothing is hijacked, so only the force argument triggers the change. Chrome comes before Firefox
// among the candidates and replaces it, even though Firefox was the working default.
TEST(RestoreDefaultBrowser, ForcedRestoreReplacesAnotherInstalledBrowser) {
  FakeLaunchServices ls;
  ls.install("com.google.Chrome", "Chrome");
  ls.install("org.mozilla.firefox", "Firefox");
  for (const char* scheme : {"http", "https"}) ls.schemeDefaults[scheme] = "org.mozilla.firefox";
  EXPECT_TRUE(restoreDefaultBrowserIfNeeded(ls, true));
  EXPECT_EQ(ls.schemeDefaults["http"], "com.google.Chrome");
  EXPECT_EQ(ls.typeDefaults["public.html"], "com.google.Chrome");
  EXPECT_EQ(ls.assignments.size(), 4u);
}

// A missing https handler is reported as an empty identifier with a placeholder name. The mark in
// the xhtml handler alone turns is_hijacked on.
TEST(CheckBrowser, ReportsHandlersNamesAndHijackTest) {
  FakeLaunchServices ls;
  ls.install("firefox", "Firefox");
  ls.schemeDefaults["http"] = "firefox";
  ls.typeDefaults["public.html"] = "firefox";
  ls.typeDefaults["public.xhtml"] = std::string("org.x.") + HOST_APP_MARK;
  const auto result = runCheckBrowser(ls);
  const auto expected = nlohmann::ordered_json{{"ok", true},
                                               {"http", "firefox"},
                                               {"https", ""},
                                               {"public.html", "firefox"},
                                               {"public.xhtml", "org.x.zephyrnook"},
                                               {"http_name", "Firefox"},
                                               {"https_name", "系統預設"},
                                               {"html_name", "Firefox"},
                                               {"is_hijacked", true}};
  // ordered_json stores object members as a sequence, so this comparison pins the order of the
  // keys as well as their values.
  EXPECT_EQ(result, expected);
  EXPECT_TRUE(ls.assignments.empty());  // checking changes nothing
}

// No handler is set beforehand, so there is no hijack to react to; the command restores anyway.
// The ".app" ending of the display name is removed before it appears in the name and the message.
TEST(RestoreBrowser, ReportsTheBrowserAndMessage) {
  FakeLaunchServices ls;
  ls.install("org.mozilla.firefox", "Firefox.app");
  const auto result = runRestoreBrowser(ls);
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["restored_browser"], "org.mozilla.firefox");
  EXPECT_EQ(result["browser_name"], "Firefox");
  EXPECT_EQ(result["message"], "已成功將系統預設網頁瀏覽器重設回 Firefox");
  EXPECT_EQ(ls.schemeDefaults["https"], "org.mozilla.firefox");
}

// Without force the guard keeps a browser the user chose: the first of http, https, html and
// xhtml that names an installed application, not the host app's, that opens web links.
TEST(RestoreDefaultBrowser, UnforcedGuardKeepsTheUsersOwnBrowser) {
  const std::string host = BUNDLE_ID;
  const std::string lookAlike = std::string("org.other.") + HOST_APP_MARK;
  struct Case {
    std::string name;
    WebHandlers handlers;
    std::string expected;
  } cases[] = {
      {"only xhtml hijacked", {"firefox", "firefox", "firefox", host}, "firefox"},
      {"http hijacked, https kept", {host, "firefox", "", ""}, "firefox"},
      {"first in order wins", {lookAlike, "brave", "firefox", host}, "brave"},
      {"an editor on html is no browser", {host, host, "editor", host}, "chromium"},
      {"an uninstalled browser is not kept", {host, "gone", host, host}, "chromium"},
      {"all hijacked: first candidate", {host, host, host, lookAlike}, "chromium"},
  };
  for (const auto& c : cases) {
    FakeLaunchServices ls;
    for (const char* id : {"firefox", "brave", "editor", "com.google.Chrome", "chromium"}) {
      ls.install(id, id);
    }
    // The two rejections are kept apart: "editor" is installed but opens no web links, while
    // "gone" opens them but was never installed.
    ls.webBrowsers = {"firefox", "brave", "gone", "com.google.Chrome"};
    ls.installedIds["com.google.Chrome"] = "chromium";
    ls.schemeDefaults = {{"http", c.handlers.http}, {"https", c.handlers.https}};
    ls.typeDefaults = {{"public.html", c.handlers.html}, {"public.xhtml", c.handlers.xhtml}};
    EXPECT_TRUE(restoreDefaultBrowserIfNeeded(ls)) << c.name;
    EXPECT_EQ(ls.assignments, (List{"http=" + c.expected, "https=" + c.expected,
                                    "public.html=" + c.expected, "public.xhtml=" + c.expected}))
        << c.name;
    // Forced, the candidate order decides whatever the user had.
    ls.assignments.clear();
    // The first call has already removed the hijack, so this one writes only because it is forced.
    EXPECT_TRUE(restoreDefaultBrowserIfNeeded(ls, true));
    EXPECT_EQ(ls.schemeDefaults["http"], "chromium") << c.name;
  }
}

// --restore-browser reports what the desktop says afterwards, not what it asked for.
TEST(RestoreBrowser, ReportsSuccessOnlyWhenTheHandlersReachedTheBrowser) {
  const std::string host = BUNDLE_ID;
  const std::string lookAlike = std::string("com.fake.") + HOST_APP_MARK;
  const std::string noBrowser = "無法重設系統預設網頁瀏覽器：找不到已安裝的網頁瀏覽器";
  const std::string notWritten = "無法重設系統預設網頁瀏覽器：無法寫入預設應用程式設定";
  // The three flags set up the desktop and the other fields are what must be reported or found
  // afterwards. A failed save rolls http back to the look-alike, and a refused assignment never
  // changes it. With no browser installed the host app's entries are removed, leaving http empty,
  // unless the save fails and brings them back.
  struct Case {
    std::string name;
    bool browserInstalled;
    bool failSaves;
    bool refuse;
    std::string restored;
    std::string browserName;
    std::string message;
    std::string httpAfter;
  } cases[] = {
      {"restored", true, false, false, "chromium", "Chromium",
       "已成功將系統預設網頁瀏覽器重設回 Chromium", "chromium"},
      {"settings not writable", true, true, false, "chromium", "Chromium", notWritten, lookAlike},
      {"assignment refused", true, false, true, "chromium", "Chromium", notWritten, lookAlike},
      {"no browser installed", false, false, false, "com.apple.Safari", "com.apple.Safari",
       noBrowser, ""},
      {"no browser, not writable", false, true, false, "com.apple.Safari", "com.apple.Safari",
       noBrowser, lookAlike},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLaunchServices ls;
    if (c.browserInstalled) {
      ls.install("com.google.Chrome", "Chromium.app");
      ls.installedIds["com.google.Chrome"] = "chromium";
      // The candidate is found as com.google.Chrome but assigned as chromium, so the local
      // identifier needs a location and a display name of its own.
      ls.install("chromium", "Chromium.app");
    }
    ls.failSaves = c.failSaves;
    // Refusal goes by the identifier being assigned, which is the local one.
    if (c.refuse) ls.refusedApps.insert("chromium");
    // The host app holds http through the mark and public.html through its exact identifier, while
    // https belongs to another application whose entry must survive when no browser is found.
    ls.schemeDefaults = {{"http", lookAlike}, {"https", "firefox"}};
    ls.typeDefaults = {{"public.html", host}};
    const auto result = runRestoreBrowser(ls);
    // The value of ok is true in all the rows, so success or failure has to be read from the
    // message.
    EXPECT_EQ(result, (nlohmann::ordered_json{{"ok", true},
                                              {"restored_browser", c.restored},
                                              {"browser_name", c.browserName},
                                              {"message", c.message}}));
    // An entry that was removed reads as nullopt, which becomes the empty string the table
    // expects.
    EXPECT_EQ(ls.copyDefaultHandlerForUrlScheme("http").value_or(""), c.httpAfter);
    if (!c.browserInstalled) {
      // Nothing is assigned to a browser that is not there; only the host app's entries go.
      EXPECT_TRUE(ls.assignments.empty());
      EXPECT_EQ(ls.schemeDefaults["https"], "firefox");
    }
  }
}

}  // namespace
}  // namespace typewarden
