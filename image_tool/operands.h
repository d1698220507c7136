#pragma once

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

}  // namespace pw
