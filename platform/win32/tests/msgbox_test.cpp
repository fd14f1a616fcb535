/*
 * Checks the platform's message boxes, help calls and beeps through the logs it keeps of them, so
 * no test needs a person to answer. A message box takes its answer from a queue first and then
 * from the "messagebox_answer" setting. Help and beep calls return TRUE unless an installed
 * handler gives another result. The logs, queue, settings and handlers outlive a single test, so
 * the two fixtures reset what their tests touch.
 */
#include <gtest/gtest.h>

#include <win32.h>
#include <win32/testing.h>

namespace {

// The log is emptied before each test because the tests count entries from zero. Queued answers
// and settings are dropped afterwards, since an answer left in the queue would be given to the
// next test's first box.
class MessageBoxes : public ::testing::Test {
 protected:
  void SetUp() override { w32test::ClearMessageBoxLog(); }
  void TearDown() override {
    w32test::ClearMessageBoxAnswers();
    w32test::ResetSettings();
  }
};

// Each row sets the answer anew and shows one box. "default" follows the MB_DEFBUTTON flag: with
// MB_YESNO | MB_DEFBUTTON2 the second button is No, so IDNO comes back. A number is taken as a
// button's id: "4" is IDRETRY.
TEST_F(MessageBoxes, AnswerFollowsTheSetting) {
  struct Case {
    const char* answer;
    UINT type;
    int expected;
  } cases[] = {
      {"default", MB_OK, IDOK},
      {"default", MB_YESNO, IDYES},
      {"default", MB_YESNO | MB_DEFBUTTON2, IDNO},
      {"default", MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {"default", MB_OKCANCEL | MB_DEFBUTTON3, IDOK},  // no third button: the first
      {"no", MB_YESNO, IDNO},
      {"cancel", MB_OKCANCEL | MB_ICONSTOP, IDCANCEL},
      {"cancel", MB_OK, IDOK},  // the box has no such button
      {"4", MB_RETRYCANCEL, IDRETRY},
      {"ignore", MB_ABORTRETRYIGNORE, IDIGNORE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.answer) + " " + std::to_string(c.type));
    w32test::SetSetting("messagebox_answer", c.answer);
    EXPECT_EQ(MessageBox(nullptr, "text", "caption", c.type), c.expected);
  }
}

TEST_F(MessageBoxes, EveryBoxIsRecorded) {
  MessageBox(nullptr, "C:\\profile.ini", "RootProfile Read ERR", MB_OK | MB_ICONEXCLAMATION);
  MessageBoxEx(nullptr, nullptr, "TWAIN Driver Ver.2", MB_OK, 0x0409);
  auto log = w32test::MessageBoxLog();
  // Fatal on purpose: the lines below index the log and would read past its end if a box were
  // missing.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].text, "C:\\profile.ini");
  EXPECT_EQ(log[0].caption, "RootProfile Read ERR");
  EXPECT_EQ(log[0].flags, MB_OK | MB_ICONEXCLAMATION);
  EXPECT_EQ(log[0].answer, IDOK);
  // A null text is logged as an empty string.
  EXPECT_EQ(log[1].text, "");
  EXPECT_EQ(log[1].caption, "TWAIN Driver Ver.2");
}

TEST_F(MessageBoxes, QueuedAnswersComeFirstThenTheSetting) {
  w32test::SetSetting("messagebox_answer", "no");
  w32test::QueueMessageBoxAnswers({IDCANCEL, IDYES, IDRETRY});
  int answers[4];
  // The box has no Retry button, yet the queued IDRETRY must come back: unlike the setting, a
  // queued answer is not fitted to the box's buttons.
  for (int& a : answers) a = MessageBox(nullptr, "text", "caption", MB_YESNOCANCEL);
  EXPECT_EQ(answers[0], IDCANCEL);
  EXPECT_EQ(answers[1], IDYES);
  EXPECT_EQ(answers[2], IDRETRY);  // given as queued
  EXPECT_EQ(answers[3], IDNO);     // the queue is spent: the setting answers
  auto log = w32test::MessageBoxLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].answer, IDCANCEL);
  EXPECT_EQ(log[3].answer, IDNO);
}

TEST_F(MessageBoxes, AnEmptyQueueLeavesTheSettingInForce) {
  w32test::QueueMessageBoxAnswers({});
  w32test::SetSetting("messagebox_answer", "cancel");
  EXPECT_EQ(MessageBoxEx(nullptr, "a", "b", MB_OKCANCEL, 0), IDCANCEL);
  // IDOK differs from the setting's answer, so the last check would fail if clearing left it in
  // the queue.
  w32test::QueueMessageBoxAnswers({IDOK});
  w32test::ClearMessageBoxAnswers();
  EXPECT_EQ(MessageBoxEx(nullptr, "a", "b", MB_OKCANCEL, 0), IDCANCEL);
}

}  // namespace

namespace {

// Handlers are removed after each test because some capture the test's local variables by
// reference, and a later call would reach variables that are gone.
class HelpAndBeep : public ::testing::Test {
 protected:
  void SetUp() override {
    w32test::ClearHelpLog();
    w32test::ClearBeepLog();
  }
  void TearDown() override {
    w32::SetHelpHandler({});
    w32::SetBeepHandler({});
    w32test::ClearHelpLog();
    w32test::ClearBeepLog();
  }
};

struct HelpCall {
  // May be null, as in a HELP_QUIT row; the log then holds "".
  const char* file;
  UINT command;
  // As wide as a pointer; the row with all bits set shows that nothing is cut off on the way.
  ULONG_PTR data;
};

// The help commands the settings program sends, with the data each carries.
const HelpCall kHelpCalls[] = {
    {"C:\\WINDOWS\\QORUI.HLP", HELP_CONTENTS, 0},
    {"C:\\WINDOWS\\QORUI.HLP", HELP_CONTEXT, 1330},
    {"C:\\WINDOWS\\QORUI.HLP", HELP_QUIT, 0},
    {"C:\\WINDOWS\\QORUI.HLP", HELP_HELPONHELP, 0},
    {"C:\\WINDOWS\\QORUI.HLP", HELP_CONTEXTPOPUP, 197},
    {nullptr, HELP_QUIT, 0},
    {"X.HLP", HELP_CONTEXT, ~ULONG_PTR{0}},
};

TEST_F(HelpAndBeep, EachHelpCallIsRecordedOnceWithoutAHandler) {
  for (const auto& c : kHelpCalls) EXPECT_EQ(WinHelp(nullptr, c.file, c.command, c.data), TRUE);
  auto log = w32test::HelpLog();
  ASSERT_EQ(log.size(), std::size(kHelpCalls));
  for (std::size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].file, kHelpCalls[i].file ? kHelpCalls[i].file : "");
    EXPECT_EQ(log[i].command, kHelpCalls[i].command);
    EXPECT_EQ(log[i].data, kHelpCalls[i].data);
  }
}

TEST_F(HelpAndBeep, TheHelpHandlerSeesTheSameValuesAndAnswers) {
  struct Seen {
    HWND owner;
    std::string file;
    // Kept apart because the string above is empty both for a null name and for an empty one.
    bool null_file;
    UINT command;
    ULONG_PTR data;
  };
  std::vector<Seen> seen;
  w32::SetHelpHandler([&](HWND owner, const char* file, UINT command, ULONG_PTR data) {
    seen.push_back({owner, file ? file : "", file == nullptr, command, data});
    return command == HELP_QUIT ? FALSE : TRUE;
  });
  // An arbitrary value, only compared and never used as a window.
  HWND owner = reinterpret_cast<HWND>(0x1234);
  for (const auto& c : kHelpCalls)
    EXPECT_EQ(WinHelpA(owner, c.file, c.command, c.data), c.command == HELP_QUIT ? FALSE : TRUE);
  ASSERT_EQ(seen.size(), std::size(kHelpCalls));
  auto log = w32test::HelpLog();
  ASSERT_EQ(log.size(), std::size(kHelpCalls));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].owner, owner);
    EXPECT_EQ(seen[i].null_file, kHelpCalls[i].file == nullptr);
    EXPECT_EQ(seen[i].file, log[i].file);
    EXPECT_EQ(seen[i].command, log[i].command);
    EXPECT_EQ(seen[i].data, log[i].data);
  }

  // Removing the handler: calls are still recorded, the handler sees nothing.
  w32::SetHelpHandler({});
  // HELP_QUIT got FALSE from the handler, so TRUE here shows that the default result is back.
  EXPECT_EQ(WinHelpA(owner, "A.HLP", HELP_QUIT, 0), TRUE);
  EXPECT_EQ(seen.size(), std::size(kHelpCalls));
  EXPECT_EQ(w32test::HelpLog().size(), std::size(kHelpCalls) + 1);
}

TEST_F(HelpAndBeep, EachBeepIsRecordedOnceAndHandedToTheHandler) {
  // The repeated MB_SIMPLEBEEP shows that equal beeps are not merged: four calls without a handler
  // and four with one leave eight entries in the log, but four in the handler's list.
  const UINT types[] = {MB_SIMPLEBEEP, MB_OK, MB_ICONEXCLAMATION, MB_SIMPLEBEEP};
  for (UINT t : types) EXPECT_EQ(MessageBeep(t), TRUE);  // no handler yet
  std::vector<UINT> seen;
  w32::SetBeepHandler([&](UINT type) {
    seen.push_back(type);
    return FALSE;
  });
  for (UINT t : types) EXPECT_EQ(MessageBeep(t), FALSE);
  const std::vector<UINT> once(std::begin(types), std::end(types));
  EXPECT_EQ(seen, once);
  std::vector<UINT> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(w32test::BeepLog(), twice);
  EXPECT_EQ(w32test::BeepLog()[0], 0xFFFFFFFFu);  // the plain beep is type -1
}

TEST_F(HelpAndBeep, AHandlerMayCallAgain) {
  // A help handler that beeps, and a beep handler that asks for help, must
  // not deadlock on the platform's lock.
  w32::SetHelpHandler([](HWND, const char*, UINT, ULONG_PTR) { return MessageBeep(MB_SIMPLEBEEP); });
  // Only MB_OK asks for help. The help handler beeps with MB_SIMPLEBEEP, so asking for help on
  // that type too would make the two handlers call each other without end.
  w32::SetBeepHandler([](UINT type) { return type == MB_OK ? WinHelpA(nullptr, "B.HLP", HELP_QUIT, 0) : TRUE; });
  EXPECT_EQ(WinHelpA(nullptr, "A.HLP", HELP_CONTENTS, 0), TRUE);
  EXPECT_EQ(MessageBeep(MB_OK), TRUE);
  auto help = w32test::HelpLog();
  ASSERT_EQ(help.size(), 2u);
  EXPECT_EQ(help[0].file, "A.HLP");
  EXPECT_EQ(help[1].file, "B.HLP");
  // The help call beeped, the second beep asked for help, which beeped again.
  EXPECT_EQ(w32test::BeepLog(), (std::vector<UINT>{MB_SIMPLEBEEP, MB_OK, MB_SIMPLEBEEP}));
}

}  // namespace
