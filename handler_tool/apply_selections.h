#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "platform/launch_services.h"

namespace typewarden {

// Tried in this order when a group is handed back and nothing better is installed.
extern const std::vector<std::string> STOCK_ALTERNATIVES;

// The group keys of a comma-separated selection list: pieces trimmed of tabs and Unicode space
// separators (not of line breaks), empty pieces dropped, duplicates collapsed.
std::set<std::string> parseSelectionList(const std::string& list);

struct ApplyOutcome {
  std::vector<std::string> applied;   // keys handed to the host app, in catalogue order
  std::vector<std::string> reverted;  // keys handed back to another application
};

// Hands every selected group to the host app and every unselected group that the host app
// holds back to another application; every other group keeps the application that opened it,
// also where a type of it only followed a changed parent type. Then guards the browser.
ApplyOutcome applySelections(LaunchServices& ls, std::set<std::string> keys,
                             const std::vector<FormatDef>& formats = FORMATS);

// What of `intended` the desktop now does, read after the changes were written: a key stays in
// "applied" when every type of its group is the host app's, in "reverted" when none of them is.
// A change that was not written (a list that may not be written) is in neither.
ApplyOutcome confirmOutcome(LaunchServices& ls, const ApplyOutcome& intended,
                            const std::vector<FormatDef>& formats = FORMATS);

// The application that should receive a type handed back by the host app.
std::optional<std::string> findAlternativeHandler(LaunchServices& ls, const std::string& type,
                                                  const std::optional<std::string>& fallback);

// Result object of --apply: {"ok", "applied", "reverted", "items"}. `selectionList` is the
// argument after the mode word, "" when there is none.
nlohmann::ordered_json runApply(LaunchServices& ls, const std::string& selectionList);

}  // namespace typewarden
