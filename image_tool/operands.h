#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace pw {

// A floating-point operand: the whole text must be one number as strtod reads it in the C locale
// (sign, decimals, exponent, hexadecimal, infinity and not-a-number forms). Leading white space,
// anything left over, or an empty text: not a number.
std::optional<double> parseFloatOperand(const std::string& text);

// An integer operand: an optional single sign and one or more ASCII digits, nothing else, within
// the signed 64-bit range. Anything else, overflow included: not a number.
std::optional<int64_t> parseIntegerOperand(const std::string& text);

// x rounded to the nearest integer, halves away from zero: std::round's result for every double
// (infinities and not-a-number come back as they are), computed inline. std::round is a call
// into libm, which the tool would otherwise load at every start for these few roundings.
inline double roundHalfAway(double x) {
  if (!(std::fabs(x) < 0x1p52)) return x;  // already whole, or not a number
  // Exact: x and its whole part share their leading bits, so the difference has no rounding.
  const double whole = static_cast<double>(static_cast<int64_t>(x));
  return std::fabs(x - whole) >= 0.5 ? whole + std::copysign(1.0, x) : std::copysign(whole, x);
}

}  // namespace pw
