#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/launch_services.h"

namespace typewarden {

// One run of typewarden over the process arguments (position 0 the program, 1 the mode word,
// 2 the selection list of --apply): guards the browser, then runs the mode the arguments select
// and returns its result object.
nlohmann::ordered_json runTypewarden(LaunchServices& ls, const std::vector<std::string>& args);

}  // namespace typewarden
