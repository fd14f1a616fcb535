// The INI profile store against any file and any change. Input: the file's
// bytes, NUL, an operation byte, the section, NUL, the key, NUL, the value.
// Oracles: a written value reads back as written, a refused change leaves the
// file byte for byte, and no other key changes.
#include "fuzz_input.h"

#include <win32.h>
#include <win32/testing.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

std::string g_file;

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(std::string s) {
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t b = 0;
  while (b < s.size() && blank(s[b])) ++b;
  return s.substr(b);
}

// A value as a read answers it: trimmed, one pair of matching quotes removed.
std::string as_read(const std::string& value) {
  std::string v = trimmed(value);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v;
}

std::vector<std::string> list(const char* section) {
  std::vector<char> buf(1 << 20);
  DWORD n = GetPrivateProfileStringA(section, nullptr, nullptr, buf.data(), static_cast<DWORD>(buf.size()),
                                     g_file.c_str());
  std::vector<std::string> out;
  for (DWORD i = 0; i < n;) {
    std::string item(buf.data() + i);
    i += static_cast<DWORD>(item.size()) + 1;
    out.push_back(item);
  }
  return out;
}

std::string read(const char* section, const char* key) {
  std::vector<char> buf(1 << 16);
  DWORD n = GetPrivateProfileStringA(section, key, "\x01missing", buf.data(), static_cast<DWORD>(buf.size()),
                                     g_file.c_str());
  return std::string(buf.data(), n);
}

// Every (section, key) the file lists and its value, at most a few hundred.
std::map<std::pair<std::string, std::string>, std::string> snapshot() {
  std::map<std::pair<std::string, std::string>, std::string> all;
  for (const std::string& s : list(nullptr)) {
    for (const std::string& k : list(s.c_str())) {
      all[{s, k}] = read(s.c_str(), k.c_str());
      if (all.size() > 300) return all;
    }
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kfuzz::UseMemoryTemp();
  std::string root = w32test::UseTemporaryRoot();
  g_file = root + "/fuzz.ini";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return -1;
  auto f = kfuzz::Fields(data, size, 2);
  const std::string file = f[0];
  auto ops = kfuzz::Fields(reinterpret_cast<const std::uint8_t*>(f[1].data()), f[1].size(), 3);
  if (ops[0].empty()) return 0;
  const int op = static_cast<unsigned char>(ops[0][0]) % 3;
  const std::string section = ops[0].substr(1), key = ops[1], value = ops[2].c_str();  // a C caller's text
  kfuzz::Put(g_file, file);
  const auto before = snapshot();

  BOOL ok;
  if (op == 0)
    ok = WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), g_file.c_str());
  else if (op == 1)
    ok = WritePrivateProfileStringA(section.c_str(), key.c_str(), nullptr, g_file.c_str());
  else
    ok = WritePrivateProfileStringA(section.c_str(), nullptr, nullptr, g_file.c_str());
  const std::string after_bytes = kfuzz::Slurp(g_file);
  if (!ok) {
    if (after_bytes != file) kfuzz::Fail("a refused change altered the file");
    return 0;
  }
  const std::string s = trimmed(section), k = trimmed(key);
  if (op == 0 && read(s.c_str(), k.c_str()) != as_read(value)) kfuzz::Fail("a written value does not read back");
  if (op == 1 && read(s.c_str(), k.c_str()) != "\x01missing") kfuzz::Fail("a deleted key is still there");
  if (op == 2 && !list(s.c_str()).empty()) kfuzz::Fail("a deleted section still has keys");
  for (const auto& [where, old] : before) {
    if (kfuzz::SameName(where.first, s) && (op == 2 || kfuzz::SameName(where.second, k))) continue;
    if (read(where.first.c_str(), where.second.c_str()) != old) kfuzz::Fail("another key changed");
  }
  return 0;
}
