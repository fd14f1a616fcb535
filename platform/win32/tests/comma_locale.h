// Locales for tests that check that text and numbers never go through the C
// library's locale. A locale is the installed one, else one made with
// localedef from the system's locale sources into a folder of the test's
// own, so a test runs in it on any machine that has the sources, whichever
// locales are installed. While an instance is active the whole process runs
// in that locale (as a program does whose framework sets the locale from the
// environment); the destructor brings back "C".
#pragma once

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace w32test {

class ProcessLocale {
 public:
  // name: a language and territory ("tr_TR"), taken in UTF-8; scratch: a
  // folder the test owns, for a locale made here.
  ProcessLocale(const std::string& name, const std::string& scratch) : name_(name + ".UTF-8") {
    active_ = std::setlocale(LC_ALL, name_.c_str()) != nullptr;
    if (active_) return;
    const std::string made = scratch + "/locales";
    std::filesystem::create_directories(made);
    const std::string cmd = "localedef -i " + name + " -f UTF-8 '" + made + "/" + name_ + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0 || std::filesystem::exists(made + "/" + name_)) {
      setenv("LOCPATH", made.c_str(), 1);
      locpath_ = true;
      active_ = std::setlocale(LC_ALL, name_.c_str()) != nullptr;
    }
  }
  ~ProcessLocale() {
    std::setlocale(LC_ALL, "C");
    if (locpath_) unsetenv("LOCPATH");
  }
  ProcessLocale(const ProcessLocale&) = delete;
  ProcessLocale& operator=(const ProcessLocale&) = delete;

  bool active() const { return active_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  bool active_ = false;
  bool locpath_ = false;
};

// A locale whose decimal point is a comma (de_DE.UTF-8).
class CommaDecimalLocale {
 public:
  explicit CommaDecimalLocale(const std::string& scratch) : locale_("de_DE", scratch) {
    if (!locale_.active()) return;
    // The C library writes a comma now.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    active_ = std::strcmp(probe, "1,5") == 0;
  }

  bool active() const { return active_; }

 private:
  ProcessLocale locale_;
  bool active_ = false;
};

}  // namespace w32test
