#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

  std::string text_;  // the text as read; lines point into it
  std::vector<Line> lines_;
  std::unordered_map<size_t, std::string> edits_;                  // line -> its new body
  std::unordered_map<size_t, std::vector<size_t>> insertedAfter_;  // END: after the last line
  std::deque<std::string> addedKeys_;                              // keys of added lines
  std::map<std::string, Group, std::less<>> groups_;
  size_t originalCount_ = 0;  // lines read from the text; inserted lines follow them
  bool changed_ = false;
};

}  // namespace typewarden
