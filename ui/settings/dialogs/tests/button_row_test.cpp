// The main dialog's command buttons on the offscreen platform: the help
// contexts, the version dialog and the close around it, Save mode and
// Scanner selection, a close the bridge refuses, and every command's
// refusals, row by row.

#include "set_row_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTabWidget>
#include <QTimer>

#include <cstring>

namespace shelltest {
namespace {

// Drives the main dialog by command id and judges each command by the traces it leaves: requests
// that arrive at the bridge's side, help log records, modal dialogs seen, and the dialog's busy
// and closing marks. Each test writes a root profile first and opens the dialog on it afterwards,
// since the dialog takes its sets from there. Whatever a modal dialog shall meet is armed before
// the command that opens it. The last test runs a table of states against commands, and its
// program-wide state is put back by hand between rows.
class ButtonRow : public SetRowTest {
 protected:
  // Keeps the log's order and drops records of other help commands. Comparing with a one-element
  // vector therefore also proves that no second context was opened.
  std::vector<ULONG_PTR> HelpContexts() const {
    std::vector<ULONG_PTR> out;
    for (const w32test::HelpRecord& r : w32test::HelpLog())
      if (r.command == HELP_CONTEXT) out.push_back(r.data);
    return out;
  }
};

TEST_F(ButtonRow, HelpOpensTheContextOfTheLayoutAndPage) {
  WriteRoot(2, 0);
  TZorbelDlgClient& d = Open();
  Command(1067);
  EXPECT_EQ(HelpContexts(), std::vector<ULONG_PTR>{25});
  ASSERT_EQ(w32test::HelpLog().back().file, "QOR32eng.HLP");
  Command(1065);
  ASSERT_EQ(d.Layout(), kDetailLayout);
  auto* tabs = ControlAs<QTabWidget>(1120);
  ASSERT_EQ(tabs->count(), 4);
  // The context is 26 plus the tab index, so tabs 0 to 3 expect 26 to 29, next to 25 for the Easy
  // layout.
  for (int tab = 0; tab < 4; ++tab) {
    tabs->setCurrentIndex(tab);
    // Cleared after the tab change and before the command, so the comparison sees this tab's
    // record alone and not the 25 from above.
    w32test::ClearHelpLog();
    Command(1012);
    EXPECT_EQ(HelpContexts(), std::vector<ULONG_PTR>{static_cast<ULONG_PTR>(26 + tab)}) << "tab " << tab;
  }
}

TEST_F(ButtonRow, CloseWaitsForTheVersionDialog) {
  WriteRoot(2, 0);
  TZorbelDlgClient& d = Open();
  bool refusedWhileOpen = false;
  // Runs while the version dialog is open. Both ways to close must fail there: the command sends
  // no request, and PrepareClose answers false.
  WhenModal([&] {
    Command(1066);
    refusedWhileOpen = Requests(E2D_CLOSEDIALOGREQUEST) == 0 && !d.PrepareClose();
  });
  Command(1071);
  Settle();
  EXPECT_EQ(modalSeen_, 1);
  EXPECT_TRUE(refusedWhileOpen);
  EXPECT_EQ(d.busy, 0);
  EXPECT_TRUE(d.PrepareClose()) << "the bridge's next close is accepted";
}

TEST_F(ButtonRow, SaveModeSelectsTheCurrentSetAgainAndReloads) {
  WriteRoot(3, 2);
  TZorbelDlgClient& d = Open();
  WritePrivateProfileStringA("Mode", "ItemName00", "Renamed meanwhile", RootFile().c_str());
  // The call with all nulls flushes the profile cache, so the new name is in the file before the
  // dialog reads it again.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, RootFile().c_str());
  // The saved settings sets open (and are closed by Escape).
  WhenModal(nullptr);
  Command(1070);
  Settle();
  EXPECT_EQ(modalSeen_, 1);
  std::vector<WPARAM> selections;
  for (const Received& r : received())
    if (r.message == E2D_SELECTMODE) selections.push_back(r.wParam);
  // The whole list is compared: exactly one selection was sent, and it names set 2, the one the
  // root profile made current.
  EXPECT_EQ(selections, std::vector<WPARAM>{2});
  EXPECT_EQ(d.setList.entries[0].name, "Renamed meanwhile");
  EXPECT_EQ(d.currentSet, 2);
  EXPECT_EQ(d.busy, 0);
  // The scanner selection records the layout before its dialog opens
  // (cancelled here).
  WhenModal(nullptr);
  Command(1068);
  EXPECT_EQ(testini::Read(RootHost())["Mode"]["DialogMode"], "Easy");
  EXPECT_EQ(d.busy, 0);
}

// The scanner selection's OK: a scanner the data source opened makes the
// dialog reload its sets from the root profile it answered; a failing one
// reloads nothing.
TEST_F(ButtonRow, TheScannerSelectionReloadsOnlyAfterASuccessfulChoice) {
  struct Row {
    const char* name;
    int answer;
    bool reloads;
  } rows[] = {{"opened", 0, true}, {"failed", 7, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Written anew for each row. The rename left by the first row would otherwise be loaded at
    // opening, and the failing row would seem to have reloaded.
    WriteRoot(2, 0);
    TZorbelDlgClient& d = Open();
    // Renamed behind the dialog's back: only a reload shows it.
    WritePrivateProfileStringA("Mode", "ItemName00", "Read again", RootFile().c_str());
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, RootFile().c_str());
    Answer(E2D_SELECTSCANNER, OutputText(static_cast<std::uint32_t>(row.answer), {RootFile()}));
    const std::size_t before = Requests(E2D_SELECTSCANNER);
    bool clicked = false;
    // The timer has to be set before the command: it fires in the modal dialog's own event loop,
    // while the command has not yet returned.
    QTimer::singleShot(0, [&] {
      if (QWidget* modal = QApplication::activeModalWidget())
        if (auto* ok = qobject_cast<QAbstractButton*>(FindControl(modal, IDOK))) {
          clicked = true;
          ok->click();
        }
    });
    Command(1068);
    Settle();
    EXPECT_TRUE(clicked) << "the scanner selection was shown";
    EXPECT_EQ(Requests(E2D_SELECTSCANNER), before + 1);
    // Holds in both directions: with answer 0 the new name must show, with answer 7 the old one
    // must still stand.
    EXPECT_EQ(d.setList.entries[0].name == "Read again", row.reloads);
    EXPECT_EQ(d.busy, 0);
  }
}

class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    // Counts the paint and returns false, so the event still reaches the dialog.
    paints += event->type() == QEvent::Paint;
    return false;
  }
};

TEST_F(ButtonRow, ARefusedCloseLeavesTheCommandsWorking) {
  WriteRoot(2, 0);
  TZorbelDlgClient& d = Open();
  PaintCounter counter;
  d.installEventFilter(&counter);
  // An answer other than 0 refuses the close. The dialog must then take back its closing mark, or
  // the help, version and second close below would be refused.
  Answer(E2D_CLOSEDIALOGREQUEST, OutputText(1));
  Command(1066);
  EXPECT_EQ(Requests(E2D_CLOSEDIALOGREQUEST), 1u);
  EXPECT_TRUE(d.isEnabled());
  EXPECT_EQ(d.closing, 0);
  Settle();
  EXPECT_GT(counter.paints, 0) << "repainted";
  d.removeEventFilter(&counter);
  Command(1067);
  EXPECT_EQ(HelpContexts(), std::vector<ULONG_PTR>{25});
  WhenModal(nullptr);
  Command(1071);
  Settle();
  EXPECT_EQ(modalSeen_, 1);
  Command(1066);
  EXPECT_EQ(Requests(E2D_CLOSEDIALOGREQUEST), 2u);
}

TEST_F(ButtonRow, ARefusedCloseAfterTheBridgesCloseKeepsTheMark) {
  WriteRoot(2, 0);
  TZorbelDlgClient& d = Open();
  bool answeredBusy = false;
  OnRequest(E2D_CLOSEDIALOGREQUEST, [&](WPARAM) {
    // PrepareClose answers false here, yet it leaves its mark: closing stays 1 after the refusal,
    // where a refusal alone puts it back to 0.
    answeredBusy = !d.PrepareClose();  // D2E_CLOSE while the request waits
    Write(FilesOf(E2D_CLOSEDIALOGREQUEST).output, OutputText(1));
    // Written after the output, so the answer is complete once the done file exists.
    Write(FilesOf(E2D_CLOSEDIALOGREQUEST).done, "");
  });
  Command(1066);
  EXPECT_TRUE(answeredBusy);
  EXPECT_EQ(d.closing, 1);
  Command(1067);
  EXPECT_TRUE(HelpContexts().empty());
  EXPECT_TRUE(d.PrepareClose());
}

// The refusals of the commands (each row: a state, the command, whether it
// ran).
struct Refusal {
  const char* name;
  int command;
  std::function<void(TZorbelDlgClient&)> state;
  bool runs;
};

TEST_F(ButtonRow, EveryCommandRefusesAsItsRowSays) {
  auto hold = [](TZorbelDlgClient&) {
    Program().hold = ButtonHold{true, GetTickCount(), 1000};
  };
  auto holdOver = [](TZorbelDlgClient&) {
    // The hold starts at tick 5000000 and lasts 1000. The clock then stands at 5001000, so a hold
    // counts as over at exactly its full length.
    Program().hold = ButtonHold{true, GetTickCount(), 1000};
    w32test::AdvanceClock(1000);
  };
  auto busy = [](TZorbelDlgClient& d) { d.busy = 1; };
  auto closing = [](TZorbelDlgClient& d) { d.closing = 1; };
  // Sends a real scan request before the counts are taken, so only a second request would count as
  // a run.
  auto scanning = [this](TZorbelDlgClient&) { Command(1154); };
  auto noVersion = [](TZorbelDlgClient&) { Program().version[0] = 0; };
  auto none = [](TZorbelDlgClient&) {};
  const Refusal rows[] = {
      {"Scan", 1154, none, true},
      {"Scan while a scan runs", 1154, scanning, false},
      {"Scan within the hold", 1154, hold, true},
      {"Close", 1066, none, true},
      {"Close while busy", 1066, busy, false},
      {"Close while closing", 1011, closing, false},
      {"Close within the hold", 1066, hold, false},
      {"Close after the hold", 1066, holdOver, true},
      {"Help", 1067, none, true},
      {"Help while closing", 1067, closing, false},
      {"Help within the hold", 1067, hold, true},
      {"Help while busy", 1067, busy, true},
      {"Scanner selection", 1068, none, true},
      {"Scanner selection within the hold", 1068, hold, false},
      {"Scanner selection while closing", 1013, closing, false},
      {"Scanner selection after the hold", 1068, holdOver, true},
      {"Save mode", 1070, none, true},
      {"Save mode within the hold", 1070, hold, false},
      {"Save mode while closing", 1015, closing, false},
      {"Version", 1071, none, true},
      {"Version without a version text", 1071, noVersion, false},
      {"Version within the hold", 1071, hold, false},
      {"Version while a scan runs", 1071, scanning, false},
      {"Version while closing", 1016, closing, false},
      {"Version while busy", 1071, busy, true},
      {"Layout switch", 1065, none, true},
      {"Layout switch within the hold", 1065, hold, false},
      {"Layout switch after the hold", 1065, holdOver, true},
  };
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.name);
    w32test::UseManualClock(5000000, false);
    WriteRoot(2, 0);
    // A value no layout writes. The scanner selection is recognised by "Easy" appearing here,
    // which a value left by an earlier row would fake.
    WritePrivateProfileStringA("Mode", "DialogMode", "unset", RootFile().c_str());
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, RootFile().c_str());
    // Restored for each row, as one state empties this program-wide text.
    std::snprintf(Program().version, sizeof Program().version, "%s", "Version 2.0");
    TZorbelDlgClient& d = Open();
    row.state(d);
    // Counted after the state is set up, so that requests made by the state itself are left out.
    const std::size_t scans = Requests(E2D_SCAN), closes = Requests(E2D_CLOSEDIALOGREQUEST),
                      selects = Requests(E2D_SELECTMODE), helps = w32test::HelpLog().size();
    const int layout = d.Layout();
    WhenModal(nullptr);
    Command(row.command);
    Settle();
    bool ran = false;
    switch (row.command) {
      case 1154: ran = Requests(E2D_SCAN) > scans; break;
      case 1066:
      case 1011: ran = Requests(E2D_CLOSEDIALOGREQUEST) > closes; break;
      case 1067: ran = w32test::HelpLog().size() > helps; break;
      case 1068:
      case 1013: ran = testini::Read(RootHost())["Mode"]["DialogMode"] == "Easy"; break;
      case 1070:
      case 1015: ran = Requests(E2D_SELECTMODE) > selects; break;
      case 1071:
      case 1016: ran = modalSeen_ == 1; break;
      case 1065: ran = d.Layout() != layout; break;
      default: ADD_FAILURE();
    }
    EXPECT_EQ(ran, row.runs);
    // The state wrote this mark directly, so no command will take it back.
    d.busy = 0;
    dialog_.reset();
    // The hold belongs to the program and outlives the dialog; left in place it would reach into
    // the next row.
    Program().hold = ButtonHold{};
    w32test::UseRealClock();
  }
}

}  // namespace
}  // namespace shelltest
