// The built libraries, loaded as the SCSI module loads them: "wnaspi32.dll"
// by bare name, "aspibr32.dll" by path from the scanctrl folder.

#include <gtest/gtest.h>

#include "aspi/wnaspi32.h"
#include "emuscsi/bus.h"

#include <win32.h>
#include <win32/library.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh temporary root with its own bus description, so no state of one test
// is seen by the next. A test that loads a library through LoadLibraryA stores it in module, which
// TearDown then frees.
class AspiLibrary : public ::testing::Test {
 protected:
  // The description gives adapter 1 a section of its own and puts device 4 on adapter 0. That is
  // why the tests expect two adapters, the 02 in 0x0102, and address the device with SRB_HaId left
  // at 0 and SRB_Target 4.
  void SetUp() override {
    root = w32test::UseTemporaryRoot();
    conf = root + "/bus.conf";
    std::ofstream(conf) << "[adapter 1]\n[device 0:4]\npower_on_reset = no\n";
  }
  void TearDown() override {
    // The library goes before the buses, so that it is no longer loaded when the buses it may have
    // opened are closed. module stays null in a test that uses dlopen, or whose load failed.
    if (module) FreeLibrary(module);
    emuscsi::CloseAllBuses();
    w32test::UseRealClock();
    w32test::ResetSettings();
  }
  template <class F>
  F bind(const char* name) {
    // A missing export is reported by name with EXPECT, because gtest's ASSERT macros cannot be
    // used in a function that returns a value.
    auto f = reinterpret_cast<F>(GetProcAddress(module, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  std::string root, conf;
  HMODULE module = nullptr;
};

// The libraries a shared object names as needed (its DT_NEEDED entries),
// read from the file itself.
std::vector<std::string> NeededOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  // A file that is absent or shorter than an ELF header gives an empty list, which the caller has
  // to treat as a failure.
  if (f.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr eh;
  std::memcpy(&eh, f.data(), sizeof eh);
  // Headers are copied out with memcpy since an offset in the file need not be aligned for the
  // structure. One that lies outside the file comes back zeroed; its type is then PT_NULL, which
  // both loops pass over.
  auto header = [&](int i) {
    Elf64_Phdr ph{};
    const std::size_t at = eh.e_phoff + static_cast<std::size_t>(i) * eh.e_phentsize;
    if (at + sizeof ph <= f.size()) std::memcpy(&ph, f.data() + at, sizeof ph);
    return ph;
  };
  // The dynamic section gives the string table as a virtual address, but the file is indexed by
  // offset. With a segment at address 0x2000 and offset 0x1000, address 0x2340 becomes 0x1340.
  // Only p_filesz bytes count, because the rest of a segment is not in the file; 0 means that no
  // segment holds the address.
  auto offset_of = [&](std::uint64_t address) -> std::uint64_t {
    for (int i = 0; i < eh.e_phnum; ++i) {
      Elf64_Phdr ph = header(i);
      if (ph.p_type == PT_LOAD && address >= ph.p_vaddr && address < ph.p_vaddr + ph.p_filesz)
        return address - ph.p_vaddr + ph.p_offset;
    }
    return 0;
  };
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph = header(i);
    if (ph.p_type != PT_DYNAMIC) continue;
    // The name offsets are gathered first and resolved after the loop, because DT_STRTAB may come
    // after the DT_NEEDED entries that depend on it.
    std::vector<std::uint64_t> needed;
    std::uint64_t strtab = 0;
    for (std::uint64_t at = ph.p_offset; at + sizeof(Elf64_Dyn) <= f.size() && at < ph.p_offset + ph.p_filesz;
         at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn d;
      std::memcpy(&d, f.data() + at, sizeof d);
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag == DT_NEEDED) needed.push_back(d.d_un.d_val);
      if (d.d_tag == DT_STRTAB) strtab = offset_of(d.d_un.d_ptr);
    }
    for (std::uint64_t n : needed)
      if (strtab && strtab + n < f.size()) names.emplace_back(f.data() + strtab + n);
  }
  return names;
}

// The production library reaches no emulated device: it needs the platform
// core and the system's libraries only, and loads the emulated backend's
// library when the settings ask for it.
TEST_F(AspiLibrary, TheEmulatedBackendIsLoadedOnlyWhenChosen) {
  // KESTO_STAGE must be set to the directory whose lib folder holds the built library.
  const std::string stage = std::getenv("KESTO_STAGE");
  const std::vector<std::string> needed = NeededOf(stage + "/lib/wnaspi32.so");
  ASSERT_FALSE(needed.empty());
  for (const std::string& n : needed) EXPECT_EQ(n.find("emu"), std::string::npos) << n;
  EXPECT_NE(std::find(needed.begin(), needed.end(), "libkesto_w32core.so"), needed.end());

  // A copy without the emulated backend's library beside it refuses the
  // emulated bus as a failed initialisation; the sg driver stays available.
  const std::string alone = root + "/alone";
  fs::create_directories(alone);
  fs::copy_file(stage + "/lib/wnaspi32.so", alone + "/wnaspi32.so");
  // RTLD_NOW resolves undefined functions before dlopen returns, so one that cannot be found fails
  // the assertion here and not at a later call.
  void* copy = ::dlopen((alone + "/wnaspi32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(copy, nullptr) << ::dlerror();
  auto support = reinterpret_cast<PFN_GetASPI32SupportInfo>(::dlsym(copy, "GetASPI32SupportInfo"));
  ASSERT_NE(support, nullptr);
  w32test::SetSetting("aspi_backend", "emulated");
  w32test::SetSetting("aspi_emulator_config", conf);
  EXPECT_EQ(support(), static_cast<DWORD>(SS_FAILED_INIT) << 8);
  ::dlclose(copy);
}

TEST_F(AspiLibrary, BackendChosenBySetting) {
  module = LoadLibraryA("wnaspi32.dll");
  ASSERT_NE(module, nullptr) << w32::LastLoadError();
  auto support = bind<PFN_GetASPI32SupportInfo>("GetASPI32SupportInfo");
  // One loaded library answers all rows in turn. The last row repeats the first after three
  // failures, which shows that a failed bind does not stick.
  struct Case {
    const char* backend;
    std::string config;
    DWORD answer;
  } cases[] = {
      {"emulated", conf, 0x0102},  // two adapters
      {"bogus", conf, static_cast<DWORD>(SS_FAILED_INIT) << 8},
      {"emulated", "", static_cast<DWORD>(SS_FAILED_INIT) << 8},
      {"emulated", root + "/missing.conf", static_cast<DWORD>(SS_FAILED_INIT) << 8},
      {"emulated", conf, 0x0102},  // each support inquiry binds anew
  };
  for (const auto& c : cases) {
    w32test::SetSetting("aspi_backend", c.backend);
    w32test::SetSetting("aspi_emulator_config", c.config);
    EXPECT_EQ(support(), c.answer) << c.backend << " " << c.config;
  }
  // The real driver: this machine has no sg devices unless its sysfs lists some.
  std::error_code ec;
  // is_empty has to run before ec is read. A missing directory sets ec and counts as no devices;
  // where devices are listed the check is skipped, as the answer then depends on the machine.
  if (fs::is_empty("/sys/class/scsi_generic", ec) || ec) {
    w32test::SetSetting("aspi_backend", "sg");
    EXPECT_EQ(support(), static_cast<DWORD>(SS_NO_ADAPTERS) << 8);
  }
}

TEST_F(AspiLibrary, BridgePostsPollsAndForgets) {
  w32test::SetSetting("aspi_backend", "emulated");
  w32test::SetSetting("aspi_emulator_config", conf);
  // The test opens the bus under the same description as the library, so the faults it injects and
  // the commands it awaits are those of the library's requests.
  auto bus = emuscsi::OpenBus(w32::HostPath(conf));
  ASSERT_TRUE(bus);
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  module = LoadLibraryA((std::string(windows) + "\\TWAIN_32\\KESTO_V2\\SCANCTRL\\aspibr32.dll").c_str());
  ASSERT_NE(module, nullptr) << w32::LastLoadError();
  auto init = bind<PFN_utASPI16ControlInit>("utASPI16ControlInit");
  auto support = bind<PFN_utASPI16SupportInfo>("utASPI16SupportInfo");
  auto send = bind<PFN_utASPI16SendCommand>("utASPI16SendCommand");
  auto clear = bind<PFN_utASPI16ClearFlags>("utASPI16ClearFlags");
  auto discard = bind<PFN_utASPI16ControlDiscard>("utASPI16ControlDiscard");

  EXPECT_EQ(support(), static_cast<DWORD>(SS_FAILED_INIT) << 8) << "nothing before the init";
  ASSERT_EQ(init(), 0u);
  EXPECT_EQ(support(), 0x0102u);

  SRB_GDEVBlock dev{};
  dev.SRB_Cmd = SC_GET_DEV_TYPE;
  dev.SRB_Target = 4;
  EXPECT_EQ(send(&dev, ASPI16_GET_DEV_TYPE), SS_COMP);
  EXPECT_EQ(dev.SRB_DeviceType, DTYPE_SCANNER);

  // Builds a ten-byte command without data whose operation code, 0x31, is the one the injected
  // faults name. SRB_PostProc stays null although the flags ask for posting; the bridge is still
  // expected to accept the block.
  auto position = [] {
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_Target = 4;
    srb.SRB_Flags = SRB_DIR_OUT | SRB_POSTING;
    srb.SRB_SenseLen = SENSE_LEN;
    srb.SRB_CDBLen = 10;
    srb.CDBByte[0] = 0x31;
    srb.CDBByte[1] = 0x01;
    return srb;
  };
  // A posted request that runs until the bridge forgets it.
  bus->InjectFault(0, 4, "31 never");
  SRB_ExecSCSICmd first = position();
  EXPECT_EQ(send(&first, ASPI16_EXEC_POST), SS_PENDING);
  bus->AwaitHeld(1);
  // A poll answers 1 while the posted request runs, 2 once it has ended and 0 when there is none.
  // Waiting for the held command first makes sure that it has reached the device.
  EXPECT_EQ(send(&first, ASPI16_POLL), 1u);
  SRB_ExecSCSICmd other = position();
  EXPECT_EQ(send(&other, ASPI16_EXEC_POST), SS_ERR) << "one posted request at a time";
  EXPECT_EQ(clear(), 0u);
  bus->AwaitNoneHeld();  // aborted
  EXPECT_EQ(AspiStatus(&first), SS_ABORTED);
  EXPECT_EQ(send(&first, ASPI16_POLL), 0u) << "forgotten";

  // One that the device holds until released.
  bus->InjectFault(0, 4, "31 pending");
  SRB_ExecSCSICmd second = position();
  EXPECT_EQ(send(&second, ASPI16_EXEC_POST), SS_PENDING);
  bus->AwaitHeld(1);
  bus->ReleaseHeld();
  // Without this wait the poll could still find the released command running and answer 1.
  bus->AwaitIdle();
  EXPECT_EQ(send(&second, ASPI16_POLL), 2u);
  EXPECT_EQ(AspiStatus(&second), SS_COMP);
  clear();

  // The waiting send gives up after 30000 ms on the platform clock.
  bus->InjectFault(0, 4, "00 never");
  SRB_ExecSCSICmd tur{};
  tur.SRB_Cmd = SC_EXEC_SCSI_CMD;
  tur.SRB_Target = 4;
  tur.SRB_Flags = SRB_DIR_OUT | SRB_EVENT_NOTIFY;
  tur.SRB_CDBLen = 6;
  // The clock is stopped before the thread starts, so its wait counts from 0 and time moves only
  // through AdvanceClock.
  w32test::UseManualClock(0, /*auto_advance=*/false);
  std::thread caller([&] { EXPECT_EQ(send(&tur, ASPI16_EXEC_WAIT), SS_ABORTED); });
  bus->AwaitHeld(1);
  // The caller must already be waiting on the clock. If time moved on first, its 30000 ms would
  // start at 30000 and the join would never return.
  w32test::AwaitWaiters(1);
  w32test::AdvanceClock(30000);
  caller.join();
  EXPECT_EQ(tur.SRB_PostProc, nullptr) << "the caller's completion field is given back";
  EXPECT_EQ(tur.SRB_Flags, SRB_DIR_OUT | SRB_EVENT_NOTIFY);
  bus->AwaitNoneHeld();

  EXPECT_EQ(send(nullptr, ASPI16_EXEC_WAIT), SS_INVALID_SRB);
  EXPECT_EQ(send(&tur, 99), SS_INVALID_CMD);
  EXPECT_EQ(discard(), 0u);
  EXPECT_EQ(send(&dev, ASPI16_GET_DEV_TYPE), SS_FAILED_INIT) << "nothing after the discard";
}

}  // namespace
