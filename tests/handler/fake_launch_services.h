#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/launch_services.h"

namespace typewarden::testing {

// An in-memory desktop: defaults per type and scheme, installed applications with their
// names, extension and identifier tables. Records every assignment it is asked to make.
class FakeLaunchServices : public LaunchServices {
 public:
  std::map<std::string, std::string> schemeDefaults;
  std::map<std::string, std::string> typeDefaults;
  std::map<std::string, std::vector<std::string>> allHandlers;  // a missing type has no list
  std::map<std::string, std::string> installedAt;               // app id -> location
  std::map<std::string, std::string> namesAtPath;               // location -> display name
  std::map<std::string, std::string> extensionTypes;
  // Identifiers translated by the platform; any other identifier is its own type.
  std::map<std::string, std::optional<std::string>> identifierTypes = {
      {"public.image", std::nullopt}};
  std::set<std::string> refusedApps;                        // assignments to these ids are refused
  std::map<std::string, std::set<std::string>> opensTypes;  // app id -> types it declares

  std::vector<std::string> assignments;  // "<type or scheme>=<app id>", in call order
  int workspaceLookups = 0;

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
    return lookup(typeDefaults, type);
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
  bool assign(std::map<std::string, std::string>& map, const std::string& key,
              const std::string& appId) {
    assignments.push_back(key + "=" + appId);
    if (refusedApps.count(appId) != 0) return false;
    map[key] = appId;
    return true;
  }
};

}  // namespace typewarden::testing
