// Many generated lists, each a mix of what GLib's key-file reader reads its own way: comments,
// NUL lines, escapes, values that are not UTF-8, repeated groups and keys, MIME aliases, CRLF
// line ends, lines GLib refuses. For each, the status report must name for every probed group
// what `gio mime` names. TYPEWARDEN_MUTATION_CASES sets the number of lists (default 60) and
// TYPEWARDEN_MUTATION_SEED the generator's seed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "catalogue.h"
#include "e2e_desktop.h"

namespace typewarden::test {
namespace {

using json = nlohmann::ordered_json;
using namespace std::string_literals;

const std::string HOST_FILE = std::string(BUNDLE_ID) + ".desktop";

// Unset and empty both give `otherwise`. Text that doesn't begin with a number reads as 0, not as
// the default.
unsigned long numberFromEnvironment(const char* name, unsigned long otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoul(value, nullptr, 10) : otherwise;
}

// Builds list texts from a single random stream, so a seed fixes the whole sequence of lists. Each
// list depends on the draws before it: adding, dropping or reordering one draw changes what
// follows for the same seed.
class ListGenerator {
 public:
  explicit ListGenerator(unsigned long seed) : random_(seed) {}

  std::string list() {
    std::string text;
    // Drawn once per list, so line ends are not mixed within it; three lists in four use LF.
    const std::string end = pick({"\n", "\n", "\n", "\r\n"});
    // One list in ten gets no header here, so its first lines may be keys that belong to no group.
    if (chance(90)) text += group() + end;
    // 2 to 10 lines, so the text is never empty when pop_back() runs below.
    const int lines = 2 + static_cast<int>(random_() % 9);
    for (int i = 0; i < lines; ++i) text += line() + end;
    // Removes one byte: an LF list loses its line feed, a CRLF list keeps a lone CR at its end.
    if (chance(20)) text.pop_back();  // a last line without its line end
    return text;
  }

 private:
  bool chance(unsigned percent) { return random_() % 100 < percent; }
  // Repeating an entry makes it likelier. `from` must not be empty, as its size is the divisor.
  std::string pick(const std::vector<std::string>& from) { return from[random_() % from.size()]; }

  std::string group() {
    return pick({"[Default Applications]", "[Default Applications]", "[Added Associations]",
                 "[Removed Associations]", "[Other Group]", "[Default Applications]  "});
  }

  std::string value() {
    static const std::vector<std::string> apps = {"kate.desktop",
                                                  "org.gnome.TextEditor.desktop",
                                                  "sheet.desktop",
                                                  "pdfviewer.desktop",
                                                  "org.gnome.Evince.desktop",
                                                  "libreoffice-calc.desktop",
                                                  HOST_FILE,
                                                  "gone.desktop",
                                                  "xmlview.desktop"};
    std::string text;
    const int items = 1 + static_cast<int>(random_() % 3);
    for (int i = 0; i < items; ++i) {
      // An escaped semicolon doesn't separate: kate.desktop\;sheet.desktop is one item to GLib,
      // not two.
      if (i > 0) text += chance(15) ? "\\;" : ";";
      std::string app = pick(apps);
      // Neither byte is valid UTF-8 here, since 0xc3 needs a continuation byte and gets ASCII.
      // kate.desktop is split after six bytes, inside its suffix.
      if (chance(6)) app.insert(app.size() / 2, pick({"\xff", "\xc3"}));
      if (chance(5)) app.insert(0, pick({"\\s", "\\x", "\\\\", "\\t"}));
      text += app;
    }
    if (chance(50)) text += ";";
    // The s suffix keeps the NUL and what follows; as a plain C string this would append nothing.
    if (chance(5)) text += "\0;kate.desktop"s;
    return text;
  }

  std::string line() {
    static const std::vector<std::string> types = {"text/plain",
                                                   "text/markdown",
                                                   "text/x-markdown",
                                                   "text/csv",
                                                   "text/x-csv",
                                                   "application/pdf",
                                                   "application/x-pdf",
                                                   "image/pdf",
                                                   "application/xml",
                                                   "text/xml",
                                                   "text/x-comma-separated-values"};
    // Eight of the 14 outcomes reach the default branch, so over half of the lines are key lines.
    switch (random_() % 14) {
      case 0:
        return "# a comment";
      case 1:
        return "\0"s + pick({"", "junk", "[x]", "k=v"});
      case 2:
        return "";
      case 3:
        return group();
      case 4:
        return " \t\0text/plain=kate.desktop"s;
      case 5:
        // The refused line is kept to about 2 lines in 100, because a single one makes GLib reject
        // the whole list.
        return chance(30) ? "not a key file line" : "  # indented comment";
      default: {
        std::string key = pick(types);
        if (chance(3)) key += "[zz_ZZ]";
        // Drawn in its own statement: the operands of + have no fixed evaluation order, and
        // value() draws too.
        const std::string equals = pick({"=", "=", " = ", "\t=  "});
        return key + equals + value();
      }
    }
  }

  std::mt19937 random_;
};

// Pairs a group's key in the status report with the MIME type that gio is asked about.
struct Probe {
  std::string group;
  std::string type;
};

TEST(TypewardenListMutations, StatusReportAgreesWithGio) {
  const unsigned long cases = numberFromEnvironment("TYPEWARDEN_MUTATION_CASES", 60);
  const unsigned long seed = numberFromEnvironment("TYPEWARDEN_MUTATION_SEED", 37);
  const std::vector<Probe> probes = {{"txt", "text/plain"},
                                     {"md", "text/markdown"},
                                     {"csv", "text/csv"},
                                     {"pdf", "application/pdf"},
                                     {"xml", "application/xml"}};
  // One desktop serves all cases; both lists are overwritten each time, so no case inherits
  // another's.
  HermeticDesktop desktop;
  desktop.addStandardApps();
  // These four apps declare alias names such as text/x-markdown, while the probes ask for
  // text/markdown, so a match has to go through the alias.
  desktop.addApp("kate", "Kate", {"text/plain", "text/x-markdown"});
  desktop.addApp("pdfviewer", "PDF Viewer", {"application/x-pdf"});
  desktop.addApp("sheet", "Sheet", {"text/x-csv"});
  desktop.addApp("xmlview", "XML Viewer", {"text/xml"});
  desktop.refresh();

  ListGenerator generate(seed);
  unsigned long mismatches = 0;
  for (unsigned long n = 0; n < cases; ++n) {
    const std::string main = generate.list();
    const std::string specific = generate.list();
    desktop.writeConfig("mimeapps.list", main);
    desktop.writeConfig("x-generic-mimeapps.list", specific);
    // Runs before gio is asked. No generated key is an http or https handler.
    const json result = desktop.run({});
    bool agrees = true;
    for (const auto& probe : probes) {
      const std::string gio = desktop.gioDefault(probe.type);
      const std::string id = item(result, probe.group)["current_bundle"];
      // An empty id stays empty instead of turning into a bare ".desktop"; "kate" becomes
      // "kate.desktop".
      const std::string ours = id.empty() ? id : id + ".desktop";
      if (ours != gio) {
        agrees = false;
        // Doesn't stop the test, so the remaining probes and cases still run. PrintToString makes
        // NULs and stray bytes visible.
        ADD_FAILURE() << "case " << n << ", " << probe.group << ": typewarden " << ours << ", gio "
                      << gio << "\nmimeapps.list:\n"
                      << testing::PrintToString(main) << "\nx-generic-mimeapps.list:\n"
                      << testing::PrintToString(specific);
      }
    }
    // The status report writes nothing unless the browser guard had something to hand back.
    EXPECT_EQ(desktop.readConfig("mimeapps.list"), main) << "case " << n;
    // Counts a case once, however many of its five probes differ.
    if (!agrees) ++mismatches;
  }
  // Repeating case n takes this seed and more than n cases, since the earlier lists must be drawn
  // first.
  std::printf("list mutations: %lu cases, %lu mismatches with gio (seed %lu)\n", cases, mismatches,
              seed);
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace typewarden::test
