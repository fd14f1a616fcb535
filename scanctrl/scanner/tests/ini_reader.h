// An independent INI reader for tests, by the rules the Windows profile
// functions read with, so that our own INI code never checks itself and a
// file reads here as it reads there: section and key names without regard to
// case; the first occurrence of a section, and of a key within it, is the one
// read (a later section of the same name is not looked at); "=" separates a
// key from its value and nothing else does; a line starting with ";" is a
// comment, a line without "=" is ignored; blanks around names and values are
// dropped, everything else of the value is kept as it stands (quotes too, so
// that a test sees what was written). It reads the file and writes nothing.
#pragma once

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace testini {

// Orders names as the profile functions compare them: ASCII without case.
struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
      const int x = std::tolower(static_cast<unsigned char>(a[i]));
      const int y = std::tolower(static_cast<unsigned char>(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

using Keys = std::map<std::string, std::string, NoCase>;
using Sections = std::map<std::string, Keys, NoCase>;

inline std::string Trimmed(const std::string& s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The file's sections; empty when it cannot be read.
inline Sections Read(const std::string& hostPath) {
  Sections result;
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) return result;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::set<std::string, NoCase> seen;
  Keys* current = nullptr;  // null before the first section and in a repeated one
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const std::size_t close = line.find(']');
      if (close == std::string::npos) continue;
      const std::string name = Trimmed(line.substr(1, close - 1));
      current = seen.insert(name).second ? &result[name] : nullptr;
      continue;
    }
    const std::size_t eq = line.find('=');
    if (current == nullptr || eq == std::string::npos) continue;
    const std::string key = Trimmed(line.substr(0, eq));
    if (key.empty()) continue;
    current->emplace(key, Trimmed(line.substr(eq + 1)));  // a later duplicate is not read
  }
  return result;
}

// Several files, by path.
inline std::map<std::string, Sections> ReadMany(const std::vector<std::string>& hostPaths) {
  std::map<std::string, Sections> result;
  for (const std::string& p : hostPaths) result[p] = Read(p);
  return result;
}

// Number of comma-separated items of a value.
inline int Items(const std::string& v) {
  if (v.empty()) return 0;
  int n = 1;
  for (char c : v) n += c == ',';
  return n;
}

}  // namespace testini
