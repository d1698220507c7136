#pragma once

#include <optional>
#include <string>
#include <vector>

namespace typewarden {

// The host app's application id.
inline constexpr char BUNDLE_ID[] = "net.tidewillow.zephyrnook";
// The word that marks the host app's ids, also in builds and variants that differ from
// BUNDLE_ID.
inline constexpr char HOST_APP_MARK[] = "zephyrnook";

// One format group of the catalogue.
struct FormatDef {
  std::string key;
  std::string name;
  std::vector<std::string> exts;  // lower case, without the dot, in the order reported
  std::vector<std::string> utis;  // type identifiers named for the group; may be empty
  std::string category;
  std::string categoryName;
  bool recommended = false;
  std::optional<std::string> defaultAppFallback;
};

// The sixteen format groups, in the order every group list is reported.
extern const std::vector<FormatDef> FORMATS;

}  // namespace typewarden
