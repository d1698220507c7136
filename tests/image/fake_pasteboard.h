/*
 * An in-memory clipboard: a test sets refuseWith before a write and inspects items afterwards,
 * while reads find nothing even after a write.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/pasteboard.h"

namespace pw {

// Records what was written; can be told to refuse writes.
class FakePasteboard : public Pasteboard {
 public:
  struct Item {
    std::string png;
    std::string tiff;
  };

  std::optional<std::string> writeImage(const std::string& png, const std::string& tiff) override {
    // Returning before the push keeps refused writes out of items; the error stays set for later
    // writes too.
    if (refuseWith) return refuseWith;
    items.push_back({png, tiff});
    return std::nullopt;
  }

  std::vector<std::string> readTypes() override { return {}; }
  std::optional<std::string> readData(const std::string&) override { return std::nullopt; }

  std::vector<Item> items;
  std::optional<std::string> refuseWith;
};

}  // namespace pw
