/*
 * Finds out who opens the web's links and pages, and moves them to a browser when the host app has
 * them. A snapshot of the four handlers is read through LaunchServices, isHijacked judges it, and
 * restoreWebHandlers picks a browser and writes the changes. A snapshot doesn't follow later
 * writes, so code that reports a result reads the handlers again after saving. The two run
 * functions wrap this in JSON for the command line.
 */
#include "browser_guard.h"

#include "catalogue.h"
#include "handler_queries.h"

namespace typewarden {

const std::vector<std::string> BROWSER_CANDIDATES = {
    "com.google.Chrome",     "com.apple.Safari",  "org.mozilla.firefox",
    "com.microsoft.edgemac", "com.brave.Browser", "company.thebrowser.Browser",
};

namespace {

const std::string RESTORED_MESSAGE_PREFIX = "已成功將系統預設網頁瀏覽器重設回 ";
const std::string NO_BROWSER_MESSAGE = "無法重設系統預設網頁瀏覽器：找不到已安裝的網頁瀏覽器";
const std::string NOT_WRITTEN_MESSAGE = "無法重設系統預設網頁瀏覽器：無法寫入預設應用程式設定";

// The platform's content type for a web type identifier; the identifier itself where the
// platform has no translation for it.
std::string webContentType(LaunchServices& ls, const std::string& identifier) {
  return ls.typeForIdentifier(identifier).value_or(identifier);
}

}  // namespace

WebHandlers readWebHandlers(LaunchServices& ls) {
  WebHandlers handlers;
  handlers.http = ls.copyDefaultHandlerForUrlScheme("http").value_or("");
  handlers.https = ls.copyDefaultHandlerForUrlScheme("https").value_or("");
  handlers.html = getCurrentHandler(ls, webContentType(ls, "public.html"));
  handlers.xhtml = getCurrentHandler(ls, webContentType(ls, "public.xhtml"));
  return handlers;
}

bool isHostAppId(const std::string& appId) {
  // BUNDLE_ID itself contains the mark, so the substring test catches it too, along with an id
  // such as "org.example.zephyrnook.beta". The match is case-sensitive. restoreWebHandlers also
  // passes this function on as the filter for the entries to drop.
  return appId == BUNDLE_ID || appId.find(HOST_APP_MARK) != std::string::npos;
}

// One handler out of four is enough. An empty handler matches neither test, so a desktop without
// web defaults doesn't count as hijacked.
bool isHijacked(const WebHandlers& handlers) {
  const std::string* all[] = {&handlers.http, &handlers.https, &handlers.html, &handlers.xhtml};
  for (const auto* handler : all) {
    if (*handler == BUNDLE_ID) return true;
  }
  for (const auto* handler : all) {
    if (handler->find(HOST_APP_MARK) != std::string::npos) return true;
  }
  return false;
}

std::string findRealBrowser(LaunchServices& ls) {
  for (const auto& candidate : BROWSER_CANDIDATES) {
    // The id returned can differ from the candidate asked for, and it is the installed one that
    // gets assigned and later compared with what the platform reports.
    if (auto installed = ls.installedAppId(candidate)) return *installed;
  }
  // Reached only when no candidate is installed, so the caller has to check the installation
  // before assigning this id.
  return LAST_RESORT_BROWSER;
}

std::optional<std::string> findUsersBrowser(LaunchServices& ls, const WebHandlers& handlers) {
  for (const std::string* handler :
       {&handlers.http, &handlers.https, &handlers.html, &handlers.xhtml}) {
    // Skipping the host app lets a partial takeover be undone from what is left: with http at the
    // host app and https at Firefox, Firefox is chosen if it passes the next test.
    if (handler->empty() || isHostAppId(*handler)) continue;
    // The scheme is asked for even when the id came from html or xhtml, so a text editor that
    // opens HTML files isn't taken for a browser.
    if (ls.applicationOpensUrlScheme(*handler, "http") && isAppInstalled(ls, *handler)) {
      return *handler;
    }
  }
  return std::nullopt;
}

BrowserRestore restoreWebHandlers(LaunchServices& ls, bool force) {
  BrowserRestore restore;
  const WebHandlers handlers = readWebHandlers(ls);
  // The early return leaves the defaults in place: `browser` is empty and `accepted` is false
  // although no change was refused, so read `acted` first.
  if (!force && !isHijacked(handlers)) return restore;
  restore.acted = true;

  std::optional<std::string> browser;
  // A forced restore ignores the current choice and goes straight to the candidate list.
  if (!force) browser = findUsersBrowser(ls, handlers);
  restore.browser = browser ? *browser : findRealBrowser(ls);
  // Checked again because findRealBrowser can return the last resort without it being installed.
  restore.browserInstalled = isAppInstalled(ls, restore.browser);

  const std::string html = webContentType(ls, "public.html");
  const std::string xhtml = webContentType(ls, "public.xhtml");
  bool accepted = true;
  if (restore.browserInstalled) {
    // The call stands left of && so that it runs even after an earlier one failed. With the
    // operands swapped, one refusal would skip the remaining handlers.
    accepted = ls.setDefaultHandlerForUrlScheme("http", restore.browser) && accepted;
    accepted = ls.setDefaultHandlerForUrlScheme("https", restore.browser) && accepted;
    accepted = ls.setDefaultRoleHandlerForContentType(html, restore.browser) && accepted;
    accepted = ls.setDefaultRoleHandlerForContentType(xhtml, restore.browser) && accepted;
  } else {
    // The filter limits the removal to the host app's entries, so associations with other
    // applications stay.
    accepted = ls.removeUrlSchemeAssociations("http", isHostAppId) && accepted;
    accepted = ls.removeUrlSchemeAssociations("https", isHostAppId) && accepted;
    accepted = ls.removeContentTypeAssociations(html, isHostAppId) && accepted;
    accepted = ls.removeContentTypeAssociations(xhtml, isHostAppId) && accepted;
  }
  restore.accepted = accepted;
  return restore;
}

bool restoreDefaultBrowserIfNeeded(LaunchServices& ls, bool force) {
  return restoreWebHandlers(ls, force).acted;
}

nlohmann::ordered_json runCheckBrowser(LaunchServices& ls) {
  // Saving comes first so that the report includes what the guard in runTypewarden changed just
  // before.
  ls.saveChanges();
  const WebHandlers handlers = readWebHandlers(ls);
  const std::string httpName = getAppDisplayName(ls, handlers.http);
  const std::string httpsName = getAppDisplayName(ls, handlers.https);
  const std::string htmlName = getAppDisplayName(ls, handlers.html);

  nlohmann::ordered_json result;
  result["ok"] = true;
  result["http"] = handlers.http;
  result["https"] = handlers.https;
  result["public.html"] = handlers.html;
  result["public.xhtml"] = handlers.xhtml;
  result["http_name"] = httpName;
  result["https_name"] = httpsName;
  result["html_name"] = htmlName;
  // Judged after that guard has run, so true means the host app still holds a handler despite it.
  result["is_hijacked"] = isHijacked(handlers);
  return result;
}

nlohmann::ordered_json runRestoreBrowser(LaunchServices& ls) {
  // Forced, because the unforced guard has already run by now and would usually find nothing left
  // to do.
  const BrowserRestore restore = restoreWebHandlers(ls, true);
  const bool saved = ls.saveChanges();
  // Success is what the desktop reports afterwards, not what was asked of it.
  const WebHandlers after = readWebHandlers(ls);
  // Plain string comparison: all four must report exactly the id that was assigned.
  const bool allToBrowser = after.http == restore.browser && after.https == restore.browser &&
                            after.html == restore.browser && after.xhtml == restore.browser;
  const std::string name = getAppDisplayName(ls, restore.browser);

  nlohmann::ordered_json result;
  result["ok"] = true;
  result["restored_browser"] = restore.browser;
  result["browser_name"] = name;
  // This case is tested first because without an installed browser nothing was assigned, and the
  // comparison above says nothing useful. "ok" stays true in all three cases; only the message
  // tells them apart.
  if (!restore.browserInstalled) {
    result["message"] = NO_BROWSER_MESSAGE;
  } else if (!saved || !restore.accepted || !allToBrowser || isHijacked(after)) {
    result["message"] = NOT_WRITTEN_MESSAGE;
  } else {
    result["message"] = RESTORED_MESSAGE_PREFIX + name;
  }
  return result;
}

}  // namespace typewarden
