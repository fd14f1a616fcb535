// The UI bridge "qor_ui.dll" loaded by path from the stage tree, with a fake
// data source at the data source's place and a fake settings program at the
// program's place in the Windows directory; the program is a real process
// that talks to the bridge over the platform's windows and exchange files.
// Cases that start the program run on the real clock with the default bounds
// (a case about a bound shortens that one); only the poll is shortened.
//
// The cases of EitherProgram run twice: with the fake program and with the
// real settings program, the staged one that seeding links at the program's
// place. What only the fake program tells (its log) is checked with it alone;
// the cases that script the fake's requests or misbehaviour stay with it.
#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "fake_ds.h"
#include "fake_ui_log.h"

#include <bridge/ui_api.h>
#include <protocol/ui_protocol.h>
#include <win32.h>
#include <win32/testing.h>

#include <dlfcn.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace uiproto;

using bridgetest::Place;
using bridgetest::Uif;

using fakeui::ReadAll;

HWND W(std::uintptr_t id) { return reinterpret_cast<HWND>(id); }

// The settings program the bridge starts.
enum class Program { kFake, kReal };
const char* NameOf(Program p) { return p == Program::kFake ? "FakeProgram" : "RealProgram"; }
void PrintTo(Program p, std::ostream* out) { *out << NameOf(p); }

class Bridge : public ::testing::Test {
 public:
  explicit Bridge(Program program = Program::kFake) : program_(program) {}

  void SetUp() override {
    root_ = w32test::UseTemporaryRoot();
    w32test::SetSetting("ui_poll_ms", "10");
    log_ = root_ + "/fakeui.log";
    w32test::SetSetting("fakeui_log", log_);
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);  // seeds the Windows directory
    kesto_ = std::string(windows) + "/twain_32/kesto_v2";
    ui_ = kesto_ + "/ui";
    rootProfile_ = bridgetest::EmptyRootProfile(kesto_);
    if (Fake()) {
      Place(FAKE_UI, ui_ + "/qor_ui");
    } else {
      ASSERT_TRUE(fs::is_symlink(ui_ + "/qor_ui")) << "the staged program, linked by seeding";
      // The real program, with its English library, on Qt's offscreen
      // platform, which it inherits.
      w32test::SetSetting("language", "0x0409");
      const char* platform = std::getenv("QT_QPA_PLATFORM");
      platform_ = platform ? platform : "";
      hadPlatform_ = platform != nullptr;
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    record_ = SC_SCANNER_RECORD{};
    std::strcpy(record_.szVendor, "KESTO");
    std::strcpy(record_.szProduct, "KV-S1000");
    w32test::ClearMessageBoxLog();
  }
  void TearDown() override {
    w32test::UseRealClock();  // and no sleep hook of a case left
    bridgetest::Unload(bridge_, ds_);
    if (!Fake()) {
      if (hadPlatform_) {
        setenv("QT_QPA_PLATFORM", platform_.c_str(), 1);
      } else {
        unsetenv("QT_QPA_PLATFORM");
      }
    }
  }

  bool Fake() const { return program_ == Program::kFake; }

  void LoadDs(const char* fixture = FAKE_DS) { bridgetest::LoadFakeDs(fixture, kesto_, &ds_, &fake_); }
  void LoadBridge() { bridgetest::LoadBridge(ui_, &bridge_, &uif_); }
  void Load() {
    LoadDs();
    LoadBridge();
  }
  // The bridge loaded again with the language setting (the error-text
  // library is chosen at load).
  void ReloadBridgeIn(const char* language) {
    w32test::SetSetting("language", language);
    if (bridge_) {
      w32::HostLockHold hold;
      FreeLibrary(bridge_);
    }
    LoadBridge();
  }
  HWND Open(const std::string& script, HWND parent = W(0x5e0001), const char* root = nullptr) {
    w32test::SetSetting("fakeui_script", script);
    startUps_ = fake_ ? CountCalls("twGetScannerInfo") : 0;
    return uif_.open(parent, root ? root : rootProfile_.c_str(), &record_);
  }
  // Blocks until the program opened last has started: the fake program's
  // script is done; the real program has made its start-up requests (the
  // version, then the scanner's names).
  bool WaitUntilStarted() {
    return Fake() ? WaitForLog("script done") : WaitForCall("twGetScannerInfo", startUps_ + 1);
  }
  // The program's log, one entry a line.
  std::vector<std::string> Log() { return fakeui::LogLines(log_); }
  std::vector<std::string> LogStarting(const std::string& prefix) { return fakeui::LogLinesStarting(log_, prefix); }
  // Blocks until the log holds the entry.
  bool WaitForLog(const std::string& entry, int timeout_ms = 60000) {
    return fakeui::WaitForLogEntry(root_, log_, entry, timeout_ms);
  }
  std::vector<std::string> Calls() { return bridgetest::Calls(*fake_); }
  // Blocks until the fake data source has seen that many calls of that name.
  bool WaitForCall(const std::string& name, int count = 1) { return bridgetest::WaitForCalls(*fake_, name, count); }
  int CountCalls(const std::string& name) { return bridgetest::CountCalls(*fake_, name); }
  std::vector<std::string> Leftovers() { return bridgetest::Leftovers(ui_); }
  std::string ErrorText(int id) {
    HMODULE m = LoadLibraryA((ui_ + "/ERR_ENG.dll").c_str());
    char buf[256] = {};
    LoadStringA(m, static_cast<UINT>(id), buf, sizeof buf);
    FreeLibrary(m);
    return buf;
  }

  std::string root_, log_, kesto_, ui_, rootProfile_;
  HMODULE ds_ = nullptr, bridge_ = nullptr;
  FakeDs* fake_ = nullptr;
  Uif uif_{};
  SC_SCANNER_RECORD record_{};

 private:
  Program program_;
  int startUps_ = 0;
  std::string platform_;
  bool hadPlatform_ = false;
};

// The cases that run with the fake program and once more with the real one.
class EitherProgram : public Bridge, public ::testing::WithParamInterface<Program> {
 public:
  EitherProgram() : Bridge(GetParam()) {}
};

INSTANTIATE_TEST_SUITE_P(Bridge, EitherProgram, ::testing::Values(Program::kFake, Program::kReal),
                         [](const ::testing::TestParamInfo<Program>& info) { return std::string(NameOf(info.param)); });

// ---- Requests ------------------------------------------------------------------

TEST_F(Bridge, EveryRequestCarriesItsInputToTheDataSourceAndItsResultBack) {
  Load();
  const std::string dib = std::string("BM-like\0\r\n\xff bytes of a packed bitmap", 36) + std::string(5000, '\x5a');
  {
    std::lock_guard lock(fake_->mutex);
    fake_->answers = {{"twScan", -1}, {"twCancelScan", 0x3030}, {"twSelectMode", 1}, {"twAddMode", 0x2401},
                      {"twSelectScanner", 0x3040}, {"twRefreshScanner", 1}, {"twDeleteScanArea", 7}};
    fake_->preview = dib;
    fake_->previewFrame = ScanFrame{9, 1, -12, 4294967295u, -1, 0, 210, 50, 297, 99};
  }
  const std::string frameLine = "4 1 -3 4294967295 -2147483648 0 2147483647 1 -7 99";
  struct Row {
    std::string step;    // the program's script line
    std::string call;    // what the data source saw ("" none)
    std::string output;  // what the program read
  } rows[] = {
      {"request E2D_CLOSEDIALOGREQUEST 0", "twCloseDialogRequest", "0\n"},
      {"request E2D_SCAN 0", "twScan", "ffffffff\n"},
      {"request E2D_CANCELSCAN 0", "twCancelScan", "3030\n"},
      {"request E2D_GETVERSION 0", "twGetVersion", "0\n2.45 / 1.00 fake\n"},
      {"request E2D_SELECTMODE 3", "twSelectMode(3)", "1\n"},
      {"request E2D_SCANPREVIEW 0", "twScanPreview",
       "0\n" + Hex(static_cast<std::uint32_t>(dib.size())) + "\n" + ExchangePath(kPreviewDataFile) +
           "\n9 1 -12 4294967295 -1 0 210 50 297 99\n"},
      {"request E2D_ADDMODE 0|Set one|icon7.bmp and more words|first\x1e\x1esecond", "twAddMode(Set one|icon7.bmp|first\x1e\x1esecond)",
       "2401\n"},
      {"request E2D_DELETEMODE 0|Set one", "twDeleteMode(Set one)", "0\n"},
      {"request E2D_RENAMEMODE 0|old|new|icon.bmp|a comment", "twRenameMode(old|new|icon.bmp|a comment)", "0\n"},
      {"request E2D_ADDSCANAREA 0|A4 area|" + frameLine, "twAddScanArea(A4 area)", "0\n"},
      {"request E2D_DELETESCANAREA 0|A4 area", "twDeleteScanArea(A4 area)", "7\n"},
      {"request E2D_RENAMESCANAREA 0|A4 area|Letter", "twRenameScanArea(A4 area|Letter)", "0\n"},
      {"request E2D_SELECTSCANNER 0|7", "twSelectScanner(7)", "3040\n/w/Profile/root.ini\n"},
      {"request E2D_REFRESHSCANNER 0", "twRefreshScanner", "1\n/w/Profile/root.ini\n"},
      {"request E2D_GETSCANNERINFO 0", "twGetScannerInfo", "0\nKESTO\nKV-S1000 (fake)\n"},
      // Without its input file: 1, and the data source is not called.
      {"bare E2D_DELETEMODE 0", "", "1\n"},
      {"bare E2D_ADDSCANAREA 0", "", "1\n"},
      // Input that does not read as its form is no input either.
      {"request E2D_SELECTSCANNER 0|seven", "", "1\n\n"},
      {"request E2D_ADDSCANAREA 0|area|1 2 3", "", "1\n"},
  };
  std::string script;
  for (const auto& r : rows) script += r.step + "\n";
  const std::size_t live = w32test::GlobalLiveCount();
  ASSERT_NE(Open(script), nullptr);
  ASSERT_TRUE(WaitForLog("script done"));
  EXPECT_EQ(uif_.close(), 0);

  // The start requests, then one result per row, in order.
  std::vector<std::string> results = LogStarting("result ");
  ASSERT_EQ(results.size(), std::size(rows) + 2);
  EXPECT_EQ(results[0], "result E2D_GETVERSION 0\\n2.45 / 1.00 fake\\n");
  EXPECT_EQ(results[1], "result E2D_GETSCANNERINFO 0\\nKESTO\\nKV-S1000 (fake)\\n");
  std::vector<std::string> calls = Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "twGetVersion");
  EXPECT_EQ(calls[1], "twGetScannerInfo");
  std::size_t next = 2;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].step);
    std::string escaped;
    for (char c : rows[i].output) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    const RequestFiles* f = nullptr;
    for (const auto& r : kRequests)
      if (rows[i].step.find(std::string(" ") + r.name + " ") != std::string::npos) f = &r;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(results[i + 2], std::string("result ") + f->name + " " + escaped);
    if (!rows[i].call.empty()) {
      ASSERT_LT(next, calls.size());
      EXPECT_EQ(calls[next++], rows[i].call);
    }
  }
  EXPECT_EQ(next, calls.size());  // no other call
  // The ScanFrame line round trip, and the preview file equal to the block,
  // which was freed.
  std::lock_guard lock(fake_->mutex);
  ASSERT_EQ(fake_->frames.size(), 1u);
  ScanFrame want{};
  ASSERT_TRUE(ParseFrameLine(frameLine, &want));
  EXPECT_EQ(std::memcmp(&fake_->frames[0], &want, sizeof want), 0);
  EXPECT_EQ(fake_->frames[0].nYOffset, INT32_MIN);
  EXPECT_EQ(fake_->frames[0].nXOffsetFrac, 4294967295u);
  EXPECT_EQ(ReadAll(log_ + ".pvd"), dib);
  EXPECT_EQ(w32test::GlobalLiveCount(), live);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(Bridge, MissingNamesWarnAtLoadAndAnswerMinusOneOrNoBlock) {
  LoadDs(FAKE_DS_PARTIAL);
  LoadBridge();
  std::vector<std::string> boxes;
  for (const auto& b : w32test::MessageBoxLog()) {
    EXPECT_EQ(b.caption, "");
    boxes.push_back(b.text);
  }
  EXPECT_EQ(boxes, (std::vector<std::string>{"twScan() failed.", "twAddMode() failed.", "twGetVersion() failed.",
                                             "twGetScannerInfo() failed."}));
  ASSERT_NE(Open("request E2D_SCAN 0\nrequest E2D_ADDMODE 0|n|i|c\nrequest E2D_SELECTMODE 2\n"), nullptr);
  ASSERT_TRUE(WaitForLog("script done"));
  uif_.close();
  EXPECT_EQ(LogStarting("result "),
            (std::vector<std::string>{"result E2D_GETVERSION 1\\n\\n", "result E2D_GETSCANNERINFO 1\\n\\n\\n",
                                      "result E2D_SCAN ffffffff\\n", "result E2D_ADDMODE ffffffff\\n",
                                      "result E2D_SELECTMODE 0\\n"}));
  EXPECT_EQ(Calls(), std::vector<std::string>{"twSelectMode(2)"});
}

TEST_P(EitherProgram, NoDataSourceEveryNameIsMissing) {
  fs::remove(kesto_ + "/ktwsrc32.ds");
  LoadBridge();
  EXPECT_EQ(w32test::MessageBoxLog().size(), 15u);
  EXPECT_EQ(w32test::MessageBoxLog().front().text, "twScan() failed.");
  EXPECT_EQ(w32test::MessageBoxLog().back().text, "twGetScannerInfo() failed.");
}

TEST_F(Bridge, BlocksAreReadWithinTheirSize) {
  Load();
  {
    std::lock_guard lock(fake_->mutex);
    fake_->version = std::string(64, 'v');  // no terminator in the block
    fake_->infoRaw = std::string(40, 'n');  // vendor runs into the model, which has none either
    fake_->infoSize = 40;
  }
  ASSERT_NE(Open(""), nullptr);
  ASSERT_TRUE(WaitForLog("script done"));
  uif_.close();
  EXPECT_EQ(LogStarting("result "),
            (std::vector<std::string>{"result E2D_GETVERSION 0\\n" + std::string(64, 'v') + "\\n",
                                      "result E2D_GETSCANNERINFO 0\\n" + std::string(32, 'n') + "\\n" +
                                          std::string(8, 'n') + "\\n"}));
}

TEST_F(Bridge, ARequestServedInsideAnotherKeepsItsOwnFiles) {
  Load();
  {
    std::lock_guard lock(fake_->mutex);
    fake_->drainInPreview = true;
    fake_->preview = "DIB";
    fake_->previewFrame = ScanFrame{1, 0, 2, 0, 3, 0, 4, 0, 5, 0};
    fake_->answers["twAddScanArea"] = 0x282B;
  }
  ASSERT_NE(Open("nested\n"), nullptr);
  ASSERT_TRUE(WaitForLog("script done"));
  uif_.close();
  std::vector<std::string> calls = Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2], "twScanPreview");
  EXPECT_EQ(calls[3], "twAddScanArea(inner)");
  EXPECT_EQ(LogStarting("result E2D_ADDSCANAREA"), std::vector<std::string>{"result E2D_ADDSCANAREA 282b\\n"});
  EXPECT_EQ(LogStarting("result E2D_SCANPREVIEW"),
            std::vector<std::string>{"result E2D_SCANPREVIEW 0\\n3\\n" + ExchangePath(kPreviewDataFile) +
                                     "\\n1 0 2 0 3 0 4 0 5 0\\n"});
  std::lock_guard lock(fake_->mutex);
  ASSERT_EQ(fake_->frames.size(), 1u);
  EXPECT_EQ(fake_->frames[0].nXOffset, -2);
  EXPECT_EQ(fake_->frames[0].nLengthFrac, 9u);
}

// The mode rename pauses after the data source's call and before its output
// is written, for the setting's time (300 ms unless set); no other request
// pauses. The program is up and idle; the requests come from this process
// through the bridge window, served by the platform's I/O thread as the
// program's are, on the manual clock, where a pause moves the clock at once.
TEST_F(Bridge, OnlyTheModeRenamePausesAndForTheSettingsTime) {
  Load();
  HWND window = Open("");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitForLog("script done"));
  const std::map<UINT, std::vector<std::string>> inputs = {
      {E2D_ADDMODE, {"n", "i", "c"}},
      {E2D_DELETEMODE, {"n"}},
      {E2D_RENAMEMODE, {"old", "new", "icon.bmp", "comment"}},
      {E2D_ADDSCANAREA, {"a", "1 0 2 0 3 0 4 0 5 0"}},
      {E2D_DELETESCANAREA, {"a"}},
      {E2D_RENAMESCANAREA, {"a", "b"}},
      {E2D_SELECTSCANNER, {"1"}},
  };
  struct Pause {
    DWORD ms;
    std::string lastCall;  // the data source's latest call when it began
    bool outputThere, doneThere;
  };
  std::mutex pausesMutex;
  std::vector<Pause> pauses;
  struct Row {
    const char* setting;  // ui_rename_pause_ms ("" unset)
    std::uint64_t pause;
  } rows[] = {{"", 300}, {"1234", 1234}, {"0", 0}};
  const RequestFiles* rename = FindRequest(E2D_RENAMEMODE);
  w32test::UseManualClock(1000, false);
  w32test::SetSleepHook([&](DWORD ms) {
    std::vector<std::string> calls = Calls();
    std::lock_guard lock(pausesMutex);
    pauses.push_back({ms, calls.empty() ? "" : calls.back(), fs::exists(ui_ + "/" + rename->output),
                      fs::exists(ui_ + "/" + rename->done)});
  });
  for (const Row& row : rows) {
    w32test::SetSetting("ui_rename_pause_ms", row.setting);
    for (const RequestFiles& r : kRequests) {
      SCOPED_TRACE(std::string(row.setting) + " " + r.name);
      auto in = inputs.find(r.message);
      ASSERT_EQ(r.input != nullptr, in != inputs.end());
      if (r.input) {
        std::string content;
        for (const auto& line : in->second) content += line + "\n";
        ASSERT_TRUE(WriteExchange(r.input, content));
      }
      {
        std::lock_guard lock(pausesMutex);
        pauses.clear();
      }
      const std::uint64_t before = w32test::ClockNow();
      SendMessageA(window, r.message, 0, 0);
      const std::uint64_t paused = w32test::ClockNow() - before;
      std::string output;
      EXPECT_TRUE(TakeExchange(r.output, &output));
      EXPECT_TRUE(TakeExchange(r.done, &output));
      std::lock_guard lock(pausesMutex);
      if (r.message != E2D_RENAMEMODE) {
        EXPECT_EQ(paused, 0u);
        EXPECT_TRUE(pauses.empty());
        continue;
      }
      EXPECT_EQ(paused, row.pause);
      ASSERT_EQ(pauses.size(), 1u);
      EXPECT_EQ(pauses[0].ms, row.pause);
      EXPECT_EQ(pauses[0].lastCall, "twRenameMode(old|new|icon.bmp|comment)");
      EXPECT_FALSE(pauses[0].outputThere);
      EXPECT_FALSE(pauses[0].doneThere);
    }
  }
  w32test::UseRealClock();
  EXPECT_EQ(uif_.close(), 0);
  EXPECT_EQ(CountCalls("twRenameMode"), 3);
  EXPECT_EQ(w32test::WaitForLaunchedPrograms(), std::vector<int>{0});
}

// ---- Notices -------------------------------------------------------------------

TEST_F(Bridge, EveryNoticeReachesTheProgramAndItsAnswerIsRead) {
  Load();
  ASSERT_NE(Open(""), nullptr);
  ASSERT_TRUE(WaitForLog("script done"));
  struct Row {
    std::function<std::intptr_t()> call;
    std::intptr_t answer;  // of the uif* function
    std::string notice;    // at the program, "" for none
  } rows[] = {
      {[&] { return uif_.endOfScan(); }, 0, "notice 433 0 0 -> 1"},
      {[&] { return uif_.setProgress(500, 2); }, 0, "notice 434 1f4 2 -> 1"},
      {[&] { return uif_.setProgress(1000, -1); }, 0, "notice 434 3e8 ffffffff -> 1"},
      {[&] { return uif_.openWaiting(1, 0); }, 0, "notice 435 0 0 -> 1"},
      {[&] { return uif_.closeWaiting(); }, 0, "notice 437 0 0 -> 1"},
      {[&] { return uif_.closeWaiting(); }, 1, "notice 437 0 0 -> 0"},  // none open
      {[&] { return uif_.openWaiting(0, 5); }, 0, "notice 436 1 0 -> 1"},
      {[&] { return uif_.closeWaiting(); }, 0, "notice 437 0 0 -> 1"},
      {[&] { return uif_.openWaiting(2, 0); }, 1, ""},  // no such dialog: nothing sent
      {[&] { return uif_.closeProgress(); }, 0, "notice 432 0 0 -> 1"},
  };
  std::vector<std::string> want;
  for (const auto& r : rows) {
    EXPECT_EQ(r.call(), r.answer) << r.notice;
    if (!r.notice.empty()) want.push_back(r.notice);
  }
  // The progress dialog: its window from "ui_pghw.tmp", then 0 while one is open.
  HWND progress = uif_.showProgress(W(0x1234), 0x10005);
  EXPECT_NE(progress, nullptr);
  EXPECT_EQ(uif_.showProgress(nullptr, 3), nullptr);
  want.push_back("notice 431 1234 10005 -> 1");
  want.push_back("notice 431 0 3 -> 1");
  EXPECT_EQ(LogStarting("progress "), std::vector<std::string>{"progress " + HexWindow(progress) + " pages 5"});
  uif_.close();
  std::vector<std::string> notices = LogStarting("notice ");
  ASSERT_EQ(notices.size(), want.size() + 1);
  notices.pop_back();
  EXPECT_EQ(notices, want);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_P(EitherProgram, WithoutAProgramNothingIsSent) {
  Load();
  EXPECT_EQ(uif_.openWaiting(1, 0), 1);
  EXPECT_EQ(uif_.openWaiting(0, 1), 1);
  EXPECT_EQ(uif_.closeWaiting(), 1);
  EXPECT_EQ(uif_.showProgress(W(0x1234), 2), nullptr);
  EXPECT_EQ(uif_.setProgress(10, 1), 0);
  EXPECT_EQ(uif_.closeProgress(), 0);
  EXPECT_EQ(uif_.endOfScan(), 0);
  EXPECT_EQ(uif_.close(), 0);  // never opened
  EXPECT_TRUE(w32test::WaitForLaunchedPrograms().empty());
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(Bridge, AProgramWithoutAClientFailsTheWaitingDialogsAndAnOpenProgressAnswersNoWindow) {
  Load();
  ASSERT_NE(Open("no-client\nprogress-open\n"), nullptr);
  ASSERT_TRUE(WaitForLog("script done"));
  EXPECT_EQ(uif_.openWaiting(1, 0), 1);
  EXPECT_EQ(uif_.openWaiting(0, 0), 1);
  EXPECT_EQ(uif_.showProgress(nullptr, 1), nullptr);
  uif_.close();
  EXPECT_EQ(LogStarting("notice 43"), (std::vector<std::string>{"notice 435 0 0 -> 0", "notice 436 0 0 -> 0",
                                                                 "notice 431 0 1 -> 1", "notice 430 0 0 -> 1"}));
}

// ---- Errors --------------------------------------------------------------------

TEST_P(EitherProgram, EveryCodeShowsItsStringAndEveryOtherCodeTheGeneralOne) {
  Load();
  // The table as the protocol fixes it.
  const std::vector<std::pair<int, std::vector<int>>> table = {
      {5050, {0x2287, 0x3020}},
      {5051, {0x1020, 0x2401}},
      {5052, {0x2404, 0x240A, 0x2823, 0x282A, 0x8FF0, 0x8FFF}},
      {5053, {0x83A0}},
      {5054, {0x8894}},
      {5055, {0x8041, 0x8043, 0x8890, 0x8891}},
      {5056, {0x8630}},
      {5057, {0x2828, 0x8892, 0x8893}},
      {5058, {0x8200, 0x8500, 0x8600, 0x8601, 0x8602, 0x8610, 0x8620, 0x8816, 0x8817, 0x8818, 0x8820, 0x8821,
              0x8840, 0x8860, 0x88A0}},
      {5059, {0x2307, 0x230D, 0x2606}},
      {5060, {0x2403, 0x2702, 0x2803, 0x88C0}},
      {5061, {0x240C, 0x3070, 0x88B0}},
      {5062, {0x260C, 0x260F}},
      {5064, {0x2101}},
      {5066, {0x3080}},
      {5067, {0x260A, 0x3090}},
      {5068, {0x8029}},
      {5069, {0x2150}},
      {5070, {0x88CF}},
      {5071, {0x2810}},
      {5072, {0x2820}},
      {5073, {0x2821}},
      {5074, {0x2822}},
      {5075, {0x282B}},
      {5076, {0x2824}},
      {5077, {0x2826}},
      {5078, {0x2827}},
      {5079, {0x2829}},
      {5080, {0x8260}},
  };
  std::map<int, int> expected;
  for (const auto& [id, codes] : table)
    for (int c : codes) expected[c] = id;
  std::vector<int> probes = {0, -1, -0x2287, 0x12287, 0x7FFFFFFF, INT32_MIN, 0x2825, 0x3FFD, 0x3FFE};
  for (const auto& [code, id] : expected) {
    probes.push_back(code);
    probes.push_back(code - 1);
    probes.push_back(code + 1);
  }
  for (int code : probes) {
    auto it = expected.find(code);
    int id = it == expected.end() ? 5063 : it->second;
    SCOPED_TRACE(testing::Message() << std::hex << code << " -> " << std::dec << id);
    w32test::ClearMessageBoxLog();
    EXPECT_EQ(uif_.error(W(0x5e0001), code), 0);
    auto boxes = w32test::MessageBoxLog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "TWAIN Driver Ver.2");
    EXPECT_EQ(boxes[0].text, std::to_string(code) + ":\r\n" + ErrorText(id));
    EXPECT_EQ(boxes[0].flags & MB_TYPEMASK, MB_OK);
  }
  EXPECT_EQ(ErrorText(5058), ErrorText(5058));
  EXPECT_NE(ErrorText(5063), "");
}

// The languages of the error-text libraries: the setting "language" that
// chooses each, and its library's name.
struct Language {
  const char* id;
  const char* name;
};
constexpr Language kLanguages[] = {{"0x0409", "ENG"}, {"0x0407", "GER"}, {"0x040A", "SPA"}, {"0x040C", "FRA"},
                                   {"0x0410", "ITA"}, {"0x0411", "JPN"}, {"0x0413", "DUT"}, {"0x0416", "POR"}};
constexpr std::size_t kLanguageCount = std::size(kLanguages);

// What the codes of one row of the bridge's code table mean to the person who
// reads their text: a phrase of that meaning in each language (in the order of
// kLanguages), which that row's text holds and no other row's text of the
// same language holds.
struct CodeMeaning {
  std::vector<int> codes;
  std::array<const char*, kLanguageCount> phrases;
};
const CodeMeaning kMeanings[] = {
    // No device module found a scanner; no scanner found, or not ready.
    {{0x2287, 0x3020},
     {"not connected or not ready", "nicht angeschlossen", "no está conectado", "pas connecté", "non è collegato",
      "接続されていない", "niet aangesloten", "não está conectado"}},
    // Out of memory; not one line fits the transfer.
    {{0x1020, 0x2401},
     {"not enough memory", "Arbeitsspeicher", "memoria suficiente", "mémoire est insuffisante",
      "Memoria insufficiente", "メモリが不足", "onvoldoende geheugen", "memória suficiente"}},
    // The device's support could not be read, a command failed or timed
    // out, the connection was cut or the device is unreachable.
    {{0x2404, 0x240A, 0x2823, 0x282A, 0x8FF0, 0x8FFF},
     {"does not answer", "antwortet nicht", "no responde", "ne répond pas", "non risponde", "応答しないか",
      "reageert niet", "não responde ou"}},
    // Medium not present.
    {{0x83A0},
     {"no paper", "kein Papier", "No hay papel", "pas de papier", "non c'è carta", "用紙がありません", "geen papier",
      "Não há papel"}},
    {{0x8894},
     {"device condition", "Gerätezustand", "condición del dispositivo", "état du périphérique",
      "condizione del dispositivo", "装置の状態", "toestand van het apparaat", "condição do dispositivo"}},
    // Becoming ready; not ready, manual intervention required; cover open;
    // feeder lifted.
    {{0x8041, 0x8043, 0x8890, 0x8891},
     {"warming up, its cover is open or its feeder is lifted", "wärmt sich auf", "se está calentando",
      "préchauffage", "si sta riscaldando", "ウォームアップ中", "warmt op", "está aquecendo"}},
    // The device ended the scan.
    {{0x8630},
     {"stopped at the scanner", "am Scanner abgebrochen", "se ha detenido en el escáner", "arrêtée sur le scanner",
      "interrotta sullo scanner", "中止されました", "afgebroken", "interrompida no scanner"}},
    {{0x2828, 0x8892, 0x8893},
     {"jammed", "Papierstau", "atasco", "Bourrage", "Inceppamento", "紙づまり", "vastgelopen", "atolada"}},
    // The sense codes of a failing device: lamp failure, scan head
    // positioning error and the like.
    {{0x8200, 0x8500, 0x8600, 0x8601, 0x8602, 0x8610, 0x8620, 0x8816, 0x8817, 0x8818, 0x8820, 0x8821, 0x8840,
      0x8860, 0x88A0},
     {"hardware fault", "Hardwarefehler", "error de hardware", "panne matérielle", "guasto hardware",
      "ハードウェアの故障", "hardwarefout", "falha de hardware"}},
    // No file path; creating or writing a file failed; no template or
    // history file.
    {{0x2307, 0x230D, 0x2606},
     {"file could not be", "Datei", "archivo", "fichier", "scrivere un file", "ファイル", "bestand", "arquivo"}},
    // The detected width lies between two paper sizes.
    {{0x2403, 0x2702, 0x2803, 0x88C0},
     {"width", "Breite", "ancho", "largeur", "larghezza", "原稿の幅", "breedte", "largura"}},
    // The page filled its whole window, or does not fit the frame memory.
    {{0x240C, 0x3070, 0x88B0},
     {"frame memory", "Bildspeicher", "memoria de imagen", "mémoire d'image", "memoria immagine", "フレームメモリ",
      "beeldgeheugen", "memória de imagem"}},
    {{0x260C, 0x260F},
     {"name is already in use", "bereits verwendet", "ya está en uso", "déjà utilisé", "già in uso", "すでに使用",
      "al in gebruik", "já está em uso"}},
    // The imprint counter leaves its range.
    {{0x2101},
     {"counter", "Zähler", "contador", "compteur", "contatore", "カウンター", "teller", "contador"}},
    {{0x3080},
     {"could not be saved", "nicht gespeichert", "guardar los ajustes", "enregistrer les réglages",
      "salvare le impostazioni", "保存できませんでした", "opgeslagen", "salvar as configurações"}},
    // The settings sets are full.
    {{0x260A, 0x3090},
     {"No further settings set", "keine weiteren Einstellungssätze", "más conjuntos de ajustes",
      "autre jeu de réglages", "altri set di impostazioni", "これ以上設定セット", "geen instellingensets meer",
      "mais conjuntos"}},
    // Power on or reset.
    {{0x8029},
     {"reset", "zurückgesetzt", "se ha reiniciado", "mis sous tension", "reimpostato", "リセット", "gereset",
      "reiniciado"}},
    // The back pass does not match the sheets.
    {{0x2150},
     {"back sides", "Rückseiten", "reversos", "versos", "lati posteriori", "裏面", "achterzijden", "versos"}},
    // The device reports no paper size.
    {{0x88CF},
     {"detect the paper size", "Papierformat nicht erkennen", "detectar el tamaño", "détecter le format",
      "rilevare il formato", "用紙サイズを検出", "niet herkennen", "detectar o tamanho"}},
    // Waiting for the device timed out.
    {{0x2810},
     {"in time", "nicht rechtzeitig", "a tiempo", "à temps", "in tempo", "時間内に", "op tijd", "a tempo"}},
    // A socket, connection or SNMP failure.
    {{0x2820},
     {"network connection to the scanner failed", "Netzwerkverbindung zum Scanner", "conexión de red con el escáner",
      "connexion réseau au scanner", "connessione di rete allo scanner", "ネットワーク接続に失敗",
      "netwerkverbinding met de scanner", "conexão de rede com o scanner"}},
    // A reservation conflict.
    {{0x2821},
     {"another computer", "anderen Computer", "Otro equipo", "autre ordinateur", "altro computer",
      "ほかのコンピューター", "andere computer", "outro computador"}},
    {{0x2822},
     {"refused the connection", "Verbindung abgelehnt", "rechazado la conexión", "refusé la connexion",
      "rifiutato la connessione", "接続を拒否", "verbinding geweigerd", "recusou a conexão"}},
    {{0x282B},
     {"energy-saving", "Energiesparmodus", "ahorro de energía", "économie d'énergie", "risparmio energetico",
      "省エネルギー", "energiebesparingsmodus", "economia de energia"}},
    // The network stack did not start.
    {{0x2824},
     {"network functions of this computer", "Netzwerkfunktionen dieses Computers", "funciones de red de este equipo",
      "fonctions réseau de cet ordinateur", "funzioni di rete di questo computer", "ネットワーク機能",
      "netwerkfuncties van deze computer", "funções de rede deste computador"}},
    {{0x2826},
     {"does not explain", "ohne nähere Angaben", "sin explicación", "sans explication", "senza spiegazione",
      "原因不明", "zonder uitleg", "sem explicação"}},
    // An unexpected device state.
    {{0x2827},
     {"does not allow scanning", "nicht gescannt werden kann", "no permite escanear", "ne permet pas la numérisation",
      "non consente la scansione", "読み取りできない状態", "niet kan worden gescand", "não permite digitalizar"}},
    // Busy at reservation.
    {{0x2829},
     {"reserved or busy", "reserviert oder belegt", "reservado u ocupado", "réservé ou occupé",
      "riservato o occupato", "予約中", "gereserveerd of bezet", "reservado ou ocupado"}},
    // Invalid field in the parameter list.
    {{0x8260},
     {"does not accept these settings", "akzeptiert diese Einstellungen nicht", "no acepta estos ajustes",
      "accepte pas ces réglages", "non accetta queste impostazioni", "受け付けません",
      "accepteert deze instellingen niet", "não aceita estas configurações"}},
    // Not in the table.
    {{0x2825, -1},
     {"unexpected error", "unerwarteter Fehler", "error inesperado", "erreur inattendue", "errore imprevisto",
      "予期しないエラー", "onverwachte fout", "erro inesperado"}},
};

TEST_F(Bridge, EveryLanguagesTextTellsWhatItsCodeMeansInThatLanguage) {
  LoadDs();
  for (std::size_t n = 0; n < kLanguageCount; ++n) {
    SCOPED_TRACE(kLanguages[n].name);
    ASSERT_TRUE(fs::exists(ui_ + "/ERR_" + kLanguages[n].name + ".so"));
    ReloadBridgeIn(kLanguages[n].id);
    for (const auto& meaning : kMeanings) {
      for (int code : meaning.codes) {
        SCOPED_TRACE(testing::Message() << std::hex << code << ": " << meaning.phrases[n]);
        w32test::ClearMessageBoxLog();
        EXPECT_EQ(uif_.error(nullptr, code), 0);
        auto boxes = w32test::MessageBoxLog();
        ASSERT_EQ(boxes.size(), 1u);
        const std::string prefix = std::to_string(code) + ":\r\n";
        ASSERT_EQ(boxes[0].text.substr(0, prefix.size()), prefix);
        const std::string text = boxes[0].text.substr(prefix.size());
        EXPECT_NE(text.find(meaning.phrases[n]), std::string::npos) << text;
        for (const auto& other : kMeanings) {
          if (std::string_view(other.phrases[n]) == meaning.phrases[n]) continue;
          EXPECT_EQ(text.find(other.phrases[n]), std::string::npos) << text << "\nspeaks of: " << other.phrases[n];
        }
      }
    }
  }
}

// Whether the bytes are UTF-8: whole sequences, none longer than it needs,
// no surrogate, nothing above U+10FFFF.
bool WellFormedUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                          : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    char32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      c = (c << 6) | (b & 0x3F);
    }
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c < 0xE000))
      return false;
    i += n;
  }
  return true;
}

// Every text of every language's library is that language's own (none is the
// English text), and each reaches the person whole: the bridge reads a text
// into 255 bytes and the report to the program carries 255, so a longer one
// would be cut; the scanner-changed text keeps its two places and, filled
// with two product names of the longest kind, fits as well. (The program
// shows a report in a message box that wraps its text to whatever width it
// needs, so no text has a width to fit.)
TEST_F(Bridge, EveryLanguagesTextsAreItsOwnAndReachThePersonWhole) {
  LoadDs();
  constexpr int kFirst = 5050, kLast = 5081, kScannerChanged = 5081;
  constexpr std::size_t kWhole = 255;
  auto texts = [this](const char* name) {
    std::map<int, std::string> read;
    HMODULE m = LoadLibraryA((ui_ + "/ERR_" + name + ".dll").c_str());
    EXPECT_NE(m, nullptr) << name;
    if (!m) return read;
    for (int id = kFirst; id <= kLast; ++id) {
      char buffer[4096] = {};
      const int length = LoadStringA(m, static_cast<UINT>(id), buffer, sizeof buffer);
      EXPECT_GT(length, 0) << name << " " << id;
      read[id] = std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
    }
    FreeLibrary(m);
    return read;
  };
  const std::map<int, std::string> english = texts("ENG");
  const std::string first(sizeof(SC_SCANNER_RECORD::szProduct) - 1, 'A');
  const std::string second = std::string(first.size() - 1, 'B') + "Z";
  for (const Language& language : kLanguages) {
    SCOPED_TRACE(language.name);
    const std::map<int, std::string> own = texts(language.name);
    for (const auto& [id, text] : own) {
      SCOPED_TRACE(testing::Message() << id << ": " << text);
      EXPECT_LE(text.size(), kWhole);
      EXPECT_TRUE(WellFormedUtf8(text)) << "the program reads a report as UTF-8";
      if (std::string_view(language.name) != "ENG") {
        EXPECT_NE(text, english.at(id)) << "the English text";
      }
    }
    // The scanner-changed report through the bridge, with the longest names.
    const std::string format = own.count(kScannerChanged) ? own.at(kScannerChanged) : "";
    const std::size_t at = format.find("%s"), next = format.find("%s", at + 1);
    ASSERT_NE(next, std::string::npos) << format;
    EXPECT_EQ(format.find('%', next + 1), std::string::npos) << "two places, nothing else" << format;
    std::string filled = format;
    filled.replace(next, 2, second).replace(at, 2, first);
    ReloadBridgeIn(language.id);
    w32test::ClearMessageBoxLog();
    EXPECT_EQ(uif_.selectionError(nullptr, 0x3020, first.c_str(), second.c_str()), 0);
    const auto boxes = w32test::MessageBoxLog();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, filled) << "the whole text, with both names";
    EXPECT_LE(filled.size(), kWhole);
  }
}

TEST_F(Bridge, AReportGoesToTheRunningProgramAndWaitsForItsAcknowledgement) {
  Load();
  ASSERT_NE(Open(""), nullptr);
  ASSERT_TRUE(WaitForLog("script done"));
  EXPECT_EQ(uif_.error(nullptr, 0x8892), 0);
  EXPECT_EQ(uif_.selectionError(nullptr, 0x3020, "KV-S1000", "KV-S2000"), 0);
  uif_.close();
  EXPECT_TRUE(w32test::MessageBoxLog().empty());
  std::string jam = ErrorText(5057);
  std::string changed = ErrorText(5081);
  changed.replace(changed.find("%s"), 2, "KV-S1000");
  changed.replace(changed.find("%s"), 2, "KV-S2000");
  EXPECT_EQ(LogStarting("error "), (std::vector<std::string>{"error 34962:\\n" + jam, "error 12320:\\n" + changed}));
  // The report file exactly: the code in "%x", the text with its line breaks escaped.
  EXPECT_EQ(LogStarting("report "), (std::vector<std::string>{"report 8892\\n" + jam, "report 3020\\n" + changed}));
  // Each report: the kick, then D2E_ERRORSHOWN after the acknowledgement.
  EXPECT_EQ(LogStarting("notice 43"), (std::vector<std::string>{"notice 439 0 0 -> 0", "notice 438 0 0 -> 1",
                                                                 "notice 439 0 0 -> 0", "notice 438 0 0 -> 1",
                                                                 "notice 430 0 0 -> 1"}));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_P(EitherProgram, TheLanguagesLibraryAndItsFormatFilledOnlyInItsTwoPlaces) {
  Load();
  Place(FAKE_ERRORS, ui_ + "/ERR_GER.so");
  ReloadBridgeIn("0x0407");
  EXPECT_EQ(uif_.error(nullptr, 0x8893), 0);
  EXPECT_EQ(uif_.selectionError(nullptr, 5, "A%dB", "C"), 0);
  EXPECT_EQ(uif_.selectionError(nullptr, 5, std::string(300, 'x').c_str(), nullptr), 0);
  auto boxes = w32test::MessageBoxLog();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, "34963:\r\nJammed.");
  EXPECT_EQ(boxes[1].text, "From A%dB %n %d to C, not %s %%");  // no code in front
  EXPECT_EQ(boxes[1].caption, "TWAIN Driver Ver.2");
  EXPECT_EQ(boxes[2].text, "From " + std::string(250, 'x'));   // cut to 255 bytes
  // No error-text library: nothing is shown.
  fs::remove(ui_ + "/ERR_GER.so");
  w32test::ClearMessageBoxLog();
  EXPECT_EQ(uif_.error(nullptr, 0x8893), 0);
  EXPECT_EQ(uif_.selectionError(nullptr, 1, "a", "b"), 0);
  EXPECT_TRUE(w32test::MessageBoxLog().empty());
}

// ---- Start and close -------------------------------------------------------------

TEST_P(EitherProgram, TheProgramGetsItsFourArgumentsAndTheBridgeTheDataSourceAlreadyLoaded) {
  Load();
  HWND window = Open("", W(0xfe5e0001));
  ASSERT_NE(window, nullptr) << ReadAll(log_);
  ASSERT_TRUE(WaitUntilStarted());
  EXPECT_EQ(uif_.close(), 0);
  EXPECT_FALSE(IsWindow(window));
  if (Fake()) {
    EXPECT_EQ(LogStarting("args "), std::vector<std::string>{"args 4 [" + rootProfile_ + "] [" +
                                                             HexWindow(window) + "] [fe5e0001] [KESTO]"});
  }
  EXPECT_EQ(reinterpret_cast<FakeDsFn>(GetProcAddress(ds_, "fakeDs"))()->loads, 1);  // one instance: the one loaded before
  EXPECT_EQ(CountCalls("twGetVersion"), 1);
  EXPECT_EQ(w32test::WaitForLaunchedPrograms(), std::vector<int>{0});
  // The library may be opened again; on Win32s without a parent the program
  // is made topmost once it runs.
  fs::remove(log_);
  w32test::SetSetting("version", "win32s");
  ASSERT_NE(Open("", nullptr), nullptr);
  ASSERT_TRUE(WaitUntilStarted());
  EXPECT_EQ(uif_.close(), 0);
  if (Fake()) {
    EXPECT_EQ(LogStarting("notice 43"), (std::vector<std::string>{"notice 43a 0 0 -> 1", "notice 430 0 0 -> 1"}));
  }
  EXPECT_EQ(w32test::WaitForLaunchedPrograms(), std::vector<int>{0});
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_P(EitherProgram, TheDataSourceLoadedBySomeoneElseIsTheOneBound) {
  Place(FAKE_DS, kesto_ + "/ktwsrc32.ds");
  // As a source manager loads it: by the loader, not through the platform.
  void* dl = dlopen((kesto_ + "/ktwsrc32.ds").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(dl, nullptr);
  fake_ = reinterpret_cast<FakeDsFn>(dlsym(dl, "fakeDs"))();
  LoadBridge();
  // The fake program asks for a scan too; either program's start-up
  // requests reach that data source.
  ASSERT_NE(Open("request E2D_SCAN 0\n"), nullptr) << ReadAll(log_);
  ASSERT_TRUE(WaitUntilStarted());
  uif_.close();
  EXPECT_EQ(reinterpret_cast<FakeDsFn>(dlsym(dl, "fakeDs"))()->loads, 1);
  EXPECT_EQ(CountCalls("twGetVersion"), 1);
  EXPECT_EQ(CountCalls("twGetScannerInfo"), 1);
  EXPECT_EQ(CountCalls("twScan"), Fake() ? 1 : 0);
  {
    w32::HostLockHold hold;
    FreeLibrary(bridge_);
  }
  bridge_ = nullptr;
  dlclose(dl);
}

// The program is started with its arguments one by one: a root profile
// under a user's folder with blanks and quotes (a backslash is a separator
// of the Windows paths the program reads), and a vendor name with a blank,
// arrive whole.
TEST_P(EitherProgram, AProfilePathWithBlanksAndQuotesArrivesWhole) {
  Load();
  const std::string folder = root_ + "/Users/John Smith/it's \"my\" scans";
  fs::create_directories(folder);
  const std::string profile = folder + "/root.ini";
  // A root the program can read (an unreadable one stops its start-up at
  // the read error's box).
  std::ofstream(profile) << "[Mode]\nEnable=1\n";
  std::strcpy(record_.szVendor, "KESTO Co");
  HWND window = Open("", W(0x5e0001), profile.c_str());
  ASSERT_NE(window, nullptr) << ReadAll(log_);
  ASSERT_TRUE(WaitUntilStarted());
  EXPECT_EQ(uif_.close(), 0);
  if (Fake()) {
    EXPECT_EQ(LogStarting("args "), std::vector<std::string>{"args 4 [" + profile + "] [" + HexWindow(window) +
                                                             "] [5e0001] [KESTO Co]"});
  }
  EXPECT_EQ(w32test::WaitForLaunchedPrograms(), std::vector<int>{0});
  // What is shown of it keeps the one-line form.
  EXPECT_EQ(CommandLine("p", profile, window, W(0x5e0001), "KESTO Co"),
            "p " + profile + " " + HexWindow(window) + " 5e0001 KESTO Co");
  // No program: nothing to start it from either.
  fs::remove(ui_ + "/qor_ui");
  EXPECT_EQ(Open(""), nullptr);
  EXPECT_TRUE(w32test::MessageBoxLog().empty());
}

TEST_P(EitherProgram, StaleFilesGoAtLoadButNoLinkIsFollowed) {
  fs::create_directories(ui_);
  for (const char* name : kStaleFiles) std::ofstream(ui_ + "/" + name) << "old";
  const std::string outside = root_ + "/victim.txt";
  std::ofstream(outside) << "keep";
  fs::remove(ui_ + "/ui_scs.tmp");
  fs::create_symlink(outside, ui_ + "/ui_scs.tmp");
  Load();
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  EXPECT_EQ(ReadAll(outside), "keep");
}

// Entries planted at the names of the handshake and of the acknowledgement
// after the bridge was loaded: none is taken for an answer, each is removed
// (not followed) before its wait, and nothing outside is touched.
TEST_F(Bridge, PlantedEntriesAtExchangeNamesAreNoAnswer) {
  Load();
  const std::string outside = root_ + "/outside";
  fs::create_directories(outside);
  std::ofstream(outside + "/victim.txt") << "keep";
  struct Row {
    const char* what;
    std::function<void(const std::string&)> plant;
  } rows[] = {
      {"a folder", [](const std::string& at) { fs::create_directory(at); std::ofstream(at + "/x") << "x"; }},
      {"a link to a folder", [&](const std::string& at) { fs::create_directory_symlink(outside, at); }},
      {"a link to a file", [&](const std::string& at) { fs::create_symlink(outside + "/victim.txt", at); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove(log_);
    r.plant(ui_ + "/" + kHandshakeFile);
    ASSERT_NE(Open(""), nullptr) << "the planted handshake is no answer and goes";
    ASSERT_TRUE(WaitForLog("script done"));
    r.plant(ui_ + "/" + kReportShownFile);
    EXPECT_EQ(uif_.error(nullptr, 0x8892), 0);
    EXPECT_EQ(LogStarting("error ").size(), 1u) << "the report was shown before the wait ended";
    EXPECT_EQ(LogStarting("notice 438"), std::vector<std::string>{"notice 438 0 0 -> 1"});
    uif_.close();
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_EQ(ReadAll(outside + "/victim.txt"), "keep");
  }
}

TEST_F(Bridge, TheCloseIsAskedAgainWhileTheProgramIsBusy) {
  Load();
  ASSERT_NE(Open("busy-closes 2\n"), nullptr);
  ASSERT_TRUE(WaitForLog("script done"));
  EXPECT_EQ(uif_.close(), 0);
  EXPECT_EQ(LogStarting("notice 430"),
            (std::vector<std::string>{"notice 430 0 0 -> 0", "notice 430 0 0 -> 0", "notice 430 0 0 -> 1"}));
  EXPECT_EQ(w32test::WaitForLaunchedPrograms(), std::vector<int>{0});
}

TEST_P(EitherProgram, DestroyingTheBridgeWindowClosesTheProgramAndShowingItCouplesTheFrame) {
  Load();
  HWND window = Open("");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitUntilStarted());
  {
    w32::HostLockHold hold;
    ShowWindow(window, SW_SHOW);
  }
  // What the frame saw of it only the fake program logs.
  if (Fake()) {
    ASSERT_TRUE(WaitForLog("show 9"));
  }
  {
    w32::HostLockHold hold;
    ShowWindow(window, SW_HIDE);
  }
  if (Fake()) {
    ASSERT_TRUE(WaitForLog("show 6"));
  }
  {
    w32::HostLockHold hold;
    EXPECT_TRUE(DestroyWindow(window));
  }
  if (Fake()) {
    EXPECT_EQ(LogStarting("notice 430"), std::vector<std::string>{"notice 430 0 0 -> 1"});
  }
  EXPECT_EQ(w32test::WaitForLaunchedPrograms(), std::vector<int>{0});
  EXPECT_EQ(uif_.close(), 0);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_P(EitherProgram, UnloadingTheBridgeClosesAndReapsTheProgram) {
  Load();
  HWND window = Open("");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitUntilStarted());
  {
    w32::HostLockHold hold;
    EXPECT_TRUE(FreeLibrary(bridge_));
  }
  bridge_ = nullptr;
  EXPECT_FALSE(IsWindow(window));
  if (Fake()) {
    EXPECT_EQ(LogStarting("notice 430"), std::vector<std::string>{"notice 430 0 0 -> 1"});
  }
  EXPECT_EQ(w32test::WaitForLaunchedPrograms(), std::vector<int>{0});
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// ---- Misbehaviour ----------------------------------------------------------------

TEST_F(Bridge, AProgramThatMisbehavesIsEndedWithinItsBound) {
  struct Row {
    const char* name;
    std::string script;
    std::vector<std::pair<std::string, std::string>> settings;  // the bound the case is about
    bool opens;
    // With the program open; closeRequestsBefore counts the calls made before
    // the open, as the bridge may already have made this case's by the time
    // Open returns.
    std::function<void(Bridge&, int closeRequestsBefore)> then;
    int closeRequests;  // twCloseDialogRequest calls the bridge made
    int exitCode;
  } rows[] = {
      {"exits at once", "exit 4", {}, false, nullptr, 0, 4},
      {"no handshake", "no-handshake", {{"ui_handshake_timeout_ms", "300"}}, false, nullptr, 0, -9},
      {"a handshake naming another process's window", "foreign-handshake", {{"ui_handshake_timeout_ms", "300"}}, false,
       nullptr, 0, -9},
      {"dies during a request", "die-during E2D_SCAN", {}, true,
       [](Bridge& t, int before) { EXPECT_TRUE(t.WaitForCall("twCloseDialogRequest", before + 1)); }, 1, 3},
      {"ends by itself", "exit-later 0", {}, true,
       [](Bridge& t, int before) { EXPECT_TRUE(t.WaitForCall("twCloseDialogRequest", before + 1)); }, 1, 0},
      {"never acknowledges an error", "no-error-ack", {{"ui_error_wait_ms", "300"}}, true,
       [](Bridge& t, int) {
         ASSERT_TRUE(t.WaitForLog("script done"));
         EXPECT_EQ(t.uif_.error(nullptr, 0x3020), 0);
         EXPECT_EQ(t.LogStarting("notice 438"), std::vector<std::string>{"notice 438 0 0 -> 1"});
       },
       0, 0},
      {"busy for ever", "busy-forever", {{"ui_close_busy_timeout_ms", "300"}}, true,
       [](Bridge& t, int) { ASSERT_TRUE(t.WaitForLog("script done")); }, 0, -9},
      {"hangs inside a notice", "hang-in 434 1000", {{"msg_send_timeout_ms", "300"}}, true,
       [](Bridge& t, int) {
         ASSERT_TRUE(t.WaitForLog("script done"));
         EXPECT_EQ(t.uif_.setProgress(1, 1), 0);
         EXPECT_TRUE(t.WaitForLog("hang 434"));
       },
       0, -9},  // not answering at the close: ended, not asked again
  };
  Load();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    for (const auto& [k, v] : r.settings) w32test::SetSetting(k, v);
    fs::remove(log_);
    const int before = CountCalls("twCloseDialogRequest");
    HWND window = Open(r.script);
    EXPECT_EQ(window != nullptr, r.opens);
    if (window && r.then) r.then(*this, before);
    EXPECT_EQ(uif_.close(), 0);
    EXPECT_EQ(w32test::WaitForLaunchedPrograms(), std::vector<int>{r.exitCode});
    EXPECT_EQ(CountCalls("twCloseDialogRequest") - before, r.closeRequests);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    for (const auto& [k, v] : r.settings) w32test::SetSetting(k, "");
  }
}

// A program that stops answering (stopped by a signal) costs one notice's
// bound: the rest of a page's notices are not waited for, an error report
// goes to the message box, and the close ends it without asking again.
TEST_F(Bridge, AStoppedProgramCostsOneBoundThenNothing) {
  Load();
  constexpr DWORD kBound = 2000;
  w32test::SetSetting("msg_send_timeout_ms", std::to_string(kBound));
  w32test::SetSetting("ui_error_wait_ms", std::to_string(kBound));
  w32test::SetSetting("ui_close_busy_timeout_ms", std::to_string(kBound));
  ASSERT_NE(Open(""), nullptr);
  ASSERT_TRUE(WaitForLog("script done"));
  ASSERT_EQ(LogStarting("frame ").size(), 1u);
  HWND frame = nullptr;
  ASSERT_TRUE(ParseWindow(LogStarting("frame ")[0].substr(6), &frame));
  DWORD pid = 0;
  ASSERT_NE(GetWindowThreadProcessId(frame, &pid), 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);

  EXPECT_EQ(uif_.setProgress(10, 1), 0);  // times out: the one bound
  const DWORD start = GetTickCount();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(uif_.setProgress(20 * i, 1), 0);
  EXPECT_EQ(uif_.showProgress(nullptr, 2), nullptr);
  EXPECT_EQ(uif_.openWaiting(1, 0), 1);
  EXPECT_EQ(uif_.closeWaiting(), 1);
  EXPECT_EQ(uif_.endOfScan(), 0);
  EXPECT_EQ(uif_.error(nullptr, 0x8892), 0);
  EXPECT_EQ(uif_.close(), 0);
  const DWORD spent = GetTickCount() - start;
  EXPECT_LT(spent, kBound) << "the notices after the first, the report and the close waited for the program";
  auto boxes = w32test::MessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u) << "the report that could not be shown";
  EXPECT_EQ(boxes[0].text, "34962:\r\n" + ErrorText(5057));
  EXPECT_EQ(w32test::WaitForLaunchedPrograms(), std::vector<int>{-9});
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A program that hangs for a while inside a notice answers again afterwards:
// the notices after the hang reach it once it does.
TEST_F(Bridge, AProgramThatAnswersAgainGetsItsNoticesAgain) {
  Load();
  w32test::SetSetting("msg_send_timeout_ms", "300");
  ASSERT_NE(Open("hang-in 434 1500\n"), nullptr);
  ASSERT_TRUE(WaitForLog("script done"));
  EXPECT_EQ(uif_.setProgress(1, 1), 0);  // times out
  EXPECT_TRUE(WaitForLog("notice 434 1 1 -> 1")) << "the hang ended";
  // Asked again (each ask bounded) until it answers: then it is sent to.
  for (int i = 0; i < 600 && LogStarting("notice 433").empty(); ++i) {
    uif_.endOfScan();
    WaitForLog("notice 433", 50);
  }
  EXPECT_FALSE(LogStarting("notice 433").empty());
  uif_.close();
  EXPECT_EQ(w32test::WaitForLaunchedPrograms(), std::vector<int>{0});
}

// ---- Peers -------------------------------------------------------------------------

TEST_F(Bridge, OnlyTheChildPostsToTheBridgeAndOnlyTheBridgeClosesTheProgram) {
  Load();
  HWND window = Open("");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitForLog("script done"));
  struct stat st;
  ASSERT_EQ(stat(ui_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Every output file the program read was the user's alone.
  std::vector<std::string> modes = LogStarting("mode ");
  ASSERT_EQ(modes.size(), 2u);
  for (const auto& m : modes) EXPECT_EQ(m.substr(m.rfind(' ') + 1), std::to_string(0600)) << m;
  ASSERT_EQ(LogStarting("frame ").size(), 1u);
  const std::string frame = LogStarting("frame ")[0].substr(6);
  // Another process of the same user: the fake program in its attacking mode.
  const std::string attackLog = root_ + "/attack.log";
  w32test::SetSetting("fakeui_log", attackLog);
  w32test::SetSetting("fakeui_script", "attack\npost " + HexWindow(window) + " 421\nsend " + HexWindow(window) +
                                           " 421\nsend " + frame + " 430\npost " + frame + " 430\n");
  std::string line = CommandLine(ui_ + "/qor_ui.exe", "r", window, nullptr, "v");
  w32::LaunchedProgram attacker;
  ASSERT_EQ(w32::LaunchProgram(line.c_str(), SW_SHOWNORMAL, &attacker), 33u);
  pollfd end = {attacker.handle, POLLIN, 0};
  EXPECT_EQ(poll(&end, 1, 60000), 1);
  EXPECT_FALSE(w32::ProgramRunning(attacker));
  w32::CloseProgram(&attacker);
  EXPECT_EQ(ReadAll(attackLog), "args 4 [r] [" + HexWindow(window) +
                                    "] [0] [v]\npost 0 5\nsend 0 5\nsend 0 5\npost 0 5\nexit 0\n");
  w32test::SetSetting("fakeui_log", log_);
  uif_.close();
  EXPECT_EQ(CountCalls("twScan"), 0);
  EXPECT_EQ(LogStarting("notice 430"), std::vector<std::string>{"notice 430 0 0 -> 1"});
}

}  // namespace
