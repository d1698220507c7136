#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "platform/launch_services.h"

namespace typewarden {

// One status item per group, in catalogue order: the group's fields for display and the
// current handler of its probe type.
nlohmann::ordered_json getStatusList(LaunchServices& ls,
                                     const std::vector<FormatDef>& formats = FORMATS);

// The result object of the status report: {"ok", "bundle_id", "items"}.
nlohmann::ordered_json runStatusReport(LaunchServices& ls);

}  // namespace typewarden
