#include "platform/mimeapps_list.h"

namespace typewarden {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

size_t skipBlanks(const std::string& text, size_t from) {
  while (from < text.size() && isBlank(text[from])) ++from;
  return from;
}

std::vector<std::string> splitItems(const std::string& value) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= value.size()) {
    size_t semicolon = value.find(';', start);
    if (semicolon == std::string::npos) semicolon = value.size();
    if (semicolon > start) items.push_back(value.substr(start, semicolon - start));
    start = semicolon + 1;
  }
  return items;
}

// "[name]" followed by nothing but spaces and tabs.
std::optional<std::string> groupName(const std::string& body, size_t start) {
  if (start >= body.size() || body[start] != '[') return std::nullopt;
  const size_t close = body.find(']', start + 1);
  if (close == std::string::npos) return std::nullopt;
  for (size_t i = close + 1; i < body.size(); ++i) {
    if (body[i] != ' ' && body[i] != '\t') return std::nullopt;
  }
  return body.substr(start + 1, close - start - 1);
}

}  // namespace

std::string MimeAppsList::valueOf(const std::string& body) {
  const size_t equals = body.find('=');
  return body.substr(skipBlanks(body, equals + 1));
}

std::string MimeAppsList::prefixOf(const std::string& body) {
  const size_t equals = body.find('=');
  return body.substr(0, skipBlanks(body, equals + 1));
}

std::optional<MimeAppsList> MimeAppsList::parse(std::string text) {
  MimeAppsList list;
  size_t start = 0;
  while (start < text.size()) {
    size_t newline = text.find('\n', start);
    const bool terminated = newline != std::string::npos;
    if (!terminated) newline = text.size();
    size_t bodyEnd = newline;
    const bool carriageReturn = bodyEnd > start && text[bodyEnd - 1] == '\r';
    if (carriageReturn) --bodyEnd;
    static const std::string ENDS[2][2] = {{"", "\n"}, {"\r", "\r\n"}};
    Line line{text.substr(start, bodyEnd - start), ENDS[carriageReturn][terminated], false};
    start = terminated ? newline + 1 : text.size();
    list.lines_.push_back(std::move(line));
  }
  text.clear();
  list.originalCount_ = list.lines_.size();

  Group* current = nullptr;
  for (size_t i = 0; i < list.lines_.size(); ++i) {
    const std::string& body = list.lines_[i].body;
    const size_t first = skipBlanks(body, 0);
    if (first == body.size() || body[first] == '#') continue;
    if (auto name = groupName(body, first)) {
      current = &list.groups_[*name];
      current->anchor = i;
      continue;
    }
    const size_t equals = body.find('=');
    if (equals == std::string::npos || equals == first || current == nullptr) return std::nullopt;
    size_t keyEnd = equals;
    while (keyEnd > first && isBlank(body[keyEnd - 1])) --keyEnd;
    std::string key = body.substr(first, keyEnd - first);
    auto& lines = current->lines[key];
    if (lines.empty()) current->order.push_back(key);
    lines.push_back(i);
    current->anchor = i;
  }
  return list;
}

std::optional<std::vector<std::string>> MimeAppsList::values(const std::string& group,
                                                             const std::string& key) const {
  auto g = groups_.find(group);
  if (g == groups_.end()) return std::nullopt;
  auto k = g->second.lines.find(key);
  if (k == g->second.lines.end() || k->second.empty()) return std::nullopt;
  return splitItems(valueOf(lines_[k->second.back()].body));
}

std::vector<std::string> MimeAppsList::keys(const std::string& group) const {
  auto g = groups_.find(group);
  if (g == groups_.end()) return {};
  return g->second.order;
}

std::string MimeAppsList::newLineEnd() const {
  for (const auto& line : lines_) {
    if (!line.end.empty()) return line.end;
  }
  return "\n";
}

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

size_t MimeAppsList::appendLine(std::string body, std::string end, size_t after) {
  lines_.push_back(Line{std::move(body), std::move(end), false});
  insertedAfter_[after].push_back(lines_.size() - 1);
  return lines_.size() - 1;
}

bool MimeAppsList::set(const std::string& group, const std::string& key, const std::string& value) {
  if (values(group, key) == std::vector<std::string>{value}) return false;
  changed_ = true;
  const std::string newline = newLineEnd();
  auto g = groups_.find(group);
  if (g != groups_.end()) {
    auto k = g->second.lines.find(key);
    if (k != g->second.lines.end() && !k->second.empty()) {
      // The changed line is written plainly, as every reader of the format understands it.
      lines_[k->second.back()].body = key + "=" + value;
      return true;
    }
    Line& anchor = lines_[g->second.anchor];
    if (anchor.end.empty()) anchor.end = newline;  // a last line without its line end
    const size_t added = appendLine(key + "=" + value, anchor.end, g->second.anchor);
    g->second.lines[key].push_back(added);
    g->second.order.push_back(key);
    g->second.anchor = added;
    return true;
  }

  // A new group at the end, set off by a blank line.
  const size_t last = lastLine();
  if (last != END) {
    Line& line = lines_[last];
    if (line.end.empty()) line.end = newline;
    if (skipBlanks(line.body, 0) != line.body.size() || line.deleted) {
      appendLine("", newline, END);
    }
  }
  Group& created = groups_[group];
  appendLine("[" + group + "]", newline, END);
  const size_t added = appendLine(key + "=" + value, newline, END);
  created.lines[key].push_back(added);
  created.order.push_back(key);
  created.anchor = added;
  return true;
}

bool MimeAppsList::remove(const std::string& group, const std::string& key) {
  auto g = groups_.find(group);
  if (g == groups_.end()) return false;
  auto k = g->second.lines.find(key);
  if (k == g->second.lines.end()) return false;
  for (size_t index : k->second) lines_[index].deleted = true;
  g->second.lines.erase(k);
  std::erase(g->second.order, key);
  changed_ = true;
  return true;
}

bool MimeAppsList::removeItems(const std::string& group, const std::string& key,
                               const std::function<bool(const std::string&)>& drop) {
  auto g = groups_.find(group);
  if (g == groups_.end()) return false;
  auto k = g->second.lines.find(key);
  if (k == g->second.lines.end()) return false;
  bool any = false;
  std::vector<size_t> kept;
  for (size_t index : k->second) {
    Line& line = lines_[index];
    const std::string value = valueOf(line.body);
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
      line.deleted = true;
      continue;
    }
    if (!value.empty() && value.back() == ';') items += ";";
    line.body = prefixOf(line.body) + items;
    kept.push_back(index);
  }
  if (!any) return false;
  changed_ = true;
  if (kept.empty()) {
    g->second.lines.erase(k);
    std::erase(g->second.order, key);
  } else {
    k->second = std::move(kept);
  }
  return true;
}

void MimeAppsList::emit(size_t index, std::string& out) const {
  const Line& line = lines_[index];
  if (!line.deleted) {
    out += line.body;
    out += line.end;
  }
  auto after = insertedAfter_.find(index);
  if (after == insertedAfter_.end()) return;
  for (size_t next : after->second) emit(next, out);
}

std::string MimeAppsList::text() const {
  std::string out;
  for (size_t i = 0; i < originalCount_; ++i) emit(i, out);
  auto atEnd = insertedAfter_.find(END);
  if (atEnd != insertedAfter_.end()) {
    for (size_t next : atEnd->second) emit(next, out);
  }
  return out;
}

}  // namespace typewarden
