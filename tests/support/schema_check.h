#pragma once

// Checks the result objects of the two tools against the JSON Schemas in schemas/.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

// Validates `result` against schemas/<name>.schema.json. Returns one line per violation (where
// and what); empty when the object conforms. A schema that cannot be read or parsed is reported
// as a violation too, so a missing schema never passes.
std::vector<std::string> validateAgainstSchema(const nlohmann::json& result,
                                               const std::string& name);

// The schema that the result of a run must match, chosen from its arguments as the tool itself
// chooses: pixelwright by its command word ("pixelwright-error" without a known one), typewarden
// by its mode word ("typewarden-status" without a known one). Nothing when argv[0] is neither
// tool.
std::optional<std::string> schemaNameForRun(const std::vector<std::string>& argv);

// When `argv` ran one of the tools and `out` holds a JSON value, fails the calling test unless
// that value matches the run's schema. Output that is not JSON is left to the caller's checks.
void expectRunOutputMatchesSchema(const std::vector<std::string>& argv, const std::string& out);

}  // namespace testsupport
