#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/launch_services.h"

namespace typewarden::test {

// An in-memory desktop: defaults per type and scheme (a type without its own default follows
// its parent type), installed applications with their names, extension and identifier tables.
// Records every assignment and removal it is asked to make; saveChanges() can be made to fail,
// which drops the changes made since the last save.
class FakeLaunchServices : public LaunchServices {
 public:
  std::map<std::string, std::string> schemeDefaults;
  std::map<std::string, std::string> typeDefaults;
  std::map<std::string, std::string> parentTypes;               // type -> the type it inherits
  std::map<std::string, std::vector<std::string>> allHandlers;  // a missing type has no list
  std::map<std::string, std::string> installedAt;               // app id -> location
  std::map<std::string, std::string> installedIds;  // app id -> local id, when it differs
  std::map<std::string, std::string> namesAtPath;   // location -> display name
  std::map<std::string, std::string> extensionTypes;
  // Identifiers translated by the platform; any other identifier is its own type.
  std::map<std::string, std::optional<std::string>> identifierTypes = {
      {"public.image", std::nullopt}};
  std::set<std::string> refusedApps;                        // assignments to these ids are refused
  std::map<std::string, std::set<std::string>> opensTypes;  // app id -> types it declares
  std::set<std::string> webBrowsers;                        // app ids that open web links
  bool failSaves = false;

  std::vector<std::string> assignments;  // "<type or scheme>=<app id>", in call order
  std::vector<std::string> removals;     // "<type or scheme>-=<app id>", in call order
  int workspaceLookups = 0;
  int saves = 0;
  int rereads = 0;

  void install(const std::string& appId, const std::string& name) {
    installedAt[appId] = "/apps/" + appId;
    namesAtPath["/apps/" + appId] = name;
  }

  std::optional<std::string> copyDefaultHandlerForUrlScheme(const std::string& scheme) override {
    return lookup(schemeDefaults, scheme);
  }
  bool setDefaultHandlerForUrlScheme(const std::string& scheme, const std::string& appId) override {
    return assign(schemeDefaults, scheme, appId);
  }
  std::optional<std::string> copyDefaultRoleHandlerForContentType(
      const std::string& type) override {
    for (std::string at = type;;) {
      if (auto found = lookup(typeDefaults, at)) return found;
      auto parent = parentTypes.find(at);
      if (parent == parentTypes.end()) return std::nullopt;
      at = parent->second;
    }
  }
  bool setDefaultRoleHandlerForContentType(const std::string& type,
                                           const std::string& appId) override {
    return assign(typeDefaults, type, appId);
  }
  std::optional<std::vector<std::string>> copyAllRoleHandlersForContentType(
      const std::string& type) override {
    auto it = allHandlers.find(type);
    if (it == allHandlers.end()) return std::nullopt;
    return it->second;
  }
  bool removeUrlSchemeAssociations(
      const std::string& scheme, const std::function<bool(const std::string&)>& matches) override {
    return drop(schemeDefaults, scheme, matches);
  }
  bool removeContentTypeAssociations(
      const std::string& type, const std::function<bool(const std::string&)>& matches) override {
    return drop(typeDefaults, type, matches);
  }
  bool saveChanges() override {
    ++saves;
    if (unsaved_ && failSaves) {
      schemeDefaults = unsaved_->first;
      typeDefaults = unsaved_->second;
    }
    const bool ok = !unsaved_ || !failSaves;
    unsaved_.reset();
    return ok;
  }
  // The defaults are kept where they are read: what a save dropped is gone already.
  void rereadSettings() override { ++rereads; }
  std::optional<std::string> installedAppId(const std::string& appId) override {
    if (!lookup(installedAt, appId)) return std::nullopt;
    return lookup(installedIds, appId).value_or(appId);
  }
  bool applicationOpensUrlScheme(const std::string& appId, const std::string& scheme) override {
    return scheme == "http" && webBrowsers.count(appId) != 0;
  }
  std::optional<std::string> urlForApplication(const std::string& appId) override {
    ++workspaceLookups;
    return lookup(installedAt, appId);
  }
  bool applicationOpensType(const std::string& appId, const std::string& type) override {
    auto it = opensTypes.find(appId);
    return it != opensTypes.end() && it->second.count(type) != 0;
  }
  std::string displayNameAtPath(const std::string& path) override {
    return lookup(namesAtPath, path).value_or(path);
  }
  std::optional<std::string> typeForExtension(const std::string& ext) override {
    return lookup(extensionTypes, ext);
  }
  std::vector<std::string> copySubtypesOfContentType(const std::string& type) override {
    std::vector<std::string> found;
    std::vector<std::string> frontier = {type};
    while (!frontier.empty()) {
      std::vector<std::string> next;
      for (const auto& [child, parent] : parentTypes) {
        if (std::find(frontier.begin(), frontier.end(), parent) == frontier.end()) continue;
        if (child == type || std::find(found.begin(), found.end(), child) != found.end()) continue;
        found.push_back(child);
        next.push_back(child);
      }
      frontier = std::move(next);
    }
    return found;
  }
  std::optional<std::string> typeForIdentifier(const std::string& identifier) override {
    auto it = identifierTypes.find(identifier);
    if (it == identifierTypes.end()) return identifier;
    return it->second;
  }

 private:
  static std::optional<std::string> lookup(const std::map<std::string, std::string>& map,
                                           const std::string& key) {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  }
  void remember() {
    if (!unsaved_) unsaved_.emplace(schemeDefaults, typeDefaults);
  }
  bool assign(std::map<std::string, std::string>& map, const std::string& key,
              const std::string& appId) {
    assignments.push_back(key + "=" + appId);
    if (refusedApps.count(appId) != 0) return false;
    remember();
    map[key] = appId;
    return true;
  }
  bool drop(std::map<std::string, std::string>& map, const std::string& key,
            const std::function<bool(const std::string&)>& matches) {
    auto it = map.find(key);
    if (it == map.end() || !matches(it->second)) return true;
    removals.push_back(key + "-=" + it->second);
    remember();
    map.erase(it);
    return true;
  }

  // The defaults as they were at the last save, while there are unsaved changes.
  std::optional<std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>>>
      unsaved_;
};

}  // namespace typewarden::test
