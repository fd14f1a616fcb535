// A temporary Windows directory with a root profile and mode files written
// by the test, for the profile manager's parameter, settings-set and
// scan-area operations.
#pragma once

#include <gtest/gtest.h>

#include "pfc_control.h"
#include "pfc_paths.h"
#include "windows_root.h"

#include <win32.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace modefix {

namespace fs = std::filesystem;

// A value of a fixture file. Values are built and then moved in, which also
// keeps the compiler's overlap check quiet about short literals.
struct Value {
  std::string text;
  Value() = default;
  Value(std::string t) : text(std::move(t)) {}
  Value(const char* t) : text(t) {}
  Value& operator=(std::string t) {
    text = std::move(t);
    return *this;
  }
  Value& operator=(const char* t) { return *this = std::string(t); }
};

// Sections and keys of one INI file, written with CR LF.
using Ini = std::map<std::string, std::map<std::string, Value>>;

inline std::string Text(const Ini& ini) {
  std::ostringstream t;
  for (const auto& [section, keys] : ini) {
    t << "[" << section << "]\r\n";
    for (const auto& [key, value] : keys) t << key << "=" << value.text << "\r\n";
  }
  return t.str();
}

// A key name and a number in at least two digits, as the profiles write them.
inline std::string Key(const char* name, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%02d", name, n);
  return buf;
}

inline std::string Quote(const std::string& text) { return std::string(1, '"').append(text).append(1, '"'); }

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class ModeFiles : public testroot::WindowsRoot {
 protected:
  // The system's paths of the root profile KS1001.ini and its mode files.
  static std::string RootPath() { return PfcRootProfileName(1001); }
  static std::string ModePath(int mode) { return PfcModeFileName(RootPath(), mode); }
  // Where those files lie on this machine.
  static std::string Host(const std::string& systemPath) { return w32::HostPath(systemPath); }
  std::string RootHost() const { return Host(RootPath()); }
  std::string ModeHost(int mode) const { return Host(ModePath(mode)); }

  void Write(const std::string& systemPath, const Ini& ini) const {
    std::ofstream(Host(systemPath), std::ios::binary) << Text(ini);
  }
  static void ReadOnly(const std::string& systemPath) { chmod(Host(systemPath).c_str(), 0444); }

  // A root profile listing the given modes, mode m named "Mode m".
  static Ini Root(int modes, int current = 0, int deflt = 0) {
    Ini r;
    auto& m = r["Mode"];
    std::string list;
    for (int n = 0; n < modes; ++n) {
      const std::string d = std::to_string(n);
      if (n) list += ',';
      list += d;
      m[Key("ItemName", n)] = Quote("Mode " + d);
      m[Key("ItemDel", n)] = "1";
      m[Key("ItemIcon", n)] = std::string("C:\\icons\\icon").append(d).append(".bmp");
      m[Key("ItemFile", n)] = ModePath(n);
      m[Key("ItemComment", n)] = Quote("comment " + d);
    }
    m["Enable"] = "1";
    m["Available"] = list;
    m["Current"] = std::to_string(current);
    m["Default"] = std::to_string(deflt);
    return r;
  }

  // The profile manager on the root profile, with mode `mode` selected.
  void Open(CPFCControl& c, int mode = 0) const {
    std::strcpy(c.CurrentInfo().szProfileName, RootPath().c_str());
    ASSERT_EQ(c.ChangeModeProfile(mode), 0x20000u);
    ASSERT_EQ(c.CurrentModeProfile(), ModePath(mode));
  }

};

}  // namespace modefix
