// The fifteen request functions against a window of the test that plays the
// bridge window: posted message, input file, result, payload, defaults, and
// the exchange files left behind.

#include "shell_fixture.h"

#include <win32/files.h>
#include <win32/memory.h>
#include <win32/testing.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace shelltest {
namespace {


const ScanFrame kFrame{-3, 1, -12, 4294967295u, 7, 0, 210, 5, 297, 99};
constexpr char kFrameLine[] = "-3 1 -12 4294967295 7 0 210 5 297 99";

struct Row {
  const char* name;
  UINT message;
  WPARAM wParam;
  std::string input;  // the expected input file
  int fallback;       // the answer when the output is missing
  std::function<int()> call;
};

class RequestsTest : public ShellTest {
 protected:
  char path_[MAX_PATH] = "untouched";
  char text_[kTextSize] = "untouched";
  char vendor_[kTextSize] = "untouched";
  char model_[kTextSize] = "untouched";
  HGLOBAL image_ = 0;
  ScanFrame frame_{};

  std::vector<Row> Rows() {
    return {
        {"TwCloseDialogRequest", E2D_CLOSEDIALOGREQUEST, 0, "", 0, [] { return TwCloseDialogRequest(); }},
        {"TwScan", E2D_SCAN, 0, "", 0, [] { return TwScan(); }},
        {"TwCancelScan", E2D_CANCELSCAN, 0, "", 0, [] { return TwCancelScan(); }},
        {"TwGetVersion", E2D_GETVERSION, 0, "", 1, [this] { return TwGetVersion(text_); }},
        {"TwSelectMode", E2D_SELECTMODE, 7, "", 0, [] { return TwSelectMode(7); }},
        {"TwScanPreview", E2D_SCANPREVIEW, 0, "", 0, [this] { return TwScanPreview(&image_, &frame_); }},
        {"TwAddMode", E2D_ADDMODE, 0, "name\nicon.bmp x\nline\x1e\x1eline\n", 1,
         [] { return TwAddMode("name", "icon.bmp x", "line\x1e\x1eline"); }},
        {"TwDeleteMode", E2D_DELETEMODE, 0, "set 3\n", 1, [] { return TwDeleteMode("set 3"); }},
        {"TwRenameMode", E2D_RENAMEMODE, 0, "a\nb\nc\nd\n", 1, [] { return TwRenameMode("a", "b", "c", "d"); }},
        {"TwAddScanArea", E2D_ADDSCANAREA, 0, std::string("area\n") + kFrameLine + "\n", 1,
         [] { return TwAddScanArea("area", &kFrame); }},
        {"TwDeleteScanArea", E2D_DELETESCANAREA, 0, "area\n", 1, [] { return TwDeleteScanArea("area"); }},
        {"TwRenameScanArea", E2D_RENAMESCANAREA, 0, "old\nnew\n", 1, [] { return TwRenameScanArea("old", "new"); }},
        {"TwSelectScanner", E2D_SELECTSCANNER, 0, "4294967295\n", 1, [this] { return TwSelectScanner(4294967295u, path_); }},
        {"TwRefreshScanner", E2D_REFRESHSCANNER, 0, "", 0, [this] { return TwRefreshScanner(path_); }},
        {"TwGetScannerInfo", E2D_GETSCANNERINFO, 0, "", 1, [this] { return TwGetScannerInfo(vendor_, model_); }},
    };
  }

  // The output a bridge writes for the result, with the payload the request
  // carries.
  std::string Output(UINT message, int result) {
    std::string out = OutputText(result);
    switch (message) {
      case E2D_GETVERSION:
        return out + (result == 0 ? "V 2.0\n" : "\n");
      case E2D_SELECTSCANNER:
      case E2D_REFRESHSCANNER:
        return out + "C:\\profile.ini\n";
      case E2D_GETSCANNERINFO:
        return out + (result == 0 ? "KESTO\nKSD-3300\n" : "\n\n");
      case E2D_SCANPREVIEW:
        if (result == 0) {
          Write("ui_pvd.tmp", "0123456789");
          return out + "a\n" + UiFile("ui_pvd.tmp") + "\n" + kFrameLine + "\n";
        }
        return out;
      default:
        return out;
    }
  }

  void ExpectNoFilesLeft(UINT message, const char* name) {
    const RequestFiles& files = FilesOf(message);
    EXPECT_FALSE(Exists(files.output)) << name << ": " << files.output;
    EXPECT_FALSE(Exists(files.done)) << name << ": " << files.done;
    if (files.input) {
      EXPECT_FALSE(Exists(files.input)) << name << ": " << files.input;
    }
    if (message == E2D_SCANPREVIEW) {
      EXPECT_FALSE(Exists("ui_pvd.tmp"));
    }
  }

  void FreeImage() {
    if (image_) GlobalFree(image_);
    image_ = 0;
  }
};

TEST_F(RequestsTest, EachRequestCarriesItsResult) {
  for (const Row& row : Rows()) {
    for (int result : {0, 1, -1}) {
      SCOPED_TRACE(std::string(row.name) + " result " + std::to_string(result));
      Answer(row.message, Output(row.message, result));
      std::size_t before = received().size();
      EXPECT_EQ(row.call(), result);
      ASSERT_EQ(received().size(), before + 1);
      const Received& r = received().back();
      EXPECT_EQ(r.message, row.message);
      EXPECT_EQ(r.wParam, row.wParam);
      EXPECT_EQ(r.input, row.input);
      ExpectNoFilesLeft(row.message, row.name);
      FreeImage();
    }
  }
  EXPECT_EQ(w32test::GlobalLiveCount(), live_);
}

TEST_F(RequestsTest, AMissingOutputGivesTheDefault) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.call(), row.fallback);
    ExpectNoFilesLeft(row.message, row.name);
  }
  EXPECT_STREQ(path_, "untouched");
  EXPECT_STREQ(text_, "untouched");
  EXPECT_STREQ(vendor_, "untouched");
  EXPECT_STREQ(model_, "untouched");
  EXPECT_EQ(image_, 0u);
  EXPECT_EQ(w32test::GlobalLiveCount(), live_);
}

TEST_F(RequestsTest, PayloadRules) {
  // The version text keeps its line feed; another result empties it.
  Answer(E2D_GETVERSION, "0\nVersion 2.10 (build 7)\n");
  ASSERT_EQ(TwGetVersion(text_), 0);
  EXPECT_STREQ(text_, "Version 2.10 (build 7)\n");
  Answer(E2D_GETVERSION, "5\nignored\n");
  ASSERT_EQ(TwGetVersion(text_), 5);
  EXPECT_STREQ(text_, "");

  // The new profile path is cut at a blank, and read only for result 0.
  Answer(E2D_SELECTSCANNER, "0\nC:\\Profile\\a b.ini\n");
  ASSERT_EQ(TwSelectScanner(2, path_), 0);
  EXPECT_STREQ(path_, "C:\\Profile\\a");
  std::strcpy(path_, "kept");
  Answer(E2D_SELECTSCANNER, "3\nC:\\other.ini\n");
  ASSERT_EQ(TwSelectScanner(2, path_), 3);
  EXPECT_STREQ(path_, "kept");

  // Refresh: 0 empties the path, anything else delivers the whole line.
  Answer(E2D_REFRESHSCANNER, "0\nC:\\new path.ini\n");
  ASSERT_EQ(TwRefreshScanner(path_), 0);
  EXPECT_STREQ(path_, "");
  Answer(E2D_REFRESHSCANNER, "1\nC:\\new path.ini\n");
  ASSERT_EQ(TwRefreshScanner(path_), 1);
  EXPECT_STREQ(path_, "C:\\new path.ini");

  // Scanner names: lines 2 and 3 for 0, both emptied otherwise.
  Answer(E2D_GETSCANNERINFO, "0\nKESTO\nKSD-3300 (B)\n");
  ASSERT_EQ(TwGetScannerInfo(vendor_, model_), 0);
  EXPECT_STREQ(vendor_, "KESTO");
  EXPECT_STREQ(model_, "KSD-3300 (B)");
  Answer(E2D_GETSCANNERINFO, "1\nKESTO\nKSD-3300\n");
  ASSERT_EQ(TwGetScannerInfo(vendor_, model_), 1);
  EXPECT_STREQ(vendor_, "");
  EXPECT_STREQ(model_, "");

  // A rename's result line is read up to 259 characters.
  Answer(E2D_RENAMEMODE, "ffffffff\n");
  EXPECT_EQ(TwRenameMode("a", "b", "c", "d"), -1);
}

TEST_F(RequestsTest, SelectModeDisablesNothingWithoutAClient) {
  Answer(E2D_SELECTMODE, "0\n");
  EXPECT_EQ(TwSelectMode(0), 0);
  EXPECT_EQ(received().back().wParam, 0u);
}

TEST_F(RequestsTest, ABridgeThatIsGoneEndsTheWaitWithTheDefault) {
  // The bridge takes the request and dies before it answers.
  OnRequest(E2D_ADDMODE, [this](WPARAM) {
    w32test::DestroyTestWindow(bridge_);
    bridge_ = nullptr;
  });
  EXPECT_EQ(TwAddMode("a", "b", "c"), 1);
  EXPECT_TRUE(pump::BridgeGone());
  // Later requests are not even posted.
  EXPECT_EQ(TwScan(), 0);
  EXPECT_EQ(received().size(), 1u);
}

TEST_F(RequestsTest, ARequestStartedWhileAnotherWaits) {
  // While the preview waits, a handler starts a second request; both get
  // their own files and results.
  OnRequest(E2D_SCANPREVIEW, [this](WPARAM) {
    Answer(E2D_ADDSCANAREA, "0\n");
    EXPECT_EQ(TwAddScanArea("inner", &kFrame), 0);
    Write("ui_pv.tmp", "2\n");
    Write("ui_pvs.tmp", "");
  });
  EXPECT_EQ(TwScanPreview(&image_, &frame_), 2);
  EXPECT_EQ(image_, 0u);
  ASSERT_EQ(received().size(), 2u);
  EXPECT_EQ(received()[1].input, std::string("inner\n") + kFrameLine + "\n");
  EXPECT_FALSE(Exists("ui_aao.tmp"));
}

// A request from a handler that Qt's loop dispatched (the queue's notifier),
// answered by another thread: the wait sleeps in a loop nested inside the
// notifier's own call, and the folder watch must wake it there.
TEST_F(RequestsTest, ARequestFromAHandlerOfQtsLoopWakesOnTheDoneFile) {
  std::thread writer;
  OnRequest(E2D_SCAN, [this, &writer](WPARAM) {
    writer = std::thread([this] {
      Write("ui_sco.tmp", "4\n");
      Write("ui_scs.tmp", "");
    });
  });
  static int result;
  result = -100;
  HWND kicker = w32test::CreateTestWindow([](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
    if (message == WM_USER + 1) result = TwScan();
    return 0;
  });
  ASSERT_TRUE(PostMessageA(kicker, WM_USER + 1, 0, 0));
  while (result == -100) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  writer.join();
  EXPECT_EQ(result, 4);
  w32test::DestroyTestWindow(kicker);
}

}  // namespace
}  // namespace shelltest
