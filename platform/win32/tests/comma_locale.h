// A locale whose decimal point is a comma (de_DE.UTF-8), for tests that check
// that numbers never go through the C library's locale: the installed one,
// else one made with localedef from the system's locale sources into a
// folder of the test's own. While an instance is active the whole process
// runs in that locale (as a program does whose framework sets the locale from
// the environment); the destructor brings back "C".
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace w32test {

class CommaDecimalLocale {
 public:
  // scratch: a folder the test owns, for a locale made here.
  explicit CommaDecimalLocale(const std::string& scratch) {
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (!active_) {
      std::string made = scratch + "/locales";
      std::filesystem::create_directories(made);
      std::string cmd = "localedef -i de_DE -f UTF-8 '" + made + "/de_DE.UTF-8' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) == 0 || std::filesystem::exists(made + "/de_DE.UTF-8")) {
        setenv("LOCPATH", made.c_str(), 1);
        locpath_ = true;
        active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
      }
    }
    if (active_) {
      // The C library writes a comma now.
      char probe[16];
      std::snprintf(probe, sizeof probe, "%.1f", 1.5);
      active_ = std::strcmp(probe, "1,5") == 0;
    }
  }
  ~CommaDecimalLocale() {
    std::setlocale(LC_ALL, "C");
    if (locpath_) unsetenv("LOCPATH");
  }
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

  bool active() const { return active_; }

 private:
  bool active_ = false;
  bool locpath_ = false;
};

}  // namespace w32test
