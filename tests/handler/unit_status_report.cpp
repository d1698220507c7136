/*
 * Checks the status report built from the format catalogue and a fake Launch Services. Each test
 * fills a FakeLaunchServices with installed apps, extension types and default handlers, then reads
 * the JSON that comes back. The first test takes the whole report and compares its items with
 * FORMATS index by index, so order counts there. The second looks items up by key, and the last
 * passes a catalogue of its own.
 */
#include <gtest/gtest.h>

#include "fake_launch_services.h"
#include "status_report.h"

namespace typewarden {
namespace {

using test::FakeLaunchServices;

// The result refers into items, so items must outlive it. An unknown key fails the test and yields
// a static null, which keeps the reference valid after the return.
const nlohmann::ordered_json& itemFor(const nlohmann::ordered_json& items, const std::string& key) {
  for (const auto& item : items) {
    if (item["key"] == key) return item;
  }
  static const nlohmann::ordered_json none;
  ADD_FAILURE() << "no item " << key;
  return none;
}

TEST(StatusReport, ReportsEveryGroupInCatalogueOrderWithItsFields) {
  FakeLaunchServices ls;
  const auto result = runStatusReport(ls);
  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["bundle_id"], BUNDLE_ID);
  const auto& items = result["items"];
  // Fatal, because the lines below index up to item 14 of a const array, which has no bounds
  // check.
  ASSERT_EQ(items.size(), 16u);
  EXPECT_EQ(items.front()["key"], "image_common");
  EXPECT_EQ(items.back()["key"], "txt");

  std::vector<std::string> keys;
  // ordered_json keeps insertion order, so comparing the collected keys as a vector pins the field
  // order too.
  for (const auto& [key, value] : items[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"key", "name", "exts", "category", "category_name",
                                            "recommended", "is_default", "current_bundle",
                                            "current_app"}));
  EXPECT_EQ(items[0]["exts"],
            nlohmann::ordered_json::parse(R"([".png",".jpg",".jpeg",".webp",".heic",".gif"])"));
  EXPECT_EQ(items[14]["exts"], nlohmann::ordered_json::parse(
                                   R"([".js",".mjs",".cjs",".jsx",".ts",".tsx",".css",".scss"])"));
  for (size_t i = 0; i < FORMATS.size(); ++i) {
    EXPECT_EQ(items[i]["name"], FORMATS[i].name);
    EXPECT_EQ(items[i]["category"], FORMATS[i].category);
    EXPECT_EQ(items[i]["category_name"], FORMATS[i].categoryName);
    EXPECT_EQ(items[i]["recommended"], FORMATS[i].recommended);
  }
}

TEST(StatusReport, DescribesTheHandlerOfEachGroupsProbeType) {
  FakeLaunchServices ls;
  ls.install("org.example.Editor", "Editor");
  ls.extensionTypes = {{"mdx", "text/x-mdx"}, {"java", "text/x-java"}, {"groovy", "text/x-groovy"}};
  // md: probe is its first named type, held by the host app; its other type is not read.
  ls.typeDefaults["net.daringfireball.markdown"] = BUNDLE_ID;
  ls.typeDefaults["text/x-mdx"] = "org.example.Editor";
  ls.typeDefaults["public.comma-separated-values-text"] = "org.example.Editor";
  // Never installed in the fake, so no app name is known and current_app falls back to the bundle
  // id.
  ls.typeDefaults["public.json"] = "org.example.Uninstalled";
  // Holding the host app's mark inside a foreign bundle id must not make is_default true.
  ls.typeDefaults["text/x-java"] = std::string("com.other.") + HOST_APP_MARK;

  const auto items = getStatusList(ls);
  struct Expect {
    std::string key;
    bool isDefault;
    std::string bundle;
    std::string app;
  } expectations[] = {
      {"md", true, BUNDLE_ID, "Zephyrnook"},
      {"csv", false, "org.example.Editor", "Editor"},
      {"json", false, "org.example.Uninstalled", "org.example.Uninstalled"},
      {"java", false, std::string("com.other.") + HOST_APP_MARK,
       std::string("com.other.") + HOST_APP_MARK},
      {"groovy", false, "", "系統預設"},  // a probe type without handler
      {"gsp", false, "", "系統預設"},     // no type at all
  };
  for (const auto& e : expectations) {
    SCOPED_TRACE(e.key);
    const auto& item = itemFor(items, e.key);
    EXPECT_EQ(item["is_default"], e.isDefault);
    EXPECT_EQ(item["current_bundle"], e.bundle);
    EXPECT_EQ(item["current_app"], e.app);
  }
}

TEST(StatusReport, EmptyCatalogueGivesEmptyList) {
  FakeLaunchServices ls;
  const auto items = getStatusList(ls, {});
  // A null value would pass empty() as well, so the array type is checked separately.
  EXPECT_TRUE(items.is_array());
  EXPECT_TRUE(items.empty());
}

}  // namespace
}  // namespace typewarden
