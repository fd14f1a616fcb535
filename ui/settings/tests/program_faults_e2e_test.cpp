// The settings program under faults a person meets, end to end: a program
// that stops answering in the middle of a scan, and a root profile whose box
// keeps the program waiting for a person before its dialog shows. This test
// process is the TWAIN application; the real program runs on the test's X
// server.

#include "program_fixture.h"

#include "ini_reader.h"
#include "x_tools.h"

#include <emuscsi/bus.h>
#include <model_names.h>

#include <win32/paths.h>
#include <win32/testing.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::XWindow;

constexpr int kEasyClose = 1066;
constexpr int kScan = 1154;
constexpr int kEasyPicture = 1064;

// The processes this process started that run the settings program.
std::vector<pid_t> ProgramProcesses() {
  std::vector<pid_t> found;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    for (pid_t pid; in >> pid;) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name.rfind("qor_ui", 0) == 0) found.push_back(pid);
    }
  }
  return found;
}

class ProgramUnderFaults : public e2e::SettingsProgramTest {
 protected:
  // The source's last device error (custom capability 0x9186).
  TW_UINT32 LastDeviceError() {
    TW_CAPABILITY cap{0x9186, TWON_DONTCARE16, nullptr};
    if (Ds(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &cap) != TWRC_SUCCESS || !cap.hContainer) return 0xFFFFFFFFu;
    const TW_UINT32 value = static_cast<TW_ONEVALUE*>(entry_.DSM_MemLock(cap.hContainer))->Item;
    entry_.DSM_MemUnlock(cap.hContainer);
    entry_.DSM_MemFree(cap.hContainer);
    return value & 0xFFFF;
  }

  // One page by memory transfer, buffer by buffer; its rows, 0 when it failed.
  std::uint32_t MemoryPage() {
    TW_SETUPMEMXFER setup{};
    if (Ds(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS) return 0;
    std::vector<std::uint8_t> buffer(setup.Preferred);
    std::uint32_t rows = 0;
    for (TW_UINT16 rc = TWRC_SUCCESS; rc == TWRC_SUCCESS;) {
      TW_IMAGEMEMXFER x{};
      x.Memory = {TWMF_APPOWNS | TWMF_POINTER, static_cast<TW_UINT32>(buffer.size()), buffer.data()};
      rc = Ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
      if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) return 0;
      rows += x.Rows;
    }
    return rows;
  }

  // The empty feeder met with the program's Scan (the KSD-3300's feeder with
  // nothing at the registration position): MSG_XFERREADY, then the
  // application asks for the image information, and while the answer is
  // held the program shows the source's report, which the person closes with
  // Return. The report's shot is kept under that name and answered; the
  // application has its answer then, the provisional image information.
  QImage EmptyFeederReport(const std::string& shot, XWindow* main) {
    *main = 0;
    MakeBus("paper = no\n", models::kScsiModel3);
    Open(4, 0);
    if (HasFatalFailure()) return {};
    EXPECT_EQ(SetOne(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS) << app_->Condition();
    EXPECT_EQ(EnableWithInterface(), TWRC_SUCCESS) << app_->Condition();
    const XWindow window = WaitForMainWindow();
    EXPECT_NE(window, 0u);
    if (!window) return {};
    *main = window;
    ClickControl(window, main_, kScan);
    const TW_UINT16 notice = NextNotice();
    EXPECT_EQ(notice, MSG_XFERREADY) << "the program's Scan starts a scan";
    if (notice != MSG_XFERREADY) return {};
    // The scan's progress dialog carries the program's title too.
    const std::string title = ProgramTitle();
    const XWindow progress = x_.WaitMapped(title, 30000);
    EXPECT_NE(progress, 0u) << "the progress dialog";
    if (!progress) return {};

    TW_IMAGEINFO info{};
    auto answer = std::async(std::launch::async, [&] { return Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info); });
    auto answered = [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    // The report: the modal box of that title (the progress dialog is modeless).
    const XWindow report = x_.WaitModal(title, 60000, answered);
    EXPECT_NE(report, 0u) << "the program shows the empty feeder before the application's answer"
                          << (answered() ? " (the application had its answer without a word)" : "") << "\n"
                          << xtools::Pipeline("xwininfo -root -tree");
    QImage shown;
    if (report) {
      for (const e2e::TopLevel& t : x_.TopLevels())
        EXPECT_FALSE(t.viewable && t.name == title && t.id != report) << "the progress dialog is gone under the report";
      // The report's two lines: the code, and what it means.
      // A box still being painted shows rows of the server's black: every
      // row of a painted box has some of its ground in it.
      auto painted = [](const QImage& shot) {
        const QImage image = shot.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
          bool ground = false;
          for (int x = 0; x < image.width() && !ground; ++x) ground = qGray(image.pixel(x, y)) >= 0x60;
          if (!ground) return false;
        }
        return true;
      };
      shown = x_.ShotWhen(report, [&](const QImage& shot) { return painted(shot) && e2e::TextLines(shot) >= 2; });
      Keep(shown, shot);
      EXPECT_GE(e2e::TextLines(shown), 2) << "the report's text drawn";
      EXPECT_TRUE(x_.WaitFor([&] { return x_.Focus() == report; }, 30000)) << "the report has the keyboard focus";
      EXPECT_FALSE(answered()) << "the answer waits while the report is on the screen";
      x_.Key("Return");
      EXPECT_TRUE(x_.WaitUnmapped(report)) << "Return closed the report";
    }
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const TW_UINT16 rc = answer.get();
    EXPECT_EQ(rc, TWRC_SUCCESS) << "the provisional image information: " << app_->Condition();
    return shown;
  }
};

// The program is stopped (SIGSTOP) once the scan it started is ready
// (MSG_XFERREADY), then the application transfers the page, by native and
// by memory transfer: the first notice of the transfer waits its send bound,
// and nothing after it waits for the program again, so the page arrives
// within about one bound. The source is then disabled at once, and the
// program, which does not answer, is ended.
TEST_F(ProgramUnderFaults, AProgramStoppedOnceTheScanIsReadyCostsOneBoundInTheTransfer) {
  constexpr int kBoundMs = 1000;
  w32test::SetSetting("msg_send_timeout_ms", std::to_string(kBoundMs));
  // The bound of the program's end after its close, not of a notice.
  w32test::SetSetting("ui_close_busy_timeout_ms", "2000");
  MakeBus();
  struct Row {
    const char* name;
    TW_UINT16 mechanism;
  };
  const Row rows[] = {{"native transfer", TWSX_NATIVE}, {"memory transfer", TWSX_MEMORY}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(Open(0, 2));
    ASSERT_EQ(SetOne(ICAP_XFERMECH, TWTY_UINT16, row.mechanism), TWRC_SUCCESS) << app_->Condition();
    ASSERT_EQ(EnableWithInterface(), TWRC_SUCCESS) << app_->Condition();
    const XWindow window = WaitForMainWindow();
    ASSERT_NE(window, 0u);
    const std::vector<pid_t> program = ProgramProcesses();
    ASSERT_EQ(program.size(), 1u);
    ClickControl(window, main_, kScan);
    ASSERT_EQ(NextNotice(), MSG_XFERREADY) << "the program's Scan starts a scan";
    Keep(x_.Shot(window), std::string(row.name) + "-ready");
    ASSERT_EQ(::kill(program[0], SIGSTOP), 0);

    const auto start = std::chrono::steady_clock::now();
    TW_IMAGEINFO info{};
    ASSERT_EQ(Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS) << app_->Condition();
    if (row.mechanism == TWSX_NATIVE) {
      TW_HANDLE h = nullptr;
      EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_XFERDONE) << app_->Condition();
      if (h) entry_.DSM_MemFree(h);
    } else {
      EXPECT_EQ(MemoryPage(), static_cast<std::uint32_t>(info.ImageLength)) << "the whole page";
    }
    TW_PENDINGXFERS pending{};
    EXPECT_EQ(Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 0);
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s with the program stopped: %lld ms (bound %d ms)\n", row.name, static_cast<long long>(spent),
                kBoundMs);
    // One bound, and the page's own time (a wide margin on a loaded machine).
    EXPECT_LT(spent, 2 * kBoundMs + 1500) << "the transfer waited for the stopped program more than once";

    const auto disabling = std::chrono::steady_clock::now();
    EXPECT_EQ(Disable(), TWRC_SUCCESS);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - disabling)
                  .count(),
              2 * kBoundMs + 2000)
        << "the program that does not answer is ended, not waited for";
    ::kill(program[0], SIGCONT);  // gone already; harmless otherwise
    CloseSource();
    app_.reset();
  }
  EXPECT_EQ(ProgramExits(), (std::vector<int>{-9, -9})) << "each program ended by the bridge";
}

// A root profile without [Mode] "Enable": the program shows its box
// "RootProfile Read ERR" while its dialog sets up, and the person answers it
// only after 70 s (on the platform clock of the application, which the test
// moves on while the box is shown), longer than the bridge waits for the
// program's handshake. The interface still comes up: the source's enable
// succeeds, and after OK the main dialog shows and closes as usual.
TEST_F(ProgramUnderFaults, ABoxBeforeTheDialogAnsweredAfterSeventySecondsStillGivesTheDialog) {
  MakeBus();
  ASSERT_NO_FATAL_FAILURE(Open(0, 2));
  ASSERT_TRUE(WritePrivateProfileStringA("Mode", "Enable", nullptr, root_profile_.c_str()));
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(testini::Read(w32::HostPath(root_profile_))["Mode"].count("Enable") == 0) << "no [Mode] Enable";

  w32test::UseManualClock(w32test::ClockNow(), false);
  auto enable = std::async(std::launch::async, [&] { return EnableWithInterface(); });
  const XWindow box = x_.WaitMapped("RootProfile Read ERR", 60000);
  ASSERT_NE(box, 0u) << "the box shown\n" << xtools::Pipeline("xwininfo -root -tree");
  Keep(x_.ShotWhen(box, [](const QImage& shot) { return e2e::TextLines(shot) > 0; }), "root-profile-box");
  w32test::AdvanceClock(70000);  // the person reads the box for 70 s
  // The source's enable has its answer (before the box, or at the bound).
  const bool answered = enable.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  w32test::UseRealClock();
  ASSERT_TRUE(answered) << "the enable returned";
  const TW_UINT16 rc = enable.get();
  EXPECT_EQ(rc, TWRC_SUCCESS) << "the interface came up: " << app_->Condition();
  ASSERT_EQ(rc, TWRC_SUCCESS);
  ASSERT_TRUE(x_.WaitFor([&] { return x_.Focus() == box; }, 30000)) << "the box has the keyboard focus";
  x_.Key("Return");  // OK
  ASSERT_TRUE(x_.WaitUnmapped(box)) << "OK closed the box";
  const XWindow window = WaitForMainWindow();
  ASSERT_NE(window, 0u) << "the main dialog \"" << MainCaption() << "\" after the box\n"
                        << xtools::Pipeline("xwininfo -root -tree");
  // Drawn: bitmap 117 in the Easy layout's picture control. (A root not
  // read leaves the dialog without settings sets.)
  const QImage picture = Bitmap(117);
  auto drawn = [&](const QImage& shot) {
    return e2e::FindPicture(ControlImage(shot, main_, kEasyPicture), picture) != QPoint(-1, -1);
  };
  const QImage shown = x_.ShotWhen(window, drawn);
  Keep(shown, "main-dialog-after-the-box");
  EXPECT_TRUE(drawn(shown)) << "the dialog drawn";
  CloseThroughTheApplication(window, kEasyClose);
  EXPECT_EQ(ProgramExits(), std::vector<int>{0});
  EXPECT_EQ(AllNotices(), std::vector<TW_UINT16>{MSG_CLOSEDSREQ});
}

// The feeder is empty and the scanner cannot tell before it feeds (the
// KSD-3300's feeder with nothing at the registration position), so the
// program's Scan starts the scan and MSG_XFERREADY comes; the first page's
// size is where the empty feeder shows. The application asks for the image
// information: while the answer is held, the program shows the source's
// report of the empty feeder, and the person closes it with Return. Only
// then does the application get its answer: the provisional image
// information (no page follows, and the transfer that follows ends the scan
// as a cancel). One application disables the source at once on that answer,
// as simple applications do: the program is then closed normally. Another
// goes on with the transfer: TWRC_CANCEL, MSG_ENDXFER with Count 0, back in
// state 5 with the program still open, where the person loads paper and
// scans the page.
TEST_F(ProgramUnderFaults, AnEmptyFeederIsToldBeforeTheApplicationGetsItsAnswer) {
  constexpr TW_UINT32 kNoPaper = 0x83A0;
  // A bound on the report's wait for the person, so that a report never
  // shown cannot hold the test (the person's time has no bound otherwise).
  w32test::SetSetting("ui_error_wait_ms", "90000");
  struct Row {
    const char* name;
    bool disableAtOnce;
  };
  const Row rows[] = {{"disables at once", true}, {"ends the transfer", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    XWindow window = 0;
    const QImage shown = EmptyFeederReport(std::string("no-paper-") + (row.disableAtOnce ? "disable" : "transfer"),
                                           &window);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(window, 0u);
    ASSERT_FALSE(shown.isNull()) << "the report shown";
    EXPECT_EQ(LastDeviceError(), kNoPaper) << "the last device error names the empty feeder";

    if (row.disableAtOnce) {
      EXPECT_EQ(Disable(), TWRC_SUCCESS) << app_->Condition();
      EXPECT_TRUE(x_.WaitUnmapped(window)) << "the program closed";
    } else {
      TW_HANDLE h = nullptr;
      EXPECT_EQ(Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_CANCEL) << app_->Condition();
      EXPECT_EQ(app_->Condition(), TWCC_SUCCESS);
      EXPECT_EQ(h, nullptr);
      TW_PENDINGXFERS pending{};
      EXPECT_EQ(Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS) << app_->Condition();
      EXPECT_EQ(pending.Count, 0) << "the scan ended";
      EXPECT_TRUE(x_.WaitNoneNamed(ProgramTitle(), 1000)) << "the report was shown once";
      // Back in state 5 with the program open: paper loaded, Scan again.
      ASSERT_TRUE(bus_->LoadSheets(0, target_, dstest::Sheets(1)));
      ClickControl(window, main_, kScan);
      ASSERT_EQ(NextNotice(), MSG_XFERREADY) << "a second Scan in the same session";
      const std::vector<e2e::Page> pages = TransferAll("after-paper");
      EXPECT_EQ(pages.size(), 1u) << "the sheet loaded";
      CloseThroughTheApplication(window, kEasyClose);
      app_.reset();
      bus_.reset();
      emuscsi::CloseAllBuses();
      continue;
    }
    CloseSource();
    app_.reset();
    bus_.reset();
    emuscsi::CloseAllBuses();
  }
  EXPECT_EQ(ProgramExits(), (std::vector<int>{0, 0})) << "each program ended by its close";
}

// With the language German, the report of the empty feeder is the German
// one: the same empty feeder met once in English and once in German (the
// application disables at once each time), each report shot. The reports
// carry the program's title of their language; their first lines, the code,
// are drawn alike; the lines below, what the code means, are drawn otherwise.
TEST_F(ProgramUnderFaults, WithTheLanguageGermanTheEmptyFeederIsToldInGerman) {
  w32test::SetSetting("ui_error_wait_ms", "90000");
  auto session = [this](const std::string& language) {
    XWindow window = 0;
    const QImage shown = EmptyFeederReport("no-paper-" + language, &window);
    if (window) {
      EXPECT_EQ(Disable(), TWRC_SUCCESS) << app_->Condition();
      EXPECT_TRUE(x_.WaitUnmapped(window)) << "the program closed";
      CloseSource();
    }
    app_.reset();
    bus_.reset();
    emuscsi::CloseAllBuses();
    return shown;
  };
  // The program's title string, of the library the harness reads.
  auto title = [this] {
    char text[256] = {};
    LoadStringA(resources_, 5015, text, sizeof text);
    return std::string(text);
  };
  const std::string englishTitle = title();
  const QImage english = session("english");
  ASSERT_FALSE(english.isNull());
  ASSERT_NO_FATAL_FAILURE(UseLanguage("GER", "0x0407"));
  ASSERT_NE(title(), englishTitle) << "the German title";
  const QImage german = session("german");
  ASSERT_FALSE(german.isNull()) << "the German report, under the German title";

  // The bands of rows with text, from the top: the first is the code, the
  // rest what it means.
  auto bands = [](const QImage& shot) {
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    std::vector<std::pair<int, int>> found;
    auto inked = [&](int y) {
      for (int x = 0; x < image.width(); ++x)
        if (qGray(image.pixel(x, y)) < 0x60) return true;
      return false;
    };
    for (int y = 0; y < image.height(); ++y) {
      if (!inked(y)) continue;
      const int top = y;
      while (y < image.height() && inked(y)) ++y;
      found.emplace_back(top, y);
    }
    return found;
  };
  const auto englishBands = bands(english), germanBands = bands(german);
  ASSERT_GE(englishBands.size(), 2u);
  ASSERT_GE(germanBands.size(), 2u);
  // The code's line at the same place of each box, drawn alike.
  const int width = std::min(english.width(), german.width());
  const auto [top, bottom] = englishBands.front();
  EXPECT_EQ(germanBands.front(), englishBands.front()) << "the code's line in the same place";
  EXPECT_TRUE(e2e::SameImage(english.copy(0, top, width, bottom - top), german.copy(0, top, width, bottom - top)))
      << "the same code";
  // What it means: the rest of each box above its button, drawn otherwise.
  const int meaningTop = englishBands[1].first;
  // The last band of each is its button.
  const int meaningBottom = std::min(englishBands.back().first, germanBands.back().first);
  EXPECT_FALSE(e2e::SameImage(english.copy(0, meaningTop, width, meaningBottom - meaningTop),
                              german.copy(0, meaningTop, width, meaningBottom - meaningTop)))
      << "the meaning drawn in German";
  EXPECT_EQ(ProgramExits(), (std::vector<int>{0, 0})) << "each program ended by its close";
}

}  // namespace
