#include <gtest/gtest.h>

#include <algorithm>

#include "apply_selections.h"
#include "fake_launch_services.h"
#include "handler_queries.h"

namespace typewarden {
namespace {

using test::FakeLaunchServices;
using Keys = std::set<std::string>;
using List = std::vector<std::string>;

// Commas split the list, blanks are trimmed from both ends of a piece, and empty pieces vanish.
// For " md ,csv,,md" the pieces are " md ", "csv", "" and "md", which leaves the set md and csv.
// Unknown names such as "nosuch" survive parsing; applySelections is what drops them.
TEST(ParseSelectionList, SplitsTrimsAndCollapses) {
  struct Case {
    std::string list;
    Keys keys;
  } cases[] = {
      {"", {}},
      {",,, ,\t,", {}},
      {" md ,csv,,md", {"md", "csv"}},
      {"csv,md", {"md", "csv"}},
      {"\tmd\u00A0", {"md"}},                             // tab and no-break space
      {"\u3000md\u2003,\u202Fcsv\u205F", {"md", "csv"}},  // other space separators
      {"md\n", {"md\n"}},                                 // a line feed is not trimmed
      {"\r\nmd", {"\r\nmd"}},
      {"MD", {"MD"}},
      {"m d", {"m d"}},  // inner blanks stay
      {"html,md,nosuch", {"html", "md", "nosuch"}},
  };
  // The quotes in the failure text make leading and trailing blanks of the list visible.
  for (const auto& c : cases) {
    EXPECT_EQ(parseSelectionList(c.list), c.keys) << "list '" << c.list << "'";
  }
}

// A desktop where every catalogue type is its own identifier, the host app is installed and
// some groups already belong to it.
class ApplySelectionsTest : public ::testing::Test {
 protected:
  // Both applications need a location here, because the search for an alternative passes over
  // listed handlers that are not installed.
  void SetUp() override {
    ls.install(BUNDLE_ID, "Zephyrnook");
    ls.install("org.example.Editor", "Editor");
  }

  // The compared prefix includes the "=", so asking for "text/x-python" does not also return
  // "text/x-python3=...". Refused requests would be returned too, since the desktop records a
  // request before it decides on it.
  std::vector<std::string> assignmentsFor(const std::string& type) const {
    List found;
    for (const auto& a : ls.assignments) {
      if (a.compare(0, type.size() + 1, type + "=") == 0) found.push_back(a);
    }
    return found;
  }

  // GoogleTest builds a new fixture object for each test, so defaults and recorded assignments
  // never carry over from one test to another.
  FakeLaunchServices ls;
};

// The parsed keys sit in a sorted set, where csv comes before md. The expected order md, csv can
// therefore come only from walking the catalogue, not from walking the selection.
TEST_F(ApplySelectionsTest, SelectedGroupsGoToTheHostAppInCatalogueOrder) {
  const auto outcome = applySelections(ls, parseSelectionList(" md ,csv,,md"));
  EXPECT_EQ(outcome.applied, (List{"md", "csv"}));
  EXPECT_TRUE(outcome.reverted.empty());
  const std::string host = BUNDLE_ID;
  EXPECT_EQ(assignmentsFor("net.daringfireball.markdown"),
            (List{"net.daringfireball.markdown=" + host}));
  EXPECT_EQ(assignmentsFor("public.comma-separated-values-text"),
            (List{"public.comma-separated-values-text=" + host}));
  EXPECT_EQ(assignmentsFor("public.tab-separated-values-text"),
            (List{"public.tab-separated-values-text=" + host}));
  // One markdown type plus the two csv types make three. The browser guard adds nothing, because
  // no web handler belongs to the host app.
  EXPECT_EQ(ls.assignments.size(), 3u);  // nothing else was touched
}

// Seeds one group for each combination of owned and selected. An owned group that is selected is
// written again rather than skipped, which is why markdown still shows one assignment.
TEST_F(ApplySelectionsTest, OwnedUnselectedRevertsSelectedOwnedIsAppliedAgainOthersUntouched) {
  ls.typeDefaults["public.json"] = BUNDLE_ID;  // owned, not selected
  // The host app comes first in the list on purpose: the search has to pass over it to reach the
  // editor.
  ls.allHandlers["public.json"] = {BUNDLE_ID, "org.example.Editor"};
  ls.typeDefaults["net.daringfireball.markdown"] = BUNDLE_ID;                 // owned and selected
  ls.typeDefaults["com.adobe.pdf"] = "org.example.Editor";                    // neither
  // Containing the mark does not make a handler count as owned here, although
  // findAlternativeHandler does skip marked identifiers.
  ls.typeDefaults["public.xml"] = std::string("org.other.") + HOST_APP_MARK;  // not owned

  const auto outcome = applySelections(ls, {"md"});
  EXPECT_EQ(outcome.applied, (List{"md"}));
  EXPECT_EQ(outcome.reverted, (List{"json"}));
  EXPECT_EQ(ls.typeDefaults["public.json"], "org.example.Editor");
  EXPECT_EQ(assignmentsFor("net.daringfireball.markdown"),
            (List{"net.daringfireball.markdown=" + std::string(BUNDLE_ID)}));
  EXPECT_TRUE(assignmentsFor("com.adobe.pdf").empty());
  EXPECT_TRUE(assignmentsFor("public.xml").empty());
}

// Ownership is judged by the probe type, public.tiff, alone. Once the group counts as owned, its
// other types move as well, so the bmp type leaves the editor even though the host app never had
// it.
TEST_F(ApplySelectionsTest, EveryTypeOfARevertedGroupGoesToTheAlternative) {
  ls.typeDefaults["public.tiff"] = BUNDLE_ID;  // probe of image_pro
  ls.typeDefaults["com.microsoft.bmp"] = "org.example.Editor";
  ls.install("org.gnome.Loupe", "Image Viewer");
  // Gives com.apple.Preview a location, which is all the desktop needs to report it as installed.
  // Neither type has a handler list, so the search moves past that step and ends at this
  // identifier.
  ls.installedAt["com.apple.Preview"] = "/apps/org.gnome.Loupe";

  const auto outcome = applySelections(ls, {});
  EXPECT_EQ(outcome.reverted, (List{"image_pro"}));
  EXPECT_EQ(assignmentsFor("public.tiff"), (List{"public.tiff=com.apple.Preview"}));
  EXPECT_EQ(assignmentsFor("com.microsoft.bmp"), (List{"com.microsoft.bmp=com.apple.Preview"}));
}

// Keys must match a catalogue group exactly, including case, and html cannot be selected at all.
// Nothing is owned on this desktop, so an empty effective selection must cause no writes.
TEST_F(ApplySelectionsTest, HtmlUnknownAndMiscasedKeysAreDropped) {
  for (const Keys& keys : {Keys{"html"}, Keys{"MD", "nosuch"}, Keys{}}) {
    // Clears the record so that a write made for one key set cannot be blamed on the next.
    ls.assignments.clear();
    const auto outcome = applySelections(ls, keys);
    EXPECT_TRUE(outcome.applied.empty());
    EXPECT_TRUE(ls.assignments.empty());
  }
  // Dropped keys do not spoil the valid ones beside them.
  EXPECT_EQ(applySelections(ls, {"md", "html", "nosuch"}).applied, (List{"md"}));
}

// The applied list reflects which groups were selected, not whether anything was written for them.
TEST_F(ApplySelectionsTest, SelectedGroupWithoutTypesIsStillListed) {
  const auto outcome = applySelections(ls, {"gsp"});  // no type found for ".gsp" here
  EXPECT_EQ(outcome.applied, (List{"gsp"}));
  EXPECT_TRUE(ls.assignments.empty());
}

// An owned group is reverted only if there is somewhere to send it. Here the handler list is
// missing, the fallback is nullopt and no stock application is installed, so the host app keeps
// the type and the group is not reported as reverted.
TEST_F(ApplySelectionsTest, OwnedGroupWithNoAlternativeAtAllIsLeftAlone) {
  // A catalogue of one made-up group, passed in place of the default one, since the test needs a
  // group without a fallback.
  const std::vector<FormatDef> formats = {
      {"solo", "Solo", {"solo"}, {"org.example.solo"}, "data", "h", false, std::nullopt}};
  ls.typeDefaults["org.example.solo"] = BUNDLE_ID;
  const auto outcome = applySelections(ls, {}, formats);
  EXPECT_TRUE(outcome.applied.empty());
  EXPECT_TRUE(outcome.reverted.empty());
  EXPECT_TRUE(ls.assignments.empty());
}

// One markdown assignment followed by the guard's four for http, https, public.html and
// public.xhtml gives at least five. Markdown at the front and xhtml at the back prove that the
// guard runs second.
TEST_F(ApplySelectionsTest, GuardsTheBrowserAfterTheAssignments) {
  ls.install("org.mozilla.firefox", "Firefox");
  ls.schemeDefaults["http"] = BUNDLE_ID;
  applySelections(ls, {"md"});
  // Stops the test when the record is too short, because indexing or calling back() on an empty
  // vector is undefined.
  ASSERT_GE(ls.assignments.size(), 5u);
  EXPECT_EQ(ls.assignments[0], "net.daringfireball.markdown=" + std::string(BUNDLE_ID));
  EXPECT_EQ(ls.assignments.back(), "public.xhtml=org.mozilla.firefox");
  EXPECT_EQ(ls.schemeDefaults["http"], "org.mozilla.firefox");
}

// The items are read after the changes: json starts with the host app and must already show the
// editor.
TEST_F(ApplySelectionsTest, ResultItemsShowTheHandlersAfterTheChanges) {
  ls.typeDefaults["public.json"] = BUNDLE_ID;
  ls.allHandlers["public.json"] = {BUNDLE_ID, "org.example.Editor"};
  const auto result = runApply(ls, "md");
  ASSERT_EQ(result.size(), 4u);
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["applied"], nlohmann::ordered_json::parse(R"(["md"])"));
  EXPECT_EQ(result["reverted"], nlohmann::ordered_json::parse(R"(["json"])"));
  const auto& items = result["items"];
  // Items follow catalogue order from index 0, so md is at 3, csv at 4 and json at 5.
  ASSERT_EQ(items.size(), 16u);
  EXPECT_EQ(items[3]["key"], "md");
  EXPECT_EQ(items[3]["is_default"], true);
  EXPECT_EQ(items[5]["key"], "json");
  EXPECT_EQ(items[5]["is_default"], false);
  EXPECT_EQ(items[5]["current_bundle"], "org.example.Editor");
}

// "applied" and "reverted" say what the desktop does after the write, read back: a change the
// settings did not take is in neither list, and the items show the handlers as they are.
TEST_F(ApplySelectionsTest, ReportsOnlyTheChangesTheSettingsTook) {
  struct Case {
    std::string name;
    bool failSaves;
    std::set<std::string> refused;
    List applied;
    List reverted;
  } cases[] = {
      {"everything written", false, {}, {"md"}, {"json"}},
      {"nothing could be written", true, {}, {}, {}},
      {"the host app refused, the hand-back taken", false, {BUNDLE_ID}, {}, {"json"}},
      {"the hand-back refused", false, {"org.example.Editor"}, {"md"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLaunchServices fake;
    fake.install(BUNDLE_ID, "Zephyrnook");
    fake.install("org.example.Editor", "Editor");
    fake.typeDefaults["public.json"] = BUNDLE_ID;
    fake.allHandlers["public.json"] = {BUNDLE_ID, "org.example.Editor"};
    fake.failSaves = c.failSaves;
    fake.refusedApps = c.refused;
    const auto result = runApply(fake, "md");
    EXPECT_EQ(fake.rereads, 1);
    EXPECT_EQ(result["applied"].get<List>(), c.applied);
    EXPECT_EQ(result["reverted"].get<List>(), c.reverted);
    EXPECT_EQ(result["items"][3]["is_default"], !c.applied.empty());
    EXPECT_EQ(result["items"][5]["is_default"], c.reverted.empty());
  }
}

// A group is applied only when every one of its types is the host app's: one type left with
// another application keeps the key out of "applied".
TEST_F(ApplySelectionsTest, GroupWithATypeLeftBehindIsNotApplied) {
  ls.typeDefaults["public.tab-separated-values-text"] = "org.example.Editor";
  const ApplyOutcome intended{{"md", "csv"}, {}};
  ls.typeDefaults["net.daringfireball.markdown"] = BUNDLE_ID;
  ls.typeDefaults["public.comma-separated-values-text"] = BUNDLE_ID;
  EXPECT_EQ(confirmOutcome(ls, intended).applied, (List{"md"}));
}

// Types without a default of their own follow their parent type: handing text/plain to the host
// app must not hand it the groups whose types only inherit from text/plain.
TEST_F(ApplySelectionsTest, OtherGroupsKeepWhatOpenedThemThroughInheritance) {
  // These types are found through file extensions, so a group can cover both a type named in the
  // catalogue and one known only to the platform, as csv does here.
  ls.extensionTypes = {{"java", "text/x-java"}, {"gsp", "text/x-gsp"}, {"csv", "text/csv"}};
  ls.parentTypes = {{"text/x-java", "public.plain-text"},
                    {"text/x-gsp", "public.plain-text"},
                    {"public.comma-separated-values-text", "public.plain-text"},
                    {"net.daringfireball.markdown", "public.plain-text"}};
  ls.typeDefaults["public.plain-text"] = "org.example.Editor";  // java, csv, md inherit it
  ls.typeDefaults["text/csv"] = "org.example.Sheet";            // has its own default
  ls.install("org.example.Sheet", "Sheet");

  const auto first = applySelections(ls, {"txt"});
  EXPECT_EQ(first.applied, (List{"txt"}));
  EXPECT_TRUE(first.reverted.empty());
  const std::string host = BUNDLE_ID;
  // Lists the handler wanted for each type once txt has been applied. Types that inherited the
  // editor must get it as their own default, otherwise they would follow public.plain-text to the
  // host app.
  struct Expect {
    std::string type;
    std::string handler;
  } expected[] = {
      {"public.plain-text", host},
      {"text/x-java", "org.example.Editor"},  // pinned to what opened it before
      {"net.daringfireball.markdown", "org.example.Editor"},
      {"public.comma-separated-values-text", "org.example.Editor"},
      {"text/csv", "org.example.Sheet"},  // never moved, never written
      {"text/x-gsp", "org.example.Editor"},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(getCurrentHandler(ls, e.type), e.handler) << e.type;
  }
  EXPECT_TRUE(assignmentsFor("text/csv").empty());

  // The same selection again changes nothing and hands nothing back.
  ls.assignments.clear();
  // The first run left the inheriting types with defaults of their own, so one write is enough
  // now. Without those pins, java would appear to belong to the host app through its parent and
  // would be handed back as owned but unselected.
  const auto second = applySelections(ls, {"txt"});
  EXPECT_EQ(second.applied, (List{"txt"}));
  EXPECT_TRUE(second.reverted.empty());
  EXPECT_EQ(ls.assignments, (List{"public.plain-text=" + host}));
}

// Types that no group names follow their parents as well: choosing plain text must not move
// Python sources.
TEST_F(ApplySelectionsTest, TypesOutsideTheCatalogueKeepWhatOpenedThem) {
  ls.install("org.example.Sheet", "Sheet");
  // Covers a direct child, a grandchild, a child with its own default, and a child of a type that
  // is not being changed. Only the first two kinds are at risk when public.plain-text moves.
  ls.parentTypes = {{"text/x-python", "public.plain-text"},
                    {"text/x-python3", "text/x-python"},  // follows through another type
                    {"application/x-shellscript", "public.plain-text"},
                    {"text/x-perl", "public.plain-text"},
                    {"image/x-other", "public.png"}};
  ls.typeDefaults["public.plain-text"] = "org.example.Editor";
  ls.typeDefaults["text/x-perl"] = "org.example.Sheet";  // its own default
  ls.typeDefaults["public.png"] = "org.example.Sheet";

  applySelections(ls, {"txt"});
  const std::string host = BUNDLE_ID;
  EXPECT_EQ(getCurrentHandler(ls, "public.plain-text"), host);
  for (const char* type : {"text/x-python", "text/x-python3", "application/x-shellscript"}) {
    EXPECT_EQ(getCurrentHandler(ls, type), "org.example.Editor") << type;
  }
  EXPECT_EQ(getCurrentHandler(ls, "text/x-perl"), "org.example.Sheet");
  // Pinned nearest first: the grandchild follows its pinned parent and needs no line of its own.
  EXPECT_EQ(assignmentsFor("text/x-python"), (List{"text/x-python=org.example.Editor"}));
  EXPECT_TRUE(assignmentsFor("text/x-python3").empty());
  EXPECT_TRUE(assignmentsFor("text/x-perl").empty());
  EXPECT_TRUE(assignmentsFor("image/x-other").empty());

  // On a repeat run the pinned types no longer follow public.plain-text, so only the selected type
  // itself is written.
  ls.assignments.clear();
  applySelections(ls, {"txt"});
  EXPECT_EQ(ls.assignments, (List{"public.plain-text=" + host}));
}

// Nothing opened plain text beforehand, so there is no earlier handler to pin. Left alone, both
// child types would start opening in the host app through their parent, so they are sent to an
// alternative instead.
TEST_F(ApplySelectionsTest, InheritedTypeWithoutPreviousHandlerGoesToAnAlternative) {
  ls.extensionTypes = {{"java", "text/x-java"}};
  ls.parentTypes = {{"text/x-java", "public.plain-text"}, {"text/x-python", "public.plain-text"}};
  ls.install("com.jetbrains.intellij", "IDEA");
  ls.install("com.apple.TextEdit", "TextEdit");
  applySelections(ls, {"txt"});
  EXPECT_EQ(getCurrentHandler(ls, "text/x-java"), "com.jetbrains.intellij");  // java's fallback
  // Outside the catalogue: the fallback of the group whose type it follows.
  EXPECT_EQ(getCurrentHandler(ls, "text/x-python"), "com.apple.TextEdit");
}

// One desktop and the answer expected from it. A nullopt in handlers means the platform has no
// list for the type; a nullopt in expected means that no application can be offered.
struct AlternativeCase {
  std::string name;
  std::optional<List> handlers;
  List installed;
  List opening;  // installed applications that declare the type
  std::optional<std::string> fallback;
  std::optional<std::string> expected;
};

// The order is the type's handler list, the fallback if installed, then the stock applications,
// with those that declare the type ahead of the rest. If all of that fails, the fallback is
// returned even though it is not installed, so a result does not prove the application exists. In
// "stock in order" the host app is skipped, org.fallback is absent, and TextEdit beats Safari.
TEST(FindAlternativeHandler, SearchesListThenFallbackThenStockThenGivesFallback) {
  const std::string host = BUNDLE_ID;
  // Becomes org.fork.zephyrnook.dev: a different identifier from the host app's that still
  // contains the mark.
  const std::string marked = std::string("org.fork.") + HOST_APP_MARK + ".dev";
  const AlternativeCase cases[] = {
      {"host app skipped",
       List{host, "com.apple.TextEdit"},
       {host, "com.apple.TextEdit"},
       {},
       "com.apple.Preview",
       "com.apple.TextEdit"},
      {"list order wins", List{"org.a", "org.b"}, {"org.a", "org.b"}, {}, std::nullopt, "org.a"},
      {"marked and uninstalled skipped",
       List{marked, "org.gone"},
       {marked, "org.fallback"},
       {},
       "org.fallback",
       "org.fallback"},
      {"mark is case-sensitive",
       List{"org.Zephyrnook.App"},
       {"org.Zephyrnook.App"},
       {},
       "org.fallback",
       "org.Zephyrnook.App"},
      {"no list, fallback installed",
       std::nullopt,
       {"org.fallback", "com.apple.Preview"},
       {},
       "org.fallback",
       "org.fallback"},
      {"stock in order",
       List{host},
       {"com.apple.Safari", "com.apple.TextEdit"},
       {},
       "org.fallback",
       "com.apple.TextEdit"},
      {"stock preview first",
       std::nullopt,
       {"com.apple.Preview", "com.apple.TextEdit"},
       {},
       std::nullopt,
       "com.apple.Preview"},
      {"stock that opens the type first",
       std::nullopt,
       {"com.apple.Preview", "com.apple.TextEdit"},
       {"com.apple.TextEdit"},
       std::nullopt,
       "com.apple.TextEdit"},
      {"stock that opens but is not installed",
       std::nullopt,
       {"com.apple.Safari"},
       {"com.apple.TextEdit"},
       std::nullopt,
       "com.apple.Safari"},
      {"nothing installed gives fallback",
       List{host, "org.gone"},
       {},
       {},
       "org.fallback",
       "org.fallback"},
      {"nothing at all", std::nullopt, {}, {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeLaunchServices ls;
    // Without a list the key is left out, so the desktop answers nullopt rather than an empty
    // list.
    if (c.handlers) ls.allHandlers["t/x"] = *c.handlers;
    for (const auto& id : c.installed) ls.install(id, id);
    // Declaring a type does not install the application, which lets a case name an opener that is
    // absent.
    for (const auto& id : c.opening) ls.opensTypes[id].insert("t/x");
    EXPECT_EQ(findAlternativeHandler(ls, "t/x", c.fallback), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace typewarden
