// The platform's settings: test override, environment, settings file, default.

#include "layout.h"

#include "win32/settings.h"
#include "win32/testing.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

namespace {

struct SettingsState {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> overrides;
  bool file_loaded = false;
  std::map<std::string, std::string, std::less<>> file;
};

SettingsState& state() {
  static SettingsState* s = new SettingsState;
  return *s;
}

std::optional<std::string> env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::string home() { return env("HOME").value_or("/tmp"); }

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string settings_file_path() {
  if (auto p = env("KESTO_PLATFORM_CONF")) return *p;
  std::string config = env("XDG_CONFIG_HOME").value_or(home() + "/.config");
  return config + "/kesto/platform.conf";
}

void load_file(SettingsState& s) {
  if (s.file_loaded) return;
  s.file_loaded = true;
  std::ifstream in(settings_file_path());
  std::string line;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    s.file[trim(t.substr(0, eq))] = trim(t.substr(eq + 1));
  }
}

std::string env_name(std::string_view key) {
  std::string name = "KESTO_";
  for (char c : key) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::optional<std::string> lookup(std::string_view key) {
  SettingsState& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (auto it = s.overrides.find(key); it != s.overrides.end()) return it->second;
  }
  if (auto v = env(env_name(key))) return v;
  std::lock_guard lock(s.mutex);
  load_file(s);
  if (auto it = s.file.find(key); it != s.file.end() && !it->second.empty()) return it->second;
  return std::nullopt;
}

}  // namespace

namespace w32 {

std::string DataRoot() {
  if (auto root = lookup("root")) return *root;
  return env("XDG_DATA_HOME").value_or(home() + "/.local/share") + "/kesto";
}

std::string GetSetting(std::string_view key) {
  if (auto v = lookup(key)) return *v;
  // Defaults.
  if (key == "windows_dir") return DataRoot() + "/windows";
  if (key == "system_dir") return GetSetting("windows_dir") + "/system32";
  if (key == "version") return "winxp";
  if (key == "messagebox_answer") return "default";
  if (key == "install_dir") return w32::detail::default_install_dir();
  if (key == "temp_dir") return env("TMPDIR").value_or("/tmp");
  if (key == "runtime_dir") {
    if (auto run = env("XDG_RUNTIME_DIR")) return *run + "/kesto";
    return DataRoot() + "/run";
  }
  if (key == "msg_send_timeout_ms") return "60000";
  return {};
}

DWORD SettingMs(std::string_view key, DWORD fallback) {
  const std::string text = GetSetting(key);
  if (text.empty()) return fallback;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  return end != text.c_str() && *end == 0 ? static_cast<DWORD>(std::min<unsigned long>(v, 0x7fffffffUL)) : fallback;
}

}  // namespace w32

namespace w32::detail {
std::vector<std::pair<std::string, std::string>> setting_overrides() {
  SettingsState& s = state();
  std::lock_guard lock(s.mutex);
  return {s.overrides.begin(), s.overrides.end()};
}
}  // namespace w32::detail

namespace w32test {
void SetSetting(std::string_view key, std::string_view value) {
  SettingsState& s = state();
  std::lock_guard lock(s.mutex);
  if (value.empty())
    s.overrides.erase(std::string(key));
  else
    s.overrides[std::string(key)] = std::string(value);
}

void ResetSettings() {
  SettingsState& s = state();
  std::lock_guard lock(s.mutex);
  s.overrides.clear();
  s.file_loaded = false;
  s.file.clear();
}
}  // namespace w32test
