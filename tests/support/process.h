#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace testsupport {

struct ProcessResult {
  int exitStatus = -1;  // exit code, or -1 when the process did not exit normally
  std::string out;      // everything written to standard output
  std::string err;      // everything written to standard error
};

// Environment changes for a child: a value sets the variable, std::nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Runs `argv` (argv[0] is the program path) without a shell, with standard input closed,
// and waits for it. `cwd` empty keeps the current folder. When argv[0] is pixelwright or
// typewarden, the JSON it printed is checked against its schema (schema_check.h).
ProcessResult runProcess(const std::vector<std::string>& argv, const EnvChanges& env = {},
                         const std::string& cwd = "");

// Parses the one JSON object a tool printed; fails the calling test when the output is not
// exactly one line holding one object.
nlohmann::json parseSingleLineJson(const std::string& out);

}  // namespace testsupport
