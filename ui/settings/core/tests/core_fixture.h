// A fresh program context and a scratch root per test, profile files written
// by plain file access.
#pragma once

#include <gtest/gtest.h>

#include "settings/dialog_base.h"

#include "fs_helpers.h"
#include "win32/testing.h"

#include <memory>
#include <string>

namespace coretest {

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = w32test::UseTemporaryRoot();
    live_ = w32test::GlobalLiveCount();
    context_ = std::make_unique<SettingsContext>();
  }
  void TearDown() override {
    w32test::FailNthGlobalAlloc(0);
    dialogs_.clear();
    context_.reset();
    EXPECT_EQ(w32test::GlobalLiveCount(), live_) << "global memory left behind";
    w32test::ResetSettings();
  }
  // Writes a profile of the given bytes; answers its path.
  std::string Profile(const std::string& name, const std::string& bytes) {
    std::string path = root_ + "/" + name;
    w32test::PutFile(path, bytes);
    return path;
  }
  TDialog2& Dialog(const std::string& path) {
    dialogs_.push_back(std::make_unique<TDialog2>(*context_, nullptr, path.c_str()));
    return *dialogs_.back();
  }
  // The text ReadProfileString answers, from whichever road is in force.
  static std::string Read(TDialog2& d, const char* section, const char* key, DWORD size = 256,
                          const char* fallback = "dflt") {
    std::string out(size ? size : 1, '\x7F');
    d.ReadProfileString(section, key, fallback, out.data(), size, d.ProfilePath());
    return size ? std::string(out.c_str()) : std::string();
  }

  std::string root_;
  std::size_t live_ = 0;
  std::unique_ptr<SettingsContext> context_;
  std::vector<std::unique_ptr<TDialog2>> dialogs_;
};

}  // namespace coretest
