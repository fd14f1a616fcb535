// The registry against any hive file and any change. Input: the hive file's
// bytes, NUL, an operation byte and a key path, NUL, a value name, NUL, the
// value's bytes. Oracles: a damaged hive is read without a crash, a written
// value reads back, a refused change leaves the file byte for byte, and the
// values the hive held under other names do not change.
#include "fuzz_input.h"

#include <win32.h>
#include <win32/testing.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string g_hive;

struct Probe {
  std::string key, name;
  LONG answer = 0;
  DWORD type = 0;
  std::string data;
};

void query(Probe& p) {
  HKEY key = nullptr;
  p.answer = RegOpenKeyExA(HKEY_CURRENT_USER, p.key.c_str(), 0, KEY_READ, &key);
  if (p.answer != ERROR_SUCCESS) return;
  std::vector<BYTE> buf(1 << 16);
  DWORD size = static_cast<DWORD>(buf.size());
  p.answer = RegQueryValueExA(key, p.name.c_str(), nullptr, &p.type, buf.data(), &size);
  p.data.assign(reinterpret_cast<const char*>(buf.data()), p.answer == ERROR_SUCCESS ? size : 0);
  RegCloseKey(key);
}

// The keys and (plainly quoted) value names the hive text shows, a few of each.
std::vector<Probe> probes(const std::string& text) {
  std::vector<std::string> keys, names;
  std::size_t pos = 0;
  while (pos < text.size() && keys.size() + names.size() < 24) {
    std::size_t eol = text.find('\n', pos);
    std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? text.size() : eol + 1;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']' && line.size() < 300)
      keys.push_back(line.substr(1, line.size() - 2));
    else if (line.size() > 2 && line[0] == '"' && line.find('\\') == std::string::npos) {
      std::size_t close = line.find('"', 1);
      if (close != std::string::npos) names.push_back(line.substr(1, close - 1));
    }
  }
  names.push_back("");
  std::vector<Probe> out;
  for (const std::string& k : keys)
    for (const std::string& n : names) out.push_back(Probe{k, n, 0, 0, {}});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kfuzz::UseMemoryTemp();
  std::string root = w32test::UseTemporaryRoot();
  w32test::SetSetting("registry_dir", root + "/registry");
  ::mkdir((root + "/registry").c_str(), 0700);
  g_hive = root + "/registry/HKEY_CURRENT_USER.reg";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 200000) return -1;
  auto f = kfuzz::Fields(data, size, 4);
  const std::string hive = f[0];
  if (f[1].empty()) f[1] = std::string(1, '\0');
  const int op = static_cast<unsigned char>(f[1][0]) % 3;
  const std::string path = f[1].substr(1), name = f[2], bytes = f[3];
  kfuzz::Put(g_hive, hive);
  std::vector<Probe> before = probes(hive);
  for (Probe& p : before) query(p);

  LONG r;
  HKEY key = nullptr;
  r = RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  const std::string after_create = kfuzz::Slurp(g_hive);
  if (r != ERROR_SUCCESS) {
    if (after_create != hive) kfuzz::Fail("a refused key creation altered the hive");
    return 0;
  }
  if (op == 0) {
    r = RegSetValueExA(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size()));
  } else if (op == 1) {
    r = RegDeleteValueA(key, name.c_str());
  } else {
    r = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.c_str()),
                       static_cast<DWORD>(bytes.size()) + 1);
  }
  if (r != ERROR_SUCCESS) {
    if (kfuzz::Slurp(g_hive) != after_create) kfuzz::Fail("a refused change altered the hive");
  } else if (op != 1) {
    std::vector<BYTE> buf(bytes.size() + 2);
    DWORD type = 0, got = static_cast<DWORD>(buf.size());
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, buf.data(), &got) != ERROR_SUCCESS)
      kfuzz::Fail("a written value cannot be read");
    std::string expected = op == 0 ? bytes : std::string(bytes.c_str()) + '\0';
    if (std::string(reinterpret_cast<const char*>(buf.data()), got) != expected ||
        type != static_cast<DWORD>(op == 0 ? REG_BINARY : REG_SZ))
      kfuzz::Fail("a written value does not read back");
  } else {
    DWORD got = 0;
    if (RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, &got) != ERROR_FILE_NOT_FOUND)
      kfuzz::Fail("a deleted value is still there");
  }
  RegCloseKey(key);
  for (Probe& p : before) {
    if (kfuzz::SameName(p.name, name)) continue;
    Probe now{p.key, p.name, 0, 0, {}};
    query(now);
    // A key may appear where none was (the one created); nothing else moves.
    if (p.answer == ERROR_SUCCESS && (now.answer != p.answer || now.type != p.type || now.data != p.data))
      kfuzz::Fail("another value changed");
  }
  return 0;
}
