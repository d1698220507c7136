// The lists read as the desktop reads them: MIME aliases in declarations and list keys, lines
// that only GLib's key-file reader understands (NUL lines, escapes, values that are not UTF-8),
// and lists that may not be written. In every row typewarden's answer is checked against the
// desktop's own tools, run after it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "catalogue.h"
#include "e2e_desktop.h"

namespace typewarden::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::string_literals;

const std::string HOST_FILE = std::string(BUNDLE_ID) + ".desktop";

// The desktop file id a status item names, as the desktop's tools print it.
std::string desktopFileOf(const json& item) {
  // An empty id stays empty, so that "no default" compares equal to the "" the oracles give
  // instead of turning into ".desktop".
  const std::string id = item["current_bundle"];
  return id.empty() ? id : id + ".desktop";
}

// Runs typewarden as an ordinary user (uid and gid 4321) who owns the configuration folder.
json runAsUser(const HermeticDesktop& desktop, const std::vector<std::string>& args) {
  // The other user needs search permission on every folder of the desktop. Symlinks are skipped
  // because chmod follows them and would change the linked target outside it.
  for (const auto& entry : fs::recursive_directory_iterator(desktop.root())) {
    if (entry.is_directory() && !entry.is_symlink()) chmod(entry.path().c_str(), 0755);
  }
  // The iterator yields only what is below the root, so the root itself is opened separately.
  chmod(desktop.root().c_str(), 0755);
  EXPECT_EQ(chown(desktop.configPath("").c_str(), 4321, 4321), 0);
  // The superuser bypasses permission bits, so a 0444 list would stop nothing; setpriv drops uid,
  // gid and supplementary groups before it starts the tool.
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=4321", "--regid=4321",
                                   "--clear-groups", TYPEWARDEN_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto raw = testsupport::runProcess(argv, desktop.env());
  EXPECT_EQ(raw.exitStatus, 0) << raw.err;
  EXPECT_EQ(raw.err, "");
  // With exceptions off, malformed output gives a discarded value, which the caller's is_object()
  // assertion reports as a test failure.
  return json::parse(raw.out, nullptr, false);
}

// A list that its (unprivileged) owner has made read-only.
void makeReadOnlyList(const HermeticDesktop& desktop, const std::string& name) {
  // The list must already exist, so rows call this after standardWith. runAsUser gives the same
  // user the folder, where a rename over the list would still succeed; what these rows test is
  // that the list's mode is respected.
  ASSERT_EQ(chown(desktop.configPath(name).c_str(), 4321, 4321), 0);
  ASSERT_EQ(chmod(desktop.configPath(name).c_str(), 0444), 0);
}

struct Probe {
  std::string group;
  std::string type;  // the group's probe type
};

// One scenario as data. The rows are brace-initialised by position, so a new field belongs at the
// end or every row has to change.
struct Row {
  std::string name;
  std::function<void(HermeticDesktop&)> setUp;
  std::vector<std::string> args;  // empty: the status report
  std::vector<Probe> probes;
  bool asUser = false;  // run by an ordinary user instead of the superuser
  // What the run must have done, besides agreeing with the desktop.
  std::function<void(const HermeticDesktop&, const json&)> check;
};

// Installs an application for each type the rows hand out, so that a list entry names one that
// exists and declares the type. The texts are std::string because some contain NUL bytes.
void standardWith(HermeticDesktop& desktop,
                  const std::vector<std::pair<std::string, std::string>>& lists) {
  desktop.addStandardApps();
  desktop.addApp("kate", "Kate", {"text/plain", "text/markdown"});
  desktop.addApp("pdfviewer", "PDF Viewer", {"application/pdf"});
  desktop.addApp("sheet", "Sheet", {"text/csv"});
  desktop.refresh();
  for (const auto& [name, text] : lists) desktop.writeConfig(name, text);
}

// Each row runs typewarden first and then asks gio about the state it left, so gio's answer is the
// expected value; rows without a check rest on that comparison alone.
TEST(TypewardenDesktopReading, AgreesWithTheDesktop) {
  const std::vector<Row> rows = {
      // Aliases.
      {"declarations under an alias only",
       [](HermeticDesktop& d) {
         // standardWith is not used here: its applications declare application/pdf and text/csv
         // directly, which would hide the alias lookup. With no list written, the defaults can
         // come only from these declarations.
         d.addApp(BUNDLE_ID, "Zephyrnook", {});
         d.addApp("pdfviewer", "PDF Viewer", {"application/x-pdf"});
         d.addApp("xmlview", "XML Viewer", {"text/xml"});
         d.addApp("sheet", "Sheet", {"text/x-csv"});
         d.refresh();
       },
       {},
       {{"pdf", "application/pdf"}, {"xml", "application/xml"}, {"csv", "text/csv"}},
       false,
       {}},
      {"a default under an alias key",
       [](HermeticDesktop& d) {
         standardWith(d, {{"mimeapps.list",
                           "[Default Applications]\napplication/x-pdf=pdfviewer.desktop\n"}});
       },
       {},
       {{"pdf", "application/pdf"}},
       false,
       {}},
      {"--apply over a default under an alias key",
       [](HermeticDesktop& d) {
         standardWith(d, {{"mimeapps.list",
                           "[Default Applications]\napplication/x-pdf=pdfviewer.desktop\n"}});
       },
       {"--apply", "pdf"},
       {{"pdf", "application/pdf"}},
       false,
       [](const HermeticDesktop& d, const json& result) {
         EXPECT_EQ(result["applied"], json::parse(R"(["pdf"])"));
         EXPECT_EQ(d.gioDefault("application/pdf"), HOST_FILE);
         // Adding the canonical key is not enough; the line under the alias has to leave the file
         // too.
         EXPECT_EQ(d.readConfig("mimeapps.list").find("application/x-pdf"), std::string::npos);
       }},
      {"--apply over an alias key in a desktop list",
       [](HermeticDesktop& d) {
         // A list named after a desktop takes precedence over mimeapps.list in the same folder, so
         // the new default must win against this entry as well.
         standardWith(d, {{"x-generic-mimeapps.list",
                           "[Default Applications]\ntext/x-csv=sheet.desktop\n"}});
       },
       {"--apply", "csv"},
       {{"csv", "text/csv"}},
       false,
       [](const HermeticDesktop& d, const json& result) {
         EXPECT_EQ(result["applied"], json::parse(R"(["csv"])"));
         EXPECT_EQ(d.gioDefault("text/csv"), HOST_FILE);
       }},
      // NUL lines.
      {"--apply over a desktop list with a NUL line",
       [](HermeticDesktop& d) {
         // The s suffix keeps the text past the NUL; converted from a plain literal, the string
         // would end there and the list would be empty.
         standardWith(d, {{"x-generic-mimeapps.list",
                           "\0comment\n[Default Applications]\ntext/markdown=kate.desktop\n"s}});
       },
       {"--apply", "md"},
       {{"md", "text/markdown"}},
       false,
       [](const HermeticDesktop& d, const json& result) {
         EXPECT_EQ(result["applied"], json::parse(R"(["md"])"));
         EXPECT_EQ(d.gioDefault("text/markdown"), HOST_FILE);
         // Nine bytes: the NUL, the seven letters of "comment" and the line feed, which must
         // survive the rewrite unchanged at the start of the file.
         EXPECT_EQ(d.readConfig("x-generic-mimeapps.list").substr(0, 9), "\0comment\n"s);
       }},
      {"--apply over mimeapps.list with a NUL line",
       [](HermeticDesktop& d) {
         // This time the NUL line stands inside the group, just before the key that is to be
         // replaced.
         standardWith(
             d, {{"mimeapps.list", "[Default Applications]\n\0\ntext/plain=kate.desktop\n"s}});
       },
       {"--apply", "txt"},
       {{"txt", "text/plain"}},
       false,
       [](const HermeticDesktop& d, const json& result) {
         EXPECT_EQ(result["applied"], json::parse(R"(["txt"])"));
         EXPECT_EQ(d.gioDefault("text/plain"), HOST_FILE);
         EXPECT_EQ(d.xdgMimeDefault("text/plain"), HOST_FILE);
         EXPECT_NE(d.readConfig("mimeapps.list").find("\n\0\n"s), std::string::npos);
       }},
      // Values GLib reads its own way.
      {"an escaped semicolon",
       [](HermeticDesktop& d) {
         // The file holds "\;", which GLib reads as a literal semicolon within one element:
         // "foo;org.gnome.TextEditor.desktop", then "kate.desktop". A reader that splits at every
         // semicolon would wrongly see org.gnome.TextEditor.desktop as an entry of its own.
         standardWith(d, {{"mimeapps.list",
                           "[Default Applications]\n"
                           "text/plain=foo\\;org.gnome.TextEditor.desktop;kate.desktop;\n"}});
       },
       {},
       {{"txt", "text/plain"}},
       false,
       {}},
      {"a value that is not UTF-8",
       [](HermeticDesktop& d) {
         // The byte 0xff never occurs in UTF-8. GLib refuses the whole value, not just the bad
         // element, so the valid TextEditor entry before it is lost too and the added association
         // comes into play.
         standardWith(d, {{"mimeapps.list",
                           "[Default Applications]\ntext/plain=org.gnome.TextEditor.desktop;\xff;\n"
                           "[Added Associations]\ntext/plain=kate.desktop;\n"}});
       },
       {},
       {{"txt", "text/plain"}},
       false,
       {}},
      // Lists that may not be written.
      {"--apply of nothing over a read-only list that gives md to the host app",
       [](HermeticDesktop& d) {
         // The empty argument selects no group although the host app holds md. As the list cannot
         // be written, md must stay the default, "reverted" must stay empty and the file must keep
         // its exact text.
         standardWith(
             d, {{"mimeapps.list", "[Default Applications]\ntext/markdown=" + HOST_FILE + "\n"}});
         makeReadOnlyList(d, "mimeapps.list");
       },
       {"--apply", ""},
       {{"md", "text/markdown"}},
       true,
       [](const HermeticDesktop& d, const json& result) {
         EXPECT_EQ(result["applied"], json::array());
         EXPECT_EQ(result["reverted"], json::array());
         EXPECT_EQ(item(result, "md")["is_default"], true);
         EXPECT_EQ(d.readConfig("mimeapps.list"),
                   "[Default Applications]\ntext/markdown=" + HOST_FILE + "\n");
       }},
      {"--apply md over a read-only list that gives md to another application",
       [](HermeticDesktop& d) {
         standardWith(d,
                      {{"mimeapps.list", "[Default Applications]\ntext/markdown=kate.desktop\n"}});
         makeReadOnlyList(d, "mimeapps.list");
       },
       {"--apply", "md"},
       {{"md", "text/markdown"}},
       true,
       [](const HermeticDesktop& d, const json& result) {
         // A group that could not be written must not be reported as applied, and the previous
         // application stays the default.
         EXPECT_EQ(result["applied"], json::array());
         EXPECT_EQ(item(result, "md")["is_default"], false);
         EXPECT_EQ(d.xdgMimeDefault("text/markdown"), "kate.desktop");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Only the superuser can chown to uid 4321 and switch to it. Lacking that is a failure, not a
    // silent skip, and the other rows still run.
    if (row.asUser && geteuid() != 0) {
      ADD_FAILURE() << "needs the superuser to run as another user";
      continue;
    }
    // A new desktop for every row, so lists and defaults written by one cannot affect the next.
    HermeticDesktop desktop;
    row.setUp(desktop);
    const json result = row.asUser ? runAsUser(desktop, row.args) : desktop.run(row.args);
    ASSERT_TRUE(result.is_object());
    for (const auto& probe : row.probes) {
      SCOPED_TRACE(probe.group);
      const std::string gio = desktop.gioDefault(probe.type);
      EXPECT_EQ(desktopFileOf(item(result, probe.group)), gio);
      EXPECT_EQ(item(result, probe.group)["is_default"], gio == HOST_FILE);
      if (result.contains("applied")) {
        const bool applied = std::find(result["applied"].begin(), result["applied"].end(),
                                       probe.group) != result["applied"].end();
        // A group counts as applied only if it was asked for and gio now names the host app:
        // "--apply pdf" that succeeds gives true, md left with kate.desktop gives false, and
        // "--apply" with "" gives false even where the host app holds md. Rows whose result has
        // "applied" must therefore pass the groups as the second argument.
        EXPECT_EQ(applied, gio == HOST_FILE && row.args[1].find(probe.group) != std::string::npos);
      }
    }
    // An empty std::function tests false, so rows that end in {} skip this step.
    if (row.check) row.check(desktop, result);
  }
}

}  // namespace
}  // namespace typewarden::test
