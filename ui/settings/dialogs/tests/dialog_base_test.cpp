// The dialog base's own operations seen from outside: the default access-key
// beep, letters forwarded to the main dialog and counted against it, and the
// activation rule, through the platform's records.

#include "shell_fixture.h"

#include "client.h"
#include "dialog.h"
#include "templates.h"

#include <win32/msgbox.h>
#include <win32/profile.h>
#include <win32/testing.h>

#include <QCoreApplication>
#include <QEvent>

#include <memory>
#include <string>
#include <vector>

namespace shelltest {
namespace {

// A main dialog that records what reaches its dispatch and its sentinels.
class RecordingMain : public TZorbelDlgClient {
 public:
  explicit RecordingMain(SettingsContext& context) : TZorbelDlgClient(context, nullptr, 0, nullptr, nullptr) {}
  void DispatchMnemonic(char letter) override { dispatched.push_back(letter); }
  void FocusTab() override { ++tabs; }
  void FocusFirstButton() override { ++firstButtons; }
  std::string dispatched;
  int tabs = 0;
  int firstButtons = 0;
};

class Page : public TDialog2Qt {
 public:
  explicit Page(SettingsContext& context) : TDialog2Qt(context, nullptr, 0, nullptr) {}
};

class DialogBaseTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    w32test::ClearBeepLog();
    w32test::ClearHelpLog();
    main_ = std::make_unique<RecordingMain>(*context_);
    Program().client = main_.get();
  }
  void TearDown() override {
    Program().client = nullptr;
    main_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ShellTest::TearDown();
  }
  std::unique_ptr<RecordingMain> main_;
};

TEST_F(DialogBaseTest, TheDefaultLetterHandlerBeepsOnce) {
  Page page(*context_);
  page.HandleMnemonic('Q', false);
  EXPECT_EQ(w32test::BeepLog(), std::vector<UINT>{0xFFFFFFFFu});
}

TEST_F(DialogBaseTest, AForwardedLetterReachesTheMainDialogsDispatch) {
  Page page(*context_);
  page.ForwardMnemonic('H');
  page.ForwardMnemonic('Z');
  EXPECT_EQ(main_->dispatched, "HZ");
  Program().client = nullptr;
  page.ForwardMnemonic('A');  // no main dialog: nothing, no crash
  EXPECT_EQ(main_->dispatched, "HZ");
}

TEST_F(DialogBaseTest, LosingTheActivationWithTheOfficeModeGoesTopmostAndBack) {
  const std::string profile = root_ + "/root.ini";
  std::snprintf(Program().rootProfile, sizeof Program().rootProfile, "%s", profile.c_str());
  struct Case {
    const char* office;  // null: no key
    UINT state;
    bool programClosing;
    bool dialogClosing;
    bool moves;
  } cases[] = {
      {"1", WA_INACTIVE, false, false, true},   {"7", WA_INACTIVE, false, false, true},
      {"0", WA_INACTIVE, false, false, false},  {nullptr, WA_INACTIVE, false, false, false},
      {"1", WA_ACTIVE, false, false, false},    {"1", WA_CLICKACTIVE, false, false, false},
      {"1", WA_INACTIVE, true, false, false},   {"1", WA_INACTIVE, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.office ? c.office : "none") + " state " + std::to_string(c.state) +
                 (c.programClosing ? " program closing" : "") + (c.dialogClosing ? " dialog closing" : ""));
    WritePrivateProfileStringA("Mode", "Office2000", c.office, Program().rootProfile);
    Page page(*context_);
    Program().closing = c.programClosing;
    page.closing = c.dialogClosing ? 1 : 0;
    PositionLog().clear();
    page.EvActivate(c.state, false, nullptr);
    const auto& log = PositionLog();
    if (!c.moves) {
      EXPECT_TRUE(log.empty());
      continue;
    }
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].window, page.hwnd());
    EXPECT_EQ(log[0].after, HWND_TOPMOST);
    EXPECT_EQ(log[1].after, HWND_NOTOPMOST);
    for (const auto& r : log) EXPECT_EQ(r.flags, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  }
  Program().closing = false;
}

}  // namespace
}  // namespace shelltest
