// The data source with its user interface, end to end: the test source
// manager, the real data source, controller, SCSI module, image library and
// UI bridge against the emulated scanner, and the bridge's fake settings
// program (a real process) scripted through the platform settings. The
// application waits as a Linux application does: its callback only queues
// the notices, and the test thread waits for them.
#include <gtest/gtest.h>

#include "fake_fixtures.h"
#include "fake_ui_log.h"
#include "scan_fixture.h"

#include <emuscsi/bus.h>
#include <model_names.h>
#include <bridge/ui_api.h>
#include <protocol/ui_protocol.h>
#include <win32.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <algorithm>
#include <atomic>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using dstest::TwainApp;

// The notices as the application's callback receives them, and what the
// callback does on MSG_CLOSEDSREQ when a test asks for it.
struct Notices {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<TW_UINT16> queue;
  std::vector<TW_UINT16> all;
  std::function<void()> onCloseRequest;
};
Notices g_notices;

TW_UINT16 Callback(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF) {
  if (dg != DG_CONTROL || dat != DAT_NULL) return TWRC_FAILURE;
  std::function<void()> action;
  {
    std::lock_guard lock(g_notices.mutex);
    g_notices.queue.push_back(msg);
    g_notices.all.push_back(msg);
    if (msg == MSG_CLOSEDSREQ) action = g_notices.onCloseRequest;
  }
  g_notices.changed.notify_all();
  if (action) action();
  return TWRC_SUCCESS;
}

using fakeui::ReadAll;

using dstest::Sheets;

class WithInterface : public dstest::ScanFixture {
 protected:
  void SetUp() override {
    SetUpRoot();
    w32test::SetSetting("ui_poll_ms", "10");
    w32test::SetSetting("ds_close_retry_ms", "10");
    log_ = root_ + "/fakeui.log";
    w32test::SetSetting("fakeui_log", log_);
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    kesto_ = w32::HostPath(std::string(windows) + "\\twain_32\\kesto_v2");
    fs::remove(kesto_ + "/ui/qor_ui");
    fs::copy_file(KESTO_FAKE_UI, kesto_ + "/ui/qor_ui");
    std::lock_guard lock(g_notices.mutex);
    g_notices.queue.clear();
    g_notices.all.clear();
    g_notices.onCloseRequest = nullptr;
  }
  void TearDown() override {
    app_.reset();
    {
      std::lock_guard lock(g_notices.mutex);
      g_notices.onCloseRequest = nullptr;
    }
    for (int code : w32test::WaitForLaunchedPrograms()) EXPECT_EQ(code, 0) << "the program ended by itself";
    TearDownBus();
    w32test::ResetSettings();
  }

  void MakeBus() { ScanFixture::MakeBus("paper = no\n"); }
  void Open(int adf, int composition, const char* name = "Kesto Test App") {
    OpenWith(&Callback, adf, composition, 100, name);
  }

  // Every mode file of the root profile's [Mode] "Available".
  std::vector<std::string> ModeFiles() {
    char list[256] = {};
    GetPrivateProfileStringA("Mode", "Available", "", list, sizeof list, root_profile_.c_str());
    std::vector<std::string> files;
    std::stringstream in(list);
    for (std::string n; std::getline(in, n, ',');) {
      char key[16], file[MAX_PATH] = {};
      std::snprintf(key, sizeof key, "ItemFile%02d", std::atoi(n.c_str()));
      GetPrivateProfileStringA("Mode", key, "", file, sizeof file, root_profile_.c_str());
      if (file[0]) files.push_back(file);
    }
    return files;
  }
  static std::string Key(const std::string& file, const char* section, const char* key) {
    char text[256] = {};
    GetPrivateProfileStringA(section, key, "(none)", text, sizeof text, file.c_str());
    return text;
  }
  void SetTypeIni(const char* section, const char* key, const char* value) {
    WritePrivateProfileStringA(section, key, value, (kesto_ + "/type.ini").c_str());
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, nullptr);
  }

  TW_UINT16 Enable(const std::string& script, TW_UINT16 msg = MSG_ENABLEDS, TW_USERINTERFACE* out = nullptr) {
    w32test::SetSetting("fakeui_script", script);
    TW_USERINTERFACE ui{};
    ui.ShowUI = 1;
    ui.ModalUI = 1;
    ui.hParent = reinterpret_cast<TW_HANDLE>(static_cast<std::uintptr_t>(0x5e0001));
    TW_UINT16 rc = Ds(DG_CONTROL, DAT_USERINTERFACE, msg, &ui);
    if (out) *out = ui;
    return rc;
  }
  TW_UINT16 Disable() {
    TW_USERINTERFACE ui{};
    return Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  }

  // The next notice, 0 when none came within the bound.
  TW_UINT16 NextNotice(int seconds = 60) {
    std::unique_lock lock(g_notices.mutex);
    if (!g_notices.changed.wait_for(lock, std::chrono::seconds(seconds), [] { return !g_notices.queue.empty(); }))
      return 0;
    TW_UINT16 msg = g_notices.queue.front();
    g_notices.queue.pop_front();
    return msg;
  }
  std::vector<TW_UINT16> AllNotices() {
    std::lock_guard lock(g_notices.mutex);
    return g_notices.all;
  }

  // Native transfers until the count is 0; answers the pages delivered.
  int TransferAll() {
    int pages = 0;
    TW_PENDINGXFERS p{};
    do {
      TW_IMAGEINFO info{};
      if (Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) {
        ADD_FAILURE() << "image information: " << app_->Condition();
        Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p);
        return pages;
      }
      TW_HANDLE h = nullptr;
      TW_UINT16 rc = Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h);
      if (h) entry_.DSM_MemFree(h);
      if (rc != TWRC_XFERDONE) {
        ADD_FAILURE() << "native transfer " << rc << " " << app_->Condition();
        Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p);
        return pages;
      }
      ++pages;
      EXPECT_EQ(Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_SUCCESS);
    } while (p.Count != 0);
    return pages;
  }

  std::vector<std::string> Log() { return fakeui::LogLines(log_); }
  std::vector<std::string> LogStarting(const std::string& prefix) { return fakeui::LogLinesStarting(log_, prefix); }
  static bool Mapped(const std::string& name) { return ReadAll("/proc/self/maps").find("/" + name) != std::string::npos; }
  bool Logged(const std::string& entry) { return ReadAll(log_).find(entry) != std::string::npos; }
  // Blocks until the program's log holds the entry; false after the bound.
  bool WaitForLog(const std::string& entry, int timeout_ms = 60000) {
    return fakeui::WaitForLogEntry(root_, log_, entry, timeout_ms);
  }

  void Close() {
    EXPECT_EQ(app_->Close(), TWRC_SUCCESS);
    EXPECT_EQ(app_->Stats().liveBlocks, 0u) << "every block of the source manager freed";
    app_.reset();
  }

  std::string log_, kesto_;
};

// A feeder scan started from the settings program: the program is started
// with its command line and its start-up requests reach the source's names;
// its scan request brings MSG_XFERREADY after the request is done, the pages
// come with progress notices and one end of scan, its close request brings
// MSG_CLOSEDSREQ, and MSG_DISABLEDS closes it and unloads the bridge.
TEST_F(WithInterface, FeederScanFromTheSettingsProgram) {
  MakeBus();
  ASSERT_TRUE(bus_->LoadSheets(0, 1, Sheets(3)));
  ASSERT_NO_FATAL_FAILURE(Open(1, 2));
  TW_USERINTERFACE ui{};
  ASSERT_EQ(Enable("request E2D_SCAN 0\nrequest E2D_CLOSEDIALOGREQUEST 0", MSG_ENABLEDS, &ui), TWRC_SUCCESS)
      << app_->Condition();
  EXPECT_EQ(ui.ModalUI, 0) << "the interface is modeless";
  TW_PENDINGXFERS p{};
  EXPECT_EQ(Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p), TWRC_FAILURE) << "state 5, no scan yet";
  EXPECT_EQ(app_->Condition(), TWCC_SEQERROR);

  ASSERT_EQ(NextNotice(), MSG_XFERREADY);
  EXPECT_EQ(TransferAll(), 3);
  ASSERT_EQ(NextNotice(), MSG_CLOSEDSREQ);
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  EXPECT_TRUE(Logged("result E2D_SCAN 0\\n"));
  EXPECT_TRUE(Logged("result E2D_CLOSEDIALOGREQUEST 0\\n"));
  EXPECT_EQ(w32test::WaitForLaunchedPrograms(), std::vector<int>{0}) << "the program closed and reaped";
  EXPECT_FALSE(Mapped("qor_ui.so")) << "the bridge unloaded";
  EXPECT_EQ(AllNotices(), (std::vector<TW_UINT16>{MSG_XFERREADY, MSG_CLOSEDSREQ}));

  // The command line: program, root profile, bridge window, parent, vendor.
  std::vector<std::string> args = LogStarting("args ");
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0].rfind("args 4 [", 0), 0u) << args[0];
  EXPECT_NE(args[0].find("] [5e0001] [KESTO]"), std::string::npos) << args[0];
  // The start-up requests reached the source manager's instance of the source.
  std::vector<std::string> version = LogStarting("result E2D_GETVERSION ");
  ASSERT_EQ(version.size(), 1u);
  EXPECT_EQ(version[0].rfind("result E2D_GETVERSION 0\\n2.45 / ", 0), 0u) << version[0];
  std::vector<std::string> info = LogStarting("result E2D_GETSCANNERINFO ");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].rfind("result E2D_GETSCANNERINFO 0\\n", 0), 0u) << info[0];
  // Progress in thousandths with the page numbers, and one end of scan.
  auto notices = [&](UINT message) {
    return LogStarting("notice " + uiproto::Hex(static_cast<std::uint32_t>(message)) + " ");
  };
  EXPECT_EQ(notices(uiproto::D2E_SHOWPROGRESS).size(), 1u);
  std::vector<std::string> progress = notices(uiproto::D2E_SETPROGRESS);
  EXPECT_GE(progress.size(), 3u);
  bool page3 = false;
  for (const auto& l : progress) page3 = page3 || l.find(" 3 -> ") != std::string::npos;
  EXPECT_TRUE(page3) << "the third page's number reaches the program";
  EXPECT_EQ(notices(uiproto::D2E_ENDOFSCAN).size(), 1u);
  for (const std::string& file : ModeFiles()) EXPECT_EQ(Key(file, "Scan", "Enable"), "1") << file;
  EXPECT_EQ(Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p), TWRC_FAILURE) << "state 4";
  Close();
}

// A settings program that hangs in the progress notice of a scan: that one
// notice waits its bound, then MSG_XFERREADY comes, the pages arrive without
// waiting for the program again, and MSG_DISABLEDS ends the program at once.
TEST_F(WithInterface, AScanGoesOnAtFullSpeedWhileTheProgramDoesNotAnswer) {
  MakeBus();
  ASSERT_TRUE(bus_->LoadSheets(0, 1, Sheets(3)));
  ASSERT_NO_FATAL_FAILURE(Open(1, 2));
  constexpr DWORD kBound = 5000;
  w32test::SetSetting("msg_send_timeout_ms", std::to_string(kBound));
  w32test::SetSetting("ui_close_busy_timeout_ms", "600000");  // the fake's own waits
  ASSERT_EQ(Enable("hang-in 431 600000\nrequest E2D_SCAN 0"), TWRC_SUCCESS) << app_->Condition();
  ASSERT_EQ(NextNotice(120), MSG_XFERREADY);
  EXPECT_TRUE(Logged("hang 431")) << "the progress notice reached the program";
  const DWORD start = GetTickCount();
  EXPECT_EQ(TransferAll(), 3);
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  EXPECT_LT(GetTickCount() - start, kBound) << "a notice after the first waited for the program";
  EXPECT_EQ(w32test::WaitForLaunchedPrograms(), std::vector<int>{-9}) << "ended, not asked to close";
  EXPECT_TRUE(LogStarting("notice 434 ").empty());
  EXPECT_EQ(AllNotices(), std::vector<TW_UINT16>{MSG_XFERREADY});
  Close();
}

// The root profile's marks of the application, from its product name; no
// settings program is started ("type.ini" [DEBUG] "HANDLE" 3).
TEST_F(WithInterface, OfficeAndFolioMarksFollowTheApplicationsName) {
  struct Row {
    const char* name;
    const char* office;
    const char* folio;
  };
  const Row rows[] = {
      {"Microsoft Word", "1", "0"},
      {"Microsoft Word 2000", "1", "0"},
      {"Microsoft Excel", "1", "0"},
      {"Microsoft PowerPoint 9", "1", "0"},
      {"Microsoft Outlook", "0", "0"},
      {"microsoft word", "0", "0"},
      {"Microsoft Wor", "0", "0"},
      {"KESTO_PavaneV2_Actwain", "0", "1"},
      {"KESTO_PavaneV2_Actwain2", "0", "0"},
      {"KESTO_PavaneV2", "0", "0"},
      {"Kesto Test App", "0", "0"},
  };
  MakeBus();
  SetTypeIni("DEBUG", "HANDLE", "3");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(Open(0, 2, row.name));
    ASSERT_EQ(Enable(""), TWRC_SUCCESS) << app_->Condition();
    EXPECT_EQ(Key(root_profile_, "Mode", "Office2000"), row.office);
    EXPECT_EQ(Key(root_profile_, "Mode", "FolioV2"), row.folio);
    EXPECT_EQ(Disable(), TWRC_SUCCESS);
    Close();
  }
  EXPECT_TRUE(w32test::WaitForLaunchedPrograms().empty()) << "no program was started";
}

// The compositions offered to the settings program follow the pixel types
// the application leaves, from the mode file's original list however often
// the interface opens, and the next capability load restores the list.
TEST_F(WithInterface, CompositionsFollowThePixelTypesTheApplicationLeaves) {
  MakeBus();
  SetTypeIni("DEBUG", "HANDLE", "3");
  ASSERT_NO_FATAL_FAILURE(Open(0, 2));
  auto leave = [&](std::vector<TW_UINT16> types) {
    TW_CAPABILITY cap{ICAP_PIXELTYPE, TWON_ENUMERATION,
                      entry_.DSM_MemAllocate(sizeof(TW_ENUMERATION) + types.size() * sizeof(TW_UINT16))};
    auto* e = static_cast<TW_ENUMERATION*>(entry_.DSM_MemLock(cap.hContainer));
    e->ItemType = TWTY_UINT16;
    e->NumItems = static_cast<TW_UINT32>(types.size());
    e->CurrentIndex = 0;
    e->DefaultIndex = 0;
    std::memcpy(e->ItemList, types.data(), types.size() * sizeof(TW_UINT16));
    entry_.DSM_MemUnlock(cap.hContainer);
    TW_UINT16 rc = Ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
    entry_.DSM_MemFree(cap.hContainer);
    return rc;
  };
  auto expectEvery = [&](const char* available, const char* saved) {
    for (const std::string& file : ModeFiles()) {
      EXPECT_EQ(Key(file, "ImageCompositionIMG", "Available"), available) << file;
      EXPECT_EQ(Key(file, "ImageCompositionIMG", "Available_bak"), saved) << file;
    }
  };
  for (const std::string& file : ModeFiles())
    WritePrivateProfileStringA("ImageCompositionIMG", "Available", "0,1,2", file.c_str());
  struct Step {
    const char* name;
    std::vector<TW_UINT16> types;  // empty: leave the list as it is
    const char* available;
  };
  const Step steps[] = {
      {"grey only", {TWPT_GRAY}, "2"},
      {"again, nothing changed", {}, "2"},
      {"line art only", {TWPT_BW}, "0,1"},
      {"line art and grey: grey is offered again", {TWPT_BW, TWPT_GRAY}, "0,1,2"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (!s.types.empty()) {
      ASSERT_EQ(leave(s.types), TWRC_SUCCESS) << app_->Condition();
    }
    ASSERT_EQ(Enable(""), TWRC_SUCCESS) << app_->Condition();
    expectEvery(s.available, "0,1,2");
    ASSERT_EQ(Disable(), TWRC_SUCCESS);
    expectEvery(s.available, "0,1,2");
  }
  Close();
  ASSERT_EQ(app_ == nullptr, true);
  app_ = std::make_unique<TwainApp>();
  ASSERT_EQ(app_->Open(), TWRC_SUCCESS) << app_->Condition();
  expectEvery("0,1,2", "-1");
  Close();
}

// MSG_ENABLEDS fails with TWCC_BADCAP when the interface cannot come up: no
// bridge in the "ui" folder, or a settings program that ends at its start.
// The source stays in state 4 and can scan without the interface.
TEST_F(WithInterface, NoBridgeOrNoProgramFailsTheEnable) {
  MakeBus();
  struct Row {
    const char* name;
    const char* script;
    bool removeBridge;
  };
  const Row rows[] = {
      {"no bridge", "", true},
      {"the program ends at once", "exit 0", false},
      {"the program never answers the handshake", "no-handshake", false},
  };
  w32test::SetSetting("ui_handshake_timeout_ms", "2000");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.removeBridge) fs::rename(kesto_ + "/ui/qor_ui.so", kesto_ + "/ui/qor_ui.away");
    ASSERT_NO_FATAL_FAILURE(Open(0, 2));
    EXPECT_EQ(Enable(row.script), TWRC_FAILURE);
    EXPECT_EQ(app_->Condition(), TWCC_BADCAP);
    TW_USERINTERFACE ui{};
    EXPECT_EQ(Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_FAILURE) << "state 4";
    Close();
    if (row.removeBridge) fs::rename(kesto_ + "/ui/qor_ui.away", kesto_ + "/ui/qor_ui.so");
    w32test::WaitForLaunchedPrograms();
  }
  EXPECT_TRUE(AllNotices().empty());
}

// A program that ends while the interface is up: the application gets one
// MSG_CLOSEDSREQ, and its MSG_DISABLEDS completes at once.
TEST_F(WithInterface, ProgramThatDiesBringsOneCloseRequest) {
  MakeBus();
  ASSERT_NO_FATAL_FAILURE(Open(0, 2));
  ASSERT_EQ(Enable("exit-later 0"), TWRC_SUCCESS) << app_->Condition();
  ASSERT_EQ(NextNotice(), MSG_CLOSEDSREQ);
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  EXPECT_EQ(AllNotices(), std::vector<TW_UINT16>{MSG_CLOSEDSREQ});
  Close();
}

// An application that answers MSG_CLOSEDSREQ by disabling and closing the
// source, closing the source manager and unloading it, all from its callback:
// the notice's way back through the manager stays mapped until it is done.
TEST_F(WithInterface, TheManagerUnloadedFromTheCloseRequestCallbackIsLeftSafely) {
  MakeBus();
  ASSERT_NO_FATAL_FAILURE(Open(0, 2));
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false;
  TW_UINT16 disabled = 0, closed = 0;
  {
    std::lock_guard lock(g_notices.mutex);
    g_notices.onCloseRequest = [&] {
      disabled = Disable();
      closed = app_->Close();
      app_.reset();  // the source manager's library goes
      std::lock_guard l(doneMutex);
      done = true;
      doneChanged.notify_all();
    };
  }
  ASSERT_EQ(Enable("exit-later 0"), TWRC_SUCCESS) << app_->Condition();
  {
    std::unique_lock lock(doneMutex);
    ASSERT_TRUE(doneChanged.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
  }
  EXPECT_EQ(disabled, TWRC_SUCCESS);
  EXPECT_EQ(closed, TWRC_SUCCESS);
  {
    std::lock_guard lock(g_notices.mutex);
    g_notices.onCloseRequest = nullptr;
  }
  // The delivering thread has left the manager's code (or it would have
  // faulted): a new manager loads and opens the source again.
  w32test::AwaitServiceThreadEnd();
  ASSERT_NO_FATAL_FAILURE(Open(0, 2));
  Close();
}

// MSG_DISABLEDS from inside the MSG_CLOSEDSREQ callback, on the thread the
// notice arrives on and on another thread, while the program is busy in its
// close request as the real one is: the program closes once its request has
// ended, never at the busy bound.
TEST_F(WithInterface, DisableInsideTheCloseRequestCallback) {
  MakeBus();
  w32test::SetSetting("ui_close_busy_timeout_ms", "600000");
  for (bool otherThread : {false, true}) {
    SCOPED_TRACE(otherThread ? "another thread" : "the callback's thread");
    ASSERT_NO_FATAL_FAILURE(Open(0, 2));
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    TW_UINT16 answer = 0;
    std::thread worker;
    {
      std::lock_guard lock(g_notices.mutex);
      g_notices.queue.clear();
      g_notices.all.clear();
      g_notices.onCloseRequest = [&] {
        auto disable = [&] {
          TW_UINT16 rc = Disable();
          std::lock_guard l(doneMutex);
          answer = rc;
          done = true;
          doneChanged.notify_all();
        };
        if (otherThread)
          worker = std::thread(disable);
        else
          disable();
      };
    }
    ASSERT_EQ(Enable("request E2D_CLOSEDIALOGREQUEST 0"), TWRC_SUCCESS) << app_->Condition();
    {
      std::unique_lock lock(doneMutex);
      ASSERT_TRUE(doneChanged.wait_for(lock, std::chrono::seconds(60), [&] { return done; }));
    }
    if (worker.joinable()) worker.join();
    EXPECT_EQ(answer, TWRC_SUCCESS);
    {
      std::lock_guard lock(g_notices.mutex);
      g_notices.onCloseRequest = nullptr;
    }
    EXPECT_EQ(w32test::WaitForLaunchedPrograms(), std::vector<int>{0});
    EXPECT_TRUE(Logged("result E2D_CLOSEDIALOGREQUEST 0\\n")) << "its request ended first";
    Close();
    std::ofstream(log_, std::ios::trunc);
  }
}

// In UI-only mode the scan request asks the application to close the source
// and starts nothing.
TEST_F(WithInterface, UiOnlyScanRequestSendsCloseOk) {
  MakeBus();
  ASSERT_NO_FATAL_FAILURE(Open(0, 2));
  ASSERT_EQ(Enable("request E2D_SCAN 0", MSG_ENABLEDSUIONLY), TWRC_SUCCESS) << app_->Condition();
  ASSERT_EQ(NextNotice(), MSG_CLOSEDSOK);
  EXPECT_FALSE(bus_->Reserved(0, 1)) << "no job was started";
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  EXPECT_EQ(AllNotices(), std::vector<TW_UINT16>{MSG_CLOSEDSOK});
  Close();
}

// The exports through the deliverable loaded by path: with no controller
// bound, every function that calls one answers 0x3FFE; a tw* call from
// another thread waits while the data-source lock is held.
TEST_F(WithInterface, ExportsWithoutTheControllerAndUnderTheLock) {
  HMODULE ds = LoadLibraryA((kesto_ + "/ktwsrc32.ds").c_str());
  ASSERT_NE(ds, nullptr) << w32::LastLoadError();
  auto get = [&](const char* name) {
    void* f = reinterpret_cast<void*>(GetProcAddress(ds, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  };
  char buffer[1024] = {};
  ScanFrame frame{};
  HGLOBAL image = 0;
  struct Row {
    const char* name;
    std::function<int(void*)> call;
  };
  const Row rows[] = {
      {"twScan", [](void* f) { return reinterpret_cast<LPFN_twScan>(f)(); }},
      {"twScanPreview", [&](void* f) { return reinterpret_cast<LPFN_twScanPreview>(f)(&image, &frame); }},
      {"twSelectMode", [](void* f) { return reinterpret_cast<LPFN_twSelectMode>(f)(1); }},
      {"twAddMode", [&](void* f) { return reinterpret_cast<LPFN_twAddMode>(f)(buffer, buffer, buffer); }},
      {"twDeleteMode", [&](void* f) { return reinterpret_cast<LPFN_twDeleteMode>(f)(buffer); }},
      {"twRenameMode",
       [&](void* f) { return reinterpret_cast<LPFN_twRenameMode>(f)(buffer, buffer, buffer, buffer); }},
      {"twSelectScanner", [&](void* f) { return reinterpret_cast<LPFN_twSelectScanner>(f)(0, buffer); }},
      {"twAddScanArea", [&](void* f) { return reinterpret_cast<LPFN_twAddScanArea>(f)(buffer, &frame); }},
      {"twDeleteScanArea", [&](void* f) { return reinterpret_cast<LPFN_twDeleteScanArea>(f)(buffer); }},
      {"twRenameScanArea", [&](void* f) { return reinterpret_cast<LPFN_twRenameScanArea>(f)(buffer, buffer); }},
      {"twRefreshScanner", [&](void* f) { return reinterpret_cast<LPFN_twRefreshScanner>(f)(buffer); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    void* f = get(row.name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(row.call(f), 0x3FFE);
  }
  EXPECT_EQ(image, 0u);
  EXPECT_EQ(reinterpret_cast<LPFN_twCancelScan>(get("twCancelScan"))(), 0);
  EXPECT_EQ(reinterpret_cast<LPFN_twCloseDialogRequest>(get("twCloseDialogRequest"))(), 0);
  // Not open: no block of a scanner.
  for (const char* name : {"twGetVersion", "twGetScannerInfo"})
    EXPECT_EQ(reinterpret_cast<LPFN_twGetVersion>(get(name))(), 0u) << name;
  EXPECT_EQ(GetProcAddress(ds, "dsStartScan"), nullptr) << "nothing else is exported";

  // Under the lock another thread's call waits; it runs once the lock is free.
  auto version = reinterpret_cast<LPFN_twGetVersion>(get("twGetVersion"));
  std::atomic<bool> returned{false};
  w32::EnterHostLock();
  std::thread other([&] {
    HGLOBAL block = version();
    returned = true;
    if (block) GlobalFree(block);
  });
  w32test::AwaitHostLockWaiters(1);
  EXPECT_FALSE(returned) << "the call waits for the lock";
  w32::LeaveHostLock();
  other.join();
  EXPECT_TRUE(returned);
  FreeLibrary(ds);
}

// The exports as a settings program that outlives the source reaches them:
// the scanner's blocks only while the source is open, and the close request
// only while the interface is enabled (states 5 to 7).
TEST_F(WithInterface, TheExportsAnswerNotOpenAfterTheCloseAndTheCloseRequestOnlyWhileEnabled) {
  MakeBus();
  ASSERT_NO_FATAL_FAILURE(Open(0, 2));
  HMODULE ds = LoadLibraryA((kesto_ + "/ktwsrc32.ds").c_str());
  ASSERT_NE(ds, nullptr) << w32::LastLoadError();
  auto closeRequest = reinterpret_cast<LPFN_twCloseDialogRequest>(GetProcAddress(ds, "twCloseDialogRequest"));
  auto version = reinterpret_cast<LPFN_twGetVersion>(GetProcAddress(ds, "twGetVersion"));
  auto info = reinterpret_cast<LPFN_twGetScannerInfo>(GetProcAddress(ds, "twGetScannerInfo"));
  ASSERT_TRUE(closeRequest && version && info);
  auto blocks = [&] {
    int got = 0;
    for (HGLOBAL block : {version(), info()}) {
      got += block != 0;
      if (block) GlobalFree(block);
    }
    return got;
  };
  // State 4: the blocks, but no close request.
  EXPECT_EQ(blocks(), 2);
  EXPECT_EQ(closeRequest(), 0);
  EXPECT_TRUE(AllNotices().empty()) << "MSG_CLOSEDSREQ in state 4";
  // State 5: the close request reaches the application.
  ASSERT_EQ(Enable(""), TWRC_SUCCESS) << app_->Condition();
  EXPECT_EQ(closeRequest(), 0);
  EXPECT_EQ(NextNotice(), MSG_CLOSEDSREQ);
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  EXPECT_EQ(closeRequest(), 0);
  Close();
  // Closed: nothing of the closed scanner, no request.
  EXPECT_EQ(blocks(), 0);
  EXPECT_EQ(closeRequest(), 0);
  EXPECT_EQ(AllNotices(), std::vector<TW_UINT16>{MSG_CLOSEDSREQ});
  FreeLibrary(ds);
}

// A scan that cannot start (the feeder's cover open, a sheet jammed in the
// feeder before the scan): the scan request answers the code, the program
// gets one error report, no MSG_XFERREADY comes and the source stays in
// state 5.
struct StartFailure {
  const char* name;
  const char* model;
  int adf;             // the mode's feeder setting
  const char* device;  // extra lines of the emulated scanner
  emuscsi::FeederState feeder;
  const char* answer;  // the scan request's result, hexadecimal
  const char* text;    // the error report's line
};

void PrintTo(const StartFailure& c, std::ostream* out) { *out << c.name; }

class ScanStartFailure : public WithInterface, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(ScanStartFailure, IsReportedOnceAndLeavesState5) {
  const StartFailure& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(dstest::ScanFixture::MakeBus(std::string("paper = no\n") + c.device, c.model));
  ASSERT_TRUE(bus_->LoadSheets(0, target_, Sheets(1)));
  ASSERT_TRUE(bus_->SetFeeder(0, target_, c.feeder));
  ASSERT_NO_FATAL_FAILURE(Open(c.adf, 2));
  ASSERT_EQ(Enable("request E2D_SCAN 0\nrequest E2D_CLOSEDIALOGREQUEST 0"), TWRC_SUCCESS) << app_->Condition();
  ASSERT_EQ(NextNotice(), MSG_CLOSEDSREQ);
  EXPECT_TRUE(Logged(std::string("result E2D_SCAN ") + c.answer + "\\n")) << ReadAll(log_);
  EXPECT_EQ(LogStarting("error ").size(), 1u) << ReadAll(log_);
  EXPECT_EQ(LogStarting(c.text).size(), 1u) << ReadAll(log_);
  EXPECT_FALSE(bus_->Reserved(0, target_)) << "the job has ended";
  TW_HANDLE h = nullptr;
  EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_FAILURE);
  EXPECT_EQ(app_->Condition(), TWCC_SEQERROR) << "state 5";
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  EXPECT_EQ(AllNotices(), std::vector<TW_UINT16>{MSG_CLOSEDSREQ});
  ASSERT_TRUE(bus_->SetFeeder(0, target_, emuscsi::FeederState{}));
  Close();
}

INSTANTIATE_TEST_SUITE_P(
    Feeder, ScanStartFailure,
    ::testing::Values(
        StartFailure{"CoverOpen", models::kScsiModel0, 1, "", {.cover_open = true}, "8890", "error 34960:"},
        // A feeder whose status has no jam bit answers its status read with
        // the jam's sense; one with the bit shows it there.
        StartFailure{"PaperJam", models::kScsiModel0, 1, "jam_status = check\n", {.jammed = true}, "8892",
                     "error 34962:"},
        StartFailure{"PaperJamStatusBit", models::kScsiModel3, 4, "", {.jammed = true}, "8892", "error 34962:"}),
    [](const ::testing::TestParamInfo<StartFailure>& info) { return std::string(info.param.name); });

// The program's cancel request, served before the first transfer: the
// transfer answers TWRC_CANCEL, the job ends and the cancel's text (0x8630)
// reaches the program once.
TEST_F(WithInterface, CancelRequestCancelsTheTransfer) {
  MakeBus();
  ASSERT_TRUE(bus_->LoadSheets(0, 1, Sheets(3)));
  ASSERT_NO_FATAL_FAILURE(Open(1, 2));
  ASSERT_EQ(Enable("request E2D_SCAN 0\nrequest E2D_CANCELSCAN 0\nrequest E2D_CLOSEDIALOGREQUEST 0"), TWRC_SUCCESS)
      << app_->Condition();
  ASSERT_EQ(NextNotice(), MSG_XFERREADY);
  ASSERT_TRUE(WaitForLog("result E2D_CANCELSCAN 0\\n")) << ReadAll(log_);
  TW_HANDLE h = nullptr;
  EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_CANCEL) << app_->Condition();
  EXPECT_EQ(h, nullptr);
  EXPECT_FALSE(bus_->Reserved(0, 1)) << "the job has ended";
  TW_PENDINGXFERS p{};
  EXPECT_EQ(Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_SUCCESS);
  EXPECT_EQ(p.Count, 0);
  ASSERT_EQ(NextNotice(), MSG_CLOSEDSREQ);
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  EXPECT_EQ(LogStarting("error 34352:").size(), 1u) << ReadAll(log_);
  EXPECT_EQ(LogStarting("error ").size(), 1u) << ReadAll(log_);
  EXPECT_EQ(LogStarting("notice " + uiproto::Hex(static_cast<std::uint32_t>(uiproto::D2E_ENDOFSCAN)) + " ").size(), 1u);
  Close();
}

// The preview request: the program gets the controller's preview bitmap
// (a packed DIB of the frame at the preview resolution) and a frame line:
// with an automatic document size the area the scanner detected (the A4
// sheet at the glass's corner), else an empty frame.
class Preview : public WithInterface, public ::testing::WithParamInterface<const char*> {};

TEST_P(Preview, HandsTheDibAndTheFrameToTheProgram) {
  const bool automatic = std::string(GetParam()) != "0";
  MakeBus();
  ASSERT_NO_FATAL_FAILURE(Open(0, 2));
  WritePrivateProfileStringA("DocumentSize", "Current", GetParam(), mode_.c_str());
  ASSERT_EQ(Enable("request E2D_SCANPREVIEW 0\nrequest E2D_CLOSEDIALOGREQUEST 0"), TWRC_SUCCESS)
      << app_->Condition();
  ASSERT_EQ(NextNotice(), MSG_CLOSEDSREQ);
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  std::vector<std::string> result = LogStarting("result E2D_SCANPREVIEW ");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].rfind("result E2D_SCANPREVIEW 0\\n", 0), 0u) << result[0];
  // Its last line is the frame.
  const std::string lines = result[0].substr(0, result[0].size() - 2);
  ScanFrame shown{};
  ASSERT_TRUE(uiproto::ParseFrameLine(lines.substr(lines.rfind("\\n") + 2), &shown)) << result[0];
  if (automatic) {
    // The A4 sheet at the glass's corner, in pixels (unit 2) at the mode's
    // 100 dpi; the device has no size code to report.
    const ScanFrame detected{0, 2, 0, 0, 0, 0, 2100 * 100 / 254, 0, 2970 * 100 / 254, 0};
    EXPECT_EQ(uiproto::FrameLine(shown), uiproto::FrameLine(detected));
  } else {
    EXPECT_EQ(uiproto::FrameLine(shown), uiproto::FrameLine(ScanFrame{})) << "no detection";
  }
  const std::string dib = ReadAll(log_ + ".pvd");
  ASSERT_GE(dib.size(), 40u);
  std::uint32_t header = 0;
  std::int32_t width = 0, height = 0;
  std::memcpy(&header, dib.data(), 4);
  std::memcpy(&width, dib.data() + 4, 4);
  std::memcpy(&height, dib.data() + 8, 4);
  EXPECT_EQ(header, 40u) << "a packed DIB";
  EXPECT_GT(width, 0);
  EXPECT_NE(height, 0);
  EXPECT_FALSE(bus_->Reserved(0, 1)) << "the preview's job has ended";
  EXPECT_EQ(AllNotices(), std::vector<TW_UINT16>{MSG_CLOSEDSREQ});
  // The same preview again, straight from the source the source manager
  // loaded: the program got the controller's bitmap byte for byte.
  HMODULE ds = GetModuleHandleA("ktwsrc32.ds");
  ASSERT_NE(ds, nullptr);
  auto preview = reinterpret_cast<LPFN_twScanPreview>(GetProcAddress(ds, "twScanPreview"));
  ASSERT_NE(preview, nullptr);
  HGLOBAL image = 0;
  ScanFrame frame{};
  ASSERT_EQ(preview(&image, &frame), 0);
  EXPECT_EQ(uiproto::FrameLine(frame), uiproto::FrameLine(shown));
  ASSERT_NE(image, 0u);
  const auto* bytes = static_cast<const char*>(GlobalLock(image));
  ASSERT_NE(bytes, nullptr);
  EXPECT_TRUE(std::string(bytes, GlobalSize(image)) == dib) << GlobalSize(image) << " bytes against " << dib.size();
  GlobalUnlock(image);
  GlobalFree(image);
  Close();
}

INSTANTIATE_TEST_SUITE_P(DocumentSizes, Preview, ::testing::Values("0", "90", "91"));

// sub.dll's stand-in gets its calls around the start of the program (owner,
// 1, the open scanner), and none under Win32s (the version is read when the
// source is loaded: one process each).
class SubDialog : public WithInterface, public ::testing::WithParamInterface<const char*> {};

TEST_P(SubDialog, AroundTheProgramsStartExceptUnderWin32s) {
  const bool win32s = std::string(GetParam()) == "win32s";
  w32test::SetSetting("version", GetParam());
  MakeBus();
  fs::copy_file(fs::path(KESTO_DS_FIXTURES) / "sub.so", kesto_ + "/ui/sub.so");
  HMODULE sub = LoadLibraryA((kesto_ + "/ui/sub.so").c_str());
  ASSERT_NE(sub, nullptr);
  auto* calls = reinterpret_cast<FakeLogFn>(GetProcAddress(sub, "fakeSubLog"))();
  SetTypeIni("DEBUG", "HANDLE", "3");
  ASSERT_NO_FATAL_FAILURE(Open(0, 2));
  calls->clear();
  ASSERT_EQ(Enable(""), TWRC_SUCCESS) << app_->Condition();
  if (win32s) {
    EXPECT_TRUE(calls->empty());
  } else {
    ASSERT_EQ(calls->size(), 2u);
    EXPECT_EQ((*calls)[0].rfind("open(", 0), 0u);
    EXPECT_NE((*calls)[0].find(",1,"), std::string::npos) << (*calls)[0];
    EXPECT_EQ((*calls)[1], "close");
  }
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  EXPECT_FALSE(Mapped("qor_ui.so")) << "the bridge unloaded";
  Close();
  FreeLibrary(sub);
}

INSTANTIATE_TEST_SUITE_P(Versions, SubDialog, ::testing::Values("winxp", "win32s"));

// The settings program's requests on settings sets, scan areas and scanners
// change the profiles through the controller: a new settings set is listed
// with its document size copied to its defaults, selecting it makes it
// current, a scan area is added, the refresh finds the same scanner first
// (0) and the selection reopens it (its root profile in the answer), while a
// browse index no record has reopens the old scanner and answers 0x3020.
TEST_F(WithInterface, SettingsSetScanAreaAndScannerRequests) {
  MakeBus();
  ASSERT_NO_FATAL_FAILURE(Open(0, 2));
  const std::size_t before = ModeFiles().size();
  ASSERT_EQ(Enable("request E2D_ADDMODE 0|Evening|icon.bmp|a comment\n"
                   "request E2D_ADDSCANAREA 0|Letter area|0 0 0 0 0 0 8 50 11 0\n"
                   "request E2D_REFRESHSCANNER 0\n"
                   "request E2D_SELECTSCANNER 0|0\n"
                   "request E2D_SELECTSCANNER 0|7\n"
                   "request E2D_CLOSEDIALOGREQUEST 0"),
            TWRC_SUCCESS)
      << app_->Condition();
  ASSERT_EQ(NextNotice(), MSG_CLOSEDSREQ);
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  EXPECT_TRUE(Logged("result E2D_ADDMODE 0\\n")) << ReadAll(log_);
  EXPECT_TRUE(Logged("result E2D_ADDSCANAREA 0\\n")) << ReadAll(log_);
  EXPECT_TRUE(Logged("result E2D_REFRESHSCANNER 0\\n")) << ReadAll(log_);
  EXPECT_TRUE(Logged("result E2D_SELECTSCANNER 3020\\n")) << ReadAll(log_);
  std::vector<std::string> select = LogStarting("result E2D_SELECTSCANNER 0\\n");
  ASSERT_EQ(select.size(), 1u) << ReadAll(log_);
  EXPECT_NE(select[0].find(fs::path(root_profile_).filename().string()), std::string::npos)
      << "the root profile's path: " << select[0];
  EXPECT_EQ(LogStarting("error ").size(), 1u) << "the missing record's report: " << ReadAll(log_);

  // The new settings set.
  std::vector<std::string> files = ModeFiles();
  EXPECT_EQ(files.size(), before + 1);
  char list[256] = {};
  GetPrivateProfileStringA("Mode", "Available", "", list, sizeof list, root_profile_.c_str());
  std::string added;
  std::stringstream in(list);
  for (std::string n; std::getline(in, n, ',');) {
    char key[16], name[64] = {};
    std::snprintf(key, sizeof key, "ItemName%02d", std::atoi(n.c_str()));
    GetPrivateProfileStringA("Mode", key, "", name, sizeof name, root_profile_.c_str());
    if (std::string(name) == "Evening") {
      std::snprintf(key, sizeof key, "ItemFile%02d", std::atoi(n.c_str()));
      char file[MAX_PATH] = {};
      GetPrivateProfileStringA("Mode", key, "", file, sizeof file, root_profile_.c_str());
      added = file;
    }
  }
  ASSERT_FALSE(added.empty()) << "the new settings set is listed";
  EXPECT_EQ(Key(added, "DocumentSize", "DataDefault00"), Key(added, "DocumentSize", "Data00"));
  EXPECT_EQ(Key(added, "DocumentSize", "UnitDefault00"), Key(added, "DocumentSize", "Unit00"));
  Close();
}

// With [InitiateScanner] 1 the scan opens the waiting dialog instead of the
// progress dialog; once the device stops waiting for paper the waiting
// dialog gives way to the progress dialog.
TEST_F(WithInterface, WaitingDialogGivesWayToProgress) {
  MakeBus();
  ASSERT_NO_FATAL_FAILURE(Open(1, 2));
  WritePrivateProfileStringA("InitiateScanner", "Current", "1", mode_.c_str());
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(Enable("request E2D_SCAN 0\nrequest E2D_CLOSEDIALOGREQUEST 0"), TWRC_SUCCESS) << app_->Condition();
  ASSERT_EQ(NextNotice(), MSG_XFERREADY);
  // The device holds its command in its wait mode until paper comes.
  std::thread paper([&] {
    bus_->AwaitHeld(1);
    bus_->LoadSheets(0, 1, Sheets(1));
  });
  TW_IMAGEINFO info{};
  EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS) << app_->Condition();
  paper.join();
  TW_HANDLE h = nullptr;
  EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_XFERDONE) << app_->Condition();
  if (h) entry_.DSM_MemFree(h);
  TW_PENDINGXFERS p{};
  EXPECT_EQ(Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_SUCCESS);
  if (p.Count != 0) {
    EXPECT_EQ(Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p), TWRC_SUCCESS);
  }
  ASSERT_EQ(NextNotice(), MSG_CLOSEDSREQ);
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  std::vector<std::string> order;
  for (const std::string& l : LogStarting("notice "))
    for (UINT m : {uiproto::D2E_OPENWAITINGDIALOG, uiproto::D2E_OPENWAITINGDIALOG_NC, uiproto::D2E_CLOSEWAITINGDIALOG,
                   uiproto::D2E_SHOWPROGRESS})
      if (l.rfind("notice " + uiproto::Hex(static_cast<std::uint32_t>(m)) + " ", 0) == 0) order.push_back(l.substr(7, 3));
  ASSERT_FALSE(order.empty()) << ReadAll(log_);
  EXPECT_TRUE(order[0] == "435" || order[0] == "436") << "the waiting dialog first: " << ReadAll(log_);
  EXPECT_EQ(std::count(order.begin(), order.end(), "431"), 1) << ReadAll(log_);
  Close();
}

// A second scan request while the first scan's pages wait for the
// application leaves the running scan alone: one MSG_XFERREADY, every sheet
// once.
TEST_F(WithInterface, ScanRequestWhileAScanRunsLeavesItAlone) {
  MakeBus();
  ASSERT_TRUE(bus_->LoadSheets(0, 1, Sheets(3)));
  ASSERT_NO_FATAL_FAILURE(Open(1, 2));
  ASSERT_EQ(Enable("request E2D_SCAN 0\nrequest E2D_SCAN 0\nrequest E2D_CLOSEDIALOGREQUEST 0"), TWRC_SUCCESS)
      << app_->Condition();
  ASSERT_EQ(NextNotice(), MSG_XFERREADY);
  ASSERT_TRUE(WaitForLog("result E2D_CLOSEDIALOGREQUEST")) << "both scan requests served in state 6";
  EXPECT_EQ(LogStarting("result E2D_SCAN 0").size(), 2u) << ReadAll(log_);
  EXPECT_EQ(TransferAll(), 3);
  ASSERT_EQ(NextNotice(), MSG_CLOSEDSREQ);
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  EXPECT_EQ(AllNotices(), (std::vector<TW_UINT16>{MSG_XFERREADY, MSG_CLOSEDSREQ}));
  Close();
}

// The mode request makes the settings set current through the controller
// and resets its first document size from its defaults.
TEST_F(WithInterface, ModeRequestResetsTheDocumentSizeFromItsDefaults) {
  MakeBus();
  ASSERT_NO_FATAL_FAILURE(Open(0, 2));
  const int current = static_cast<int>(GetPrivateProfileIntA("Mode", "Current", 0, root_profile_.c_str()));
  WritePrivateProfileStringA("DocumentSize", "Data00", "1 2 3 4 5 6 7 8", mode_.c_str());
  WritePrivateProfileStringA("DocumentSize", "DataDefault00", "0 0 0 0 210 0 297 0", mode_.c_str());
  WritePrivateProfileStringA("DocumentSize", "Unit00", "0", mode_.c_str());
  WritePrivateProfileStringA("DocumentSize", "UnitDefault00", "1", mode_.c_str());
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(Enable("request E2D_SELECTMODE " + std::to_string(current) + "\nrequest E2D_CLOSEDIALOGREQUEST 0"),
            TWRC_SUCCESS)
      << app_->Condition();
  ASSERT_EQ(NextNotice(), MSG_CLOSEDSREQ);
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  EXPECT_TRUE(Logged("result E2D_SELECTMODE 0\\n")) << ReadAll(log_);
  EXPECT_EQ(GetPrivateProfileIntA("Mode", "Current", -1, root_profile_.c_str()), current);
  EXPECT_EQ(Key(mode_, "DocumentSize", "Data00"), "0 0 0 0 210 0 297 0");
  EXPECT_EQ(Key(mode_, "DocumentSize", "Unit00"), "1");
  Close();
}

// An application thread inside the source manager (its lock held, waiting
// for ours) while the I/O thread serves the close request that raises a
// notice: no deadlock, because the notice goes to the source manager only
// after our lock is left. The test holds our lock to line both up (barriers):
// it serves the program's start requests itself and stops at the close
// request, which the I/O thread then waits to serve.
TEST_F(WithInterface, NoticeOnTheIoThreadWhileTheApplicationIsInTheSourceManager) {
  MakeBus();
  ASSERT_NO_FATAL_FAILURE(Open(0, 2));
  w32::EnterHostLock();
  ASSERT_EQ(Enable("request E2D_CLOSEDIALOGREQUEST 0"), TWRC_SUCCESS) << app_->Condition();
  for (;;) {
    MSG m;
    if (PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) {
      if (m.message == uiproto::E2D_CLOSEDIALOGREQUEST) break;
      PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);
      DispatchMessageA(&m);
      continue;
    }
    pollfd fd{w32::QueueDescriptor(), POLLIN, 0};
    ::poll(&fd, 1, 1000);
  }
  w32test::AwaitHostLockWaiters(1);  // the I/O thread, for the close request
  TW_UINT16 rc = TWRC_FAILURE;
  std::thread application([&] {
    TW_STATUS status{};
    rc = app_->Call(&app_->source(), DG_CONTROL, DAT_STATUS, MSG_GET, &status);
  });
  w32test::AwaitHostLockWaiters(2);  // and the application, inside the source manager
  w32::LeaveHostLock();
  application.join();
  EXPECT_EQ(rc, TWRC_SUCCESS);
  ASSERT_EQ(NextNotice(), MSG_CLOSEDSREQ);
  EXPECT_EQ(Disable(), TWRC_SUCCESS);
  Close();
}

}  // namespace
