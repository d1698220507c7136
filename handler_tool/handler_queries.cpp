/*
 * Small lookups over LaunchServices that the other commands share. They turn missing answers into
 * plain values, such as "" for no handler, and hold no state, so each call asks the platform
 * again.
 */
#include "handler_queries.h"

namespace typewarden {

namespace {

const std::string SYSTEM_DEFAULT_NAME = "系統預設";
const std::string HOST_APP_NAME = "Zephyrnook";
const std::string APP_SUFFIX = ".app";

bool contains(const std::vector<std::string>& list, const std::string& value) {
  for (const auto& item : list) {
    if (item == value) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> getUti(LaunchServices& ls, const std::string& ext) {
  return ls.typeForExtension(ext);
}

std::vector<std::string> getAllUtis(LaunchServices& ls, const FormatDef& format) {
  std::vector<std::string> types;
  auto add = [&types](const std::optional<std::string>& type) {
    // Identifiers and extensions without a type are dropped here. A vector with a linear search
    // keeps first-seen order, which a set would lose, and callers rely on the front element as the
    // probe.
    if (type && !type->empty() && !contains(types, *type)) types.push_back(*type);
  };
  for (const auto& uti : format.utis) add(ls.typeForIdentifier(uti));
  for (const auto& ext : format.exts) add(getUti(ls, ext));
  return types;
}

std::string getCurrentHandler(LaunchServices& ls, const std::string& type) {
  return ls.copyDefaultRoleHandlerForContentType(type).value_or("");
}

bool isAppInstalled(LaunchServices& ls, const std::string& appId) {
  return ls.urlForApplication(appId).has_value();
}

std::string getAppDisplayName(LaunchServices& ls, const std::string& appId) {
  // Tested before the lookup, since neither value names an application.
  if (appId.empty() || appId == "none") return SYSTEM_DEFAULT_NAME;
  if (appId == BUNDLE_ID) return HOST_APP_NAME;
  auto location = ls.urlForApplication(appId);
  if (!location) return appId;
  std::string name = ls.displayNameAtPath(*location);
  // The size check keeps the subtraction from wrapping on names shorter than the suffix.
  // "Notes.app" becomes "Notes", while "Maps" stays as it is.
  if (name.size() >= APP_SUFFIX.size() &&
      name.compare(name.size() - APP_SUFFIX.size(), APP_SUFFIX.size(), APP_SUFFIX) == 0) {
    name.resize(name.size() - APP_SUFFIX.size());
  }
  return name;
}

bool setHandler(LaunchServices& ls, const std::string& type, const std::string& appId) {
  return ls.setDefaultRoleHandlerForContentType(type, appId);
}

}  // namespace typewarden
