#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace typewarden {

// The result object as indented JSON over several lines, ending in a line feed; none when it
// cannot be written (a text that is not valid UTF-8).
std::optional<std::string> renderResult(const nlohmann::ordered_json& result);

// Prints the rendered result on standard output, or nothing when it cannot be rendered.
void writeResult(const nlohmann::ordered_json& result);

}  // namespace typewarden
