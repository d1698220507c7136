#include "platform/launch_services_gio.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>

#include "platform/app_aliases.h"
#include "platform/default_resolver.h"
#include "platform/list_file.h"
#include "platform/mimeapps_list.h"
#include "platform/type_table.h"

namespace typewarden {

namespace {

const std::string DESKTOP_SUFFIX = ".desktop";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfoPtr = std::unique_ptr<GAppInfo, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

GLogWriterOutput dropLogMessage(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}

void dropLegacyLogMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

std::string schemeType(const std::string& scheme) {
  return "x-scheme-handler/" + scheme;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "firefox.desktop" -> "firefox".
std::string appIdOfDesktopFile(const std::string& desktopFile) {
  if (!endsWith(desktopFile, DESKTOP_SUFFIX)) return desktopFile;
  return desktopFile.substr(0, desktopFile.size() - DESKTOP_SUFFIX.size());
}

std::string desktopFileOf(GAppInfo* app) {
  const char* id = g_app_info_get_id(app);
  return id == nullptr ? std::string() : std::string(id);
}

// The MIME database's own name for a MIME type (aliases resolved).
std::string canonicalType(const std::string& mimeType) {
  GCharPtr type(g_content_type_from_mime_type(correctMimeName(mimeType).c_str()));
  return type ? std::string(type.get()) : correctMimeName(mimeType);
}

bool supportsType(GAppInfo* app, const std::string& type) {
  const char** supported = g_app_info_get_supported_types(app);
  for (; supported != nullptr && *supported != nullptr; ++supported) {
    if (type == *supported || g_content_type_is_a(type.c_str(), *supported)) return true;
  }
  return false;
}

std::string environmentOr(const char* name, const std::string& otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : otherwise;
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::vector<std::string> stringsOf(const gchar* const* strings) {
  std::vector<std::string> result;
  for (; strings != nullptr && *strings != nullptr; ++strings) result.emplace_back(*strings);
  return result;
}

// The user's configuration folder as GLib finds it: $XDG_CONFIG_HOME, else ~/.config, where ~ is
// $HOME or, without it, the home folder in the user database. Read once, before the variable is
// pointed elsewhere for GIO.
const std::string& userConfigDir() {
  static const std::string dir =
      environmentOr("XDG_CONFIG_HOME", std::string(g_get_home_dir()) + "/.config");
  return dir;
}

// One of the user's list files (after links): read once, edited in memory, written once however
// many names lead to it.
struct UserFile {
  std::vector<std::string> paths;  // the names that lead to it
  ListFileContents file;
  // None when it cannot be read as a list: GLib's reader refuses it, and the desktop then
  // ignores it whole, so it counts as no list and is never edited.
  std::optional<MimeAppsList> list;
  bool editable = false;

  // Back to the text as read.
  void revert() {
    if (list) list = MimeAppsList::parse(file.text, list->unaliasFunction());
  }
};

}  // namespace

struct GioLaunchServices::Impl {
  std::string configDir;
  bool lockFirst = false;
  bool otherRunWrote = false;
  std::optional<ListLock> lock;
  std::deque<UserFile> userFiles;          // each real file once
  UserFile* mainFile = nullptr;            // the one mimeapps.list leads to
  std::vector<UserFile*> desktopFiles;     // those the desktop lists lead to, in reading order
  std::deque<MimeAppsList> otherLists;     // the system's and the applications' lists
  std::map<std::string, AppInfoPtr> apps;  // desktop file id -> application or null
  std::map<std::string, std::vector<std::string>> chains;
  std::optional<DefaultResolver> resolver;

  GAppInfo* app(const std::string& desktopFile) {
    auto it = apps.find(desktopFile);
    if (it == apps.end()) {
      GDesktopAppInfo* info =
          desktopFile.empty() ? nullptr : g_desktop_app_info_new(desktopFile.c_str());
      it = apps.emplace(desktopFile, AppInfoPtr(info ? G_APP_INFO(info) : nullptr)).first;
    }
    return it->second.get();
  }

  // The installed application that an id stands for: the desktop file of that id, else the
  // first installed alias. When `type` is given, an installed candidate that declares the type
  // is preferred, so a role shared by several applications (a viewer of images and of
  // documents) lands on one that opens the type.
  GAppInfo* resolveApp(const std::string& appId, const std::string& type = "") {
    if (appId.empty()) return nullptr;
    std::vector<std::string> candidates = {appId};
    for (const auto& alias : aliasesForAppId(appId)) candidates.push_back(alias);
    GAppInfo* firstInstalled = nullptr;
    for (const auto& candidate : candidates) {
      GAppInfo* found = app(candidate + DESKTOP_SUFFIX);
      if (found == nullptr) continue;
      if (type.empty() || supportsType(found, type)) return found;
      if (firstInstalled == nullptr) firstInstalled = found;
    }
    return firstInstalled;
  }

  // The MIME database's hierarchy, as shared-mime-info lists it in every data folder.
  std::map<std::string, std::vector<std::string>> parents;
  std::map<std::string, std::string> aliases;
  std::map<std::string, std::vector<std::string>> children;
  bool hierarchyLoaded = false;

  void loadHierarchy() {
    hierarchyLoaded = true;
    std::vector<std::string> dataDirs = {g_get_user_data_dir()};
    for (const gchar* const* dir = g_get_system_data_dirs(); *dir != nullptr; ++dir) {
      dataDirs.push_back(*dir);
    }
    auto pairs = [](const std::string& path, auto&& each) {
      const ListFileContents file = readListFile(path);
      for (const auto& line : splitAt(file.text, '\n')) {
        const size_t space = line.find(' ');
        if (space == std::string::npos || line.front() == '#') continue;
        each(line.substr(0, space), line.substr(space + 1));
      }
    };
    for (const auto& dir : dataDirs) {
      pairs(dir + "/mime/subclasses", [this](std::string child, std::string parent) {
        auto& list = parents[child];
        if (std::find(list.begin(), list.end(), parent) == list.end()) list.push_back(parent);
      });
      pairs(dir + "/mime/aliases",
            [this](std::string alias, std::string type) { aliases.emplace(alias, type); });
    }
    for (const auto& [child, list] : parents) {
      for (const auto& parent : list) children[unalias(parent)].push_back(child);
    }
  }

  // Every type whose chain of parents reaches `type`, nearest first.
  std::vector<std::string> subtypes(const std::string& type) {
    if (!hierarchyLoaded) loadHierarchy();
    const std::string root = unalias(type);
    std::vector<std::string> found;
    std::vector<std::string> frontier = {root};
    while (!frontier.empty()) {
      std::vector<std::string> next;
      for (const auto& at : frontier) {
        auto it = children.find(at);
        if (it == children.end()) continue;
        for (const auto& child : it->second) {
          const std::string canonical = unalias(child);
          if (canonical == root ||
              std::find(found.begin(), found.end(), canonical) != found.end()) {
            continue;
          }
          found.push_back(canonical);
          next.push_back(canonical);
        }
      }
      frontier = std::move(next);
    }
    return found;
  }

  std::string unalias(const std::string& type) {
    auto it = aliases.find(type);
    return it == aliases.end() ? type : it->second;
  }

  // The lists name types by what their keys say; the desktop files each key under the type it
  // stands for when it is an alias.
  MimeAppsList::Unalias listUnalias() {
    return [this](const std::string& type) {
      if (!hierarchyLoaded) loadHierarchy();
      return unalias(type);
    };
  }

  std::optional<MimeAppsList> parseList(const std::string& text) {
    return MimeAppsList::parse(text, listUnalias());
  }

  // The type (aliases resolved), then its parent types, nearest first.
  const std::vector<std::string>& chain(const std::string& type) {
    auto it = chains.find(type);
    if (it != chains.end()) return it->second;
    if (!hierarchyLoaded) loadHierarchy();
    std::vector<std::string> types = {unalias(type)};
    for (size_t i = 0; i < types.size(); ++i) {
      auto found = parents.find(types[i]);
      if (found == parents.end()) continue;
      for (const auto& parent : found->second) {
        const std::string canonical = unalias(parent);
        if (std::find(types.begin(), types.end(), canonical) == types.end()) {
          types.push_back(canonical);
        }
      }
    }
    return chains.emplace(type, std::move(types)).first->second;
  }

  // The user's list at `path`: the file it leads to, read on first sight.
  UserFile* userFile(const std::string& path) {
    ListFileContents file = readListFile(path);
    for (UserFile& known : userFiles) {
      const bool same = file.state == ListFileContents::State::regular
                            ? known.file.state == ListFileContents::State::regular &&
                                  known.file.version.device == file.version.device &&
                                  known.file.version.inode == file.version.inode
                            : known.file.target == file.target;
      if (same) {
        known.paths.push_back(path);
        return &known;
      }
    }
    UserFile& user = userFiles.emplace_back();
    user.paths.push_back(path);
    user.file = std::move(file);
    const bool readable = user.file.state == ListFileContents::State::regular ||
                          user.file.state == ListFileContents::State::missing;
    if (readable) user.list = parseList(user.file.text);
    user.editable = user.list.has_value() && user.list->editable() && user.file.writable &&
                    (!lockFirst || lock);
    return &user;
  }

  // Reads every list in the desktop's order and builds the resolver over them.
  void readLists() {
    resolver.reset();
    userFiles.clear();
    mainFile = nullptr;
    desktopFiles.clear();
    otherLists.clear();
    const auto locations =
        listLocations(configDir, stringsOf(g_get_system_config_dirs()), g_get_user_data_dir(),
                      stringsOf(g_get_system_data_dirs()),
                      currentDesktopNames(environmentOr("XDG_CURRENT_DESKTOP", "")));
    std::vector<ListFolder> folders;
    for (const auto& location : locations) {
      if (folders.size() <= location.folder) folders.resize(location.folder + 1);
      const MimeAppsList* list = nullptr;
      if (location.folder == 0) {
        UserFile* user = userFile(location.path);
        if (location.kind == ListLocation::Kind::mimeappsList) {
          mainFile = user;
        } else {
          desktopFiles.push_back(user);
        }
        if (user->list) list = &*user->list;
      } else {
        ListFileContents file = readListFile(location.path);
        if (file.state != ListFileContents::State::regular) continue;
        auto parsed = parseList(file.text);
        if (!parsed) continue;
        otherLists.push_back(std::move(*parsed));
        list = &otherLists.back();
      }
      if (list == nullptr) continue;
      const bool cache = location.kind == ListLocation::Kind::mimeCache;
      folders[location.folder].sources.push_back(
          {list, cache ? MIME_CACHE : ADDED_ASSOCIATIONS, location.associationsPermitted()});
    }
    resolver.emplace(
        std::move(folders), [this](const std::string& type) { return chain(type); },
        [this](const std::string& desktopFile) { return app(desktopFile) != nullptr; });
  }

  // Takes the lock on the user's lists, making their folder when needed.
  bool takeLock() {
    if (lock) return true;
    if (!g_file_test(configDir.c_str(), G_FILE_TEST_IS_DIR)) {
      g_mkdir_with_parents(configDir.c_str(), 0700);
    }
    if (auto taken = ListLock::acquire(resolveListTarget(configDir + "/mimeapps.list") + ".lock")) {
      lock.emplace(std::move(*taken));
    }
    return lock.has_value();
  }

  std::optional<std::string> defaultFor(const std::string& type) {
    auto found = resolver->defaultFor(type);
    if (!found) return std::nullopt;
    return appIdOfDesktopFile(*found);
  }

  bool setDefault(const std::string& type, const std::string& appId) {
    if (type.empty()) return false;
    GAppInfo* found = resolveApp(appId, type);
    if (found == nullptr) return false;  // not installed: the desktop cannot name it as a default
    if (!mainFile->editable) return false;
    const std::string desktopFile = desktopFileOf(found);
    // A desktop-specific list is read before mimeapps.list: its default for the type must go,
    // under the type's own name and under every alias of it. One that is mimeapps.list under
    // another name keeps the new default.
    for (UserFile* other : desktopFiles) {
      if (other == mainFile || !other->editable) continue;
      for (const auto& key : other->list->keysFor(DEFAULT_APPLICATIONS, type)) {
        other->list->remove(DEFAULT_APPLICATIONS, key);
      }
    }
    // The desktop joins the defaults of a type and of its aliases in the order of their keys, so
    // a line under an alias could come first and keep the old default: such lines go, and the
    // default is written under the type's own name.
    for (const auto& key : mainFile->list->keysFor(DEFAULT_APPLICATIONS, type)) {
      if (key != type) mainFile->list->remove(DEFAULT_APPLICATIONS, key);
    }
    mainFile->list->set(DEFAULT_APPLICATIONS, type, desktopFile);
    return resolver->defaultFor(type) == desktopFile;
  }

  bool removeAssociations(const std::string& type,
                          const std::function<bool(const std::string&)>& matches) {
    auto drop = [&matches](const std::string& desktopFile) {
      return matches(appIdOfDesktopFile(desktopFile));
    };
    bool ok = true;
    for (UserFile& user : userFiles) {
      if (!user.list) continue;
      for (const char* group : {DEFAULT_APPLICATIONS, ADDED_ASSOCIATIONS}) {
        // Under the type's own name and under its aliases, which count as the type.
        for (const auto& key : user.list->keysFor(group, type)) {
          auto ids = user.list->values(group, key);
          if (!ids || std::none_of(ids->begin(), ids->end(), drop)) continue;
          if (!user.editable || !user.list->removeItems(group, key, drop)) ok = false;
        }
      }
    }
    return ok;
  }

  // Whether a list was replaced or written since this object read it.
  bool listsChangedSinceRead() const {
    for (const UserFile& user : userFiles) {
      for (const auto& path : user.paths) {
        if (resolveListTarget(path) != user.file.target) return true;
      }
      if (!(currentFileVersion(user.file.target) == user.file.version)) return true;
    }
    return false;
  }

  bool save() {
    bool ok = true;
    const bool anyChange = std::any_of(userFiles.begin(), userFiles.end(), [](const UserFile& u) {
      return u.list && u.list->changed();
    });
    if (!anyChange) return true;
    // Only a run that writes takes the lock. What it read before then is still what it edits
    // only when no other run wrote in between; else nothing is written and the run is to be
    // made again under the lock.
    if (!lock) {
      if (!takeLock()) {
        ok = false;
      } else if (listsChangedSinceRead()) {
        otherRunWrote = true;
        ok = false;
      }
    }
    for (UserFile& user : userFiles) {
      if (!ok) break;
      if (!user.list || !user.list->changed()) continue;
      removeStaleTemporaries(user.file.target);
      std::string text = user.list->text();
      if (replaceFileAtomically(user.file.target, text, user.file.ownership)) {
        user.file.text = std::move(text);  // what a later failure reverts to
        user.list->markSaved();
      } else {
        ok = false;
      }
    }
    if (!ok) {
      for (UserFile& user : userFiles) user.revert();
    }
    return ok;
  }
};

GioLaunchServices::GioLaunchServices(Locking locking) : impl_(std::make_unique<Impl>()) {
  static const bool silenced = [] {
    g_log_set_writer_func(dropLogMessage, nullptr, nullptr);
    g_log_set_default_handler(dropLegacyLogMessage, nullptr);
    return true;
  }();
  (void)silenced;

  Impl& d = *impl_;
  d.configDir = userConfigDir();
  d.lockFirst = locking == Locking::fromStart;
  // GIO reads the user's lists whenever it indexes the installed applications, with a blocking
  // open: a FIFO in their place would hang the run, and a large list would be read twice. This
  // object is their only reader, so GIO is pointed at a configuration folder that cannot exist.
  // Done before any GLib call can remember the real folder.
  g_setenv("XDG_CONFIG_HOME", "/dev/null/typewarden", TRUE);

  if (d.lockFirst) d.takeLock();
  d.readLists();
}

bool GioLaunchServices::otherRunWroteMeanwhile() const {
  return impl_->otherRunWrote;
}

GioLaunchServices::~GioLaunchServices() = default;

std::optional<std::string> GioLaunchServices::copyDefaultHandlerForUrlScheme(
    const std::string& scheme) {
  if (scheme.empty()) return std::nullopt;
  return impl_->defaultFor(schemeType(scheme));
}

bool GioLaunchServices::setDefaultHandlerForUrlScheme(const std::string& scheme,
                                                      const std::string& appId) {
  if (scheme.empty()) return false;
  return impl_->setDefault(schemeType(scheme), appId);
}

std::optional<std::string> GioLaunchServices::copyDefaultRoleHandlerForContentType(
    const std::string& type) {
  return impl_->defaultFor(type);
}

bool GioLaunchServices::setDefaultRoleHandlerForContentType(const std::string& type,
                                                            const std::string& appId) {
  return impl_->setDefault(type, appId);
}

std::optional<std::vector<std::string>> GioLaunchServices::copyAllRoleHandlersForContentType(
    const std::string& type) {
  std::vector<std::string> ids;
  for (const auto& desktopFile : impl_->resolver->candidatesFor(type)) {
    ids.push_back(appIdOfDesktopFile(desktopFile));
  }
  if (ids.empty()) return std::nullopt;
  return ids;
}

bool GioLaunchServices::removeUrlSchemeAssociations(
    const std::string& scheme, const std::function<bool(const std::string&)>& matches) {
  if (scheme.empty()) return true;
  return impl_->removeAssociations(schemeType(scheme), matches);
}

bool GioLaunchServices::removeContentTypeAssociations(
    const std::string& type, const std::function<bool(const std::string&)>& matches) {
  if (type.empty()) return true;
  return impl_->removeAssociations(type, matches);
}

bool GioLaunchServices::saveChanges() {
  return impl_->save();
}

void GioLaunchServices::rereadSettings() {
  // The installed applications and the MIME database stay as read; only the lists are read anew,
  // from the files as they are now.
  impl_->readLists();
}

std::optional<std::string> GioLaunchServices::installedAppId(const std::string& appId) {
  GAppInfo* app = impl_->resolveApp(appId);
  if (app == nullptr) return std::nullopt;
  return appIdOfDesktopFile(desktopFileOf(app));
}

bool GioLaunchServices::applicationOpensUrlScheme(const std::string& appId,
                                                  const std::string& scheme) {
  return !scheme.empty() && applicationOpensType(appId, schemeType(scheme));
}

std::optional<std::string> GioLaunchServices::urlForApplication(const std::string& appId) {
  GAppInfo* app = impl_->resolveApp(appId);
  if (app == nullptr) return std::nullopt;
  const char* path = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app));
  if (path == nullptr) return std::nullopt;
  return std::string(path);
}

bool GioLaunchServices::applicationOpensType(const std::string& appId, const std::string& type) {
  if (type.empty()) return false;
  GAppInfo* app = impl_->resolveApp(appId, type);
  return app != nullptr && supportsType(app, type);
}

std::string GioLaunchServices::displayNameAtPath(const std::string& path) {
  // The application found at `path` is normally loaded already; loading a desktop file again
  // costs a search of PATH for its program.
  for (const auto& [desktopFile, app] : impl_->apps) {
    if (!app) continue;
    const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app.get()));
    const char* name = g_app_info_get_name(app.get());
    if (file != nullptr && path == file && name != nullptr && *name != '\0') return name;
  }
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

std::vector<std::string> GioLaunchServices::copySubtypesOfContentType(const std::string& type) {
  if (type.empty()) return {};
  return impl_->subtypes(type);
}

}  // namespace typewarden
