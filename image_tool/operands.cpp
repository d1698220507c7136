/*
 * Turns command operands into numbers, rejecting a text unless all of it is consumed; the two
 * parsers share no state.
 */
#include "operands.h"

#include <locale.h>
#include <stdlib.h>

#include <limits>

namespace pw {

namespace {

locale_t cLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

bool isCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<double> parseFloatOperand(const std::string& text) {
  // strtod_l would skip leading white space itself, so it is refused here first.
  if (text.empty() || isCSpace(text.front())) return std::nullopt;
  const char* begin = text.c_str();
  char* end = nullptr;
  double value = strtod_l(begin, &end, cLocale());
  // Comparing with size() also refuses a text with an embedded NUL, where strtod_l stops early.
  if (end == begin || end != begin + text.size()) return std::nullopt;
  return value;
}

std::optional<int64_t> parseIntegerOperand(const std::string& text) {
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  if (pos == text.size()) return std::nullopt;
  // Accumulate as a negative number so that the most negative value fits.
  int64_t value = 0;
  const int64_t min = std::numeric_limits<int64_t>::min();
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Tests before multiplying, so the step below cannot overflow: at -922337203685477580 a digit
    // 8 gives exactly min, while 9 makes the bound -922337203685477579 and is refused.
    if (value < (min + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The magnitude of min has no positive counterpart, so negating it would overflow.
    if (value == min) return std::nullopt;
    value = -value;
  }
  return value;
}

}  // namespace pw
