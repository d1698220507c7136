#pragma once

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

// True when a web handler is the host app, or carries the host app's mark.
bool isHijacked(const WebHandlers& handlers);

// The first installed browser candidate, or LAST_RESORT_BROWSER.
std::string findRealBrowser(LaunchServices& ls);

// Hands all four web handlers to a real browser when `force` is set or when they are hijacked;
// returns whether it did.
bool restoreDefaultBrowserIfNeeded(LaunchServices& ls, bool force = false);

// Result objects of --check-browser and --restore-browser.
nlohmann::ordered_json runCheckBrowser(LaunchServices& ls);
nlohmann::ordered_json runRestoreBrowser(LaunchServices& ls);

}  // namespace typewarden
