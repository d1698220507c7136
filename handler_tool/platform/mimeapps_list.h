#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace typewarden {

// The text of one file in the mimeapps.list format (also mimeinfo.cache, defaults.list), read
// with GLib's own key-file reader, the one the desktop reads every list with, and edited line by
// line: a change rewrites, adds or drops only the lines of the keys it changes. Every other byte
// (line ends, spacing around "=", comments, blank lines, duplicate keys and groups, order) stays
// as it was.
class MimeAppsList {
 public:
  // The MIME database's own name for a type: an alias gives the type it stands for.
  using Unalias = std::function<std::string(const std::string&)>;

  // None when GLib's reader refuses the text (a line that is neither blank, a comment, a group
  // header nor key=value, an invalid key or group name, a key before any group, an encoding other
  // than UTF-8): the desktop then ignores the whole list. `unalias` names the types of the keys
  // for typeValues() and keysFor(); without it every key is its own type.
  static std::optional<MimeAppsList> parse(std::string text, Unalias unalias = {});

  // The value of `key` in `group` as GLib reads it (the last occurrence of a duplicated key wins;
  // groups of the same name are one group; "\;" and the other escapes resolved), split at ";"
  // with empty items dropped; none when the key is absent or GLib cannot read its value (one that
  // is not UTF-8, or holds an unknown escape).
  std::optional<std::vector<std::string>> values(const std::string& group,
                                                 const std::string& key) const;
  // What the desktop reads for a type in `group`: the values of every key that is the type or
  // an alias of it, joined in the order GLib gives the keys, each item once; none when no such
  // key has a value.
  std::optional<std::vector<std::string>> typeValues(const std::string& group,
                                                     const std::string& type) const;
  // The keys of `group`, each once, in the order first seen.
  std::vector<std::string> keys(const std::string& group) const;
  // The keys of `group` that are `type` or an alias of it, in the order first seen.
  std::vector<std::string> keysFor(const std::string& group, const std::string& type) const;
  // Whether the lines can be edited: every line is one GLib reads the same way, so the line of
  // a key is the line GLib takes its value from. A list GLib reads but this line index does not
  // follow (say, a line GLib takes for a group header that this index would not) is read, never
  // edited: set, remove and removeItems change nothing.
  bool editable() const { return editable_; }
  const Unalias& unaliasFunction() const { return unalias_; }

  // Makes `value` the value of the key: rewrites the line that counts as "key=value" (keeping
  // its line end), or adds a line after the group's last key, or a new group at the end. True
  // when the text changed.
  bool set(const std::string& group, const std::string& key, const std::string& value);
  // Drops every line of the key. True when the text changed.
  bool remove(const std::string& group, const std::string& key);
  // Drops the items for which `drop` is true from every line of the key; a line left without
  // items goes. True when the text changed.
  bool removeItems(const std::string& group, const std::string& key,
                   const std::function<bool(const std::string&)>& drop);

  std::string text() const;
  bool changed() const { return changed_; }
  // The text as it is now has been written: changed() is false until the next edit.
  void markSaved() { changed_ = false; }

 private:
  static constexpr uint32_t NONE = UINT32_MAX;
  static constexpr size_t END = static_cast<size_t>(-1);
  struct Line {
    size_t offset = 0;    // where the body starts in the text as read
    uint32_t length = 0;  // of the body, without its line end
    uint8_t end = 0;      // index into the line ends: "", "\n", "\r\n"
    bool deleted = false;
    bool edited = false;       // the body is in edits_
    uint32_t nextSame = NONE;  // the next line of the same key in the same group
  };
  struct KeyLines {
    uint32_t first;
    uint32_t last;
  };
  struct Group {
    std::unordered_map<std::string_view, KeyLines> lines;  // key -> its lines, in file order
    std::vector<std::string_view> order;                   // keys, in the order first seen
    size_t anchor = 0;  // the line after which a new key goes: the last key of the last section
  };

  std::string_view body(size_t index) const;
  void setBody(size_t index, std::string text);
  static std::string_view valueOf(std::string_view body);
  static std::string_view prefixOf(std::string_view body);
  size_t appendLine(std::string body, uint8_t end, size_t after);
  uint8_t newLineEnd() const;
  void completeLine(size_t index);
  size_t lastLine() const;
  void emit(size_t index, std::string& out) const;
  std::string_view storedKey(const std::string& key);

  // What GLib reads in the text as it is now: each group's keys in GLib's order with their raw
  // values. Read whole once; an edit then updates only the key it changed, as GLib would read
  // that key's line. A value is split into its items (escapes resolved, as GLib resolves them)
  // only when asked for: a list may hold a million keys, of which a run asks for a few hundred.
  struct Reading {
    struct Entry {
      std::string key;
      std::string raw;      // the value as GLib holds it, before its escapes are resolved
      bool present = true;  // false once an edit removed the key
    };
    struct Group {
      std::vector<Entry> entries;
      std::unordered_map<std::string, size_t> at;  // key -> its entry
      // type -> the entries of keys that are aliases of it, in GLib's order. Only aliases are
      // listed: most keys are a type's own name, and a list may hold a million of them.
      std::unordered_map<std::string, std::vector<size_t>> aliasEntries;
      // The entries of the type: its own key's and its aliases', in GLib's order.
      std::vector<size_t> entriesOf(const std::string& type) const;
    };
    std::map<std::string, Group, std::less<>> groups;
  };
  static std::optional<Reading> read(std::string_view text, const Unalias& unalias);
  static std::optional<std::vector<std::string>> itemsOf(const std::string& raw);
  bool indexAgreesWith(const Reading& reading) const;
  // Reads the key's line again after an edit.
  void reread(const std::string& group, const std::string& key);
  std::string unaliased(const std::string& type) const;

  // The text as read; lines point into it. Shared, so that the views stay valid when the list
  // is moved.
  std::shared_ptr<const std::string> text_;
  Unalias unalias_;
  bool editable_ = false;
  Reading reading_;
  std::vector<Line> lines_;
  std::unordered_map<size_t, std::string> edits_;                  // line -> its new body
  std::unordered_map<size_t, std::vector<size_t>> insertedAfter_;  // END: after the last line
  std::deque<std::string> addedKeys_;                              // keys of added lines
  std::map<std::string, Group, std::less<>> groups_;
  size_t originalCount_ = 0;  // lines read from the text; inserted lines follow them
  bool changed_ = false;
};

}  // namespace typewarden
