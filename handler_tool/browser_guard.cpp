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
    if (ls.urlForApplication(candidate)) return candidate;
  }
  return LAST_RESORT_BROWSER;
}

bool restoreDefaultBrowserIfNeeded(LaunchServices& ls, bool force) {
  if (!force && !isHijacked(readWebHandlers(ls))) return false;
  const std::string browser = findRealBrowser(ls);
  ls.setDefaultHandlerForUrlScheme("http", browser);
  ls.setDefaultHandlerForUrlScheme("https", browser);
  ls.setDefaultRoleHandlerForContentType(webContentType(ls, "public.html"), browser);
  ls.setDefaultRoleHandlerForContentType(webContentType(ls, "public.xhtml"), browser);
  return true;
}

nlohmann::ordered_json runCheckBrowser(LaunchServices& ls) {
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
  result["is_hijacked"] = isHijacked(handlers);
  return result;
}

nlohmann::ordered_json runRestoreBrowser(LaunchServices& ls) {
  restoreDefaultBrowserIfNeeded(ls, true);
  const std::string browser = findRealBrowser(ls);
  const std::string name = getAppDisplayName(ls, browser);

  nlohmann::ordered_json result;
  result["ok"] = true;
  result["restored_browser"] = browser;
  result["browser_name"] = name;
  result["message"] = RESTORED_MESSAGE_PREFIX + name;
  return result;
}

}  // namespace typewarden
