#include <gtest/gtest.h>

#include "browser_guard.h"
#include "catalogue.h"
#include "fake_launch_services.h"

namespace typewarden {
namespace {

using testing::FakeLaunchServices;
using List = std::vector<std::string>;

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

TEST(FindRealBrowser, TakesTheFirstInstalledCandidate) {
  struct Case {
    List installed;
    std::string browser;
  } cases[] = {
      {{"com.google.Chrome", "com.apple.Safari"}, "com.google.Chrome"},
      {{"org.mozilla.firefox", "com.apple.Safari"}, "com.apple.Safari"},
      {{"com.brave.Browser", "org.mozilla.firefox"}, "org.mozilla.firefox"},
      {{"company.thebrowser.Browser", "com.microsoft.edgemac"}, "com.microsoft.edgemac"},
      {{"company.thebrowser.Browser"}, "company.thebrowser.Browser"},
      {{}, "com.apple.Safari"},
      {{"org.example.OtherBrowser"}, "com.apple.Safari"},
  };
  for (const auto& c : cases) {
    FakeLaunchServices ls;
    for (const auto& id : c.installed) ls.install(id, id);
    EXPECT_EQ(findRealBrowser(ls), c.browser) << c.browser;
  }
}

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
  EXPECT_EQ(result, expected);
  EXPECT_TRUE(ls.assignments.empty());  // checking changes nothing
}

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

TEST(RestoreBrowser, WithoutAnyBrowserNamesTheLastResortById) {
  FakeLaunchServices ls;
  const auto result = runRestoreBrowser(ls);
  EXPECT_EQ(result["restored_browser"], "com.apple.Safari");
  EXPECT_EQ(result["browser_name"], "com.apple.Safari");
  const std::string message = result["message"];
  const std::string prefix = "已成功將系統預設網頁瀏覽器重設回 ";
  EXPECT_EQ(prefix.size(), 49u);
  EXPECT_EQ(message, prefix + "com.apple.Safari");
}

}  // namespace
}  // namespace typewarden
