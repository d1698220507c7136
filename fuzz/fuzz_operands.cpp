// Any text as a numeric operand, and the crop rectangle that numbers make: never a crash, and a
// rectangle always inside the picture.

#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/crop_rotate.h"
#include "operands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<double> number = pw::parseFloatOperand(text);
  pw::parseIntegerOperand(text);
  if (size < 2) return 0;
  double W = 1 + data[0] % 97;
  double H = 1 + data[1] % 89;
  double v = number.value_or(0.5);
  pw::CropRect r = pw::computeCropRect(W, H, v, 1 - v, v * 3, -v);
  if (!(r.left >= 0 && r.top >= 0 && r.width >= 1 && r.height >= 1 && r.left + r.width <= W &&
        r.top + r.height <= H)) {
    __builtin_trap();
  }
  return 0;
}
