/*
 * Renders the whole result before printing, so a failed dump leaves standard output empty instead
 * of cut off in the middle.
 */
#include "output.h"

#include <cstdio>

namespace typewarden {

std::optional<std::string> renderResult(const nlohmann::ordered_json& result) {
  try {
    return result.dump(2) + "\n";
  } catch (const nlohmann::ordered_json::type_error&) {
    return std::nullopt;
  }
}

void writeResult(const nlohmann::ordered_json& result) {
  if (auto text = renderResult(result)) {
    std::fwrite(text->data(), 1, text->size(), stdout);
    std::fflush(stdout);
  }
}

}  // namespace typewarden
