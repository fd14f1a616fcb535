// A temporary Windows directory whose "scanctrl" folder holds scripted device
// modules (and, for the API tests, the built controller), and a language
// folder with the family template set.
#pragma once

#include <gtest/gtest.h>

#include "family_fixture.h"
#include "fake_if_module.h"
#include "pfc_state.h"
#include "windows_root.h"

#include <win32.h>
#include <win32/library.h>
#include <win32/testing.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace ctltest {

namespace fs = std::filesystem;

class ControllerRoot : public testroot::WindowsRoot {
 protected:
  void SetUp() override {
    WindowsRoot::SetUp();
    scanctrl_ = root_ / "windows/Twain_32/kesto_v2/scanctrl";
    fs::create_directories(scanctrl_);
    family_fixture::Install(lang_);
    live_ = w32test::GlobalLiveCount();
  }
  void TearDown() override {
    for (HMODULE h : held_) FreeLibrary(h);
    held_.clear();
    WindowsRoot::TearDown();
  }
  // Puts a scripted module variant into the scanctrl folder under a name.
  void InstallFake(const char* variant, const char* name) {
    fs::copy_file(fs::path(KESTO_FAKE_MODULES) / variant / "fakeif.so", scanctrl_ / name,
                  fs::copy_options::overwrite_existing);
  }
  // Loads a module the test keeps until the end, so it can script the state
  // that the controller's load of the same file then sees (one instance).
  FakeModuleState* Hold(const char* name) {
    HMODULE h = LoadLibraryA((scanctrl_ / name).c_str());
    if (h == nullptr) return nullptr;
    held_.push_back(h);
    auto fn = reinterpret_cast<FakeModuleStateFn>(GetProcAddress(h, "fakeModuleState"));
    if (fn == nullptr) return nullptr;
    fn()->Reset();
    return fn();
  }
  static SCN_INFO Scanner(int target, const char* product = "KSD-1100") {
    SCN_INFO s{};
    s.nIOType = SCN_IOTYPE_SCSI;
    s.nInterfaceID = target;
    std::strcpy(s.szVenderID, "KESTO");
    std::strcpy(s.szProductName, product);
    std::strcpy(s.szInsideVenderID, "KESTO");
    std::strcpy(s.szInsideProductName, product);
    std::strcpy(s.szVersionInfo, "1.00");
    return s;
  }
  fs::path scanctrl_;
  std::vector<HMODULE> held_;
  std::size_t live_ = 0;
};

}  // namespace ctltest
