#include "platform/default_resolver.h"

#include <algorithm>

namespace typewarden {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Appends the ids not yet in `to` and not in `unless`.
void extend(std::vector<std::string>& to, const std::optional<std::vector<std::string>>& ids,
            const std::vector<std::string>& unless) {
  if (!ids) return;
  for (const auto& id : *ids) {
    if (!contains(to, id) && !contains(unless, id)) to.push_back(id);
  }
}

struct Tweaks {
  std::vector<std::string> defaults;
  std::vector<std::string> additions;
  std::vector<std::string> removals;
};

// What one folder says about one type. Within a folder an earlier file wins: an application
// that it removes cannot be added back by a later file, nor the other way round. A key that is an
// alias of the type counts as the type, in every group and every file (mimeinfo.cache included):
// the desktop files the key to the type the alias stands for.
Tweaks tweaksOf(const ListFolder& folder, const std::string& type) {
  Tweaks tweaks;
  for (const auto& source : folder.sources) {
    if (source.associationsPermitted) {
      extend(tweaks.additions, source.list->typeValues(source.addedGroup, type), tweaks.removals);
      extend(tweaks.removals, source.list->typeValues(REMOVED_ASSOCIATIONS, type),
             tweaks.additions);
    }
    extend(tweaks.defaults, source.list->typeValues(DEFAULT_APPLICATIONS, type), {});
  }
  return tweaks;
}

}  // namespace

std::vector<std::string> currentDesktopNames(const std::string& value) {
  std::vector<std::string> names;
  size_t start = 0;
  // Using <= lets the piece after the last colon be seen; an empty one is dropped below.
  // "ubuntu:GNOME" gives "ubuntu" and "gnome".
  while (start <= value.size()) {
    size_t colon = value.find(':', start);
    if (colon == std::string::npos) colon = value.size();
    std::string name = value.substr(start, colon - start);
    start = colon + 1;
    // Each name becomes part of a file name in listLocations, where a slash would point into
    // another directory.
    if (name.empty() || name.find('/') != std::string::npos) continue;
    for (char& c : name) {
      // Only ASCII letters are lowered, which keeps the result independent of the locale.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<ListLocation> listLocations(const std::string& configHome,
                                        const std::vector<std::string>& configDirs,
                                        const std::string& dataHome,
                                        const std::vector<std::string>& dataDirs,
                                        const std::vector<std::string>& desktops) {
  using Kind = ListLocation::Kind;
  // Files of one directory share a folder number, and the desktop-specific lists come first. With
  // directory "/c" and desktop "gnome", "/c/gnome-mimeapps.list" and "/c/mimeapps.list" are both
  // in folder 0.
  std::vector<ListLocation> locations;
  size_t folder = 0;
  auto addFolder = [&](const std::string& dir, bool applications) {
    for (const auto& desktop : desktops) {
      locations.push_back({dir + "/" + desktop + "-mimeapps.list", folder, Kind::desktopList});
    }
    locations.push_back({dir + "/mimeapps.list", folder, Kind::mimeappsList});
    if (applications) {
      locations.push_back({dir + "/defaults.list", folder, Kind::defaultsList});
      locations.push_back({dir + "/mimeinfo.cache", folder, Kind::mimeCache});
    }
    ++folder;
  };
  addFolder(configHome, false);
  for (const auto& dir : configDirs) addFolder(dir, false);
  addFolder(dataHome + "/applications", true);
  for (const auto& dir : dataDirs) addFolder(dir + "/applications", true);
  return locations;
}

DefaultResolver::DefaultResolver(std::vector<ListFolder> folders, TypeChain chain,
                                 IsInstalled installed)
    : folders_(std::move(folders)), chain_(std::move(chain)), installed_(std::move(installed)) {}

std::vector<std::string> DefaultResolver::namedAt(const std::string& type,
                                                  std::vector<std::string>& blocked) const {
  std::vector<Tweaks> tweaks;
  tweaks.reserve(folders_.size());
  for (const auto& folder : folders_) tweaks.push_back(tweaksOf(folder, type));

  std::vector<std::string> named;
  // The defaults of all folders go in before any addition, so a default in the last folder
  // outranks an addition in the first. They aren't checked against `blocked`.
  for (const auto& folder : tweaks) extend(named, folder.defaults, {});
  // A removal blocks the application in the folders after it, and at the parent types.
  for (const auto& folder : tweaks) {
    for (const auto& id : folder.additions) {
      if (!contains(blocked, id) && !contains(named, id)) named.push_back(id);
    }
    for (const auto& id : folder.removals) {
      // An id already named at this level is not blocked, so a later folder's removal can't undo
      // an earlier folder's addition or any default.
      if (!contains(blocked, id) && !contains(named, id)) blocked.push_back(id);
    }
  }
  return named;
}

std::optional<std::string> DefaultResolver::defaultFor(const std::string& type) const {
  if (type.empty()) return std::nullopt;
  // Declared outside the loop so that removals found at one level still apply at the next.
  std::vector<std::string> blocked;
  for (const auto& level : chain_(type)) {
    for (const auto& id : namedAt(level, blocked)) {
      // An id that isn't installed is passed over, and the search goes on to the next id and then
      // the next level.
      if (installed_(id)) return id;
    }
  }
  return std::nullopt;
}

std::vector<std::string> DefaultResolver::candidatesFor(const std::string& type) const {
  std::vector<std::string> found;
  if (type.empty()) return found;
  std::vector<std::string> blocked;
  for (const auto& level : chain_(type)) {
    for (const auto& id : namedAt(level, blocked)) {
      // The same application can be named at several levels; it keeps the place where it was first
      // found.
      if (!contains(found, id) && installed_(id)) found.push_back(id);
    }
  }
  return found;
}

}  // namespace typewarden
