// Small text helpers of the profile operations: comma lists, numbered keys,
// quoted user texts.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// "1,2,3" from the numbers (empty for none).
inline std::string PfcJoinNumbers(const std::vector<int>& numbers) {
  std::string s;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(numbers[i]);
  }
  return s;
}

// The key name followed by the number in at least `digits` digits ("%s%02d").
inline std::string PfcNumberedKey(const char* name, int number, int digits = 2) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s%0*d", name, digits, number);
  return buf;
}

// A section name followed by the number ("%s%d").
inline std::string PfcNumberedSection(const char* name, int number) { return name + std::to_string(number); }

// A user text as it is written: in double quotes.
inline std::string PfcQuoted(const char* text) { return std::string("\"") + text + "\""; }

// True when a text holds a line break, which no INI value can carry.
inline bool PfcHasLineBreak(const char* text) { return text && std::strpbrk(text, "\r\n") != nullptr; }
// Whether a name holds nothing but blanks (spaces and tabs), or nothing.
inline bool PfcBlankName(const char* text) { return !text || text[std::strspn(text, " \t")] == 0; }
