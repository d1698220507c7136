/*
 * Checks the small query functions that stand between the modes and the platform: display names,
 * the types a group covers, and reading or setting a handler. Each test fills the maps and sets of
 * its own FakeLaunchServices and compares the answers, so no state passes from one test to
 * another. Missing data comes back as a fallback value, such as the id itself or an empty string,
 * and not as an error.
 */
#include <gtest/gtest.h>

#include "fake_launch_services.h"
#include "handler_queries.h"

namespace typewarden {
namespace {

using test::FakeLaunchServices;

TEST(GetAppDisplayName, FollowsItsRulesInOrder) {
  FakeLaunchServices ls;
  ls.install("org.example.Viewer", "Viewer.app");
  ls.install("org.example.Shout", "Shout.APP");
  ls.install("org.example.Twice", "Twice.app.app");
  ls.install("org.example.Plain", "Plain Editor");
  ls.install("None", "An App Called None");
  struct Case {
    std::string id;
    std::string name;
  } cases[] = {
      {"", "系統預設"},
      {"none", "系統預設"},
      {"None", "An App Called None"},  // the "none" test is case-sensitive
      {"org.example.Viewer", "Viewer"},
      {"org.example.Shout", "Shout.APP"},
      {"org.example.Twice", "Twice.app"},
      {"org.example.Plain", "Plain Editor"},
      {"org.example.Gone", "org.example.Gone"},
  };
  // One ".app" ending is cut off, in exactly that case: "Twice.app.app" keeps one and "Shout.APP"
  // stays whole. An id that is not installed is shown as it is.
  for (const auto& c : cases) {
    EXPECT_EQ(getAppDisplayName(ls, c.id), c.name) << "id '" << c.id << "'";
  }
}

TEST(GetAppDisplayName, NamesTheHostAppWithoutAskingThePlatform) {
  FakeLaunchServices ls;  // the host app is not even installed
  EXPECT_EQ(getAppDisplayName(ls, BUNDLE_ID), "Zephyrnook");
  // This count has to be checked before the variant id is queried, since that query may ask the
  // platform.
  EXPECT_EQ(ls.workspaceLookups, 0);
  // A variant id of the host app is an ordinary, not installed application.
  const std::string variant = std::string(BUNDLE_ID) + ".beta";
  EXPECT_EQ(getAppDisplayName(ls, variant), variant);
}

TEST(GetAllUtis, KeepsFirstSeenOrderWithoutDuplicatesOrAbstractTypes) {
  FakeLaunchServices ls;
  ls.identifierTypes = {
      {"public.image", std::nullopt}, {"public.png", "image/png"}, {"public.jpeg", "image/jpeg"}};
  ls.extensionTypes = {{"png", "image/png"}, {"jpg", "image/jpeg"}, {"webp", "image/webp"}};
  FormatDef row{"k",
                "n",
                {"png", "jpg", "webp", "unknownext"},
                {"public.image", "public.png", "public.jpeg"},
                "image",
                "h",
                false,
                "x"};
  // public.image has no MIME type and unknownext finds none, so neither adds an entry. PNG and
  // JPEG are reached both by identifier and by extension but are listed once; webp comes from its
  // extension alone.
  EXPECT_EQ(getAllUtis(ls, row),
            (std::vector<std::string>{"image/png", "image/jpeg", "image/webp"}));
}

TEST(GetAllUtis, GroupWithoutNamedTypesCoversOnlyWhatItsExtensionsFind) {
  FakeLaunchServices ls;
  ls.extensionTypes = {
      {"js", "application/javascript"}, {"mjs", "application/javascript"}, {"css", "text/css"}};
  FormatDef code{"js", "n", {"js", "mjs", "zz", "css"}, {}, "code", "h", false, "x"};
  // js and mjs lead to the same type, which is kept at its first place, and zz finds nothing.
  EXPECT_EQ(getAllUtis(ls, code), (std::vector<std::string>{"application/javascript", "text/css"}));
  FormatDef nothing{"gsp", "n", {"gsp"}, {}, "code", "h", false, "x"};
  // A group may end up with no types at all, so callers have to cope with an empty list.
  EXPECT_TRUE(getAllUtis(ls, nothing).empty());
}

TEST(HandlerQueries, MissingHandlerReadsAsEmptyAndRefusalIsReported) {
  FakeLaunchServices ls;
  ls.typeDefaults["text/plain"] = "org.example.Editor";
  EXPECT_EQ(getCurrentHandler(ls, "text/plain"), "org.example.Editor");
  EXPECT_EQ(getCurrentHandler(ls, "text/csv"), "");
  EXPECT_EQ(getCurrentHandler(ls, ""), "");

  ls.refusedApps.insert("org.example.Gone");
  EXPECT_FALSE(setHandler(ls, "text/csv", "org.example.Gone"));
  // The editor is installed only further down, so here the fake's acceptance depends on
  // refusedApps and not on installation.
  EXPECT_TRUE(setHandler(ls, "text/csv", "org.example.Editor"));
  EXPECT_EQ(getCurrentHandler(ls, "text/csv"), "org.example.Editor");

  ls.install("org.example.Editor", "Editor");
  EXPECT_TRUE(isAppInstalled(ls, "org.example.Editor"));
  EXPECT_FALSE(isAppInstalled(ls, "org.example.Gone"));
}

}  // namespace
}  // namespace typewarden
