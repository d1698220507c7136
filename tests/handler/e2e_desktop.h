#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process.h"
#include "temp_dir.h"

namespace typewarden::test {

// A throw-away freedesktop desktop: its own HOME and XDG folders, the system MIME database
// linked in, fake applications as .desktop files. Every tool, ours and the oracles, runs as a
// subprocess in it, so no cache survives between checks.
class HermeticDesktop {
 public:
  HermeticDesktop();

  // Adds <id>.desktop with Exec=true %U and the given types; call refresh() afterwards.
  void addApp(const std::string& id, const std::string& name,
              const std::vector<std::string>& mimeTypes);
  // Adds the host app, declaring no type, and a set of ordinary applications (browsers,
  // editors, viewers).
  void addStandardApps();
  // Rebuilds mimeinfo.cache for the applications folder.
  void refresh();

  std::string configPath(const std::string& name) const;
  void writeConfig(const std::string& name, const std::string& text) const;
  std::string readConfig(const std::string& name) const;

  // The environment of every run in this desktop; setEnv changes one variable of it (std::nullopt
  // removes it), for instance XDG_CURRENT_DESKTOP.
  testsupport::EnvChanges env() const;
  void setEnv(const std::string& name, const std::optional<std::string>& value);
  const std::filesystem::path& root() const { return root_.path(); }

  // Runs typewarden; checks exit status 0, silence on standard error and the output's shape
  // (several lines, one trailing line feed), and returns the parsed object.
  nlohmann::ordered_json run(const std::vector<std::string>& args) const;
  testsupport::ProcessResult runRaw(const std::vector<std::string>& args) const;

  // Oracles: the desktop file id each independent tool names, "" for none.
  std::string gioDefault(const std::string& type) const;
  std::string xdgMimeDefault(const std::string& type) const;
  std::string xdgDefaultBrowser() const;

 private:
  testsupport::TempDir root_;
  testsupport::EnvChanges changes_;
};

// The status item of a group in a result; fails the test (and gives null) when it is missing.
inline const nlohmann::ordered_json& item(const nlohmann::ordered_json& result,
                                          const std::string& key) {
  for (const auto& entry : result["items"]) {
    if (entry["key"] == key) return entry;
  }
  static const nlohmann::ordered_json none;
  ADD_FAILURE() << "no item " << key;
  return none;
}

}  // namespace typewarden::test
