#include "platform/mimeapps_list.h"

#include <glib.h>

#include <algorithm>

namespace typewarden {

namespace {

// Line::end indexes this array, so its order must match the three constants below.
const std::string_view LINE_ENDS[] = {"", "\n", "\r\n"};
constexpr uint8_t NO_END = 0;
constexpr uint8_t LF = 1;
constexpr uint8_t CRLF = 2;

// CR is included, so a last line that holds nothing but a CR is skipped as blank and does not fail
// the parse.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

size_t skipBlanks(std::string_view text, size_t from) {
  while (from < text.size() && isBlank(text[from])) ++from;
  return from;
}

// Empty items vanish wherever they stand: "a;;b;" gives "a" and "b", and an empty value gives no
// items.
std::vector<std::string> splitItems(std::string_view value) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= value.size()) {
    size_t semicolon = value.find(';', start);
    if (semicolon == std::string_view::npos) semicolon = value.size();
    if (semicolon > start) items.emplace_back(value.substr(start, semicolon - start));
    start = semicolon + 1;
  }
  return items;
}

// GLib reads each line as a C string: whatever follows a NUL byte plays no part in what the line
// is, so a line that starts with NUL reads as a blank line.
std::string_view untilNul(std::string_view body) {
  return body.substr(0, std::min(body.find('\0'), body.size()));
}

struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
struct StrvDeleter {
  void operator()(gchar** strings) const { g_strfreev(strings); }
};
struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};

// "[name]" followed by nothing but spaces and tabs.
std::optional<std::string_view> groupName(std::string_view body, size_t start) {
  if (start >= body.size() || body[start] != '[') return std::nullopt;
  // The first "]" closes the name, so "[a]b]" is no header; parse then looks for a "=" in it,
  // finds none and refuses the whole text.
  const size_t close = body.find(']', start + 1);
  if (close == std::string_view::npos) return std::nullopt;
  for (size_t i = close + 1; i < body.size(); ++i) {
    if (body[i] != ' ' && body[i] != '\t') return std::nullopt;
  }
  return body.substr(start + 1, close - start - 1);
}

}  // namespace

// Expects a key line. For "k = a;b" the value is "a;b" and prefixOf gives "k = ", so the two
// together are the whole body.
std::string_view MimeAppsList::valueOf(std::string_view body) {
  const size_t equals = body.find('=');
  return body.substr(skipBlanks(body, equals + 1));
}

std::string_view MimeAppsList::prefixOf(std::string_view body) {
  const size_t equals = body.find('=');
  return body.substr(0, skipBlanks(body, equals + 1));
}

std::string_view MimeAppsList::body(size_t index) const {
  const Line& line = lines_[index];
  if (line.edited) return edits_.at(index);
  return std::string_view(*text_).substr(line.offset, line.length);
}

void MimeAppsList::setBody(size_t index, std::string text) {
  edits_[index] = std::move(text);
  lines_[index].edited = true;
}

std::string_view MimeAppsList::storedKey(const std::string& key) {
  // A deque does not move its elements when it grows at the end, so views of earlier keys survive
  // later additions.
  addedKeys_.push_back(key);
  return addedKeys_.back();
}

std::optional<std::vector<std::string>> MimeAppsList::itemsOf(const std::string& raw) {
  // GLib's own reading of one value, as it reads it in a whole file.
  std::unique_ptr<GKeyFile, KeyFileDeleter> file(g_key_file_new());
  g_key_file_set_value(file.get(), "G", "k", raw.c_str());
  std::unique_ptr<gchar*, StrvDeleter> list(
      g_key_file_get_string_list(file.get(), "G", "k", nullptr, nullptr));
  if (!list) return std::nullopt;
  std::vector<std::string> items;
  for (gchar** item = list.get(); *item != nullptr; ++item) {
    if (**item != '\0') items.emplace_back(*item);
  }
  return items;
}

std::vector<size_t> MimeAppsList::Reading::Group::entriesOf(const std::string& type) const {
  std::vector<size_t> found;
  if (auto own = at.find(type); own != at.end()) found.push_back(own->second);
  if (auto aliases = aliasEntries.find(type); aliases != aliasEntries.end()) {
    found.insert(found.end(), aliases->second.begin(), aliases->second.end());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<MimeAppsList::Reading> MimeAppsList::read(std::string_view text,
                                                        const Unalias& unalias) {
  std::unique_ptr<GKeyFile, KeyFileDeleter> file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    return std::nullopt;
  }
  Reading reading;
  std::unique_ptr<gchar*, StrvDeleter> groups(g_key_file_get_groups(file.get(), nullptr));
  for (gchar** name = groups.get(); *name != nullptr; ++name) {
    Reading::Group& group = reading.groups[*name];
    gsize count = 0;
    std::unique_ptr<gchar*, StrvDeleter> keys(
        g_key_file_get_keys(file.get(), *name, &count, nullptr));
    group.entries.reserve(count);
    group.at.reserve(count);
    // The keys come in the order GLib holds them (a duplicated key once for each line of it, with
    // the value of its last line), and the desktop takes them in this order.
    for (gchar** key = keys.get(); key != nullptr && *key != nullptr; ++key) {
      if (group.at.count(*key) != 0) continue;
      std::unique_ptr<gchar, GFreeDeleter> raw(
          g_key_file_get_value(file.get(), *name, *key, nullptr));
      if (unalias) {
        std::string type = unalias(*key);
        if (type != *key) group.aliasEntries[type].push_back(group.entries.size());
      }
      group.at.emplace(*key, group.entries.size());
      group.entries.push_back({*key, raw ? std::string(raw.get()) : std::string()});
    }
  }
  return reading;
}

void MimeAppsList::reread(const std::string& groupName, const std::string& key) {
  Reading::Group& group = reading_.groups[groupName];
  auto lines = groups_.find(groupName);
  const bool present =
      lines != groups_.end() && lines->second.lines.find(key) != lines->second.lines.end();
  auto at = group.at.find(key);
  const std::string type = unaliased(key);
  if (!present) {
    // The entry stays in its place, marked gone, so that no other entry moves.
    if (at == group.at.end()) return;
    group.entries[at->second].present = false;
    group.at.erase(at);
  } else {
    std::string raw(valueOf(untilNul(body(lines->second.lines.at(key).last))));
    Reading::Entry entry{key, std::move(raw)};
    if (at == group.at.end()) {
      // A key new to the group: GLib reads its line, added after the group's last key, last.
      if (type != key) group.aliasEntries[type].push_back(group.entries.size());
      group.at.emplace(key, group.entries.size());
      group.entries.push_back(std::move(entry));
    } else {
      group.entries[at->second] = std::move(entry);
    }
  }
}

std::string MimeAppsList::unaliased(const std::string& type) const {
  return unalias_ ? unalias_(type) : type;
}

// Whether the line index names the groups and keys GLib read, each key with the value GLib took.
bool MimeAppsList::indexAgreesWith(const Reading& reading) const {
  if (reading.groups.size() != groups_.size()) return false;
  for (const auto& [name, read] : reading.groups) {
    const auto& entries = read.entries;
    auto group = groups_.find(name);
    if (group == groups_.end() || group->second.order.size() != entries.size()) return false;
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string& key = entries[i].key;
      if (group->second.order[i] != key) return false;
      const std::string_view value = valueOf(untilNul(body(group->second.lines.at(key).last)));
      if (value != entries[i].raw) return false;
    }
  }
  return true;
}

std::optional<MimeAppsList> MimeAppsList::parse(std::string text, Unalias unalias) {
  auto reading = read(text, unalias);
  if (!reading) return std::nullopt;
  MimeAppsList list;
  list.unalias_ = std::move(unalias);
  list.text_ = std::make_shared<const std::string>(std::move(text));
  const std::string_view all(*list.text_);
  list.lines_.reserve(static_cast<size_t>(std::count(all.begin(), all.end(), '\n')) + 1);
  for (size_t start = 0; start < all.size();) {
    size_t newline = all.find('\n', start);
    const bool terminated = newline != std::string_view::npos;
    if (!terminated) newline = all.size();
    size_t bodyEnd = newline;
    // Only a line feed ends a line; a CR before it belongs to the line end. A lone CR at the end
    // of the text is part of the last line, as the desktop reads it.
    const bool carriageReturn = terminated && bodyEnd > start && all[bodyEnd - 1] == '\r';
    if (carriageReturn) --bodyEnd;
    Line line;
    line.offset = start;
    line.length = static_cast<uint32_t>(bodyEnd - start);
    line.end = carriageReturn ? CRLF : (terminated ? LF : NO_END);
    list.lines_.push_back(line);
    start = terminated ? newline + 1 : all.size();
  }
  list.originalCount_ = list.lines_.size();

  Group* current = nullptr;
  bool indexed = true;
  for (size_t i = 0; i < list.lines_.size() && indexed; ++i) {
    const std::string_view body =
        untilNul(all.substr(list.lines_[i].offset, list.lines_[i].length));
    const size_t first = skipBlanks(body, 0);
    if (first == body.size() || body[first] == '#') continue;
    if (auto name = groupName(body, first)) {
      current = &list.groups_[std::string(*name)];
      current->anchor = i;
      continue;
    }
    const size_t equals = body.find('=');
    if (equals == std::string_view::npos || equals == first || current == nullptr) {
      indexed = false;
      break;
    }
    size_t keyEnd = equals;
    while (keyEnd > first && isBlank(body[keyEnd - 1])) --keyEnd;
    const std::string_view key = body.substr(first, keyEnd - first);
    const auto index = static_cast<uint32_t>(i);
    auto [found, added] = current->lines.try_emplace(key, KeyLines{index, index});
    if (added) {
      current->order.push_back(key);
    } else {
      list.lines_[found->second.last].nextSame = index;
      found->second.last = index;
    }
    current->anchor = i;
  }
  list.editable_ = indexed && list.indexAgreesWith(*reading);
  list.reading_ = std::move(*reading);
  return list;
}

std::optional<std::vector<std::string>> MimeAppsList::values(const std::string& group,
                                                             const std::string& key) const {
  auto g = reading_.groups.find(group);
  if (g == reading_.groups.end()) return std::nullopt;
  auto at = g->second.at.find(key);
  if (at == g->second.at.end()) return std::nullopt;
  return itemsOf(g->second.entries[at->second].raw);
}

std::optional<std::vector<std::string>> MimeAppsList::typeValues(const std::string& group,
                                                                 const std::string& type) const {
  auto g = reading_.groups.find(group);
  if (g == reading_.groups.end()) return std::nullopt;
  // An alias stands for its type, and holds no values of its own.
  if (unaliased(type) != type) return std::nullopt;
  std::vector<std::string> joined;
  bool any = false;
  for (size_t index : g->second.entriesOf(type)) {
    const Reading::Entry& entry = g->second.entries[index];
    if (!entry.present) continue;
    std::optional<std::vector<std::string>> items = itemsOf(entry.raw);
    if (!items) continue;
    any = true;
    for (const auto& item : *items) {
      if (std::find(joined.begin(), joined.end(), item) == joined.end()) joined.push_back(item);
    }
  }
  if (!any) return std::nullopt;
  return joined;
}

std::vector<std::string> MimeAppsList::keys(const std::string& group) const {
  std::vector<std::string> found;
  auto g = reading_.groups.find(group);
  if (g == reading_.groups.end()) return found;
  for (const auto& entry : g->second.entries) {
    if (entry.present) found.push_back(entry.key);
  }
  return found;
}

std::vector<std::string> MimeAppsList::keysFor(const std::string& group,
                                               const std::string& type) const {
  std::vector<std::string> found;
  auto g = reading_.groups.find(group);
  if (g == reading_.groups.end()) return found;
  for (size_t index : g->second.entriesOf(unaliased(type))) {
    const Reading::Entry& entry = g->second.entries[index];
    if (entry.present && (entry.key == type || unaliased(entry.key) == unaliased(type))) {
      found.push_back(entry.key);
    }
  }
  return found;
}

// The first line that has an end sets the style for the list; without one it is LF.
uint8_t MimeAppsList::newLineEnd() const {
  for (const auto& line : lines_) {
    if (line.end != NO_END) return line.end;
  }
  return LF;
}

void MimeAppsList::completeLine(size_t index) {
  if (lines_[index].end != NO_END) return;
  // A line feed after a body that ends in CR would turn that CR into part of a CRLF and change
  // the line as it was read; a CRLF keeps it.
  const std::string_view text = body(index);
  lines_[index].end = !text.empty() && text.back() == '\r' ? CRLF : newLineEnd();
}

// The line that text() would write last, deleted ones included, or END for an empty list. Lines
// hung on END come after everything read, so they win; from either start the last insertion is
// followed down.
size_t MimeAppsList::lastLine() const {
  size_t last = END;
  auto follow = [this](size_t index) {
    for (auto it = insertedAfter_.find(index); it != insertedAfter_.end() && !it->second.empty();
         it = insertedAfter_.find(index)) {
      index = it->second.back();
    }
    return index;
  };
  if (originalCount_ > 0) last = follow(originalCount_ - 1);
  auto atEnd = insertedAfter_.find(END);
  if (atEnd != insertedAfter_.end() && !atEnd->second.empty()) last = follow(atEnd->second.back());
  return last;
}

size_t MimeAppsList::appendLine(std::string text, uint8_t end, size_t after) {
  Line line;
  line.end = end;
  lines_.push_back(line);
  const size_t index = lines_.size() - 1;
  setBody(index, std::move(text));
  insertedAfter_[after].push_back(index);
  return index;
}

bool MimeAppsList::set(const std::string& group, const std::string& key, const std::string& value) {
  if (!editable_) return false;
  if (values(group, key) == std::vector<std::string>{value}) return false;
  changed_ = true;
  const uint8_t newline = newLineEnd();
  auto g = groups_.find(group);
  if (g != groups_.end()) {
    auto k = g->second.lines.find(key);
    if (k != g->second.lines.end()) {
      // The changed line is written plainly, as every reader of the format understands it.
      setBody(k->second.last, key + "=" + value);
      reread(group, key);
      return true;
    }
  } else {
    // A new group at the end, set off by a blank line.
    const size_t last = lastLine();
    if (last != END) {
      completeLine(last);
      if (lines_[last].deleted || skipBlanks(body(last), 0) != body(last).size()) {
        appendLine("", newline, END);
      }
    }
    g = groups_.try_emplace(group).first;
    g->second.anchor = appendLine("[" + group + "]", newline, END);
  }
  Group& target = g->second;
  // A new line takes the line end of the line before it, unless that is the last line and has
  // none: it gets one first, and the new line the list's own.
  const bool lastWithoutEnd = lines_[target.anchor].end == NO_END;
  completeLine(target.anchor);
  const uint8_t end = lastWithoutEnd ? newline : lines_[target.anchor].end;
  const auto added = static_cast<uint32_t>(appendLine(key + "=" + value, end, target.anchor));
  const std::string_view stored = storedKey(key);
  target.lines.emplace(stored, KeyLines{added, added});
  target.order.push_back(stored);
  target.anchor = added;
  reread(group, key);
  return true;
}

bool MimeAppsList::remove(const std::string& group, const std::string& key) {
  if (!editable_) return false;
  auto g = groups_.find(group);
  if (g == groups_.end()) return false;
  auto k = g->second.lines.find(key);
  if (k == g->second.lines.end()) return false;
  for (uint32_t index = k->second.first; index != NONE; index = lines_[index].nextSame) {
    lines_[index].deleted = true;
  }
  std::erase(g->second.order, k->first);
  g->second.lines.erase(k);
  changed_ = true;
  reread(group, key);
  return true;
}

bool MimeAppsList::removeItems(const std::string& group, const std::string& key,
                               const std::function<bool(const std::string&)>& drop) {
  if (!editable_) return false;
  auto g = groups_.find(group);
  if (g == groups_.end()) return false;
  auto k = g->second.lines.find(key);
  if (k == g->second.lines.end()) return false;
  bool any = false;
  std::vector<uint32_t> kept;
  for (uint32_t index = k->second.first; index != NONE; index = lines_[index].nextSame) {
    const std::string_view value = valueOf(body(index));
    std::string items;
    bool dropped = false;
    for (const auto& item : splitItems(value)) {
      if (drop(item)) {
        dropped = true;
        continue;
      }
      items += (items.empty() ? "" : ";") + item;
    }
    if (!dropped) {
      kept.push_back(index);
      continue;
    }
    any = true;
    if (items.empty()) {
      lines_[index].deleted = true;
      continue;
    }
    if (!value.empty() && value.back() == ';') items += ";";
    setBody(index, std::string(prefixOf(body(index))) + items);
    kept.push_back(index);
  }
  if (!any) return false;
  changed_ = true;
  if (kept.empty()) {
    std::erase(g->second.order, k->first);
    g->second.lines.erase(k);
    reread(group, key);
    return true;
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    lines_[kept[i]].nextSame = i + 1 < kept.size() ? kept[i + 1] : NONE;
  }
  k->second = KeyLines{kept.front(), kept.back()};
  reread(group, key);
  return true;
}

void MimeAppsList::emit(size_t index, std::string& out) const {
  const Line& line = lines_[index];
  if (!line.deleted) {
    out += body(index);
    out += LINE_ENDS[line.end];
  }
  // Reached for deleted lines as well: lines added after one must still be written.
  if (insertedAfter_.empty()) return;
  auto after = insertedAfter_.find(index);
  if (after == insertedAfter_.end()) return;
  for (size_t next : after->second) emit(next, out);
}

std::string MimeAppsList::text() const {
  std::string out;
  out.reserve(text_->size() + 1024);
  for (size_t i = 0; i < originalCount_; ++i) emit(i, out);
  auto atEnd = insertedAfter_.find(END);
  if (atEnd != insertedAfter_.end()) {
    for (size_t next : atEnd->second) emit(next, out);
  }
  return out;
}

}  // namespace typewarden
