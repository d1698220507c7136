/*
 * Drives runTypewarden with argument vectors against a FakeLaunchServices, then reads the JSON
 * result and what the fake recorded: assignments, removals and saves. The order under test is to
 * take the host app out of the browser schemes, save, and then let the mode report what the
 * platform holds. renderResult is tested separately, as the step from JSON to text.
 */
#include <gtest/gtest.h>

#include "catalogue.h"
#include "dispatch.h"
#include "fake_launch_services.h"
#include "output.h"

namespace typewarden {
namespace {

using test::FakeLaunchServices;

// Tells the mode by a key in its result. A result with none of these keys gives "?", which matches
// no expected mode and so fails the case.
std::string modeOf(const nlohmann::ordered_json& result) {
  if (result.contains("is_hijacked")) return "check";
  if (result.contains("restored_browser")) return "restore";
  if (result.contains("applied")) return "apply";
  if (result.contains("bundle_id")) return "status";
  return "?";
}

TEST(Dispatch, SelectsTheModeByTheWholeFirstArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string mode;
  } cases[] = {
      {{"tw"}, "status"},
      {{}, "status"},
      {{"tw", "--check-browser"}, "check"},
      {{"tw", "--check-browser", "--apply"}, "check"},
      {{"tw", "--restore-browser", "extra"}, "restore"},
      {{"tw", "--apply"}, "apply"},
      {{"tw", "--apply", "md", "csv"}, "apply"},
      {{"tw", "--APPLY", "md"}, "status"},
      {{"tw", "--apply ", "md"}, "status"},
      {{"tw", "--apply md"}, "status"},
      {{"tw", "-check-browser"}, "status"},
      {{"tw", ""}, "status"},
      {{"tw", "md"}, "status"},
  };
  // Anything but an exact mode word falls back to status: other letter case, a trailing space, a
  // single leading dash, or two words in one argument. An empty vector, without even a program
  // name, does so too.
  for (const auto& c : cases) {
    FakeLaunchServices ls;
    const auto result = runTypewarden(ls, c.args);
    EXPECT_EQ(modeOf(result), c.mode) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result["ok"], true);
    // Status may not assign a default, so a mistyped mode word sets no handler.
    if (c.mode == "status") {
      EXPECT_TRUE(ls.assignments.empty());
    }
  }
}

TEST(Dispatch, ApplyReadsOnlyTheArgumentAfterTheModeWord) {
  FakeLaunchServices ls;
  const auto result = runTypewarden(ls, {"tw", "--apply", "csv", "md"});
  EXPECT_EQ(result["applied"], nlohmann::ordered_json::parse(R"(["csv"])"));
}

TEST(Dispatch, GuardsTheBrowserBeforeAnyMode) {
  FakeLaunchServices ls;
  ls.install("com.google.Chrome", "Chrome");
  ls.schemeDefaults["https"] = BUNDLE_ID;
  const auto result = runTypewarden(ls, {"tw", "--check-browser"});
  EXPECT_EQ(result["is_hijacked"], false);
  EXPECT_EQ(result["https"], "com.google.Chrome");
  // http had no entry before the run, yet it is set along with https.
  EXPECT_EQ(result["http"], "com.google.Chrome");

  // With no browser at all, the host app's entry goes and nothing is named in its place; the
  // change is saved before the report reads.
  FakeLaunchServices status;
  status.schemeDefaults["http"] = BUNDLE_ID;
  runTypewarden(status, {"tw"});
  EXPECT_EQ(status.schemeDefaults.count("http"), 0u);
  EXPECT_EQ(status.removals, (std::vector<std::string>{"http-=" + std::string(BUNDLE_ID)}));
  EXPECT_TRUE(status.assignments.empty());
  EXPECT_GE(status.saves, 1);
}

TEST(Dispatch, EveryModeSavesItsChangesBeforeItReads) {
  for (const std::string mode : {"", "--check-browser", "--apply", "--restore-browser"}) {
    SCOPED_TRACE(mode);
    FakeLaunchServices ls;
    ls.install("com.google.Chrome", "Chrome");
    ls.schemeDefaults["http"] = BUNDLE_ID;
    ls.failSaves =
        true;  // the changes cannot be written: the result shows the settings as they are
    const auto result = runTypewarden(ls, {"tw", mode});
    // As saving fails, the host app keeps the scheme in every mode. A report naming Chrome would
    // repeat the attempted change instead of the stored setting.
    EXPECT_EQ(ls.schemeDefaults["http"], BUNDLE_ID);
    if (mode == "--check-browser") {
      EXPECT_EQ(result["http"], BUNDLE_ID);
      EXPECT_EQ(result["is_hijacked"], true);
    }
  }
}

TEST(Output, WritesIndentedJsonEndingInOneLineFeed) {
  nlohmann::ordered_json result;
  result["ok"] = true;
  result["path"] = "a/b é";
  const auto text = renderResult(result);
  ASSERT_TRUE(text.has_value());
  // The "é" and the slash are written as they are, not as escapes.
  EXPECT_EQ(*text, "{\n  \"ok\": true,\n  \"path\": \"a/b é\"\n}\n");
  EXPECT_EQ(nlohmann::ordered_json::parse(*text), result);
}

TEST(Output, WritesNothingForInvalidUtf8) {
  nlohmann::ordered_json result;
  result["ok"] = true;
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue it. The caller then gets no
  // text at all rather than part of the JSON.
  result["current_app"] = std::string("bad \xC3\x28 name");
  EXPECT_FALSE(renderResult(result).has_value());
}

}  // namespace
}  // namespace typewarden
