/*
 * Decides which published schema a tool run must satisfy and reports how its output departs from
 * it. expectRunOutputMatchesSchema picks the name with schemaNameForRun, parses the output and
 * hands the value to validateAgainstSchema, which gets the parsed schema from loadSchema. Schemas
 * stay in a cache for the life of the program, so each is parsed successfully at most once.
 * Loading errors come back as problems and not as exceptions.
 */
#include "schema_check.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

namespace testsupport {

namespace {

// Each entry is both the exact command word and the tail of a schema file name. A command that is
// not listed here is checked against pixelwright-error.
const char* const PIXELWRIGHT_COMMANDS[] = {
    "copy-image", "paste-image", "crop-rotate",       "faces", "ocr", "remove-bg",
    "pdf-info",   "pdf-page",    "export-pdf-slides",
};

// Parsed schemas by name, read once per test program.
const valijson::Schema& loadSchema(const std::string& name) {
  // Entries are never erased, so the returned references stay valid. A schema that fails to load
  // throws before it is stored, so the next call tries again.
  static std::map<std::string, std::unique_ptr<valijson::Schema>> cache;
  auto found = cache.find(name);
  if (found != cache.end()) return *found->second;

  const std::string path = std::string(PW_SCHEMAS_DIR) + "/" + name + ".schema.json";
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read schema " + path);
  nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
  if (document.is_discarded()) throw std::runtime_error("schema is not JSON: " + path);

  auto schema = std::make_unique<valijson::Schema>();
  valijson::SchemaParser parser;
  valijson::adapters::NlohmannJsonAdapter adapter(document);
  parser.populateSchema(adapter, *schema);
  return *cache.emplace(name, std::move(schema)).first->second;
}

std::string joinContext(const std::vector<std::string>& context) {
  std::string joined;
  for (const std::string& part : context) joined += part;
  return joined;
}

}  // namespace

std::vector<std::string> validateAgainstSchema(const nlohmann::json& result,
                                               const std::string& name) {
  std::vector<std::string> problems;
  const valijson::Schema* schema = nullptr;
  try {
    schema = &loadSchema(name);
  } catch (const std::exception& e) {
    problems.push_back(std::string("schema ") + name + ": " + e.what());
    return problems;
  }
  valijson::Validator validator;
  valijson::adapters::NlohmannJsonAdapter target(result);
  valijson::ValidationResults results;
  if (validator.validate(*schema, target, &results)) return problems;
  valijson::ValidationResults::Error error;
  while (results.popError(error)) {
    problems.push_back(joinContext(error.context) + ": " + error.description);
  }
  // An empty list means that the result conforms, so a failed validation has to leave at least one
  // line.
  if (problems.empty()) problems.push_back("does not match " + name);
  return problems;
}

std::optional<std::string> schemaNameForRun(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  const std::string program = std::filesystem::path(argv[0]).filename().string();
  const std::string word = argv.size() >= 2 ? argv[1] : std::string();
  if (program == "pixelwright") {
    for (const char* command : PIXELWRIGHT_COMMANDS) {
      // The comparison is exact: "faces" gives "pixelwright-faces", but "Faces" or "faces " falls
      // through to the error schema.
      if (word == command) return "pixelwright-" + word;
    }
    return "pixelwright-error";
  }
  if (program == "typewarden") {
    if (word == "--check-browser") return "typewarden-check-browser";
    if (word == "--restore-browser") return "typewarden-restore-browser";
    if (word == "--apply") return "typewarden-apply";
    return "typewarden-status";
  }
  return std::nullopt;
}

void expectRunOutputMatchesSchema(const std::vector<std::string>& argv, const std::string& out) {
  const std::optional<std::string> name = schemaNameForRun(argv);
  if (!name) return;
  const nlohmann::json parsed = nlohmann::json::parse(out, nullptr, false);
  // Empty output also ends here, because it does not parse as JSON.
  if (parsed.is_discarded()) return;
  const std::vector<std::string> problems = validateAgainstSchema(parsed, *name);
  if (problems.empty()) return;
  std::ostringstream message;
  message << "result does not match schemas/" << *name << ".schema.json:";
  for (const std::string& problem : problems) message << "\n  " << problem;
  message << "\noutput: " << out;
  // The failure is not fatal, so runProcess still returns its result and the test goes on.
  ADD_FAILURE() << message.str();
}

}  // namespace testsupport
