/*
 * Checks the FORMATS table and BUNDLE_ID against literal expectations, without running any handler
 * code. Each test walks the table afresh and shares no state with the others, so they can run in
 * any order. Keys and names are compared with the list from test::pinnedGroups(), while headings
 * are checked mainly by their byte length and leading bytes.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "catalogue.h"
#include "pinned_groups.h"

namespace typewarden {
namespace {

// The sixteen groups as the host app knows them: key and name, literally, in order.
TEST(Catalogue, HoldsSixteenGroupsInOrderWithDistinctKeys) {
  const std::vector<std::pair<std::string, std::string>>& expected = test::pinnedGroups();
  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<std::string> keys;
  for (const auto& format : FORMATS) {
    rows.emplace_back(format.key, format.name);
    keys.push_back(format.key);
  }
  EXPECT_EQ(rows, expected);
  // A set drops repeats, so equal sizes mean that no key occurs twice.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "html"), 0);
}

TEST(Catalogue, RecommendsExactlyFiveGroups) {
  std::set<std::string> recommended;
  for (const auto& format : FORMATS) {
    if (format.recommended) recommended.insert(format.key);
  }
  EXPECT_EQ(recommended, (std::set<std::string>{"image_common", "md", "csv", "json", "pptx"}));
}

TEST(Catalogue, EveryGroupHasAFallbackAndLowerCaseExtensions) {
  for (const auto& format : FORMATS) {
    SCOPED_TRACE(format.key);
    // ASSERT rather than EXPECT, because the next line dereferences the optional. A failure ends
    // the whole test, so later groups are then not checked.
    ASSERT_TRUE(format.defaultAppFallback.has_value());
    EXPECT_FALSE(format.defaultAppFallback->empty());
    EXPECT_FALSE(format.exts.empty());
    for (const auto& ext : format.exts) {
      EXPECT_EQ(ext.find('.'), std::string::npos);
      for (char c : ext) EXPECT_FALSE(c >= 'A' && c <= 'Z') << ext;
    }
  }
}

// The headings are byte-exact texts: one symbol, a space, Han characters; only the image
// heading carries the variation selector U+FE0F (EF B8 8F).
TEST(Catalogue, CategoryHeadingsAreByteExact) {
  struct Heading {
    std::string category;
    size_t bytes;
    std::string lead;
  };
  const Heading headings[] = {
      {"image", 29, "\xF0\x9F\x96\xBC\xEF\xB8\x8F "},
      {"doc", 20, "\xF0\x9F\x93\x91 "},
      {"data", 23, "\xF0\x9F\x93\x8A "},
      {"code", 26, "\xF0\x9F\x93\xA6 "},
      {"text", 20, "\xF0\x9F\x93\x84 "},
  };
  for (const auto& format : FORMATS) {
    SCOPED_TRACE(format.key);
    bool known = false;
    for (const auto& heading : headings) {
      if (heading.category != format.category) continue;
      known = true;
      // The length is in UTF-8 bytes, not characters. For "image" it is 4 for the symbol, 3 for
      // the selector, 1 for the space and 7 Han characters of 3 bytes each, 29 in total.
      EXPECT_EQ(format.categoryName.size(), heading.bytes);
      EXPECT_EQ(format.categoryName.compare(0, heading.lead.size(), heading.lead), 0);
      const bool hasSelector = format.categoryName.find("\xEF\xB8\x8F") != std::string::npos;
      EXPECT_EQ(hasSelector, format.category == "image");
    }
    // Without this, a group whose category is missing from the table would pass with no heading
    // check at all.
    EXPECT_TRUE(known) << format.category;
  }
  EXPECT_EQ(FORMATS[0].categoryName, "🖼️ 圖片工坊與相片");
  EXPECT_EQ(FORMATS[15].categoryName, "📄 純文字文件");
}

TEST(Catalogue, HostAppIdHasThreeComponentsEndingInTheMark) {
  const std::string id = BUNDLE_ID;
  EXPECT_EQ(std::count(id.begin(), id.end(), '.'), 2);
  EXPECT_EQ(id.substr(id.rfind('.') + 1), "zephyrnook");
}

}  // namespace
}  // namespace typewarden
