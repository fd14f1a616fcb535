// A fresh data source (its objects linked into the test) in a temporary root
// without an install tree, so nothing is seeded: no controller, no bridge, no
// sub.dll unless the test puts one there.
#pragma once

#include <gtest/gtest.h>

#include "ds_entry.h"
#include "ds_open.h"
#include "fake_fixtures.h"

#include <win32/testing.h>

#include <filesystem>
#include <string>
#include <vector>

namespace dstest {

namespace fs = std::filesystem;

class DataSourceUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = w32test::UseTemporaryRoot();
    w32test::SetSetting("install_dir", root_ + "/no-install");
    w32test::SetSetting("language", "0x0409");
    w32test::SetSetting("version", "winxp");
    windows_ = root_ + "/windows";
    install_ = fs::path(windows_) / "twain_32/kesto_v2";
    fs::create_directories(install_ / "ui");
    fs::create_directories(install_ / "Profile");
    dsProcessAttach();
  }
  void TearDown() override {
    dsProcessDetach(false);
    for (HMODULE h : held_) FreeLibrary(h);
    held_.clear();
    w32test::ResetSettings();
  }
  // Puts a stand-in into the ui folder and keeps it loaded, so the test reads
  // the log of the same instance the data source loads; answers the log.
  std::vector<std::string>* Install(const char* file, const char* logFunction) {
    fs::copy_file(fs::path(KESTO_DS_FIXTURES) / file, install_ / "ui" / file, fs::copy_options::overwrite_existing);
    HMODULE h = LoadLibraryA((install_ / "ui" / file).c_str());
    if (!h) return nullptr;
    held_.push_back(h);
    auto fn = reinterpret_cast<FakeLogFn>(GetProcAddress(h, logFunction));
    return fn ? fn() : nullptr;
  }
  std::vector<std::string>* InstallBridge() { return Install("qor_ui.so", "fakeBridgeLog"); }
  std::vector<std::string>* InstallSub() { return Install("sub.so", "fakeSubLog"); }

  std::string root_, windows_;
  fs::path install_;
  std::vector<HMODULE> held_;
};

}  // namespace dstest
