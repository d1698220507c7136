#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/default_resolver.h"

namespace typewarden {
namespace {

// Two folders of lists: the user's (one list) and an applications folder (a list, then the
// applications' declarations). text/x-java's parent is text/plain.
struct Desktop {
  std::string user;
  std::string system;
  std::string cache;
  std::set<std::string> installed = {"ed.desktop", "ide.desktop", "viewer.desktop"};

  std::optional<std::string> defaultFor(const std::string& type) const {
    auto userList = MimeAppsList::parse(user);
    auto systemList = MimeAppsList::parse(system);
    auto cacheList = MimeAppsList::parse(cache);
    std::vector<ListFolder> folders = {
        {{{&*userList, ADDED_ASSOCIATIONS, true}}},
        {{{&*systemList, ADDED_ASSOCIATIONS, true}, {&*cacheList, MIME_CACHE, true}}}};
    DefaultResolver resolver(
        folders,
        [](const std::string& t) {
          return t == "text/x-java" ? std::vector<std::string>{t, "text/plain"}
                                    : std::vector<std::string>{t};
        },
        [this](const std::string& id) { return installed.count(id) != 0; });
    return resolver.defaultFor(type);
  }
};

TEST(DefaultResolver, DecidesAsTheDesktopDoes) {
  const std::string cache = "[MIME Cache]\ntext/plain=viewer.desktop;ed.desktop;\n";
  struct Case {
    std::string name;
    std::string user;
    std::string system;
    std::string type;
    std::optional<std::string> expected;
  } cases[] = {
      {"declarations in their order", "", "", "text/plain", "viewer.desktop"},
      {"the user's default first", "[Default Applications]\ntext/plain=ed.desktop\n",
       "[Default Applications]\ntext/plain=ide.desktop\n", "text/plain", "ed.desktop"},
      {"an uninstalled default is passed over", "[Default Applications]\ntext/plain=gone.desktop\n",
       "[Default Applications]\ntext/plain=ide.desktop\n", "text/plain", "ide.desktop"},
      {"defaults of all folders before any association",
       "[Added Associations]\ntext/plain=ed.desktop;\n",
       "[Default Applications]\ntext/plain=ide.desktop\n", "text/plain", "ide.desktop"},
      {"a removed association is blocked further down",
       "[Removed Associations]\ntext/plain=viewer.desktop;\n", "", "text/plain", "ed.desktop"},
      {"a type without its own default follows its parent",
       "[Default Applications]\ntext/plain=ide.desktop\n", "", "text/x-java", "ide.desktop"},
      {"its own association comes before the parent's default",
       "[Default Applications]\ntext/plain=ide.desktop\n[Added Associations]\n"
       "text/x-java=ed.desktop;\n",
       "", "text/x-java", "ed.desktop"},
      {"nothing at all", "", "", "text/x-gsp", std::nullopt},
  };
  for (const auto& c : cases) {
    Desktop desktop{c.user, c.system, cache};
    EXPECT_EQ(desktop.defaultFor(c.type), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace typewarden
