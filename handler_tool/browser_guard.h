#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/launch_services.h"

namespace typewarden {

// Browsers to hand the web back to, best first.
extern const std::vector<std::string> BROWSER_CANDIDATES;
// The browser named when no candidate is installed.
inline constexpr char LAST_RESORT_BROWSER[] = "com.apple.Safari";

// The four web handlers, "" where there is none.
struct WebHandlers {
  std::string http;
  std::string https;
  std::string html;
  std::string xhtml;
};

WebHandlers readWebHandlers(LaunchServices& ls);

// True for the host app's id and for every id that carries the host app's mark.
bool isHostAppId(const std::string& appId);

// True when a web handler is the host app, or carries the host app's mark.
bool isHijacked(const WebHandlers& handlers);

// The id under which the first installed browser candidate is installed, or LAST_RESORT_BROWSER.
std::string findRealBrowser(LaunchServices& ls);

// The user's own browser among the web handlers: the first of http, https, html and xhtml that
// names an installed application, not the host app's, that opens web links.
std::optional<std::string> findUsersBrowser(LaunchServices& ls, const WebHandlers& handlers);

struct BrowserRestore {
  bool acted = false;             // the handlers were hijacked, or the restore was forced
  std::string browser;            // the browser handed the web, or LAST_RESORT_BROWSER
  bool browserInstalled = false;  // false: no real browser, the host app's entries were dropped
  bool accepted = false;          // every change was accepted
};

// Hands all four web handlers to a real browser when `force` is set or when they are hijacked.
// Without force, a browser the user chose and still has keeps them. With no real browser
// installed, nothing is assigned to an application that is not there: the host app's own
// entries for the four are dropped from the user's settings, so the desktop's default applies.
BrowserRestore restoreWebHandlers(LaunchServices& ls, bool force);

// restoreWebHandlers, reporting only whether it acted.
bool restoreDefaultBrowserIfNeeded(LaunchServices& ls, bool force = false);

// Result objects of --check-browser and --restore-browser.
nlohmann::ordered_json runCheckBrowser(LaunchServices& ls);
nlohmann::ordered_json runRestoreBrowser(LaunchServices& ls);

}  // namespace typewarden
