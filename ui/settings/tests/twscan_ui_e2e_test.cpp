// kesto-twscan --show-ui as a user runs it: the host is the TWAIN
// application (a process of its own, on the emulated scanner), the source's
// settings program comes up on the test's X server, and the pointer presses
// Scan and then Close. The page the host saved is read by tiffinfo.

#include "child_process.h"
#include "folder_watch.h"
#include "netset_off.h"
#include "program_fixture.h"
#include "scan_fixture.h"
#include "x_session.h"
#include "x_tools.h"

#include <win32.h>
#include <win32/testing.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <model_names.h>

namespace {

namespace fs = std::filesystem;

constexpr int kEasyClose = 1066, kScan = 1154;

// The scan fixture's search for the root profile the source made.
struct RootProfiles : dstest::ScanFixture {
  using ScanFixture::FindRootProfile;
};

class TwscanShowUi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << "runs under tools/xvfb-exec";
    root_ = w32test::UseTemporaryRoot();
    fs::create_directories(fs::path(root_) / "tmp");
    testini::WriteNetsetOff(fs::path(root_) / "windows");
    std::ifstream in(fs::path(KESTO_DEVICE_CONFIGS) / (std::string(models::kScsiModel0) + ".conf"));
    std::string device((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(device.empty());
    std::ofstream(fs::path(root_) / "bus.conf") << "[bus]\nlog = " << root_ << "/scsi.log\n" << device;
    // The template from the language library the program loads.
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    resources_ = LoadLibraryA((std::string(windows) + "\\twain_32\\kesto_v2\\ui\\QOR_ENG.dll").c_str());
    ASSERT_NE(resources_, nullptr);
    main_ = e2e::DialogTemplate(resources_, 2102);
    ASSERT_TRUE(main_.ok());
    char title[256] = {};
    LoadStringA(resources_, 5015, title, sizeof title);
    title_ = std::string("KESTO ") + title;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    output_ = (fs::path(KESTO_TEST_OUTPUT) / "settings-e2e" / (std::string(test->test_suite_name()) + "." + test->name()))
                  .string();
    fs::remove_all(output_);
    fs::create_directories(output_);
  }
  void TearDown() override {
    if (resources_) FreeLibrary(resources_);
    w32test::ResetSettings();
  }

  // The host's environment: this test's root as its own, the emulated bus.
  std::vector<std::string> Environment() const {
    return {
        "KESTO_ROOT=" + root_,
        "KESTO_TEMP_DIR=" + root_ + "/tmp",
        "KESTO_PLATFORM_CONF=" + root_ + "/platform.conf",
        "KESTO_LANGUAGE=0x0409",
        "KESTO_ASPI_BACKEND=emulated",
        "KESTO_ASPI_EMULATOR_CONFIG=" + root_ + "/bus.conf",
        "KESTO_UI_POLL_MS=10",
    };
  }
  // Reads the host's output (and that of the program it started, which
  // shares it) until both closed it; false at the bound.
  static bool ReadToEnd(w32test::Child& host, std::string* output, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{host.output(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(host.output(), buffer, sizeof buffer);
      if (n <= 0) return true;
      output->append(buffer, static_cast<std::size_t>(n));
    }
  }

  // The emulated scanner with extra lines (sheets in its feeder).
  void WriteBus(const std::string& extra, const char* model = models::kScsiModel0) {
    std::ifstream in(fs::path(KESTO_DEVICE_CONFIGS) / (std::string(model) + ".conf"));
    std::string device((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(fs::path(root_) / "bus.conf") << "[bus]\nlog = " << root_ << "/scsi.log\n" << device << extra;
  }
  // kesto-twscan with the interface and these arguments more.
  std::unique_ptr<w32test::Child> StartHost(const std::vector<std::string>& more) {
    const std::string stage = std::getenv("KESTO_STAGE");
    std::vector<std::string> args = {stage + "/bin/kesto-twscan", "--manager", stage + "/lib/libkesto_testdsm.so",
                                     "--show-ui"};
    args.insert(args.end(), more.begin(), more.end());
    auto host = std::make_unique<w32test::Child>(args, Environment(), root_);
    if (host->started()) host->CloseInput();
    return host;
  }
  // The main dialog the host's program shows; 0 (the host killed) when none.
  e2e::XWindow WaitForDialog(w32test::Child& host, std::string* output) {
    const e2e::XWindow window =
        x_.WaitMappedWhere([&](const std::string& name) { return name.rfind(title_ + " : ", 0) == 0; });
    if (!window) {
      host.Kill();
      ReadToEnd(host, output, 10000);
      ADD_FAILURE() << "the main dialog \"" << title_ << " : ...\" shown\n"
                    << *output << xtools::Pipeline("xwininfo -root -tree");
    }
    return window;
  }
  // Close clicked until the host and its program end; the host's exit code.
  int CloseDialog(w32test::Child& host, e2e::XWindow window, std::string* output) {
    const QPoint origin = x_.Geometry(window).topLeft();
    bool ended = x_.ClickUntil(origin + main_.Control(kEasyClose).center(),
                               [&](int ms) { return ReadToEnd(host, output, ms); });
    if (!ended) host.Kill();
    EXPECT_TRUE(ended) << "Close ends the host and the program";
    return host.Wait();
  }
  // Scan clicked until the program shows the source's report (the modal
  // box of the program's title: the scan's progress dialog has the same
  // title but is modeless, and it may be gone again by the time it is
  // looked at), kept as "<shot>.png" once its code and text are drawn; the
  // person closes it with Return, and the session goes on.
  void ScanUntilTheReportAndCloseIt(w32test::Child& host, e2e::XWindow window, const std::string& shot,
                                    std::string* output) {
    e2e::XWindow report = 0;
    const QPoint origin = x_.Geometry(window).topLeft();
    ASSERT_TRUE(x_.ClickUntil(origin + main_.Control(kScan).center(), [&](int ms) {
      report = x_.WaitModal(title_, ms);
      return report != 0;
    })) << "the program reports the empty feeder\n" << *output << xtools::Pipeline("xwininfo -root -tree");
    for (const e2e::TopLevel& t : x_.TopLevels())
      EXPECT_FALSE(t.viewable && t.name == title_ && t.id != report) << "the progress dialog is gone under the report";
    const QImage shown = x_.ShotWhen(report, [](const QImage& s) { return e2e::TextLines(s) >= 2; });
    e2e::KeepShot(shown, output_, shot);
    EXPECT_GE(e2e::TextLines(shown), 2) << "the report's code and text drawn";
    ASSERT_TRUE(x_.WaitFor([&] { return x_.Focus() == report; }, 30000)) << "the report has the keyboard focus";
    x_.Key("Return");
    EXPECT_TRUE(x_.WaitUnmapped(report));
    EXPECT_FALSE(ReadToEnd(host, output, 300)) << "the session goes on after the report: " << *output;
  }
  // A key of the current mode file of the root profile the source made.
  static std::string ModeKey(const char* section, const char* key) {
    const std::string root = RootProfiles::FindRootProfile();
    char name[16], mode[MAX_PATH] = {}, value[256] = {};
    std::snprintf(name, sizeof name, "ItemFile%02u", GetPrivateProfileIntA("Mode", "Current", 0, root.c_str()));
    GetPrivateProfileStringA("Mode", name, "", mode, sizeof mode, root.c_str());
    GetPrivateProfileStringA(section, key, "(none)", value, sizeof value, mode);
    return value;
  }

  e2e::XSession x_;
  std::string root_, title_, output_;
  HMODULE resources_ = nullptr;
  e2e::DialogTemplate main_;
};

TEST_F(TwscanShowUi, ScanAndCloseWithTheMouseSaveThePage) {
  // One sheet in the feeder: the set's own paper source scans one page,
  // from the glass or from the feeder.
  WriteBus("paper = no\nsheet = A4 number 1\n");
  const std::string page = root_ + "/page.tif";
  e2e::FolderWatch pages(root_);
  w32test::Child host({std::string(std::getenv("KESTO_STAGE")) + "/bin/kesto-twscan", "--manager",
                       std::string(std::getenv("KESTO_STAGE")) + "/lib/libkesto_testdsm.so", "--show-ui", "--wait",
                       "60", "-o", page},
                      Environment(), root_);
  ASSERT_TRUE(host.started());
  host.CloseInput();
  const e2e::XWindow window =
      x_.WaitMappedWhere([&](const std::string& name) { return name.rfind(title_ + " : ", 0) == 0; });
  if (!window) {
    host.Kill();
    std::string output;
    ReadToEnd(host, &output, 10000);
    FAIL() << "the main dialog \"" << title_ << " : ...\" shown\n" << output << xtools::Pipeline("xwininfo -root -tree");
  }
  const QPoint origin = x_.Geometry(window).topLeft();
  e2e::KeepShot(x_.Shot(window), output_, "shown");
  x_.Click(origin + main_.Control(kScan).center());
  EXPECT_TRUE(pages.WaitWritten("page.tif")) << "the host saved the page";
  e2e::KeepShot(x_.Shot(window), output_, "scanned");
  std::string output;
  bool ended = x_.ClickUntil(origin + main_.Control(kEasyClose).center(),
                             [&](int ms) { return ReadToEnd(host, &output, ms); });
  if (!ended) host.Kill();
  EXPECT_TRUE(ended) << "Close ends the host and the program";
  EXPECT_EQ(host.Wait(), 0) << output;
  EXPECT_NE(output.find("page.tif"), std::string::npos) << output;
  // The page has the current settings set's size and resolution, which the
  // dialog showed (its current mode file: "DocumentSize" "Data<nn>" in the
  // unit "Unit<nn>", 0 inch, 1 mm; "XresolutionIMG").
  std::map<std::string, std::string> info = e2e::TiffInfo(page);
  const std::string root = RootProfiles::FindRootProfile();
  ASSERT_FALSE(root.empty());
  char key[16], mode[MAX_PATH] = {}, data[128] = {};
  std::snprintf(key, sizeof key, "ItemFile%02u", GetPrivateProfileIntA("Mode", "Current", 0, root.c_str()));
  GetPrivateProfileStringA("Mode", key, "", mode, sizeof mode, root.c_str());
  const int dpi = static_cast<int>(GetPrivateProfileIntA("XresolutionIMG", "Current", 0, mode));
  const unsigned size = GetPrivateProfileIntA("DocumentSize", "Current", 0, mode);
  std::snprintf(key, sizeof key, "Data%02u", size);
  GetPrivateProfileStringA("DocumentSize", key, "", data, sizeof data, mode);
  std::snprintf(key, sizeof key, "Unit%02u", size);
  const double perUnit = GetPrivateProfileIntA("DocumentSize", key, 0, mode) == 0 ? dpi : dpi / 25.4;
  double x = 0, y = 0, width = 0, length = 0;
  ASSERT_EQ(std::sscanf(data, "%lf,%lf,%lf,%lf", &x, &y, &width, &length), 4) << data;
  EXPECT_EQ(info["Resolution"], std::to_string(dpi) + ", " + std::to_string(dpi) + " pixels/inch");
  EXPECT_NEAR(std::atoi(info["Image Width"].c_str()), width * perUnit, 32) << page;
  EXPECT_NEAR(std::atoi(info["Image Length"].c_str()), length * perUnit, 8) << page;
  fs::copy_file(page, fs::path(output_) / "page.tif", fs::copy_options::overwrite_existing);
}

// With the interface the host sets only what its command line names: a
// session with --feeder leaves the feeder as the set's paper source, and a
// later session without --feeder opens the program with the feeder still
// chosen ([Adf] "Current" of the mode file, which the dialog then saves on
// Close).
TEST_F(TwscanShowUi, WithoutFeederTheSavedPaperSourceStays) {
  std::string output;
  {
    auto host = StartHost({"--feeder", "-o", root_ + "/first.tif"});
    ASSERT_TRUE(host->started());
    const e2e::XWindow window = WaitForDialog(*host, &output);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(CloseDialog(*host, window, &output), 8) << "closed before a page: " << output;
  }
  const std::string feeder = ModeKey("Adf", "Current");
  ASSERT_NE(feeder, "0") << "--feeder chose the feeder";
  ASSERT_NE(feeder, "(none)");
  output.clear();
  auto host = StartHost({"-o", root_ + "/second.tif"});
  ASSERT_TRUE(host->started());
  const e2e::XWindow window = WaitForDialog(*host, &output);
  ASSERT_NE(window, 0u);
  e2e::KeepShot(x_.Shot(window), output_, "without-feeder");
  EXPECT_EQ(ModeKey("Adf", "Current"), feeder) << "the paper source the program shows";
  EXPECT_EQ(CloseDialog(*host, window, &output), 8) << output;
  EXPECT_EQ(ModeKey("Adf", "Current"), feeder) << "the paper source saved on Close";
}

// --wait 1: the person stays in the dialog longer than the wait and the
// session goes on; Scan brings the feeder's one page; a later Scan finds the
// feeder empty: the program shows the source's report, the person presses
// OK, and the session still goes on until Close, which ends it with the one
// page written.
TEST_F(TwscanShowUi, TheWaitBoundsTheScanNotThePersonAndAnEmptyFeederEndsNothing) {
  WriteBus("paper = no\nsheet = A4 number 1\n");
  const std::string page = root_ + "/page.tif";
  e2e::FolderWatch pages(root_);
  std::string output;
  auto host = StartHost({"--feeder", "--wait", "1", "-o", page});
  ASSERT_TRUE(host->started());
  const e2e::XWindow window = WaitForDialog(*host, &output);
  ASSERT_NE(window, 0u);
  // The person reads the dialog for longer than the wait: the host stays.
  EXPECT_FALSE(ReadToEnd(*host, &output, 2500)) << "the host ended while the person was in the dialog: " << output;
  const QPoint origin = x_.Geometry(window).topLeft();
  x_.Click(origin + main_.Control(kScan).center());
  ASSERT_TRUE(pages.WaitWritten("page.tif")) << "the host saved the page: " << output;

  // Scan again, the feeder empty: the source's report in the program.
  ASSERT_NO_FATAL_FAILURE(ScanUntilTheReportAndCloseIt(*host, window, "empty-feeder", &output));
  EXPECT_EQ(CloseDialog(*host, window, &output), 0) << output;
  EXPECT_NE(output.find("page.tif"), std::string::npos) << output;
}

// The feeder is empty and the scanner cannot tell before it feeds (the
// KSD-3300's feeder with nothing at the registration position): the
// program's Scan starts the scan, and the first page's size finds no paper.
// The program shows the source's report, the person presses Return, and the
// session goes on; Close ends it with exit 8 and no page.
TEST_F(TwscanShowUi, AnEmptyFeederFoundAtTheFirstPageIsReportedAndTheSessionGoesOn) {
  WriteBus("paper = no\n", models::kScsiModel3);
  const std::string page = root_ + "/page.tif";
  std::string output;
  auto host = StartHost({"--feeder", "-o", page});
  ASSERT_TRUE(host->started());
  const e2e::XWindow window = WaitForDialog(*host, &output);
  ASSERT_NE(window, 0u);
  ASSERT_NO_FATAL_FAILURE(ScanUntilTheReportAndCloseIt(*host, window, "empty-feeder-at-the-first-page", &output));
  EXPECT_EQ(CloseDialog(*host, window, &output), 8) << output;
  EXPECT_FALSE(fs::exists(page)) << "no page";
}

}  // namespace
