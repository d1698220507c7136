#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/mimeapps_list.h"

namespace typewarden {

inline constexpr char DEFAULT_APPLICATIONS[] = "Default Applications";
inline constexpr char ADDED_ASSOCIATIONS[] = "Added Associations";
inline constexpr char REMOVED_ASSOCIATIONS[] = "Removed Associations";
inline constexpr char MIME_CACHE[] = "MIME Cache";

// One folder of the desktop's lists, its files in the order the desktop reads them: the
// desktop-specific lists, mimeapps.list, then (in application folders) defaults.list and
// mimeinfo.cache.
struct ListFolder {
  struct Source {
    const MimeAppsList* list;
    std::string addedGroup;      // ADDED_ASSOCIATIONS, or MIME_CACHE for mimeinfo.cache
    bool associationsPermitted;  // false for defaults.list: only its defaults count
  };
  std::vector<Source> sources;
};

// The names in an XDG_CURRENT_DESKTOP value ("ubuntu:GNOME"), lower-cased, in order; a name that
// holds "/" is skipped, since it would name a list in another folder.
std::vector<std::string> currentDesktopNames(const std::string& value);

// One file the desktop reads its defaults from.
struct ListLocation {
  enum class Kind { desktopList, mimeappsList, defaultsList, mimeCache };
  std::string path;
  size_t folder;  // index of its folder, in precedence order; 0 is the user's configuration
  Kind kind;
  // Only mimeapps.list and mimeinfo.cache may add or remove associations; the desktop reads
  // nothing but the defaults of a desktop-specific list or of defaults.list.
  bool associationsPermitted() const {
    return kind == Kind::mimeappsList || kind == Kind::mimeCache;
  }
};

// Every list the desktop reads, in the order it reads them: for each folder in turn
// ($XDG_CONFIG_HOME, each of $XDG_CONFIG_DIRS, $XDG_DATA_HOME/applications, each of
// $XDG_DATA_DIRS/applications), the <desktop>-mimeapps.list of each desktop name, then
// mimeapps.list, then, in application folders only, defaults.list and mimeinfo.cache.
std::vector<ListLocation> listLocations(const std::string& configHome,
                                        const std::vector<std::string>& configDirs,
                                        const std::string& dataHome,
                                        const std::vector<std::string>& dataDirs,
                                        const std::vector<std::string>& desktops);

// Which application opens a content type, decided over the desktop's lists the way the desktop
// decides it: the type first, then each of its parent types in turn; at each, the defaults of
// every folder in precedence order, then the associations (added ones and those of the
// applications' own declarations, less the removed ones); the first installed application wins.
// The lists are read where they are, so an edit not yet written counts at once.
class DefaultResolver {
 public:
  // The type itself (aliases resolved), then its parent types, nearest first.
  using TypeChain = std::function<std::vector<std::string>(const std::string&)>;
  // Whether a desktop file id ("firefox.desktop") names an installed application.
  using IsInstalled = std::function<bool(const std::string&)>;

  DefaultResolver(std::vector<ListFolder> folders, TypeChain chain, IsInstalled installed);

  // The desktop file id of the application that opens `type`, or none.
  std::optional<std::string> defaultFor(const std::string& type) const;
  // Every installed application the lists name for `type` or its parents, best first.
  std::vector<std::string> candidatesFor(const std::string& type) const;

 private:
  // The applications named at one level of the chain, in the desktop's order of preference.
  std::vector<std::string> namedAt(const std::string& type,
                                   std::vector<std::string>& blocked) const;

  std::vector<ListFolder> folders_;
  TypeChain chain_;
  IsInstalled installed_;
};

}  // namespace typewarden
