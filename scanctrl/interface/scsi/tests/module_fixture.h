// The SCSI module as the controller meets it: the built library loaded by
// path from the scanctrl folder, its if* exports bound by name, against the
// emulated bus through the ASPI stand-in, with "Vendor.ini" in the profile
// language folder.
#pragma once

#include <gtest/gtest.h>

#include "emuscsi/bus.h"

#include <scn_records.h>
#include <win32.h>
#include <win32/library.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace scsi_test {

using Bytes = emuscsi::Bytes;

constexpr DWORD kOk = 0x50000;

// The scanners tests put on their buses, as "Vendor.ini" names them: inside
// id and display names. OEMCO's scanner is a rebranded KSD-2250 (its inner
// blank stays a blank in the section name); KSX-0001 is known to "Vendor.ini"
// but to no model row.
constexpr char kVendorIni[] =
    "[KESTO___KSD-1100________]\r\nInsideID=KESTO___KSD-1100________\r\nVendorID=Kesto___Reader_1100_____\r\n"
    "[KESTO___KSD-2200________]\r\nInsideID=KESTO___KSD-2200________\r\nVendorID=Kesto___Reader_2200_____\r\n"
    "[OEMCO___OEM SCAN________]\r\nInsideID=KESTO___KSD-2250________\r\nVendorID=OEMCO___Office_Scan_A___\r\n"
    "[KESTO___KSD-3300________]\r\nInsideID=KESTO___KSD-3300________\r\nVendorID=Kesto___Reader_3300_____\r\n"
    "[KESTO___KSD-4400________]\r\nInsideID=KESTO___KSD-4400________\r\nVendorID=Kesto___Reader_4400_____\r\n"
    "[KESTO___KSD-5500________]\r\nInsideID=KESTO___KSD-5500________\r\nVendorID=Kesto___Reader_5500_____\r\n"
    "[KESTO___KSX-0001________]\r\nInsideID=KESTO___KSX-0001________\r\nVendorID=Kesto___Unknown_________\r\n";

struct Exports {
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
  DWORD (*service_data)(SCN_INFO*, void*);
  DWORD (*skew_data)(SCN_INFO*, void*);
  DWORD (*get_maintenance)(SCN_INFO*, void*);
  DWORD (*set_maintenance)(SCN_INFO*, void*);
  DWORD (*get_separation)(SCN_INFO*, int, void*);
  DWORD (*set_separation)(SCN_INFO*, int, void*);
  DWORD (*get_binarization)(SCN_INFO*, int, void*);
  DWORD (*set_binarization)(SCN_INFO*, int, void*);
  DWORD (*get_dither)(SCN_INFO*, int, SCN_DITHER_DATA*);
  DWORD (*set_dither)(SCN_INFO*, int, SCN_DITHER_DATA*);
  DWORD (*get_gamma)(SCN_INFO*, int, SCN_GAMMA_DATA*);
  DWORD (*set_gamma)(SCN_INFO*, int, SCN_GAMMA_DATA*);
  DWORD (*operate_endorser)(SCN_INFO*, int, char*);
  DWORD (*set_endorser)(SCN_INFO*, int);
};

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = w32test::UseTemporaryRoot();
    w32test::SetSetting("language", "0x0409");
    w32test::SetSetting("aspi_backend", "emulated");
    conf = root + "/bus.conf";
    w32test::SetSetting("aspi_emulator_config", conf);
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    windows_dir = windows;
    baseline = w32test::GlobalLiveCount();
  }

  void TearDown() override {
    if (module) {
      if (x.discard) x.discard();
      FreeLibrary(module);
    }
    bus.reset();
    emuscsi::CloseAllBuses();
    w32test::UseRealClock();
    EXPECT_EQ(w32test::GlobalLiveCount(), baseline) << "the module leaves no global memory behind";
    w32test::ResetSettings();
  }

  void WriteBus(const std::string& text) {
    std::ofstream(conf) << text;
    std::string error;
    bus = emuscsi::OpenBus(w32::HostPath(conf), &error);
    ASSERT_TRUE(bus) << error;
    bus->KeepLogData(true);  // the tests assert the data of the commands
  }

  void WriteVendorIni(const std::string& text = kVendorIni, const std::string& language = "English") {
    std::filesystem::path dir = w32::HostPath(windows_dir + "\\twain_32\\kesto_v2\\Profile\\" + language);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Vendor.ini", std::ios::binary | std::ios::trunc) << text;
  }

  template <class F>
  void Bind(F& fn, const char* name) {
    fn = reinterpret_cast<F>(GetProcAddress(module, name));
    ASSERT_NE(reinterpret_cast<void*>(fn), nullptr) << name;
  }

  // The module as the controller loads it: from the scanctrl folder of the
  // Windows directory, or from another path.
  void Load(std::string path = "") {
    if (path.empty()) path = windows_dir + "\\twain_32\\kesto_v2\\scanctrl\\Scsi.dll";
    module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr) << w32::LastLoadError();
    Bind(x.init, "ifInitControl");
    Bind(x.discard, "ifDiscardControl");
    Bind(x.browse, "ifBrowseScanner");
    Bind(x.open, "ifOpenScanner");
    Bind(x.close, "ifCloseScanner");
    Bind(x.information, "ifGetInfomation");
    Bind(x.reserve, "ifReserveUnit");
    Bind(x.release, "ifReleaseUnit");
    Bind(x.set_param, "ifSetParam");
    Bind(x.set_window, "ifSetWindow");
    Bind(x.get_image, "ifGetImage");
    Bind(x.stop_image, "ifStopImage");
    Bind(x.paper_pos, "ifSetPaperPos");
    Bind(x.unit_status, "ifGetUnitStatus");
    Bind(x.adf_status, "ifGetADFStatus");
    Bind(x.detect_width, "ifDetectWidth");
    Bind(x.detect_length, "ifDetectLength");
    Bind(x.paper_size, "ifGetPaperSize");
    Bind(x.adf_mode, "ifSetADFMode");
    Bind(x.wait_mode, "ifScanWaitMode");
    Bind(x.sense, "ifGetSenseData");
    Bind(x.sensor_data, "ifGetSensorData");
    Bind(x.service_data, "ifGetServiceData");
    Bind(x.skew_data, "ifGetSkewData");
    Bind(x.get_maintenance, "ifGetMaintenamceData");
    Bind(x.set_maintenance, "ifSetMaintenamceData");
    Bind(x.get_separation, "ifGetAutoSeparationData");
    Bind(x.set_separation, "ifSetAutoSeparationData");
    Bind(x.get_binarization, "ifGetAutoBinarizationData");
    Bind(x.set_binarization, "ifSetAutoBinarizationData");
    Bind(x.get_dither, "ifGetDitherData");
    Bind(x.set_dither, "ifSetDitherData");
    Bind(x.get_gamma, "ifGetGammaData");
    Bind(x.set_gamma, "ifSetGammaData");
    Bind(x.operate_endorser, "ifOperateHardEndorser");
    Bind(x.set_endorser, "ifSetHardEndorser");
  }

  // Browses the bus; answers the scanners found.
  std::vector<SCN_INFO> Browse(int room = SCN_MAX_SCANNERS, DWORD expected = kOk) {
    std::vector<SCN_INFO> list(SCN_MAX_SCANNERS);
    std::memset(list.data(), 0, list.size() * sizeof(SCN_INFO));
    for (auto& i : list) i.nBrowsID = 77;
    int found = -1;
    EXPECT_EQ(x.browse(list.data(), room, &found), expected);
    list.resize(static_cast<std::size_t>(std::max(found, 0)));
    return list;
  }

  void Start(const std::string& bus_text) {
    WriteBus(bus_text);
    WriteVendorIni();
    Load();
    ASSERT_EQ(x.init(), kOk);
  }

  // The command blocks one address received, oldest first.
  std::vector<Bytes> CdbsOf(int adapter, int target) {
    std::vector<Bytes> out;
    for (const auto& e : bus->Log())
      if (e.adapter == adapter && e.target == target) out.push_back(e.cdb);
    return out;
  }

  SCN_INFO Find(const std::vector<SCN_INFO>& list, int adapter, int target) {
    for (const auto& i : list)
      if (i.nAdapterID == adapter && i.nInterfaceID == target) return i;
    ADD_FAILURE() << "no scanner at " << adapter << ":" << target;
    return SCN_INFO{};
  }

  std::string root, conf, windows_dir;
  std::size_t baseline = 0;
  std::shared_ptr<emuscsi::Bus> bus;
  HMODULE module = nullptr;
  Exports x{};
};

}  // namespace scsi_test
