// The network module as the controller meets it: "Network.dll" loaded by path
// from the scanctrl folder, its if* exports bound by name, against two
// emulated network scanners (SNMP agent, command peer and echo peer) in the
// case's own namespace: 127.0.0.2, a KSN-6600 (class A), and 127.0.0.3, a
// KSN-7700 (class B), both listed in "scnhosts", broadcast off.
#pragma once

#include "ini_reader.h"
#include "net_device_setup.h"
#include "net_fixture.h"
#include "netset_off.h"

#include "emunet/agent.h"
#include "emunet/command.h"
#include "emunet/echo.h"
#include "net/testing.h"

#include <scn_records.h>
#include <win32/library.h>
#include <win32/memory.h>
#include <win32/system.h>
#include <win32/testing.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace nettest {

// Starts the emulated scanners, loads the module and binds its exports, so a test calls it only
// through the pointers in x. A test normally runs InitAndBrowse first, which fills list_, then
// OpenWithWindow on A() or B(), then ReadPage. The module, the emulators and the scanner list
// belong to the fixture, and TearDown takes them down in reverse order of use. Success is the
// whole value 0x60000, but ReadPage looks at the low 16 bits alone, which are zero on success.
constexpr DWORD kOk = 0x60000;
constexpr const char* kDeviceA = "127.0.0.2";
constexpr const char* kDeviceB = "127.0.0.3";

// Each pointer's type is the only statement of its export's signature. Bind casts without a check,
// so a wrong parameter list here compiles and fails only when called.
struct NetExports {
  DWORD (*init)();
  DWORD (*discard)();
  DWORD (*browse)(SCN_INFO*, int, int*);
  DWORD (*open)(SCN_INFO*);
  DWORD (*close)(SCN_INFO*);
  DWORD (*information)(SCN_INFO*, SCN_SPEC*, SCN_GAMMA*, SCN_DITHER*);
  DWORD (*reserve)(SCN_INFO*);
  DWORD (*release)(SCN_INFO*);
  DWORD (*set_param)(SCN_INFO*, SCN_MOTION*);
  DWORD (*set_window)(SCN_INFO*, int, SCN_WINDOW*);
  DWORD (*get_image)(SCN_INFO*, DWORD, char*, DWORD*, DWORD);
  DWORD (*stop_image)(SCN_INFO*);
  DWORD (*paper_pos)(SCN_INFO*, int);
  DWORD (*unit_status)(SCN_INFO*);
  DWORD (*adf_status)(SCN_INFO*, SCN_FEED_STATUS*);
  DWORD (*detect_width)(SCN_INFO*);
  DWORD (*detect_length)(SCN_INFO*);
  DWORD (*paper_size)(SCN_INFO*, SCN_PAPER_SIZE*);
  DWORD (*adf_mode)(SCN_INFO*, SCN_ADF_MOTION*);
  DWORD (*wait_mode)(SCN_INFO*, int);
  DWORD (*sense)(SCN_INFO*, SCN_IFC_LASTSENSE*);
  DWORD (*sensor_data)(SCN_INFO*, void*);
  DWORD (*get_maintenance)(SCN_INFO*, void*);
  DWORD (*get_dither)(SCN_INFO*, int, SCN_DITHER_DATA*);
  DWORD (*set_dither)(SCN_INFO*, int, SCN_DITHER_DATA*);
  DWORD (*get_gamma)(SCN_INFO*, int, SCN_GAMMA_DATA*);
  DWORD (*set_gamma)(SCN_INFO*, int, SCN_GAMMA_DATA*);
};

// A window of the page: pixels at the resolution, levels in the middle.
inline SCN_WINDOW Window(int composition, int width, int length, int resolution = 100) {
  // Fields not set below, such as any offsets, stay zero.
  SCN_WINDOW w{};
  w.Image.nXResolution = resolution;
  w.Image.nYResolution = resolution;
  w.Image.lWidth = width;
  w.Image.lLength = length;
  w.Image.nImageComposition = composition;
  w.Image.nBrightness = 128;
  w.Image.nThreshold = 128;
  w.Image.nContrast = 128;
  return w;
}

// Bilevel lines are rounded up to whole bytes, colour takes three bytes a pixel, everything else
// one. For 850 pixels that is 107, 2550 and 850.
inline DWORD BytesPerLine(int composition, int width) {
  switch (composition) {
    case 0: case 1: return static_cast<DWORD>((width + 7) / 8);
    case 5: case 7: return static_cast<DWORD>(3 * width);
    default: return static_cast<DWORD>(width);
  }
}

class NetModuleTest : public RootTest {
 protected:
  // Before the Windows directory is seeded: a test may point the install
  // tree elsewhere (another decompression library).
  virtual void BeforeSeeding() {}

  void SetUp() override {
    KESTO_REQUIRE_NETNS();
    RootTest::SetUp();
    // A skip or fatal failure inside RootTest::SetUp only returns from that function, so it has to
    // be noticed here before emulators are started.
    if (IsSkipped() || HasFatalFailure()) return;
    BeforeSeeding();
    testini::SwitchNetworkDiscoveryOff();
    SetModuleWaits("3000");
    // The order matters: browsing is expected to find the devices in list order, which is what A()
    // and B() rely on.
    Hosts({kDeviceA, kDeviceB});
    std::string error;
    ASSERT_TRUE(echo.Start(&error)) << error;
    AddDevice(kDeviceA, "KSN-6600", "Alpha");
    AddDevice(kDeviceB, "KSN-7700", "Beta");
    ASSERT_TRUE(agent.Start(&error)) << error;
    ASSERT_TRUE(peer.Start({kDeviceA, kDeviceB}, &error)) << error;
    // Comes after AddDevice because it changes the tables of devices the agent must already know.
    for (const char* d : {kDeviceA, kDeviceB}) Compression(d, 1, 1);
    // Taken before the module is loaded, as a baseline for tests that count the global blocks left
    // over afterwards.
    live_ = w32test::GlobalLiveCount();
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    const std::string path = std::string(windows) + "\\twain_32\\kesto_v2\\scanctrl\\Network.dll";
    module_ = LoadLibraryA(path.c_str());
    ASSERT_NE(module_, nullptr) << path << ": " << w32::LastLoadError();
    // A failed Bind doesn't stop the ones after it, so one run names every missing export. The
    // fatal failure still keeps the test body from running.
    Bind("ifInitControl", x.init);
    Bind("ifDiscardControl", x.discard);
    Bind("ifBrowseScanner", x.browse);
    Bind("ifOpenScanner", x.open);
    Bind("ifCloseScanner", x.close);
    Bind("ifGetInfomation", x.information);
    Bind("ifReserveUnit", x.reserve);
    Bind("ifReleaseUnit", x.release);
    Bind("ifSetParam", x.set_param);
    Bind("ifSetWindow", x.set_window);
    Bind("ifGetImage", x.get_image);
    Bind("ifStopImage", x.stop_image);
    Bind("ifSetPaperPos", x.paper_pos);
    Bind("ifGetUnitStatus", x.unit_status);
    Bind("ifGetADFStatus", x.adf_status);
    Bind("ifDetectWidth", x.detect_width);
    Bind("ifDetectLength", x.detect_length);
    Bind("ifGetPaperSize", x.paper_size);
    Bind("ifSetADFMode", x.adf_mode);
    Bind("ifScanWaitMode", x.wait_mode);
    Bind("ifGetSenseData", x.sense);
    Bind("ifGetSensorData", x.sensor_data);
    Bind("ifGetMaintenanceData", x.get_maintenance);
    Bind("ifGetDitherData", x.get_dither);
    Bind("ifSetDitherData", x.set_dither);
    Bind("ifGetGammaData", x.get_gamma);
    Bind("ifSetGammaData", x.set_gamma);
  }

  // Runs even when SetUp gave up halfway, hence the null checks. The module is discarded and
  // unloaded while the emulators are still up, so it can still reach its devices during the
  // discard.
  void TearDown() override {
    if (module_) {
      if (x.discard) x.discard();
      FreeLibrary(module_);
    }
    peer.Stop();
    agent.Stop();
    echo.Stop();
    RootTest::TearDown();
  }

  template <class F>
  void Bind(const char* name, F& f) {
    // Names are matched exactly, including case and spelling, so the strings in SetUp must equal
    // the exported ones.
    f = reinterpret_cast<F>(GetProcAddress(module_, name));
    ASSERT_NE(f, nullptr) << name;
  }

  void Hosts(const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& a : list) text += a + "\n";
    WriteFile(Scanctrl("scnhosts"), text);
  }

  // Registers one address with all three emulators. The model doubles as the name of the profile
  // file, so "KSN-6600" needs a "KSN-6600.snmp" in the devices folder, and as the product the
  // command peer reports.
  void AddDevice(const std::string& address, const std::string& model, const std::string& printer) {
    emunet::DeviceConfig d;
    d.address = address;
    d.objects_file = std::string(KESTO_PROFILE_DEVICES) + "/" + model + ".snmp";
    d.printer_name = printer;
    std::string error;
    ASSERT_TRUE(agent.AddDevice(d, &error)) << error;
    echo.SetScript(address, {});
    emunet::ScannerConfig s;
    s.product = model;
    peer.SetScanner(address, s);
  }

  // The device's compression table (see SetCompression).
  void Compression(const std::string& address, int bilevel_type, int multilevel_type) {
    SetCompression(agent, address, bilevel_type, multilevel_type);
  }

  // Init and browse: the two devices in list order.
  void InitAndBrowse() {
    ASSERT_EQ(x.init(), kOk);
    Browse();
    ASSERT_EQ(found_, 2);
  }
  DWORD Browse() {
    // The list and the count are reset first, so results of an earlier browse can't pass for new
    // ones; -1 shows that the module never set the count.
    std::memset(list_, 0, sizeof list_);
    found_ = -1;
    return x.browse(list_, SCN_MAX_SCANNERS, &found_);
  }
  std::string NetLogPathOf() const { return Scanctrl("NetworkCtlLog\\Log.txt"); }
  // Refers to a slot of list_, so it is meaningful only after a browse, and the next browse
  // overwrites it.
  SCN_INFO& A() { return list_[0]; }
  SCN_INFO& B() { return list_[1]; }

  // Open and reserve the scanner, then its window; the answer of SET WINDOW.
  DWORD OpenWithWindow(SCN_INFO* info, const SCN_WINDOW& window) {
    EXPECT_EQ(x.open(info), kOk);
    SCN_SPEC spec{};
    SCN_GAMMA gamma{};
    SCN_DITHER dither{};
    EXPECT_EQ(x.information(info, &spec, &gamma, &dither), kOk);
    // The tables arrive as global blocks the caller must free; nothing later in the sequence needs
    // them.
    FreeTables(gamma, dither);
    EXPECT_EQ(x.reserve(info), kOk);
    SCN_MOTION motion{};
    EXPECT_EQ(x.set_param(info, &motion), kOk);
    // Kept in the fixture, so the pointer handed to the module stays valid after this function
    // returns.
    window_ = window;
    return x.set_window(info, 1, &window_);
  }

  // Unused slots hold null and are skipped. The handles are not cleared, so a record must be
  // passed here only once.
  static void FreeTables(const SCN_GAMMA& gamma, const SCN_DITHER& dither) {
    for (const auto& g : gamma.GammaData)
      if (g.GammaData) GlobalFree(g.GammaData);
    for (const auto& d : dither.DitherData)
      if (d.DitherData) GlobalFree(d.DitherData);
  }

  // Reads a page in blocks until the page ends (0x8005 or 0x8002) or a
  // failure; the last answer in *last. Blocks of `lines` lines.
  std::vector<std::uint8_t> ReadPage(SCN_INFO* info, DWORD bytes_per_line, DWORD lines, DWORD* last,
                                     std::vector<DWORD>* sizes = nullptr) {
    std::vector<std::uint8_t> page;
    const DWORD block = bytes_per_line * lines;
    // The bound turns a module that never reports the end into a failure instead of a hang.
    for (int call = 0; call < 100000; ++call) {
      std::vector<char> buffer(block);  // exactly the block: ASan sees any overflow
      // Preset to an impossible size, so a call that leaves the count unset fails the check
      // against block.
      DWORD got = 0xFFFFFFFF;
      const DWORD rc = x.get_image(info, block, buffer.data(), &got, bytes_per_line);
      *last = rc;
      // The low word 0x8FF2 means no data yet: the call is repeated, and the count is not looked
      // at. Such rounds use up the call limit too.
      if ((rc & 0xFFFF) == 0x8FF2) continue;
      EXPECT_LE(got, block);
      // Must come before the insert, which would otherwise read past the end of buffer.
      if (got > block) return page;
      if (sizes) sizes->push_back(got);
      // Stored before the status is examined, because the answer that ends the page can still
      // carry its last lines.
      page.insert(page.end(), buffer.begin(), buffer.begin() + got);
      if ((rc & 0xFFFF) != 0) return page;
    }
    ADD_FAILURE() << "the page never ended";
    return page;
  }

  emunet::Agent agent;
  emunet::CommandPeer peer;
  emunet::EchoPeer echo;
  HMODULE module_ = nullptr;
  // Zeroed, so TearDown can tell whether discard was ever bound.
  NetExports x{};
  SCN_INFO list_[SCN_MAX_SCANNERS]{};
  int found_ = -1;
  SCN_WINDOW window_{};
  std::size_t live_ = 0;
};

}  // namespace nettest
