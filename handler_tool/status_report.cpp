/*
 * Builds the JSON status report by asking, for each format group, which application handles the
 * group's first type identifier and comparing the answer with BUNDLE_ID. One probe stands for the
 * whole group, so handlers of its other types do not show in the result.
 */
#include "status_report.h"

#include "handler_queries.h"

namespace typewarden {

nlohmann::ordered_json getStatusList(LaunchServices& ls, const std::vector<FormatDef>& formats) {
  auto items = nlohmann::ordered_json::array();
  for (const auto& format : formats) {
    const auto types = getAllUtis(ls, format);
    // A group without types is queried with an empty probe rather than skipped, which keeps one
    // item per format.
    const std::string probe = types.empty() ? std::string() : types.front();
    const std::string current = getCurrentHandler(ls, probe);
    const bool isDefault = current == BUNDLE_ID;
    const std::string currentApp = getAppDisplayName(ls, current);

    auto exts = nlohmann::ordered_json::array();
    for (const auto& ext : format.exts) exts.push_back("." + ext);

    nlohmann::ordered_json item;
    item["key"] = format.key;
    item["name"] = format.name;
    item["exts"] = std::move(exts);
    item["category"] = format.category;
    item["category_name"] = format.categoryName;
    item["recommended"] = format.recommended;
    item["is_default"] = isDefault;
    item["current_bundle"] = current;
    item["current_app"] = currentApp;
    items.push_back(std::move(item));
  }
  return items;
}

nlohmann::ordered_json runStatusReport(LaunchServices& ls) {
  // Comes before getStatusList so that pending changes are saved before the handlers are read.
  ls.saveChanges();  // what the browser guard changed at the start
  nlohmann::ordered_json result;
  result["ok"] = true;
  result["bundle_id"] = BUNDLE_ID;
  result["items"] = getStatusList(ls);
  return result;
}

}  // namespace typewarden
