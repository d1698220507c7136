// Any bytes in a result's strings: the printed line is one valid JSON object holding exactly those
// strings, or nothing at all (text that is not UTF-8).

#include <cstddef>
#include <cstdint>
#include <string>

#include "result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  pw::Json result = pw::makeSuccess();
  result["text"] = text;
  result["lines"] = pw::Json::array({text, "/"});
  std::optional<std::string> printed = pw::formatJSON(result);
  if (!printed) return 0;
  if (printed->find('\n') != std::string::npos) __builtin_trap();
  pw::Json back = pw::Json::parse(*printed, nullptr, false);
  if (back.is_discarded() || back["text"] != text || back["lines"][1] != "/") __builtin_trap();
  return 0;
}
