/*
 * Checks how a MIME applications list is parsed, read and edited while its text is kept byte for
 * byte. Each test parses a string, calls the list's methods and compares values, keys or the whole
 * text. Reading follows GLib's key-file rules, while editing works on single lines, so many cases
 * deal with line ends, NUL bytes, escapes and duplicates. Text that is no key file gives no list
 * at all, and a list that can be read but not edited reports this through editable().
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/mimeapps_list.h"

namespace typewarden {
namespace {

using Edit = std::function<bool(MimeAppsList&)>;
// The group that set and remove use when a case names none; dropItem uses the one below.
const char D[] = "Default Applications";
const char A[] = "Added Associations";

// Builds an edit that runs later, on the list its case has parsed. The strings are captured by
// copy because the arguments are temporaries that are gone by then.
Edit set(const std::string& key, const std::string& value, const std::string& group = D) {
  return [=](MimeAppsList& list) { return list.set(group, key, value); };
}
// Removes the key itself with all its lines, unlike dropItem, which takes one item out of the
// value.
Edit remove(const std::string& key, const std::string& group = D) {
  return [=](MimeAppsList& list) { return list.remove(group, key); };
}
// The inner function refers to the copy of item held by the outer one, which lives as long as the
// call that uses it.
Edit dropItem(const std::string& key, const std::string& item, const std::string& group = A) {
  return [=](MimeAppsList& list) {
    return list.removeItems(group, key, [&](const std::string& id) { return id == item; });
  };
}

// Each edit touches only the lines of its key; every other byte stays.
TEST(MimeAppsList, EditsOnlyTheLinesOfTheChangedKey) {
  // Setting and removing treat duplicates differently. With a=1.desktop and a later a=3.desktop,
  // set changes only the second line, since the last one counts. remove has to take both, or the
  // earlier line would come back into force.
  struct Case {
    std::string name;
    std::string before;
    Edit edit;
    std::string after;
  } cases[] = {
      {"changed line written plainly, its CRLF and the other lines' spacing kept",
       "# top\r\n[Default Applications]\r\n a = x.desktop\r\nb = y.desktop\r\n",
       set("a", "n.desktop"),
       "# top\r\n[Default Applications]\r\na=n.desktop\r\nb = y.desktop\r\n"},
      {"last of duplicates is the one that counts",
       "[Default Applications]\na=1.desktop\nb=2\na=3.desktop\n", set("a", "n.desktop"),
       "[Default Applications]\na=1.desktop\nb=2\na=n.desktop\n"},
      {"new key after the group's last key, before its blank line and comment",
       "[Default Applications]\na=1\n\n# note\n[Other]\nk=v\n", set("t/x", "n.desktop"),
       "[Default Applications]\na=1\nt/x=n.desktop\n\n# note\n[Other]\nk=v\n"},
      {"new key in the last section of a repeated group",
       "[Default Applications]\na=1\n[Other]\nk=v\n[Default Applications]\nb=2\n", set("c", "3"),
       "[Default Applications]\na=1\n[Other]\nk=v\n[Default Applications]\nb=2\nc=3\n"},
      {"new key in a CRLF file gets CRLF", "[Default Applications]\r\n", set("a", "1"),
       "[Default Applications]\r\na=1\r\n"},
      {"new group at the end, set off by a blank line, last line given its line end",
       "# only a comment", set("a", "1"), "# only a comment\n\n[Default Applications]\na=1\n"},
      {"new group in an empty file", "", set("a", "1"), "[Default Applications]\na=1\n"},
      {"same value: untouched, also with a trailing semicolon",
       "[Default Applications]\na = 1.desktop;\n", set("a", "1.desktop"),
       "[Default Applications]\na = 1.desktop;\n"},
      {"key removed with all its duplicates", "[Default Applications]\na=1\r\nb=2\na=3\n# c\n",
       remove("a"), "[Default Applications]\nb=2\n# c\n"},
      {"item dropped, the rest and the trailing semicolon kept",
       "[Added Associations]\nt=host.desktop;ed.desktop;\n", dropItem("t", "host.desktop"),
       "[Added Associations]\nt=ed.desktop;\n"},
      {"line left without items goes", "[Added Associations]\nt=host.desktop;\nu=x;\n",
       dropItem("t", "host.desktop"), "[Added Associations]\nu=x;\n"},
      {"key of another group untouched", "[Added Associations]\na=1\n", remove("a"),
       "[Added Associations]\na=1\n"},
      // A lone CR is not a line end: the last line gets a line end before a line follows it,
      // and one that ends in CR gets CRLF, so that the CR stays part of what it says.
      {"last line without its line end in a CRLF list gets CRLF", "[Default Applications]\r\na=1",
       set("b", "2"), "[Default Applications]\r\na=1\r\nb=2\r\n"},
      {"last line ending in a lone CR", "[Default Applications]\na=x.desktop\r", set("b", "2"),
       "[Default Applications]\na=x.desktop\r\r\nb=2\n"},
      {"lone CR after a comment, new group", "[Default Applications]\na=1\n# note\r",
       set("k", "v", "Other"), "[Default Applications]\na=1\n# note\r\r\n\n[Other]\nk=v\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = MimeAppsList::parse(c.before);
    ASSERT_TRUE(list.has_value());
    // The edit's return value and changed() must both tell whether the text differs. Setting
    // 1.desktop where the line reads "a = 1.desktop;" changes nothing, so both are false and the
    // spacing and semicolon stay.
    EXPECT_EQ(c.edit(*list), c.before != c.after);
    EXPECT_EQ(list->changed(), c.before != c.after);
    EXPECT_EQ(list->text(), c.after);
  }
}

TEST(MimeAppsList, ReadsValuesAsTheDesktopDoes) {
  auto list = MimeAppsList::parse(
      "# c\n[Default Applications]\n  a = x.desktop;y.desktop;  \nb=1\nb=2\n[Other]\nc=3\n"
      "[Default Applications]\nc=4;;5\n");
  ASSERT_TRUE(list.has_value());
  // Blanks before the key and around the equals sign are dropped, but those at the end of the line
  // belong to the value. After the last semicolon they form a third item of two spaces.
  EXPECT_EQ(list->values(D, "a"), (std::vector<std::string>{"x.desktop", "y.desktop", "  "}));
  EXPECT_EQ(list->values(D, "b"), (std::vector<std::string>{"2"}));
  // The empty item between the two semicolons of 4;;5 is left out.
  EXPECT_EQ(list->values(D, "c"), (std::vector<std::string>{"4", "5"}));  // groups merge
  EXPECT_EQ(list->values("Other", "c"), (std::vector<std::string>{"3"}));
  // A missing key gives no value at all, which is not the same as an empty list of items.
  EXPECT_EQ(list->values(D, "zz"), std::nullopt);
  // A key with two lines is named once, and keys of a repeated group follow those of its first
  // section.
  EXPECT_EQ(list->keys(D), (std::vector<std::string>{"a", "b", "c"}));
  // A CR that no line feed follows belongs to the value; one before a line feed does not.
  for (const auto& [text, value] : std::vector<std::pair<std::string, std::string>>{
           {"[G]\nk=x.desktop\r", "x.desktop\r"},
           {"[G]\nk=x.desktop\r\n", "x.desktop"},
           {"[G]\nk=x.desktop\r\r\n", "x.desktop\r"}}) {
    auto crList = MimeAppsList::parse(text);
    ASSERT_TRUE(crList.has_value());
    EXPECT_EQ(crList->values("G", "k"), std::vector<std::string>{value}) << text;
  }

  // Edits show at once.
  list->set(D, "zz", "n.desktop");
  list->remove(D, "b");
  EXPECT_EQ(list->values(D, "zz"), (std::vector<std::string>{"n.desktop"}));
  // Both lines of b are gone. Had only the last one been removed, the value would now be 1.
  EXPECT_EQ(list->values(D, "b"), std::nullopt);
}

TEST(MimeAppsList, RefusesWhatIsNoKeyFile) {
  // In order: text that is no entry, a key before the first group, an empty key, a line without an
  // equals sign, text after a header, an unclosed header, and a header followed by a lone CR,
  // which is no line end and so counts as trailing text.
  for (const std::string text :
       {"this is not a key file\n", "a=1\n[G]\n", "[G]\n=value\n", "[G]\nno equals\n",
        "[G] trailing\nk=v\n", "[Default Applications\nk=v\n", "[G]\r"}) {
    EXPECT_FALSE(MimeAppsList::parse(text).has_value()) << text;
  }
  // Blank text, comments, blanks after a header or around a key, and a last line without its line
  // end are all accepted. [G] followed by CRLF passes where the lone CR above does not.
  for (const std::string text : {"", "\n\n", "# c\n", "[G]  \n\t k\t= v\n", "[G]\r\nk=v"}) {
    EXPECT_TRUE(MimeAppsList::parse(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace typewarden

namespace typewarden {
namespace {

using Items = std::optional<std::vector<std::string>>;

// Values as GLib's key-file reader gives them: the desktop sees exactly these.
TEST(MimeAppsList, ReadsLinesAsGLibDoes) {
  using namespace std::string_literals;
  // Texts with a NUL carry the s suffix; without it the string would end at the first NUL and the
  // case would test less than it shows. The literal with \xff is split in two because a hex escape
  // takes in all hex digits that follow, and the a of a.desktop is one. An expected nullopt means
  // that the key is there but its value cannot be read.
  struct Case {
    std::string name;
    std::string text;
    std::string key;
    Items expected;
  } cases[] = {
      {"a line that starts with NUL is a comment", "\0junk\n[G]\nk=a.desktop\n"s, "k",
       std::vector<std::string>{"a.desktop"}},
      {"blanks then NUL: a comment", "[G]\n \0=x\nk=a.desktop\n"s, "k",
       std::vector<std::string>{"a.desktop"}},
      {"what follows a NUL in a value is not read", "[G]\nk=a.desktop\0;b.desktop\n"s, "k",
       std::vector<std::string>{"a.desktop"}},
      {"a group header followed by NUL", "[G]\0junk\nk=a.desktop\n"s, "k",
       std::vector<std::string>{"a.desktop"}},
      {"an escaped semicolon is part of the item", "[G]\nk=foo\\;b.desktop;c.desktop\n", "k",
       std::vector<std::string>{"foo;b.desktop", "c.desktop"}},
      {"an escaped space", "[G]\nk=\\sa.desktop\n", "k", std::vector<std::string>{" a.desktop"}},
      {"an unknown escape: the value is not read", "[G]\nk=a\\x.desktop\n", "k", std::nullopt},
      {"a value that is not UTF-8 is not read",
       "[G]\nk=\xff"
       "a.desktop;\n",
       "k", std::nullopt},
      {"a later duplicate that is not UTF-8 hides the earlier value", "[G]\nk=a.desktop\nk=\xfe\n",
       "k", std::nullopt},
      {"a repeated group is one group, the last line wins",
       "[G]\nk=a.desktop\n[H]\nk=x\n[G]\nk=b.desktop\n", "k",
       std::vector<std::string>{"b.desktop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = MimeAppsList::parse(c.text);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->values("G", c.key), c.expected);
    // Comments with NUL, unreadable values and repeated groups do not stop a list from being
    // edited.
    EXPECT_TRUE(list->editable());
  }
  // Refused by GLib, so ignored whole by the desktop.
  for (const std::string& text :
       {"[G]\nEncoding=latin1\nk=v\n"s, "[G]\nk\0x=v\n"s, "[G]\n k=v\n[a]b]\n"s}) {
    // The three texts name an encoding other than UTF-8, have a NUL inside a key, and have a
    // closing bracket inside a group name. One such line refuses the whole text, even where a good
    // entry stands before it.
    EXPECT_FALSE(MimeAppsList::parse(text).has_value()) << text;
  }
}

TEST(MimeAppsList, JoinsTheValuesOfATypeAndItsAliasesInLineOrder) {
  const MimeAppsList::Unalias unalias = [](const std::string& type) {
    return type == "text/x-csv" || type == "text/x-comma-separated-values" ? "text/csv" : type;
  };
  auto list = MimeAppsList::parse(
      "[G]\ntext/x-csv=a.desktop;b.desktop\ntext/csv=c.desktop;a.desktop\n"
      "text/x-comma-separated-values=\xff\nother=x\n",
      unalias);
  ASSERT_TRUE(list.has_value());
  // The lines are joined from top to bottom and an item is kept at its first place only: a.desktop
  // stands in two lines but appears once. The line that is not UTF-8 adds nothing and does not
  // spoil the others.
  EXPECT_EQ(list->typeValues("G", "text/csv"),
            (std::vector<std::string>{"a.desktop", "b.desktop", "c.desktop"}));
  // Everything filed under the alias is found under text/csv, so the alias has no values of its
  // own.
  EXPECT_EQ(list->typeValues("G", "text/x-csv"), std::nullopt);
  // The keys come back as they are written in the list, including the one whose value cannot be
  // read, so a caller can reach each line by its own key.
  EXPECT_EQ(list->keysFor("G", "text/csv"),
            (std::vector<std::string>{"text/x-csv", "text/csv", "text/x-comma-separated-values"}));
  EXPECT_TRUE(list->keysFor("H", "text/csv").empty());

  // remove goes by the key as written: only the text/x-csv line goes, and the other two of the
  // same type stay. a.desktop now comes from the text/csv line and so stands after c.desktop.
  list->remove("G", "text/x-csv");
  EXPECT_EQ(list->typeValues("G", "text/csv"),
            (std::vector<std::string>{"c.desktop", "a.desktop"}));
}

// The NUL line and the escape stay as they are when another line changes.
TEST(MimeAppsList, EditsAroundLinesOnlyGLibUnderstandsKeepThem) {
  using namespace std::string_literals;
  const std::string before = "\0junk\n[G]\nk=foo\\;b.desktop\nn=\xff\n"s;
  auto list = MimeAppsList::parse(before);
  ASSERT_TRUE(list.has_value());
  ASSERT_TRUE(list->editable());
  // A new key goes after the last key of its group, here n, whose value is not UTF-8.
  EXPECT_TRUE(list->set("G", "t", "x.desktop"));
  // Replacing the unreadable value is allowed and makes the key readable; its line keeps its place
  // before t.
  EXPECT_TRUE(list->set("G", "n", "y.desktop"));
  EXPECT_EQ(list->text(), "\0junk\n[G]\nk=foo\\;b.desktop\nn=y.desktop\nt=x.desktop\n"s);
  EXPECT_EQ(list->values("G", "n"), (std::vector<std::string>{"y.desktop"}));
}

// A key GLib drops (a translation for a language not in use) is one this line index holds: the
// two disagree, so the list is read but never edited.
TEST(MimeAppsList, ListTheIndexDoesNotFollowIsReadNotEdited) {
  const std::string before = "[G]\nk[zz_ZZ]=a.desktop\nk=b.desktop\n";
  auto list = MimeAppsList::parse(before);
  ASSERT_TRUE(list.has_value());
  EXPECT_FALSE(list->editable());
  EXPECT_EQ(list->values("G", "k"), (std::vector<std::string>{"b.desktop"}));
  // Both edits report false, although the key exists and has a value, and the text stays byte for
  // byte the same.
  EXPECT_FALSE(list->set("G", "k", "c.desktop"));
  EXPECT_FALSE(list->remove("G", "k"));
  EXPECT_EQ(list->text(), before);
}

}  // namespace
}  // namespace typewarden
