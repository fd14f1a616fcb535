// A temporary platform root for the network module's tests, with helpers to
// write its configuration files where the module reads them.
#pragma once

#include "net_config.h"
#include "net/testing.h"

#include "emunet/echo.h"

#include <gtest/gtest.h>
#include <win32/files.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <net/winsock.h>

namespace nettest {

inline std::string HostOf(const std::string& system_path) { return w32::HostPath(system_path); }

inline void WriteFile(const std::string& system_path, const std::string& text) {
  const std::string host = HostOf(system_path);
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::ofstream(host, std::ios::binary) << text;
}

inline std::string ReadFile(const std::string& system_path) {
  std::ifstream in(HostOf(system_path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool Exists(const std::string& system_path) { return std::filesystem::exists(HostOf(system_path)); }

class RootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTO_REQUIRE_NETNS();
    root = w32test::UseTemporaryRoot();
    w32test::SetSetting("language", "0x0409");
  }
  void TearDown() override { w32test::ResetSettings(); }
  std::string Scanctrl(const std::string& name) const { return NetScanctrlFolder() + name; }
  void WriteCtl(const std::string& text) { WriteFile(Scanctrl("NetworkCtl.ini"), text); }
  void WriteNetset(const std::string& text) { WriteFile(Scanctrl("netset.ini"), text); }
  std::string root;
};

// RootTest with WinSock started and the emulated devices' echo peer running
// (shortened echo waits): the base of the cases that talk to emulated devices.
class SocketTest : public RootTest {
 protected:
  void SetUp() override {
    KESTO_REQUIRE_NETNS();
    RootTest::SetUp();
    ASSERT_EQ(ws::WSAStartup(0x0101, &wsa), 0);
    started = true;
    std::string error;
    ASSERT_TRUE(echo.Start(&error)) << error;
    w32test::SetSetting("net_ping_wait_ms", "100");
  }
  void TearDown() override {
    if (started) ws::WSACleanup();
    RootTest::TearDown();
  }
  ws::WSADATA wsa{};
  bool started = false;
  emunet::EchoPeer echo;
};

}  // namespace nettest
