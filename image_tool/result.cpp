/*
 * Builds the success and error objects, serialises them to one escaped line, and derives the exit
 * status from the same "ok" key that the line shows.
 */
#include "result.h"

#include <cstdio>

namespace pw {

Json makeError(const std::string& message) {
  Json j;
  j["ok"] = false;
  j["error"] = message;
  return j;
}

Json makeSuccess() {
  Json j;
  j["ok"] = true;
  return j;
}

std::optional<std::string> formatJSON(const Json& result) {
  std::string text;
  try {
    // The strict handler throws on invalid UTF-8 instead of replacing it, which is what leads to
    // the nullopt below.
    text = result.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  // In compact JSON a solidus can only stand inside a string, where "\/" is its escaped form.
  std::string escaped;
  escaped.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

void printJSON(const Json& result) {
  std::optional<std::string> text = formatJSON(result);
  if (!text) return;
  text->push_back('\n');
  std::fwrite(text->data(), 1, text->size(), stdout);
  std::fflush(stdout);
}

void printNote(const std::string& text) {
  std::string line = "pixelwright: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

int exitStatusFor(const Json& result) {
  auto it = result.find("ok");
  // The type is tested before get<bool>, which throws on a non-boolean; a missing or non-boolean
  // "ok" counts as failure, 1.
  return (it != result.end() && it->is_boolean() && it->get<bool>()) ? 0 : 1;
}

}  // namespace pw
