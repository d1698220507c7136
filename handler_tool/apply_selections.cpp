#include "apply_selections.h"

#include <algorithm>
#include <array>
#include <map>

#include "browser_guard.h"
#include "handler_queries.h"
#include "status_report.h"

namespace typewarden {

const std::vector<std::string> STOCK_ALTERNATIVES = {"com.apple.Preview", "com.apple.TextEdit",
                                                     "com.apple.Safari"};

namespace {

// The tab and the Unicode space separators, UTF-8 encoded.
const std::array<std::string, 18> TRIMMED = {
    "\t",     " ",      "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
    "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000",
};

std::string trim(std::string piece) {
  bool changed = true;
  while (changed && !piece.empty()) {
    changed = false;
    for (const auto& space : TRIMMED) {
      if (piece.size() >= space.size() && piece.compare(0, space.size(), space) == 0) {
        piece.erase(0, space.size());
        changed = true;
      }
      if (piece.size() >= space.size() &&
          piece.compare(piece.size() - space.size(), space.size(), space) == 0) {
        piece.resize(piece.size() - space.size());
        changed = true;
      }
    }
  }
  return piece;
}

void setHandlerForAll(LaunchServices& ls, const std::vector<std::string>& types,
                      const std::string& appId) {
  for (const auto& type : types) setHandler(ls, type, appId);
}

}  // namespace

std::set<std::string> parseSelectionList(const std::string& list) {
  std::set<std::string> keys;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string piece = trim(list.substr(start, comma - start));
    if (!piece.empty()) keys.insert(std::move(piece));
    start = comma + 1;
  }
  return keys;
}

std::optional<std::string> findAlternativeHandler(LaunchServices& ls, const std::string& type,
                                                  const std::optional<std::string>& fallback) {
  if (auto handlers = ls.copyAllRoleHandlersForContentType(type)) {
    for (const auto& candidate : *handlers) {
      if (candidate == BUNDLE_ID) continue;
      if (candidate.find(HOST_APP_MARK) != std::string::npos) continue;
      if (isAppInstalled(ls, candidate)) return candidate;
    }
  }
  if (fallback && isAppInstalled(ls, *fallback)) return fallback;
  // Among the stock alternatives, one that opens the type comes before one that merely is
  // installed: source code handed back should land in the text editor, not the image viewer.
  for (const auto& stock : STOCK_ALTERNATIVES) {
    if (ls.urlForApplication(stock) && ls.applicationOpensType(stock, type)) return stock;
  }
  for (const auto& stock : STOCK_ALTERNATIVES) {
    if (ls.urlForApplication(stock)) return stock;
  }
  return fallback;
}

ApplyOutcome applySelections(LaunchServices& ls, std::set<std::string> keys,
                             const std::vector<FormatDef>& formats) {
  keys.erase("html");
  struct Row {
    const FormatDef* format;
    std::vector<std::string> types;
    bool selected = false;
    bool owned = false;    // the host app opens the group now
    bool changed = false;  // handed to the host app or back in this run
  };
  std::vector<Row> rows;
  // What opens each type before anything changes: a type with no default of its own follows its
  // parent type, so an assignment can move types of other groups along with it.
  std::map<std::string, std::string> before;
  for (const auto& format : formats) {
    Row row{&format, getAllUtis(ls, format)};
    for (const auto& type : row.types) before.emplace(type, getCurrentHandler(ls, type));
    const std::string probe = row.types.empty() ? std::string() : row.types.front();
    row.selected = keys.count(format.key) != 0;
    row.owned = !probe.empty() && before[probe] == BUNDLE_ID;
    rows.push_back(std::move(row));
  }
  // Types outside the catalogue follow as well: every type in the type database whose parent
  // chain reaches a type that may change (Python sources follow plain text).
  // Each is handed, when it must be, the fallback of the group whose type it follows.
  std::vector<std::pair<std::string, const FormatDef*>> followers;
  for (const auto& row : rows) {
    if (!row.selected && !row.owned) continue;
    for (const auto& type : row.types) {
      for (const auto& subtype : ls.copySubtypesOfContentType(type)) {
        if (before.count(subtype) != 0) continue;
        before.emplace(subtype, getCurrentHandler(ls, subtype));
        followers.emplace_back(subtype, row.format);
      }
    }
  }

  ApplyOutcome outcome;
  std::set<std::string> assigned;
  for (auto& row : rows) {
    const FormatDef& format = *row.format;
    const std::string probe = row.types.empty() ? std::string() : row.types.front();
    if (row.selected) {
      setHandlerForAll(ls, row.types, BUNDLE_ID);
      outcome.applied.push_back(format.key);
      row.changed = true;
    } else if (row.owned) {
      if (auto alternative = findAlternativeHandler(ls, probe, format.defaultAppFallback)) {
        setHandlerForAll(ls, row.types, *alternative);
        outcome.reverted.push_back(format.key);
        row.changed = true;
      }
    }
    if (row.changed) assigned.insert(row.types.begin(), row.types.end());
  }

  // Every other type keeps what opened it: a type whose handler moved only by inheritance gets
  // its previous handler as its own default. One that had none and now fell to the host app goes
  // to the best alternative instead.
  auto keep = [&](const std::string& type, const std::optional<std::string>& fallback) {
    if (assigned.count(type) != 0) return;
    const std::string& previous = before[type];
    const std::string now = getCurrentHandler(ls, type);
    if (now == previous) return;
    if (!previous.empty()) {
      setHandler(ls, type, previous);
    } else if (now == BUNDLE_ID) {
      if (auto alternative = findAlternativeHandler(ls, type, fallback)) {
        setHandler(ls, type, *alternative);
      }
    }
  };
  for (const auto& row : rows) {
    if (row.changed) continue;
    for (const auto& type : row.types) keep(type, row.format->defaultAppFallback);
  }
  // Nearest first, so that a type pinned here carries the types below it along.
  for (const auto& [type, format] : followers) keep(type, format->defaultAppFallback);

  restoreDefaultBrowserIfNeeded(ls, false);
  return outcome;
}

ApplyOutcome confirmOutcome(LaunchServices& ls, const ApplyOutcome& intended,
                            const std::vector<FormatDef>& formats) {
  auto listed = [](const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  auto hostOpens = [&ls](const std::string& type) {
    return getCurrentHandler(ls, type) == BUNDLE_ID;
  };
  ApplyOutcome confirmed;
  for (const auto& format : formats) {
    const bool applied = listed(intended.applied, format.key);
    const bool reverted = listed(intended.reverted, format.key);
    if (!applied && !reverted) continue;
    const auto types = getAllUtis(ls, format);
    if (applied && std::all_of(types.begin(), types.end(), hostOpens)) {
      confirmed.applied.push_back(format.key);
    }
    if (reverted && std::none_of(types.begin(), types.end(), hostOpens)) {
      confirmed.reverted.push_back(format.key);
    }
  }
  return confirmed;
}

nlohmann::ordered_json runApply(LaunchServices& ls, const std::string& selectionList) {
  const ApplyOutcome intended = applySelections(ls, parseSelectionList(selectionList));
  ls.saveChanges();
  // What is reported is what the desktop reads now, not what was meant: a list that could not be
  // written leaves its groups as they were.
  ls.rereadSettings();
  const ApplyOutcome outcome = confirmOutcome(ls, intended);
  nlohmann::ordered_json result;
  result["ok"] = true;
  result["applied"] = outcome.applied;
  result["reverted"] = outcome.reverted;
  result["items"] = getStatusList(ls);
  return result;
}

}  // namespace typewarden
