/*
 * Converts profile numbers through std::from_chars, std::to_chars and a plain digit loop, none of
 * which consults a locale; null text parses as 0.
 */
#include "decimal_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

double dsParseDecimal(const char* text) {
  if (!text) return 0;
  while (IsBlank(*text)) ++text;
  if (*text == '+') {
    ++text;
    // from_chars takes a minus sign itself, so without this check "+-5" would read as -5.
    if (*text == '-' || *text == '+') return 0;
  }
  double value = 0;
  auto [end, error] = std::from_chars(text, text + std::strlen(text), value, std::chars_format::general);
  (void)end;
  if (error != std::errc() || !std::isfinite(value)) return 0;
  return value;
}

int dsParseInt(const char* text) {
  if (!text) return 0;
  while (IsBlank(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  std::int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    // Clamping at each digit keeps long texts from overflowing. The limit is 2147483648, one above
    // the largest int, so that -2147483648 stays reachable; line by line the positive case is
    // lowered afterwards.
    if (value > 0x80000000ll) value = 0x80000000ll;
  }
  if (negative) value = -value;
  if (value > 0x7FFFFFFFll) value = 0x7FFFFFFFll;
  return static_cast<int>(value);
}

void dsFormatFixed(double value, int decimals, char* out, std::size_t size) {
  if (!out || !size) return;
  if (!std::isfinite(value)) value = 0;
  if (decimals < 0) decimals = 0;
  // One byte is held back for the terminating zero.
  auto [end, error] = std::to_chars(out, out + size - 1, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) end = out;
  *end = 0;
}

void dsFormatDecimal(double value, char* out, std::size_t size) { dsFormatFixed(value, 6, out, size); }
