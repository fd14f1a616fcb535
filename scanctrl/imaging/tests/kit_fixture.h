// A clean-up kit binding in a fresh platform root: the system folder holds the
// built kit; UseTestKit points it at a test kit instead.
#pragma once

#include <gtest/gtest.h>

#include "test_pages.h"

#include <imaging/clean_up_kit.h>
#include <sfkit/sf_kit.h>
#include <win32.h>
#include <win32/library.h>
#include <win32/testing.h>

#include <string>

class CleanUpKit : public ::testing::Test {
 protected:
  void SetUp() override {
    live_ = w32test::GlobalLiveCount();
    root = w32test::UseTemporaryRoot();
    w32test::ClearMessageBoxLog();
  }
  void TearDown() override {
    kit.Release();
    w32test::FailNthGlobalAlloc(0);
    w32test::ResetSettings();
    EXPECT_EQ(w32test::GlobalLiveCount(), live_) << "a test left blocks behind";
  }

  static std::string TestKitFolder(const std::string& variant) {
    return std::string(KESTO_CLEANUP_TEST_KITS) + "/" + variant;
  }
  static void UseTestKit(const std::string& variant) { w32test::SetSetting("system_dir", TestKitFolder(variant)); }

  // The fault switch and call counts of a bound test kit.
  template <class F>
  F Hook(const char* name) {
    auto f = reinterpret_cast<F>(GetProcAddress(kit.Module(), name));
    EXPECT_NE(f, nullptr) << name << ": not a test kit";
    return f;
  }
  void FailNext(const char* function, std::int32_t error) {
    if (auto f = Hook<SF_TESTFAILNEXT>("SfTestFailNext")) f(function, error);
  }
  std::int32_t Calls(const char* function) {
    auto f = Hook<SF_TESTCALLS>("SfTestCalls");
    return f ? f(function) : -1;
  }
  void Reset() {
    if (auto f = Hook<SF_TESTRESET>("SfTestReset")) f();
  }

  // A fixed pattern of bits without symmetry, so every turn shows.
  static std::uint32_t Bit(std::int32_t x, std::int32_t y) {
    return ((static_cast<std::uint32_t>(x) * 2654435761u) ^ (static_cast<std::uint32_t>(y) * 40503u + 7u)) >> 13 & 1u;
  }

  CCleanUpKit kit;
  std::string root;

 private:
  std::size_t live_ = 0;
};
