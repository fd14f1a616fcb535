// A fresh Windows directory, registry folder and English profile folder for
// each test, with the platform's settings pointed at them; no install tree.
#pragma once

#include <gtest/gtest.h>

#include "pfc_state.h"

#include <win32/testing.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testroot {

class WindowsRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kesto-root-XXXXXX";
    root_ = mkdtemp(tmpl);
    w32test::SetSetting("root", root_.string());
    w32test::SetSetting("windows_dir", (root_ / "windows").string());
    w32test::SetSetting("registry_dir", (root_ / "registry").string());
    w32test::SetSetting("install_dir", (root_ / "no-install").string());
    w32test::SetSetting("language", "0x0409");
    w32test::SetSetting("version", "winxp");
    lang_ = root_ / "windows/Twain_32/kesto_v2/Profile/English";
    std::filesystem::create_directories(lang_);
    PfcResetProcessState();
  }
  void TearDown() override {
    PfcResetProcessState();
    w32test::ResetSettings();
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::all, ec);
    std::filesystem::remove_all(root_, ec);
  }
  // A path under the Windows directory as the system's code writes it.
  std::string win(const std::string& rel) const { return (root_ / "windows").string() + "\\" + rel; }

  std::filesystem::path root_;
  std::filesystem::path lang_;  // the English language folder
};

}  // namespace testroot
