#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pw {

// A result object: keys keep the order in which a command adds them.
using Json = nlohmann::ordered_json;

// {"ok": false, "error": message}
Json makeError(const std::string& message);

// {"ok": true}; commands add their own keys.
Json makeSuccess();

// The one-line text printJSON writes (without the line feed): compact, raw UTF-8, every "/"
// written as "\/". Nothing when the object cannot be serialised (for example a text that is not
// valid UTF-8).
std::optional<std::string> formatJSON(const Json& result);

// Prints the result as one line on standard output, or nothing when it cannot be serialised.
void printJSON(const Json& result);

// Writes "pixelwright: " and the text as one line on standard error: the reason for an outcome
// that the result object has no key for (a copy that did not reach the clipboard).
void printNote(const std::string& text);

// 0 after a success object, 1 after an error object.
int exitStatusFor(const Json& result);

}  // namespace pw
