#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace typewarden {

// The text of one file in the mimeapps.list format (also mimeinfo.cache, defaults.list), read
// the way the desktop reads it and edited line by line: a change rewrites, adds or drops only the
// lines of the keys it changes. Every other byte (line ends, spacing around "=", comments, blank
// lines, duplicate keys and groups, order) stays as it was.
class MimeAppsList {
 public:
  // None when the text is not a key file that the desktop would read: a line that is neither
  // blank, a comment, a group header nor key=value, an empty key, or a key before any group.
  static std::optional<MimeAppsList> parse(std::string text);

  // The value of `key` in `group` as the desktop reads it (the last occurrence of a duplicated
  // key wins; groups of the same name are one group), split at ";" with empty items dropped;
  // none when the key is absent.
  std::optional<std::vector<std::string>> values(const std::string& group,
                                                 const std::string& key) const;
  // The keys of `group`, each once, in the order first seen.
  std::vector<std::string> keys(const std::string& group) const;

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

 private:
  struct Line {
    std::string body;  // without its line end
    std::string end;   // "\n", "\r\n" or "" (a last line without line end)
    bool deleted = false;
  };
  struct Group {
    std::unordered_map<std::string, std::vector<size_t>> lines;  // key -> its lines, file order
    std::vector<std::string> order;                              // keys, in the order first seen
    size_t anchor = 0;  // the line after which a new key goes: the last key of the last section
  };
  static constexpr size_t END = static_cast<size_t>(-1);

  static std::string valueOf(const std::string& body);
  static std::string prefixOf(const std::string& body);
  size_t appendLine(std::string body, std::string end, size_t after);
  std::string newLineEnd() const;
  size_t lastLine() const;
  void emit(size_t index, std::string& out) const;

  std::vector<Line> lines_;
  std::unordered_map<size_t, std::vector<size_t>> insertedAfter_;  // END: after the last line
  std::map<std::string, Group> groups_;
  size_t originalCount_ = 0;  // lines read from the text; inserted lines follow them
  bool changed_ = false;
};

}  // namespace typewarden
