// The Still Image module as the controller meets it: "stiport.dll" loaded by
// path from the scanctrl folder, its if* exports bound by name, against the
// emulated Still Image service (the settings sti_backend and
// sti_emulator_config) whose devices are scanners on an emulated SCSI bus of
// the service's own. Beside it, the SCSI module on a bus of the same
// scanners, for the cases both transports must answer alike.
#pragma once

#include "emusti/service.h"
#include "module_fixture.h"

#include <sti/sti.h>

#include <fstream>
#include <string>
#include <vector>

namespace sti_test {

using scsi_test::Bytes;
using scsi_test::Exports;

constexpr DWORD kStiOk = 0x70000;
constexpr DWORD kScsiOk = 0x50000;

// Scanners of the service's bus (and, at the same addresses, of the ASPI bus).
inline std::string ScannerBus(const std::string& extra = "") {
  return "[adapter 0]\nmax_transfer = 65536\n"
         "[device 0:1]\nproduct = KSD-1100\nfamily = 0\nendorser = 1\n"
         "[device 0:2]\nproduct = KSD-2200\nfamily = 1\n"
         "[device 0:3]\nproduct = KSD-3300\nfamily = 2\n"
         "[device 0:4]\nproduct = KSD-4400\nfamily = 3\n"
         "[device 0:5]\nproduct = KSD-5500\nfamily = 4\n"
         "[device 0:6]\nproduct = KSD-1100\nfamily = 0\nrevision = 3.21\n" +
         extra;
}

// The service's devices: one per scanner of the bus (class 0 to 4 at targets
// 1 to 5), a scanner known by a 3-character vendor and a 20-character
// description (target 6), a camera, and a scanner "Vendor.ini" does not know.
constexpr char kService[] =
    "[service]\nbus = sti-bus.conf\n"
    "[device]\nname = \\\\.\\StillImage\\0003\nvendor = KESTO\ndescription = KSD-1100\naddress = 0:1\n"
    "[device]\nname = \\\\.\\StillImage\\0011\nvendor = KESTO\ndescription = KSD-2200\naddress = 0:2\n"
    "[device]\nname = camera 0000\ntype = camera\nvendor = KESTO\ndescription = KSD-1100\naddress = 0:1\n"
    "[device]\nname = \\\\.\\StillImage\\0012\nvendor = KESTO\ndescription = KSD-3300\naddress = 0:3\n"
    "[device]\nname = \\\\.\\StillImage\\0013\nvendor = KESTO\ndescription = KSD-4400\naddress = 0:4\n"
    "[device]\nname = \\\\.\\StillImage\\0014\nvendor = KESTO\ndescription = KSD-5500\naddress = 0:5\n"
    "[device]\nname = \\\\.\\StillImage\\0020\nvendor = NOBODY\ndescription = KSD-1100\naddress = 0:1\n"
    "[device]\nname = \\\\.\\StillImage\\0021\nvendor = ABC\ndescription = Twenty Char Scanner!\naddress = 0:6\n";

// The section of the 3-character vendor and the 20-character description:
// the vendor and five "_", then the first 16 characters with their blanks.
constexpr char kShortVendorSection[] =
    "[ABC_____Twenty Char Scan]\r\nInsideID=KESTO___KSD-1100________\r\nVendorID=ABC_____Twenty_Scanner__\r\n";

class StiModule : public scsi_test::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    sti_conf = root + "/sti.conf";
    w32test::SetSetting("sti_backend", "emulated");
    w32test::SetSetting("sti_emulator_config", sti_conf);
  }

  void TearDown() override {
    if (scsi_module) {
      scsi.discard();
      FreeLibrary(scsi_module);
      scsi_module = nullptr;
    }
    service.reset();
    emusti::CloseAllServices();
    ModuleTest::TearDown();
  }

  // Writes the service's bus and configuration, "Vendor.ini", and loads and
  // initialises the module.
  void Start(const std::string& bus_text = ScannerBus(), const std::string& service_text = kService,
             DWORD expected_init = kStiOk) {
    std::ofstream(root + "/sti-bus.conf") << bus_text;
    std::ofstream(sti_conf) << service_text;
    std::string error;
    service = emusti::OpenService(w32::HostPath(sti_conf), &error);
    ASSERT_TRUE(service) << error;
    sti_bus = service->Bus();
    sti_bus->KeepLogData(true);  // the tests assert the data of the commands
    WriteVendorIni(std::string(scsi_test::kVendorIni) + kShortVendorSection);
    Load(windows_dir + "\\twain_32\\kesto_v2\\scanctrl\\stiport.dll");
    ASSERT_EQ(x.init(), expected_init);
  }

  // The SCSI module beside it, on an ASPI bus of the same scanners.
  void StartScsi(const std::string& bus_text = ScannerBus()) {
    WriteBus(bus_text);
    HMODULE own = module;
    Exports own_x = x;
    module = nullptr;
    Load();
    scsi_module = module;
    scsi = x;
    module = own;
    x = own_x;
    ASSERT_EQ(scsi.init(), kScsiOk);
    std::vector<SCN_INFO> list(SCN_MAX_SCANNERS);
    int found = 0;
    ASSERT_EQ(scsi.browse(list.data(), SCN_MAX_SCANNERS, &found), kScsiOk);
    list.resize(static_cast<std::size_t>(found));
    scsi_scanners = list;
  }

  std::vector<SCN_INFO> BrowseSti(int room = SCN_MAX_SCANNERS, DWORD expected = kStiOk) {
    return Browse(room, expected);
  }

  static SCN_INFO Named(const std::vector<SCN_INFO>& list, const char* name) {
    for (const auto& i : list)
      if (std::string(i.szInterfaceId) == name) return i;
    ADD_FAILURE() << "no scanner " << name;
    return SCN_INFO{};
  }

  SCN_INFO ScsiAt(int target) {
    for (const auto& i : scsi_scanners)
      if (i.nInterfaceID == target) return i;
    ADD_FAILURE() << "no SCSI scanner at " << target;
    return SCN_INFO{};
  }

  std::string sti_conf;
  std::shared_ptr<emusti::Service> service;
  std::shared_ptr<emuscsi::Bus> sti_bus;
  HMODULE scsi_module = nullptr;
  Exports scsi{};
  std::vector<SCN_INFO> scsi_scanners;
};

// The internal names of the service's scanners by class (0 to 4).
inline const char* const kNameOfClass[5] = {"\\\\.\\StillImage\\0003", "\\\\.\\StillImage\\0011",
                                            "\\\\.\\StillImage\\0012", "\\\\.\\StillImage\\0013",
                                            "\\\\.\\StillImage\\0014"};

}  // namespace sti_test
