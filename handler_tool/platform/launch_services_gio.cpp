#include "platform/launch_services_gio.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <map>
#include <memory>
#include <set>

#include "platform/app_aliases.h"
#include "platform/type_table.h"

namespace typewarden {

namespace {

const std::string DESKTOP_SUFFIX = ".desktop";
const char DEFAULTS_GROUP[] = "Default Applications";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfoPtr = std::unique_ptr<GAppInfo, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct AppListDeleter {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using AppListPtr = std::unique_ptr<GList, AppListDeleter>;

struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

GLogWriterOutput dropLogMessage(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}

void dropLegacyLogMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

std::string schemeType(const std::string& scheme) {
  return "x-scheme-handler/" + scheme;
}

// "firefox.desktop" -> "firefox".
std::string appIdOf(GAppInfo* app) {
  const char* id = g_app_info_get_id(app);
  if (id == nullptr) return "";
  std::string text = id;
  if (text.size() > DESKTOP_SUFFIX.size() &&
      text.compare(text.size() - DESKTOP_SUFFIX.size(), DESKTOP_SUFFIX.size(), DESKTOP_SUFFIX) ==
          0) {
    text.resize(text.size() - DESKTOP_SUFFIX.size());
  }
  return text;
}

// The MIME database's own name for a MIME type (aliases resolved).
std::string canonicalType(const std::string& mimeType) {
  GCharPtr type(g_content_type_from_mime_type(correctMimeName(mimeType).c_str()));
  return type ? std::string(type.get()) : correctMimeName(mimeType);
}

AppInfoPtr loadApp(const std::string& desktopId) {
  if (desktopId.empty()) return nullptr;
  return AppInfoPtr(G_APP_INFO(g_desktop_app_info_new((desktopId + DESKTOP_SUFFIX).c_str())));
}

bool supportsType(GAppInfo* app, const std::string& type) {
  const char** supported = g_app_info_get_supported_types(app);
  for (; supported != nullptr && *supported != nullptr; ++supported) {
    if (type == *supported || g_content_type_is_a(type.c_str(), *supported)) return true;
  }
  return false;
}

// The installed application that an id stands for: the desktop file of that id, else the first
// installed alias. When `type` is given, an installed candidate that declares the type is
// preferred, so a role shared by several applications (a viewer of images and of documents)
// lands on one that opens the type.
AppInfoPtr resolveApp(const std::string& appId, const std::string& type = "") {
  std::vector<std::string> candidates = {appId};
  for (const auto& alias : aliasesForAppId(appId)) candidates.push_back(alias);
  AppInfoPtr firstInstalled;
  for (const auto& candidate : candidates) {
    AppInfoPtr app = loadApp(candidate);
    if (!app) continue;
    if (type.empty() || supportsType(app.get(), type)) return app;
    if (!firstInstalled) firstInstalled = std::move(app);
  }
  return firstInstalled;
}

std::optional<std::string> defaultFor(const std::string& type, bool mustSupportUris) {
  if (type.empty()) return std::nullopt;
  AppInfoPtr app(g_app_info_get_default_for_type(type.c_str(), mustSupportUris));
  if (!app) return std::nullopt;
  std::string id = appIdOf(app.get());
  if (id.empty()) return std::nullopt;
  return id;
}

using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

std::string userConfigFile(const std::string& name) {
  GCharPtr path(g_build_filename(g_get_user_config_dir(), name.c_str(), nullptr));
  return path.get();
}

std::string trimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A desktop-specific "<desktop>-mimeapps.list" in the user's configuration folder takes
// precedence over "mimeapps.list", where GIO writes defaults: its entry for the type is
// removed so that the new default is the one that counts. Everything else in the file stays.
void clearDesktopSpecificDefault(const std::string& type) {
  const char* desktops = g_getenv("XDG_CURRENT_DESKTOP");
  if (desktops == nullptr) return;
  gchar** names = g_strsplit(desktops, ":", -1);
  for (gchar** name = names; *name != nullptr; ++name) {
    if (**name == '\0' || std::string(*name).find('/') != std::string::npos) continue;
    GCharPtr lower(g_ascii_strdown(*name, -1));
    const std::string path = userConfigFile(std::string(lower.get()) + "-mimeapps.list");
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) continue;
    const std::string text(contents, length);
    g_free(contents);

    std::string kept;
    bool removed = false;
    std::string group;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      const size_t next = end == std::string::npos ? text.size() : end + 1;
      const std::string line = text.substr(start, next - start);
      const std::string bare = trimBlanks(line.substr(0, line.find_last_not_of("\r\n") + 1));
      start = next;
      if (!bare.empty() && bare.front() == '[' && bare.find(']') != std::string::npos) {
        group = bare.substr(1, bare.rfind(']') - 1);
      } else if (group == DEFAULTS_GROUP && bare.find('=') != std::string::npos &&
                 trimBlanks(bare.substr(0, bare.find('='))) == type) {
        removed = true;
        continue;
      }
      kept += line;
    }
    if (removed) {
      g_file_set_contents(path.c_str(), kept.data(), static_cast<gssize>(kept.size()), nullptr);
    }
  }
  g_strfreev(names);
}

// GIO rewrites "mimeapps.list" without its comments and blank lines. Carries GIO's changes
// over, line by line, into the text the file had before (`original`) and writes that back
// atomically: a changed value is replaced in its line, a removed key loses its line, a new key
// goes after the last key of its group, a new group goes at the end. Every other line stays
// as and where it was.
void mergeIntoOriginal(const std::string& original, const std::string& path) {
  KeyFilePtr written(g_key_file_new());
  if (!g_key_file_load_from_file(written.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return;
  auto writtenValue = [&written](const std::string& group,
                                 const std::string& key) -> std::optional<std::string> {
    GCharPtr value(g_key_file_get_value(written.get(), group.c_str(), key.c_str(), nullptr));
    if (!value) return std::nullopt;
    return std::string(value.get());
  };

  std::vector<std::string> lines;
  for (size_t start = 0; start < original.size();) {
    size_t end = original.find('\n', start);
    if (end == std::string::npos) end = original.size();
    lines.push_back(original.substr(start, end - start));
    start = end + 1;
  }

  std::vector<std::string> out;
  std::map<std::string, std::set<std::string>> keysSeen;
  std::map<std::string, size_t> insertAt;  // group -> index in `out` after its last key
  std::string group;
  for (const auto& line : lines) {
    const std::string text = trimBlanks(line);
    if (!text.empty() && text.front() == '[' && text.find(']') != std::string::npos) {
      group = text.substr(1, text.rfind(']') - 1);
      out.push_back(line);
      insertAt[group] = out.size();
      continue;
    }
    const size_t equals = line.find('=');
    if (text.empty() || text.front() == '#' || equals == std::string::npos || group.empty()) {
      out.push_back(line);
      continue;
    }
    const std::string key = trimBlanks(line.substr(0, equals));
    keysSeen[group].insert(key);
    auto value = writtenValue(group, key);
    if (!value) continue;  // GIO removed the key
    if (trimBlanks(line.substr(equals + 1)) == *value) {
      out.push_back(line);
    } else {
      out.push_back(key + "=" + *value);
    }
    insertAt[group] = out.size();
  }

  std::vector<std::string> newGroups;
  gchar** groups = g_key_file_get_groups(written.get(), nullptr);
  for (gchar** name = groups; *name != nullptr; ++name) {
    std::vector<std::string> added;
    gchar** keys = g_key_file_get_keys(written.get(), *name, nullptr, nullptr);
    for (gchar** key = keys; keys != nullptr && *key != nullptr; ++key) {
      if (keysSeen[*name].count(*key) != 0) continue;
      if (auto value = writtenValue(*name, *key)) added.push_back(std::string(*key) + "=" + *value);
    }
    g_strfreev(keys);
    auto at = insertAt.find(*name);
    if (at != insertAt.end()) {
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(at->second), added.begin(), added.end());
      for (auto& [other, index] : insertAt) {
        if (index >= at->second && other != at->first) index += added.size();
      }
      at->second += added.size();
    } else if (!added.empty()) {
      if (!newGroups.empty() || (!out.empty() && !trimBlanks(out.back()).empty())) {
        newGroups.push_back("");
      }
      newGroups.push_back(std::string("[") + *name + "]");
      newGroups.insert(newGroups.end(), added.begin(), added.end());
    }
  }
  g_strfreev(groups);
  out.insert(out.end(), newGroups.begin(), newGroups.end());

  std::string text;
  for (const auto& line : out) text += line + "\n";
  g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
}

// Sets the default of a MIME type (or scheme type) and reads it back: accepted only when the
// desktop now names the application as the default.
bool setDefault(const std::string& type, const std::string& appId, bool mustSupportUris) {
  if (type.empty()) return false;
  AppInfoPtr app = resolveApp(appId, type);
  if (!app) return false;  // not installed: the desktop cannot name it as a default

  // GIO starts from an empty file when it cannot read the user's list; refuse rather than
  // let it throw away a file that is there but unreadable.
  const std::string userList = userConfigFile("mimeapps.list");
  const bool hadList = g_file_test(userList.c_str(), G_FILE_TEST_EXISTS);
  std::string original;
  if (hadList) {
    gchar* contents = nullptr;
    gsize length = 0;
    KeyFilePtr check(g_key_file_new());
    if (!g_file_get_contents(userList.c_str(), &contents, &length, nullptr)) return false;
    original.assign(contents, length);
    g_free(contents);
    if (!g_key_file_load_from_data(check.get(), original.data(), original.size(), G_KEY_FILE_NONE,
                                   nullptr)) {
      return false;
    }
  }

  const std::string resolvedId = appIdOf(app.get());
  clearDesktopSpecificDefault(type);
  if (!g_app_info_set_as_default_for_type(app.get(), type.c_str(), nullptr)) return false;
  if (hadList) mergeIntoOriginal(original, userList);
  return defaultFor(type, mustSupportUris) == resolvedId;
}

void appendIds(std::vector<std::string>& ids, GList* apps) {
  for (GList* item = apps; item != nullptr; item = item->next) {
    std::string id = appIdOf(G_APP_INFO(item->data));
    bool seen = id.empty();
    for (const auto& known : ids) seen = seen || known == id;
    if (!seen) ids.push_back(std::move(id));
  }
}

}  // namespace

GioLaunchServices::GioLaunchServices() {
  g_log_set_writer_func(dropLogMessage, nullptr, nullptr);
  g_log_set_default_handler(dropLegacyLogMessage, nullptr);
}

std::optional<std::string> GioLaunchServices::copyDefaultHandlerForUrlScheme(
    const std::string& scheme) {
  if (scheme.empty()) return std::nullopt;
  return defaultFor(schemeType(scheme), true);
}

bool GioLaunchServices::setDefaultHandlerForUrlScheme(const std::string& scheme,
                                                      const std::string& appId) {
  if (scheme.empty()) return false;
  return setDefault(schemeType(scheme), appId, true);
}

std::optional<std::string> GioLaunchServices::copyDefaultRoleHandlerForContentType(
    const std::string& type) {
  return defaultFor(type, false);
}

bool GioLaunchServices::setDefaultRoleHandlerForContentType(const std::string& type,
                                                            const std::string& appId) {
  return setDefault(type, appId, false);
}

std::optional<std::vector<std::string>> GioLaunchServices::copyAllRoleHandlersForContentType(
    const std::string& type) {
  if (type.empty()) return std::nullopt;
  std::vector<std::string> ids;
  if (auto current = defaultFor(type, false)) ids.push_back(*current);
  AppListPtr recommended(g_app_info_get_recommended_for_type(type.c_str()));
  appendIds(ids, recommended.get());
  AppListPtr fallback(g_app_info_get_fallback_for_type(type.c_str()));
  appendIds(ids, fallback.get());
  if (ids.empty()) return std::nullopt;
  return ids;
}

std::optional<std::string> GioLaunchServices::urlForApplication(const std::string& appId) {
  AppInfoPtr app = resolveApp(appId);
  if (!app) return std::nullopt;
  const char* path = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app.get()));
  if (path == nullptr) return std::nullopt;
  return std::string(path);
}

bool GioLaunchServices::applicationOpensType(const std::string& appId, const std::string& type) {
  if (type.empty()) return false;
  AppInfoPtr app = resolveApp(appId, type);
  return app && supportsType(app.get(), type);
}

std::string GioLaunchServices::displayNameAtPath(const std::string& path) {
  AppInfoPtr app(G_APP_INFO(g_desktop_app_info_new_from_filename(path.c_str())));
  if (app) {
    const char* name = g_app_info_get_name(app.get());
    if (name != nullptr && *name != '\0') return name;
  }
  GCharPtr base(g_path_get_basename(path.c_str()));
  return base.get();
}

std::optional<std::string> GioLaunchServices::typeForExtension(const std::string& ext) {
  if (ext.empty() || ext.find('/') != std::string::npos) return std::nullopt;
  if (auto known = mimeTypeOverrideForExtension(ext)) return canonicalType(*known);
  const std::string fileName = "file." + ext;
  GCharPtr type(g_content_type_guess(fileName.c_str(), nullptr, 0, nullptr));
  if (!type || g_content_type_is_unknown(type.get())) return std::nullopt;
  GCharPtr mime(g_content_type_get_mime_type(type.get()));
  if (!mime) return std::nullopt;
  return canonicalType(mime.get());
}

std::optional<std::string> GioLaunchServices::typeForIdentifier(const std::string& identifier) {
  if (auto mime = mimeTypeForIdentifier(identifier)) return canonicalType(*mime);
  // Already a MIME type.
  if (identifier.find('/') != std::string::npos) return canonicalType(identifier);
  return std::nullopt;
}

}  // namespace typewarden
