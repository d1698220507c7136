/*
 * Checks which application the resolver picks for a type, and in what order the list files are
 * looked up. The resolver tests keep their lists as text: the text is parsed, pointers to the
 * parsed lists go into folders in order of precedence, and a DefaultResolver is built from those
 * folders and two callbacks, one giving the chain of types to try, the other telling whether an
 * application is installed. The folders hold only pointers, so the parsed lists must stay alive
 * until defaultFor has returned.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/default_resolver.h"

namespace typewarden {
namespace {

// Two folders of lists: the user's (one list) and an applications folder (a list, then the
// applications' declarations). text/x-java's parent is text/plain.
struct Desktop {
  // These three strings are the contents of lists, not paths. An empty one parses as a list
  // without entries, so a case can leave a list out by giving "".
  std::string user;
  std::string system;
  std::string cache;
  // Has a default value and stands last, so Desktop{user, system, cache} can omit it. gone.desktop
  // is not in the set, which is what makes a default that names it count as uninstalled.
  std::set<std::string> installed = {"ed.desktop", "ide.desktop", "viewer.desktop"};

  std::optional<std::string> defaultFor(const std::string& type) const {
    auto userList = MimeAppsList::parse(user);
    auto systemList = MimeAppsList::parse(system);
    auto cacheList = MimeAppsList::parse(cache);
    // The order of the folders is their precedence: the user's list is asked before the system's.
    // The declarations share the second folder with the system list and come after it. MIME_CACHE
    // names the group that their associations are read from, in place of ADDED_ASSOCIATIONS.
    std::vector<ListFolder> folders = {
        {{{&*userList, ADDED_ASSOCIATIONS, true}}},
        {{{&*systemList, ADDED_ASSOCIATIONS, true}, {&*cacheList, MIME_CACHE, true}}}};
    DefaultResolver resolver(
        folders,
        [](const std::string& t) {
          // The chain starts with the type itself and goes on to its parent, so for text/x-java
          // the parent's entries count only when the type's own give nothing.
          return t == "text/x-java" ? std::vector<std::string>{t, "text/plain"}
                                    : std::vector<std::string>{t};
        },
        [this](const std::string& id) { return installed.count(id) != 0; });
    return resolver.defaultFor(type);
  }
};

TEST(DefaultResolver, DecidesAsTheDesktopDoes) {
  // viewer.desktop stands before ed.desktop, so it is the answer when the lists say nothing about
  // text/plain, and ed.desktop becomes the answer once viewer.desktop is removed.
  const std::string cache = "[MIME Cache]\ntext/plain=viewer.desktop;ed.desktop;\n";
  // Each case gives two lists, the type asked for and the answer. The text/x-java cases show that
  // one type is settled completely before its parent is tried: with ide.desktop as default of
  // text/plain and ed.desktop added for text/x-java, the answer is ed.desktop. Within one type it
  // is the other way round: a default in the system list beats an association in the user's.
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

TEST(ListLocations, DesktopListsComeBeforeMimeappsListInEveryFolder) {
  // Names are split at the colons and put in lower case, in the order given; that order is also
  // the order of the lists below.
  EXPECT_EQ(currentDesktopNames("ubuntu:GNOME"), (std::vector<std::string>{"ubuntu", "gnome"}));
  // The empty entry between the two colons and the entry ../b yield no name. The names become the
  // start of a file name, as in kde-mimeapps.list.
  EXPECT_EQ(currentDesktopNames("X-Generic::KDE:../b"),
            (std::vector<std::string>{"x-generic", "kde"}));
  EXPECT_TRUE(currentDesktopNames("").empty());

  using Kind = ListLocation::Kind;
  // Folders are numbered through in the order of precedence: /c is 0, /x1 and /x2 are 1 and 2, /d
  // is 3 and /s is 4. Only /d and /s get the applications subfolder, defaults.list and
  // mimeinfo.cache.
  const auto locations = listLocations("/c", {"/x1", "/x2"}, "/d", {"/s"}, {"ubuntu", "gnome"});
  std::vector<std::string> paths;
  for (const auto& location : locations) {
    // The folder number is put before the path so that one comparison checks the order of the
    // paths and which of them share a folder.
    paths.push_back(std::to_string(location.folder) + " " + location.path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "0 /c/ubuntu-mimeapps.list",
                       "0 /c/gnome-mimeapps.list",
                       "0 /c/mimeapps.list",
                       "1 /x1/ubuntu-mimeapps.list",
                       "1 /x1/gnome-mimeapps.list",
                       "1 /x1/mimeapps.list",
                       "2 /x2/ubuntu-mimeapps.list",
                       "2 /x2/gnome-mimeapps.list",
                       "2 /x2/mimeapps.list",
                       "3 /d/applications/ubuntu-mimeapps.list",
                       "3 /d/applications/gnome-mimeapps.list",
                       "3 /d/applications/mimeapps.list",
                       "3 /d/applications/defaults.list",
                       "3 /d/applications/mimeinfo.cache",
                       "4 /s/applications/ubuntu-mimeapps.list",
                       "4 /s/applications/gnome-mimeapps.list",
                       "4 /s/applications/mimeapps.list",
                       "4 /s/applications/defaults.list",
                       "4 /s/applications/mimeinfo.cache",
                   }));
  // The indices follow from the list above: three folders with three lists each take 0 to 8, so /d
  // starts at 9, its defaults.list is 12 and its mimeinfo.cache 13. Another desktop name or folder
  // in the call shifts them.
  EXPECT_EQ(locations[0].kind, Kind::desktopList);
  EXPECT_EQ(locations[2].kind, Kind::mimeappsList);
  EXPECT_EQ(locations[12].kind, Kind::defaultsList);
  EXPECT_EQ(locations[13].kind, Kind::mimeCache);
  // Only mimeapps.list and mimeinfo.cache add or remove associations.
  for (const auto& location : locations) {
    EXPECT_EQ(location.associationsPermitted(),
              location.kind == Kind::mimeappsList || location.kind == Kind::mimeCache)
        << location.path;
  }
}

// Within one folder the earlier list wins, for defaults, additions and removals alike.
TEST(DefaultResolver, EarlierListOfAFolderWins) {
  // a.desktop is installed but not declared in the cache below, so it can be the answer only
  // through one of the two lists.
  const std::set<std::string> installed = {"a.desktop", "b.desktop", "c.desktop"};
  // b.desktop comes first, so a removal that takes effect shows as c.desktop.
  const std::string cache = "[MIME Cache]\nt=b.desktop;c.desktop;\n";
  // In the removal cases the first list to mention b.desktop decides. Removed first and added
  // second, it stays blocked, also in the cache, and c.desktop is left. Added first and removed
  // second, it is still the answer.
  struct Case {
    std::string name;
    std::string first;
    std::string second;
    std::string expected;
  } cases[] = {
      {"defaults", "[Default Applications]\nt=a.desktop\n", "[Default Applications]\nt=b.desktop\n",
       "a.desktop"},
      {"additions", "[Added Associations]\nt=a.desktop;\n", "[Added Associations]\nt=b.desktop;\n",
       "a.desktop"},
      {"a removal before an addition", "[Removed Associations]\nt=b.desktop;\n",
       "[Added Associations]\nt=b.desktop;\n", "c.desktop"},
      {"an addition before a removal", "[Added Associations]\nt=b.desktop;\n",
       "[Removed Associations]\nt=b.desktop;\n", "b.desktop"},
  };
  for (const auto& c : cases) {
    auto first = MimeAppsList::parse(c.first);
    auto second = MimeAppsList::parse(c.second);
    auto cacheList = MimeAppsList::parse(cache);
    // Both lists sit in the same folder, and the cache has a folder of its own after them; a
    // removal must therefore reach beyond its own folder.
    std::vector<ListFolder> folders = {
        {{{&*first, ADDED_ASSOCIATIONS, true}, {&*second, ADDED_ASSOCIATIONS, true}}},
        {{{&*cacheList, MIME_CACHE, true}}}};
    DefaultResolver resolver(
        folders, [](const std::string& t) { return std::vector<std::string>{t}; },
        [&](const std::string& id) { return installed.count(id) != 0; });
    EXPECT_EQ(resolver.defaultFor("t"), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace typewarden

namespace typewarden {
namespace {

// A key under an alias counts as the type it stands for, in every group and in the
// applications' declarations; keys of a type and its aliases are taken in the order of the
// lines, so the first line in the list decides among them.
TEST(DefaultResolver, AliasKeysCountAsTheirType) {
  const std::map<std::string, std::string> aliases = {{"application/x-pdf", "application/pdf"},
                                                      {"text/x-csv", "text/csv"}};
  // Gives back a type that is no alias unchanged, so it can be applied to every key. It refers to
  // the map above, which must outlive its calls.
  const MimeAppsList::Unalias unalias = [&](const std::string& type) {
    auto it = aliases.find(type);
    return it == aliases.end() ? type : it->second;
  };
  const std::set<std::string> installed = {"a.desktop", "b.desktop", "c.desktop"};
  struct Case {
    std::string name;
    std::string user;
    std::string cache;
    std::string type;
    std::optional<std::string> expected;
  } cases[] = {
      {"a default under an alias", "[Default Applications]\napplication/x-pdf=a.desktop\n",
       "[MIME Cache]\napplication/pdf=c.desktop;\n", "application/pdf", "a.desktop"},
      {"the alias line first wins over the type's own line",
       "[Default Applications]\napplication/x-pdf=a.desktop\napplication/pdf=b.desktop\n", "",
       "application/pdf", "a.desktop"},
      {"the type's own line first wins over the alias line",
       "[Default Applications]\napplication/pdf=b.desktop\napplication/x-pdf=a.desktop\n", "",
       "application/pdf", "b.desktop"},
      {"an application that declares an alias", "", "[MIME Cache]\ntext/x-csv=b.desktop;\n",
       "text/csv", "b.desktop"},
      {"a removal under an alias", "[Removed Associations]\ntext/x-csv=b.desktop;\n",
       "[MIME Cache]\ntext/csv=b.desktop;c.desktop;\n", "text/csv", "c.desktop"},
      {"an addition under an alias", "[Added Associations]\ntext/x-csv=a.desktop;\n",
       "[MIME Cache]\ntext/csv=c.desktop;\n", "text/csv", "a.desktop"},
      {"the alias itself is no type of its own here",
       "[Default Applications]\napplication/x-pdf=a.desktop\n", "", "application/x-pdf",
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Both lists are parsed with the same function. Without it the declaration under text/x-csv
    // would not be found when text/csv is asked for.
    auto user = MimeAppsList::parse(c.user, unalias);
    auto cache = MimeAppsList::parse(c.cache, unalias);
    ASSERT_TRUE(user && cache) << c.name;
    std::vector<ListFolder> folders = {{{{&*user, ADDED_ASSOCIATIONS, true}}},
                                       {{{&*cache, MIME_CACHE, true}}}};
    // The resolver is asked with canonical types, as the desktop asks: its chain starts with
    // the alias resolved, and an alias asked for by its own name finds nothing filed under it.
    DefaultResolver resolver(
        folders, [](const std::string& t) { return std::vector<std::string>{t}; },
        [&](const std::string& id) { return installed.count(id) != 0; });
    EXPECT_EQ(resolver.defaultFor(c.type), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace typewarden
