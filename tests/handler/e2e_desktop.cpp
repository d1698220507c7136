/*
 * Builds a desktop on disk and questions both the tested program and the system's own tools about
 * it. Application entries and lists go into folders under one root, and env points each subprocess
 * at them, so both sides read the same state. New applications need a refresh before the queries,
 * because the type cache is a separate file. The program's reply is parsed as JSON, while the
 * oracles' plain text is cut down to a desktop file id.
 */
#include "e2e_desktop.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue.h"

namespace typewarden::test {

namespace fs = std::filesystem;

namespace {

// Text without a line feed is taken whole, since find then gives npos. Trailing spaces and
// carriage returns go too: "kate.desktop \r\nmore" gives "kate.desktop".
std::string firstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

HermeticDesktop::HermeticDesktop() {
  for (const char* dir : {"home", "config", "config-dirs", "data/applications", "system"}) {
    fs::create_directories(root_.path() / dir);
  }
  // XDG_DATA_DIRS names only "system", so this link lets types resolve as usual while the
  // machine's installed applications stay out of the answers.
  fs::create_directory_symlink("/usr/share/mime", root_.path() / "system" / "mime");
}

void HermeticDesktop::addApp(const std::string& id, const std::string& name,
                             const std::vector<std::string>& mimeTypes) {
  // Each type ends in a semicolon: text/csv gives "MimeType=text/csv;", and an empty list leaves a
  // bare "MimeType=".
  std::string types;
  for (const auto& type : mimeTypes) types += type + ";";
  testsupport::writeFile((root_.path() / "data/applications" / (id + ".desktop")).string(),
                         "[Desktop Entry]\nType=Application\nName=" + name +
                             "\nExec=true %U\nMimeType=" + types + "\n");
}

void HermeticDesktop::addStandardApps() {
  // The host app opens only what it is given, so that no group is its by the desktop's
  // ranking alone.
  addApp(BUNDLE_ID, "Zephyrnook", {});
  const std::vector<std::string> web = {"text/html", "application/xhtml+xml",
                                        "x-scheme-handler/http", "x-scheme-handler/https"};
  addApp("firefox", "Firefox", web);
  addApp("chromium", "Chromium", web);
  addApp("org.gnome.TextEditor", "Text Editor",
         {"text/plain", "text/markdown", "application/json", "application/xml"});
  addApp("libreoffice-calc", "LibreOffice Calc",
         {"text/csv", "text/tab-separated-values", "application/vnd.ms-excel"});
  addApp("org.gnome.Loupe", "Image Viewer",
         {"image/png", "image/jpeg", "image/webp", "image/gif", "image/heif", "image/tiff",
          "image/bmp", "image/svg+xml"});
  addApp("org.gnome.Evince", "Document Viewer", {"application/pdf"});
  refresh();
}

void HermeticDesktop::refresh() {
  const auto result = testsupport::runProcess(
      {"/usr/bin/update-desktop-database", (root_.path() / "data/applications").string()}, env());
  // A failed assertion returns from this method alone; the calling test goes on with the failure
  // recorded.
  ASSERT_EQ(result.exitStatus, 0) << result.err;
}

// An empty name gives the config folder itself, with a trailing slash.
std::string HermeticDesktop::configPath(const std::string& name) const {
  return (root_.path() / "config" / name).string();
}

void HermeticDesktop::writeConfig(const std::string& name, const std::string& text) const {
  testsupport::writeFile(configPath(name), text);
}

// A missing file and an empty one both read as "".
std::string HermeticDesktop::readConfig(const std::string& name) const {
  if (!fs::exists(configPath(name))) return "";
  return testsupport::readFile(configPath(name));
}

void HermeticDesktop::setEnv(const std::string& name, const std::optional<std::string>& value) {
  changes_[name] = value;
}

testsupport::EnvChanges HermeticDesktop::env() const {
  const fs::path& r = root_.path();
  // LC_ALL matters to gioDefault, which matches gio's English wording.
  testsupport::EnvChanges env = {
      {"HOME", (r / "home").string()},
      {"XDG_CONFIG_HOME", (r / "config").string()},
      {"XDG_CONFIG_DIRS", (r / "config-dirs").string()},
      {"XDG_DATA_HOME", (r / "data").string()},
      {"XDG_DATA_DIRS", (r / "system").string()},
      {"XDG_CURRENT_DESKTOP", "X-Generic"},
      {"XDG_MENU_PREFIX", std::nullopt},
      {"BROWSER", std::nullopt},
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
      {"GIO_USE_VFS", "local"},
      {"LC_ALL", "C.UTF-8"},
  };
  // Applied last so that setEnv wins: XDG_CURRENT_DESKTOP set to GNOME replaces X-Generic.
  for (const auto& [name, value] : changes_) env[name] = value;
  return env;
}

testsupport::ProcessResult HermeticDesktop::runRaw(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {TYPEWARDEN_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::runProcess(argv, env());
}

// The checks are EXPECTs because ASSERT needs a void function, so a value is returned even after a
// failure.
nlohmann::ordered_json HermeticDesktop::run(const std::vector<std::string>& args) const {
  const auto result = runRaw(args);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_GT(std::count(result.out.begin(), result.out.end(), '\n'), 2);
  EXPECT_TRUE(result.out.size() >= 2 && result.out.back() == '\n' &&
              result.out[result.out.size() - 2] != '\n');
  // With exceptions off, bad JSON gives a discarded value, which the is_object check reports
  // together with the output.
  auto parsed = nlohmann::ordered_json::parse(result.out, nullptr, false);
  EXPECT_TRUE(parsed.is_object()) << result.out;
  return parsed;
}

std::string HermeticDesktop::gioDefault(const std::string& type) const {
  const auto result = testsupport::runProcess({"/usr/bin/gio", "mime", type}, env());
  const std::string line = firstLine(result.out);
  if (line.rfind("Default application for", 0) != 0) return "";
  // The id follows the last ": ", so a line ending in "text/plain: kate.desktop" gives
  // "kate.desktop".
  return line.substr(line.rfind(": ") + 2);
}

std::string HermeticDesktop::xdgMimeDefault(const std::string& type) const {
  return firstLine(
      testsupport::runProcess({"/usr/bin/xdg-mime", "query", "default", type}, env()).out);
}

std::string HermeticDesktop::xdgDefaultBrowser() const {
  return firstLine(
      testsupport::runProcess({"/usr/bin/xdg-settings", "get", "default-web-browser"}, env()).out);
}

}  // namespace typewarden::test
