// The controller loaded by path with the real network module in "scanctrl",
// against an emulated network scanner of each network family in the case's
// own namespace (SNMP agent, command peer, echo peer at 127.0.0.2, listed in
// "scnhosts", broadcast off): the scanner is listed under its display name,
// the first open creates the family's profile, and a flatbed job and a
// feeder job deliver the emulator's page, uncompressed and Group 4 coded,
// leaving no block.
#include <gtest/gtest.h>

#include "controller_entries.h"
#include "ini_reader.h"
#include "net_device_setup.h"
#include "netset_off.h"

#include "emunet/agent.h"
#include "emunet/command.h"
#include "emunet/echo.h"
#include "net/testing.h"

#include <model_names.h>
#include <win32/library.h>
#include <win32/memory.h>
#include <win32/paths.h>
#include <win32/profile.h>
#include <win32/system.h>
#include <win32/testing.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
constexpr const char* kDevice = "127.0.0.2";

struct NetFamily {
  const char* model;
  int base;  // the family's profile numbers
};

class NetworkFamilies : public ::testing::TestWithParam<NetFamily>, protected ControllerEntries {
 protected:
  void SetUp() override {
    KESTO_REQUIRE_NETNS();
    w32test::UseTemporaryRoot();
    w32test::SetSetting("language", "0x0409");
    nettest::SetModuleWaits("5000");
    testini::SwitchNetworkDiscoveryOff();
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    windows_ = windows;
    language_ = windows_ + "\\Twain_32\\kesto_v2\\Profile\\English";
    std::ofstream(w32::HostPath(windows_ + "\\twain_32\\kesto_v2\\scanctrl\\scnhosts")) << kDevice << "\n";
    std::string error;
    ASSERT_TRUE(echo.Start(&error)) << error;
    echo.SetScript(kDevice, {});
    emunet::DeviceConfig d;
    d.address = kDevice;
    d.objects_file = std::string(KESTO_PROFILE_DEVICES) + "/" + GetParam().model + ".snmp";
    d.printer_name = "Front desk";
    ASSERT_TRUE(agent.AddDevice(d, &error)) << error;
    ASSERT_TRUE(agent.Start(&error)) << error;
    ASSERT_TRUE(peer.Start({kDevice}, &error)) << error;
    emunet::ScannerConfig s;
    s.product = GetParam().model;
    // Sheets on the glass and in the feeder longer than any window, so each
    // page fills its window.
    s.glass.length = 4300;
    emuscsi::Sheet sheet;
    sheet.length = 4300;
    s.feeder.assign(4, sheet);
    peer.SetScanner(kDevice, s);
    Compression(1);
    module_ = LoadLibraryA((windows_ + "\\Twain_32\\kesto_v2\\scanctrl\\scanner.dll").c_str());
    ASSERT_NE(module_, nullptr) << w32::LastLoadError();
    BindEntries(module_);
  }
  void TearDown() override {
    if (module_) {
      if (discard_) discard_();
      FreeLibrary(module_);
    }
    peer.Stop();
    agent.Stop();
    echo.Stop();
    w32test::ResetSettings();
  }
  // The bi-level compression in use: type 1 (none) or another of the table's.
  void Compression(int type) { nettest::SetCompression(agent, kDevice, type, 1); }
  int Open(SC_SCANNER_RECORD* r, char* path) {
    int rc = open_(r, path);
    for (int i = 0; rc == 0x8029 && i < 10; ++i) rc = open_(r, path);
    return rc;
  }
  std::string windows_, language_;
  emunet::Agent agent;
  emunet::CommandPeer peer;
  emunet::EchoPeer echo;
  HMODULE module_ = nullptr;
};

TEST_P(NetworkFamilies, ListedOpenedAndScanned) {
  const NetFamily f = GetParam();
  const std::size_t live = w32test::GlobalLiveCount();
  ASSERT_EQ(init_(), 0);
  SC_SCANNER_RECORD records[32]{};
  ASSERT_EQ(browse_(records), 1);
  EXPECT_EQ(std::string(records[0].szProduct), f.model);

  char path[260] = {};
  ASSERT_EQ(Open(&records[0], path), 0);
  EXPECT_EQ(std::string(path), language_ + "\\KS" + std::to_string(f.base + 1) + ".ini");
  auto root = testini::Read(w32::HostPath(path));
  ASSERT_FALSE(root["Mode"]["Available"].empty());
  auto mode0 = testini::Read(w32::HostPath(root["Mode"]["ItemFile00"]));
  // The display name of a network scanner: product and printer name.
  EXPECT_EQ(mode0["ScannerNameSEL"]["ItemName00"], std::string(f.model) + "(Front desk)");
  // The family's profile came from its template; the device's gamma and
  // dither handles were merged and freed.
  EXPECT_EQ(w32test::GlobalLiveCount(), live);

  const std::string mode_file = root["Mode"]["ItemFile00"];
  const struct {
    int adf;  // 0 the glass, 1 the feeder (feed code 1)
    int type;
  } jobs[] = {{0, 1}, {0, 5}, {1, 1}, {1, 5}};
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.adf * 10 + job.type);
    const int type = job.type;
    ASSERT_TRUE(WritePrivateProfileStringA("Adf", "Current", std::to_string(job.adf).c_str(), mode_file.c_str()));
    Compression(type);
    const std::size_t before = peer.Pages(kDevice).size();
    int rc = startJob_(&records[0]);
    for (int i = 0; rc == 0x8029 && i < 10; ++i) rc = startJob_(&records[0]);
    ASSERT_EQ(rc, 0);
    ScanFrame frame{};
    int progress = 0;
    ASSERT_EQ(WaitImageSize(&records[0], &frame, &progress), 0);
    HGLOBAL dib = 0;
    ASSERT_EQ(WaitImageDIB(&records[0], &dib, &progress), 0);
    ASSERT_NE(dib, 0u);
    const auto pages = peer.Pages(kDevice);
    ASSERT_EQ(pages.size(), before + 1);
    const emuscsi::Page& page = pages.back().page;
    EXPECT_EQ(pages.back().compression, type == 5 ? 3 : 0);
    // The feeder job scanned a fed sheet: the device's feeder page said so.
    EXPECT_EQ(peer.ModePages(kDevice)[0x26][2] != 0, job.adf == 1);
    const auto* header = static_cast<const DibHeader*>(GlobalLock(dib));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->height, page.lines);
    EXPECT_EQ(header->width, page.pixels_per_line);
    if (header->bitCount == 1 || header->bitCount == 8) {
      const std::uint32_t colours = header->clrUsed ? header->clrUsed : (1u << header->bitCount);
      const auto* bits = reinterpret_cast<const std::uint8_t*>(header) + 40 + 4 * colours;
      const DibLineMatch m = MatchDibLines(header, bits, page.data.data(), page.lines, page.bytes_per_line);
      const int same = m.same, inverted = m.inverted;
      EXPECT_TRUE(same == page.lines || (header->bitCount == 1 && inverted == page.lines))
          << same << " equal and " << inverted << " inverted lines of " << page.lines;
    }
    GlobalUnlock(dib);
    GlobalFree(dib);
    EXPECT_EQ(endJob_(&records[0]), 0);
  }
  EXPECT_EQ(close_(&records[0]), 0);
  EXPECT_EQ(w32test::GlobalLiveCount(), live);
}

INSTANTIATE_TEST_SUITE_P(Families, NetworkFamilies,
                         ::testing::Values(NetFamily{models::kNetFamily0, 6000}, NetFamily{models::kNetFamily1, 7000}),
                         [](const auto& info) { return info.param.base == 6000 ? "ClassA" : "ClassB"; });

}  // namespace
