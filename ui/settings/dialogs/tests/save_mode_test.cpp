// The saved settings sets dialog and its add and rename dialogs in-process on
// the offscreen platform, on the installed English templates: root profiles
// of any number of sets (copies of an installed family's mode templates with
// installed icons), the shell fixture's window playing the bridge, and a
// stand-in of the main dialog that rereads the set list on every notice.

#include "shell_fixture.h"

#include "controls.h"
#include "program.h"
#include "qt_items.h"
#include "save_mode_dlg.h"
#include "summary_print.h"
#include "templates.h"
#include "window_layer.h"

#include "ini_reader.h"
#include "x_tools.h"

#include <win32/library.h>
#include <win32/msgbox.h>
#include <win32/paths.h>
#include <win32/profile.h>
#include <win32/testing.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace shelltest {
namespace {

// The control tables keep Is<QLabel> and the like as a function object, so one loop can check
// controls of different classes. A derived class also passes, and a null widget gives false rather
// than a crash.
template <class T>
bool Is(QWidget* w) {
  return dynamic_cast<T*>(w) != nullptr;
}

// The main dialog's part: the set list of the root profile, read again on
// each notice of the saved settings sets, as the main dialog does.
class SetsOwner : public TDialog2Qt, public MainDialogCore {
 public:
  SetsOwner(SettingsContext& context, const char* root)
      : TDialog2Qt(context, nullptr, 0, nullptr, nullptr), MainDialogCore(*this, root) {}
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override {
    if (message == UM_MODELISTCHANGED || message == UM_MODEDELETED) {
      handled = true;
      notices.push_back(message);
      // The dialog under test was handed the address of setList, so the list has to be refilled in
      // place. Once the notice returns, that same pointer shows the new sets.
      ReleaseSetList();
      ReadSetList();
      return 0;
    }
    return TDialog2Qt::HandleMessage(message, wParam, lParam, handled);
  }
  // std::count gives a signed difference; the cast lets tests compare with unsigned literals
  // without a sign mismatch.
  std::size_t Count(UINT message) const { return static_cast<std::size_t>(std::count(notices.begin(), notices.end(), message)); }
  // Kept in order of arrival. Open builds a new owner each time, so the vector covers one opening
  // of the dialog and can be compared whole, for example with a single UM_MODEDELETED.
  std::vector<UINT> notices;
};

// One set as WriteRoot stores it. With deletable at 0 the set counts as built in, with 1 as the
// user's. A line break in comment is already the byte pair 1E 1E, since the text goes to the
// profile unchanged.
struct SetSpec {
  std::string name;
  int deletable = 0;
  std::string comment;  // stored form
  int icon = 0;         // installed icon number, -1: none listed for the set
};

class SaveModeTest : public ShellTest {
 protected:
  static constexpr const char* kFamily = "KSD-1100";
  // Indexed with the set number modulo 4, so set 4 gets the "SM" template again and any number of
  // sets can be written from four templates.
  static constexpr const char* kModes[] = {"SM", "PM", "OM", "FM"};

  // The library, title, help file and context entries must be in place before a dialog is
  // constructed, because tests build dialogs straight from this context. The help and beep logs
  // are emptied so that counts start at zero for each test.
  void SetUp() override {
    ShellTest::SetUp();
    english_ = LoadEnglishLibrary(&windows_);
    ASSERT_NE(english_, nullptr);
    Program().resources = english_;
    std::snprintf(Program().title, sizeof Program().title, "%s", "Settings");
    std::snprintf(Program().helpFile, sizeof Program().helpFile, "%s", "QOR32eng.HLP");
    context_->resources = reinterpret_cast<HINSTANCE>(english_);
    context_->items = &items_;
    context_->summaryEdit = &summaryEdit_;
    w32test::ClearHelpLog();
    w32test::ClearBeepLog();
    // Each of the three requests gets an answer up front, so a test that only looks at what was
    // sent can press OK without playing the controller. Tests that need the root profile changed
    // in between register their own handler with OnRequest.
    Answer(E2D_ADDMODE, OutputText(0));
    Answer(E2D_DELETEMODE, OutputText(0));
    Answer(E2D_RENAMEMODE, OutputText(0));
  }
  // The dialog goes before the owner because it holds the owner's pointer, profile path and set
  // list. Widgets queued with deleteLater are then destroyed by hand, while the template library
  // they were built from is still loaded.
  void TearDown() override {
    dialog_.reset();
    owner_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    Program().resources = nullptr;
    // GoogleTest runs TearDown even when an assertion in SetUp failed, so the library may be null
    // here.
    if (english_) FreeLibrary(english_);
    ShellTest::TearDown();
  }

  static std::string Installed(const std::string& name) {
    return std::string(KESTO_PROFILE_TREE) + "/English/" + name;
  }
  // Two digits with a leading zero: 3 gives ModeIcon03.bmp.
  static std::string IconPath(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "Icons/ModeIcon%02d.bmp", n);
    return Installed(name);
  }
  // A host path, used directly by the filesystem calls, whereas RootFile is a Windows style path
  // with a backslash. RootHost translates the latter for code that opens the file itself.
  std::string ModeFile(int n) const { return root_ + "/mode" + std::to_string(n) + ".ini"; }
  std::string RootFile() const { return windows_ + "\\sets.ini"; }
  std::string RootHost() const { return w32::HostPath(RootFile()); }
  // The assertion inside ends only this helper; a failed write marks the test as failed, but the
  // caller carries on with its next step.
  static void Put(const std::string& file, const char* section, const std::string& key, const std::string& value) {
    ASSERT_TRUE(WritePrivateProfileStringA(section, key.c_str(), value.c_str(), file.c_str()));
    // With section, key and value all null, the profile API flushes its cache. Without it a reader
    // that opens the file directly could still see the state before the write. The result says
    // nothing useful and is ignored.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
  }
  // The suffix of the ItemName, ItemFile and similar keys, and the form of the Current value: 5
  // becomes "05".
  static std::string Number(int n) {
    char number[8];
    std::snprintf(number, sizeof number, "%02d", n);
    return number;
  }

  // A root profile of the sets, "Current" at current; each set's mode file a
  // copy of the family's template with the installed icons 0-4 listed.
  void WriteRoot(const std::vector<SetSpec>& sets, int current) {
    namespace fs = std::filesystem;
    // Profile writes only add or replace keys. Without the removal, a root of one set written
    // after a root of three would still hold the ItemName01 and ItemName02 of the earlier one.
    fs::remove(RootHost());
    std::string available;
    for (std::size_t n = 0; n < sets.size(); ++n) {
      const int i = static_cast<int>(n);
      const std::string number = Number(i);
      const std::string tmpl = Installed(std::string(kFamily) + "/KS1000" + kModes[n % 4] + ".ini");
      // Overwriting matters when a test writes its root more than once: it throws away the icon
      // choice and the Enable switches that an earlier round left in the same mode file.
      fs::copy_file(tmpl, ModeFile(i), fs::copy_options::overwrite_existing);
      // Only entries 0 to 4 are redirected to known files; later entries of the template's icon
      // list stay as they are, which is why the icon tests count eight icons and not five.
      for (int k = 0; k < 5; ++k) Put(ModeFile(i), "ModeIconSAV", "IconFile" + Number(k), IconPath(k));
      Put(RootFile(), "Mode", "ItemName" + number, sets[n].name);
      Put(RootFile(), "Mode", "ItemFile" + number, ModeFile(i));
      // An icon of -1 stores an empty value, which matches none of the listed files.
      Put(RootFile(), "Mode", "ItemIcon" + number, sets[n].icon >= 0 ? IconPath(sets[n].icon) : "");
      Put(RootFile(), "Mode", "ItemDel" + number, std::to_string(sets[n].deletable));
      Put(RootFile(), "Mode", "ItemComment" + number, sets[n].comment);
      // Available holds plain numbers, "0,1,2" for three sets, unlike the two digit form in the
      // key names and in Current. The comma is put before each number but the first.
      available += (n ? "," : "") + std::to_string(n);
    }
    Put(RootFile(), "Mode", "Enable", "1");
    Put(RootFile(), "Mode", "Available", available);
    Put(RootFile(), "Mode", "Current", Number(current));
    // The program's global root profile is set to the same file that the dialogs receive as an
    // argument, so both routes lead to one profile.
    std::snprintf(Program().rootProfile, sizeof Program().rootProfile, "%s", RootFile().c_str());
  }
  // count sets "Set n", built in unless user.
  void WriteSets(int count, int current, bool user = false) {
    std::vector<SetSpec> sets;
    // The icon number wraps at 5 because WriteRoot redirects just five icons: set 4 gets icon 4
    // and set 5 gets icon 0 again.
    for (int n = 0; n < count; ++n) sets.push_back({"Set " + std::to_string(n), user ? 1 : 0, "", n % 5});
    WriteRoot(sets, current);
  }
  // The main dialog's stand-in with the list read, and the dialog on it,
  // made and shown.
  TSaveModeDlg& Open() {
    // A dialog from an earlier call still points into the earlier owner, so it must be gone before
    // owner_ is replaced. For the same reason a reference returned by Open is dead after the next
    // Open.
    dialog_.reset();
    owner_ = std::make_unique<SetsOwner>(*context_, RootFile().c_str());
    EXPECT_TRUE(owner_->Create());
    context_->mainDialog = owner_->hwnd();
    // The list is read before the dialog is constructed, as the constructor takes the owner's
    // profile path and the address of the filled list.
    EXPECT_TRUE(owner_->ReadSetList());
    dialog_ = std::make_unique<TSaveModeDlg>(*context_, owner_.get(), TSaveModeDlg::kTemplate, owner_->ProfilePath(),
                                             nullptr, RootFile().c_str(), &owner_->setList);
    EXPECT_TRUE(dialog_->Create());
    dialog_->show();
    // Qt reports a focus widget only for the active window. The tests use FocusId heavily, so the
    // window is made active and the pending events are run before the dialog is handed out.
    QApplication::setActiveWindow(dialog_.get());
    QCoreApplication::processEvents();
    return *dialog_;
  }
  QWidget* Control(int id) const { return FindControl(dialog_.get(), id); }
  template <class T>
  T* As(int id) const {
    return qobject_cast<T*>(Control(id));
  }
  // Identifies the focused widget by the controlId property. The result is 0 both when nothing has
  // the focus and when the focused widget carries no such property.
  int FocusId() const {
    QWidget* w = QApplication::focusWidget();
    return w ? w->property("controlId").toInt() : 0;
  }
  LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return SendMessageA(dialog_->hwnd(), message, wParam, lParam);
  }
  // A real mouse click, so a disabled button ignores it. The call does not return while the
  // click's handler runs a nested dialog, so whatever should happen in that dialog must be set up
  // with InNextModal beforehand.
  void Click(int id) {
    auto* button = As<QAbstractButton>(id);
    ASSERT_NE(button, nullptr) << id;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Counts over the whole test, not since the last Open. Tests that open the dialog repeatedly
  // have to allow for the requests of earlier rounds.
  std::size_t Requests(UINT message) const {
    std::size_t n = 0;
    for (const Received& r : received()) n += r.message == message;
    return n;
  }
  // Searches from the newest request back. The marker text for no match differs from a request
  // with an empty input, so a missing request shows up in the failure message.
  std::string LastInput(UINT message) const {
    for (auto r = received().rbegin(); r != received().rend(); ++r)
      if (r->message == message) return r->input;
    return "<none>";
  }
  // A string that cannot be loaded comes back empty, because the buffer starts zeroed. A
  // comparison of two empty texts would pass, so the hint tests also check that the loaded text is
  // not empty.
  std::string String(UINT id) const {
    char text[512] = {};
    LoadModelString(english_, id, text, sizeof text);
    return text;
  }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> texts;
    for (const w32test::MessageBoxRecord& r : w32test::MessageBoxLog()) texts.push_back(r.text);
    return texts;
  }
  // Other beep types are left out, so only the plain beep given for a letter without effect is
  // counted.
  std::size_t Beeps() const {
    std::size_t n = 0;
    for (UINT type : w32test::BeepLog()) n += type == MB_SIMPLEBEEP;
    return n;
  }
  // Reads the mode file itself, past the profile API. A missing section or key reads as an empty
  // string, which the tests take as proof that no choice was written.
  std::string IconCurrent(int set) const { return testini::Read(w32::HostPath(ModeFile(set)))["IconFile"]["Current"]; }
  std::string RootKey(const std::string& key) const { return testini::Read(RootHost())["Mode"][key]; }
  void Settle() { QCoreApplication::processEvents(); }
  // The enter event is delivered straight to the control, since no real pointer moves on the
  // offscreen platform. The hint is therefore up to date as soon as the call returns.
  void Hover(int id) {
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(Control(id), &enter);
  }
  void Unhover(int id) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(Control(id), &leave);
  }
  // Runs action inside the next modal loop (a nested dialog), then rejects
  // the modal dialog if it is still open; counts the nested dialogs seen.
  void InNextModal(std::function<void(QDialog*)> action) {
    // Call this before the click that opens the dialog. The click blocks in the nested event loop,
    // and that loop fires the zero timer. Where no dialog is expected, Settle runs the timer
    // afterwards, it finds no modal window and the count stays 0.
    modalSeen_ = 0;
    QTimer::singleShot(0, [this, action] {
      auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!modal) return;
      ++modalSeen_;
      if (action) action(modal);
      // An action that pressed OK has already hidden the dialog, so its result stands. If it is
      // still open it must be rejected, as otherwise the nested loop and with it the test would
      // not end.
      if (modal->isVisible()) modal->reject();
    });
  }
  // The summary prints into a PDF file for the scope.
  class PrintPort {
   public:
    // Installing a port returns the one in force before, which the destructor puts back. Declare
    // the printer ahead of this object, so that the port is withdrawn before the printer is
    // destroyed.
    explicit PrintPort(SummaryPrinterPort* port) : before_(SetSummaryPrinterPort(port)) {}
    ~PrintPort() { SetSummaryPrinterPort(before_); }
    // A copy would restore the earlier port a second time, possibly over one installed later.
    PrintPort(const PrintPort&) = delete;
    PrintPort& operator=(const PrintPort&) = delete;

   private:
    SummaryPrinterPort* before_;
  };
  // The user moves the icon scroll bar one step down.
  static void StepIcon(QScrollBar* bar) { bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); }

  // Members are destroyed in reverse order, so dialog_, declared after owner_, would also go first
  // without TearDown.
  std::string windows_;
  HMODULE english_ = nullptr;
  QtDialogItems items_;
  QtSummaryEdit summaryEdit_;
  PdfSummaryPrinter printer_{""};
  std::unique_ptr<SetsOwner> owner_;
  std::unique_ptr<TSaveModeDlg> dialog_;
  int modalSeen_ = 0;
};

// ---- The saved settings sets

TEST_F(SaveModeTest, EveryControlOfTheTemplateReachesItsHandler) {
  struct Row {
    int id;
    std::function<bool(QWidget*)> hasClass;
    std::function<void()> work;
    std::function<bool()> reached;
  };
  // The lambdas reach the dialog through the fixture when they are called, so the table can be
  // built before any dialog exists. Rows with empty work are static texts, for which presence and
  // class are the whole check.
  const Row rows[] = {
      {1231, Is<QLabel>, [] {}, [] { return true; }},
      {1233, Is<QLabel>, [] {}, [] { return true; }},
      {1232, Is<QLabel>, [] {}, [] { return true; }},
      {1235, Is<QLabel>, [] {}, [] { return true; }},
      {1227, Is<TMyBt>, [&] { QTest::mouseClick(As<QWidget>(1227), Qt::LeftButton); },
       [&] { return dialog_->selected() == 0; }},
      {1228, Is<TMyBt>, [&] { QTest::mouseClick(As<QWidget>(1228), Qt::LeftButton); },
       [&] { return dialog_->selected() == 1; }},
      {1229, Is<TMyBt>, [&] { QTest::mouseClick(As<QWidget>(1229), Qt::LeftButton); },
       [&] { return dialog_->selected() == 2; }},
      {1230, Is<TMyBt>, [&] { QTest::mouseClick(As<QWidget>(1230), Qt::LeftButton); },
       [&] { return dialog_->selected() == 3; }},
      {1236, Is<TMySb>, [&] { dialog_->setScroll()->triggerAction(QAbstractSlider::SliderSingleStepAdd); },
       [&] { return dialog_->firstVisible() == 1; }},
      {1234, Is<QScrollBar>, [&] { StepIcon(dialog_->iconScroll()); }, [&] { return dialog_->icons().chosen == 2; }},
      {1240, Is<TXEdit>, [&] { QTest::keyClicks(dialog_->nameEdit(), "X"); },
       [&] { return dialog_->nameEdit()->text() == "Set 1X"; }},
      {1241, Is<QPlainTextEdit>, [&] { QTest::keyClicks(dialog_->commentEdit(), "Y"); },
       [&] { return dialog_->commentEdit()->toPlainText() == "Y"; }},
      {1239, Is<QPlainTextEdit>, [] {},
       [&] { return As<QPlainTextEdit>(1239)->isReadOnly() && dialog_->summaryRows() > 0; }},
      {1249, Is<QLabel>, [&] { Hover(1237); }, [&] { return As<QLabel>(1249)->text().toStdString() == String(7052); }},
      {1248, Is<QPushButton>, [&] { InNextModal(nullptr); Click(1248); }, [&] { return modalSeen_ == 1; }},
      {1238, Is<QPushButton>, [&] { w32test::QueueMessageBoxAnswers({IDOK}); Click(1238); },
       [&] { return Requests(E2D_DELETEMODE) == 1; }},
      {1247, Is<QPushButton>, [&] { Click(1247); },
       [&] { return printer_.asked() == 1 && printer_.owner() == dialog_.get() && dialog_->isVisible(); }},
      {1237, Is<QPushButton>, [&] { Click(1237); }, [&] { return !dialog_->isVisible() && dialog_->result() == IDCANCEL; }},
      {1246, Is<QPushButton>, [&] { Click(1246); },
       [&] { return w32test::HelpLog().size() == 1 && w32test::HelpLog()[0].data == 81u; }},
  };
  // Each row gets a fresh root and dialog, because the work of a row moves the selection, edits
  // text or closes the window. The message logs of requests do carry over; just one row sends a
  // delete, so its count of 1 holds.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    // Six sets of the user, the second current (its icon 1 chosen).
    WriteSets(6, 1, true);
    // A new printer per row resets its counters, so asked() can be compared with 1. It is assigned
    // before PrintPort installs its address.
    printer_ = PdfSummaryPrinter(root_ + "/row.pdf");
    const PrintPort printing(&printer_);
    Open();
    // Cleared after opening, so that only the row's own click can account for the single help
    // entry.
    w32test::ClearHelpLog();
    QWidget* control = Control(row.id);
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(row.hasClass(control)) << control->metaObject()->className();
    row.work();
    EXPECT_TRUE(row.reached());
    dialog_.reset();
  }
}

// Four slots show seven sets, so the row can start at 0 to 3. Current set 4 does not fit into
// slots 0 to 3 of an unscrolled row; the row moves just far enough, 4 - 3 = 1, and slot k shows
// set k + 1.
TEST_F(SaveModeTest, TheCurrentFifthSetIsShownInTheLastSlot) {
  WriteSets(7, 4);
  TSaveModeDlg& d = Open();
  EXPECT_EQ(d.selected(), 4);
  EXPECT_EQ(d.firstVisible(), 1);
  EXPECT_EQ(d.setScroll()->maximum(), 3);
  EXPECT_EQ(d.setScroll()->value(), 1);
  EXPECT_EQ(d.setScroll()->pageStep(), 4);
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(d.setButton(k)->Tip().Active());
    EXPECT_EQ(d.setButton(k)->Tip().Text().toStdString(), "Set " + std::to_string(k + 1));
  }
  // The name and summary are the fifth set's; Close has the focus.
  EXPECT_EQ(d.nameEdit()->text().toStdString(), "Set 4");
  EXPECT_EQ(FocusId(), TSaveModeDlg::kClose);
  EXPECT_TRUE(As<QPushButton>(TSaveModeDlg::kClose)->isDefault());
  // The profile path of the dialog follows the selection: it names the set's own mode file, not
  // the root profile.
  EXPECT_STREQ(d.ProfilePath(), ModeFile(4).c_str());
  const std::string summary = As<QPlainTextEdit>(TSaveModeDlg::kSummary)->toPlainText().toStdString();
  // A search backwards from position 0 can match only at the start, so this checks the first row
  // of the shown text. The row with the set's name comes before it in the summary data but not in
  // the edit.
  EXPECT_EQ(summary.rfind("Paper source : ", 0), 0u) << summary;
  // The set's name heads the rows (not shown in the edit).
  EXPECT_EQ(context_->summary[0].key, "Mode");
  EXPECT_EQ(context_->summary[0].value, "Set 4");
  EXPECT_GT(d.summaryRows(), 20);
}

// With two sets the row has nowhere to go, so the bar's range must be 0 to 0 and not the negative
// 2 - 4.
TEST_F(SaveModeTest, FewerThanFourSetsLeaveTheEmptySlotsBlank) {
  WriteSets(2, 1);
  TSaveModeDlg& d = Open();
  EXPECT_EQ(d.firstVisible(), 0);
  EXPECT_EQ(d.setScroll()->minimum(), 0);
  EXPECT_EQ(d.setScroll()->maximum(), 0);
  const QImage blank = d.setButton(3)->grab().toImage();
  for (int k = 2; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_FALSE(d.setButton(k)->Tip().Active());
    EXPECT_TRUE(d.setButton(k)->text().isEmpty());
  }
  // An empty slot shows nothing but its face: a single colour inside the
  // edges, while a filled one shows its icon and caption.
  auto colours = [](const QImage& image) {
    std::set<QRgb> seen;
    for (int y = 4; y < image.height() - 4; ++y)
      for (int x = 4; x < image.width() - 4; ++x) seen.insert(image.pixel(x, y));
    return seen.size();
  };
  EXPECT_EQ(colours(blank), 1u);
  EXPECT_GT(colours(d.setButton(0)->grab().toImage()), 2u);
  // Clicking an empty slot keeps the selection; the row does not move.
  QTest::mouseClick(d.setButton(3), Qt::LeftButton);
  EXPECT_EQ(d.selected(), 1);
  // With the range 0 to 0 a page step cannot move the row, even though the bar is told to.
  d.setScroll()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(d.firstVisible(), 0);
}

TEST_F(SaveModeTest, TheArrowsMoveTheSelectionAndTheScrollBarOnlyTheRow) {
  WriteSets(6, 0);
  TSaveModeDlg& d = Open();
  d.setButton(0)->setFocus();
  QTest::keyClick(d.setButton(0), Qt::Key_Left);
  EXPECT_EQ(d.selected(), 0) << "nothing before the first";
  // Each key goes to whichever widget has the focus at that moment, because the focus follows the
  // selection. Rights one to three walk through slots 1 to 3; the fourth selects set 4 by moving
  // the row to 1 and stays in slot 3, control 1230.
  for (int i = 0; i < 4; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  EXPECT_EQ(d.selected(), 4);
  EXPECT_EQ(d.firstVisible(), 1);
  EXPECT_EQ(d.setScroll()->value(), 1);
  EXPECT_EQ(FocusId(), 1230);
  // The first press selects set 5 and moves the row to its end, 6 - 4 = 2. The second has no set
  // to go to and changes nothing.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  EXPECT_EQ(d.selected(), 5) << "nothing after the last";
  EXPECT_EQ(d.firstVisible(), 2);
  EXPECT_EQ(d.nameEdit()->text().toStdString(), "Set 5");
  // The scroll bar moves the row, never the selection, and hands the focus
  // to the selected slot (slot 0 when it is out of sight).
  d.setScroll()->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(d.firstVisible(), 0);
  EXPECT_EQ(d.selected(), 5);
  EXPECT_EQ(FocusId(), 1227);
  EXPECT_EQ(d.setButton(0)->Tip().Text().toStdString(), "Set 0");
  // Tab from a set button: the name edit for a built-in set; Shift+Tab: Help.
  Send(UM_BTNTAB, 0);
  EXPECT_EQ(FocusId(), TSaveModeDlg::kName);
  Send(UM_BTNTAB, 1);
  EXPECT_EQ(FocusId(), TSaveModeDlg::kHelp);
  EXPECT_TRUE(As<QPushButton>(TSaveModeDlg::kHelp)->isDefault());
  // The scroll bar never keeps the focus.
  d.setScroll()->setFocus();
  EXPECT_EQ(FocusId(), 1227);
}

// Three sets with different icons make a mix-up visible: a choice written into the wrong file, or
// carried over to the next set, would give another number than the expected one.
TEST_F(SaveModeTest, LeavingASetWritesItsChosenIconIntoItsOwnFileOnly) {
  WriteRoot({{"Mine", 1, "", 2}, {"Other", 1, "", 4}, {"Third", 1, "", 0}}, 0);
  TSaveModeDlg& d = Open();
  ASSERT_EQ(d.icons().on, 1);
  ASSERT_EQ(d.icons().count, 8) << "the template's eight icons";
  EXPECT_EQ(d.icons().chosen, 2) << "the set's own icon";
  EXPECT_EQ(d.iconScroll()->value(), 2);
  EXPECT_TRUE(d.iconScroll()->isEnabled());
  StepIcon(d.iconScroll());
  EXPECT_EQ(d.icons().chosen, 3);
  // Nothing is written until the set is left.
  EXPECT_EQ(IconCurrent(0), "");
  // Selecting another set is what leaves the first one. Its choice, moved from 2 to 3, is written
  // to mode file 0, and the bar then takes over the second set's own icon, 4.
  QTest::mouseClick(d.setButton(1), Qt::LeftButton);
  EXPECT_EQ(IconCurrent(0), "3");
  EXPECT_EQ(IconCurrent(1), "");
  EXPECT_EQ(IconCurrent(2), "");
  EXPECT_EQ(d.icons().chosen, 4);
  d.iconScroll()->triggerAction(QAbstractSlider::SliderToMaximum);
  StepIcon(d.iconScroll());  // beyond the last: stays
  EXPECT_EQ(d.icons().chosen, 7);
  d.iconScroll()->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(d.icons().chosen, 0);
  // The final choice at Close, with the rename of the icon confirmed.
  InNextModal([](QDialog* rename) {
    auto* ok = FindControl(rename, IDOK);
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  Click(TSaveModeDlg::kClose);
  EXPECT_EQ(modalSeen_, 1);
  EXPECT_EQ(IconCurrent(1), "0");
  EXPECT_EQ(IconCurrent(2), "");
  // The request is one line each for old name, new name, icon file and stored comment. The names
  // are equal and the comment is empty here, hence the two line breaks at the end.
  EXPECT_EQ(LastInput(E2D_RENAMEMODE), "Other\nOther\n" + IconPath(0) + "\n\n");
  // One notice, although the icons of two sets were changed: leaving the first set writes its mode
  // file without telling the main dialog.
  EXPECT_EQ(owner_->Count(UM_MODELISTCHANGED), 1u);
}

TEST_F(SaveModeTest, AnIconFileOfNoListedIconStartsOnTheFirstAndNoListTurnsIconsOff) {
  WriteRoot({{"Mine", 1, "", -1}, {"Bare", 1, "", 1}}, 0);
  // The second set lists no icons at all.
  Put(ModeFile(1), "ModeIconSAV", "Enable", "0");
  TSaveModeDlg& d = Open();
  EXPECT_EQ(d.icons().on, 1);
  EXPECT_EQ(d.icons().chosen, 0);
  QTest::mouseClick(d.setButton(1), Qt::LeftButton);
  EXPECT_EQ(d.icons().on, 0);
  // With icons off the list still has one entry, an empty file name, so the chosen index 0 remains
  // valid.
  EXPECT_EQ(d.icons().count, 1);
  ASSERT_EQ(d.icons().files.size(), 1u);
  EXPECT_EQ(d.icons().files[0], "");
  EXPECT_FALSE(d.iconScroll()->isEnabled());
  EXPECT_FALSE(Control(TSaveModeDlg::kIconCaption)->isEnabled());
  // Leaving a set without icons writes nothing into it.
  QTest::mouseClick(d.setButton(0), Qt::LeftButton);
  EXPECT_EQ(IconCurrent(1), "");
}

// The name has 40 characters on purpose: the refusal must quote it whole, whereas the delete
// question shortens a name to 32.
TEST_F(SaveModeTest, ABuiltInSetCannotBeErasedByButtonLetterOrCall) {
  const std::string longName(40, 'B');
  WriteRoot({{longName, 0, "", 0}, {"User", 1, "", 1}}, 0);
  TSaveModeDlg& d = Open();
  EXPECT_FALSE(Control(TSaveModeDlg::kErase)->isEnabled());
  EXPECT_TRUE(d.nameEdit()->isReadOnly());
  EXPECT_FALSE(d.iconScroll()->isEnabled());
  // "SINMRDPCH": D is Erase's only letter; disabled, it beeps.
  d.HandleLetter('D');
  EXPECT_EQ(Beeps(), 1u);
  EXPECT_TRUE(Boxes().empty());
  // A call of the command itself: string 5116 with the whole name, nothing deleted.
  d.CmErase();
  ASSERT_EQ(Boxes().size(), 1u);
  char format[512] = {};
  // The expected text is built from the installed string itself, so the test depends on the string
  // number and the inserted name, not on the wording.
  LoadStringA(english_, 5116, format, sizeof format);
  char expected[600];
  std::snprintf(expected, sizeof expected, format, longName.c_str());
  EXPECT_EQ(Boxes()[0], expected);
  EXPECT_EQ(w32test::MessageBoxLog()[0].flags, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION));
  EXPECT_EQ(Requests(E2D_DELETEMODE), 0u);
  EXPECT_TRUE(owner_->notices.empty());
  // The refused command must leave the buttons as they were: Erase still off for the built-in set,
  // the others usable and no nested dialog marked as open.
  EXPECT_FALSE(Control(TSaveModeDlg::kErase)->isEnabled());
  EXPECT_TRUE(Control(TSaveModeDlg::kClose)->isEnabled());
  EXPECT_TRUE(Control(1227)->isEnabled());
  EXPECT_FALSE(d.nestedBusy());
}

TEST_F(SaveModeTest, TheLettersReachTheirControlsAndADisabledOneBeeps) {
  WriteSets(3, 0, true);
  TSaveModeDlg& d = Open();
  d.HandleLetter('N');
  EXPECT_EQ(FocusId(), TSaveModeDlg::kName);
  d.HandleLetter('M');
  EXPECT_EQ(FocusId(), TSaveModeDlg::kComment);
  d.HandleLetter('I');
  EXPECT_EQ(FocusId(), TSaveModeDlg::kIconScroll);
  d.HandleLetter('S');
  EXPECT_EQ(FocusId(), 1227) << "the set row's letter, handed to the selected slot";
  d.HandleLetter('H');
  ASSERT_EQ(w32test::HelpLog().size(), 1u);
  EXPECT_EQ(w32test::HelpLog()[0].data, 81u);
  // Beeps add up over the test: the disabled name edit gives the first, and Q, which belongs to no
  // control, gives the second.
  d.nameEdit()->setEnabled(false);
  d.HandleLetter('N');
  EXPECT_EQ(Beeps(), 1u);
  d.HandleLetter('Q');
  EXPECT_EQ(Beeps(), 2u);
  // A plain letter on a button and Alt+letter anywhere are the dialog's letters.
  QTest::keyClick(Control(TSaveModeDlg::kClose), Qt::Key_H);
  EXPECT_EQ(w32test::HelpLog().size(), 2u);
  d.nameEdit()->setEnabled(true);
  // In an edit a plain M would be typed as text, so the letter is sent with Alt here, while a
  // button takes H without it.
  d.nameEdit()->setFocus();
  QTest::keyClick(d.nameEdit(), Qt::Key_M, Qt::AltModifier);
  EXPECT_EQ(FocusId(), TSaveModeDlg::kComment);
}

// Counting from 0, D stands at positions 5 and 7. Position 5 is Delete, disabled for a built-in
// set, so the search goes on to 7 and closes the dialog instead of beeping.
TEST_F(SaveModeTest, ALetterOfADisabledButtonFallsThroughToALaterPosition) {
  // Letters "SINMRDPDH": D stands for Delete and for Close.
  HMODULE twins = LoadLibraryA(KESTO_LETTERS_BUNDLE);
  ASSERT_NE(twins, nullptr);
  WriteRoot({{"Built in", 0, "", 0}, {"User", 1, "", 1}}, 0);
  // Open passes no letters library, so the owner and dialog are built by hand here, with the same
  // order of steps, to hand over the twins bundle.
  owner_ = std::make_unique<SetsOwner>(*context_, RootFile().c_str());
  ASSERT_TRUE(owner_->Create());
  ASSERT_TRUE(owner_->ReadSetList());
  dialog_ = std::make_unique<TSaveModeDlg>(*context_, owner_.get(), TSaveModeDlg::kTemplate, owner_->ProfilePath(),
                                           twins, RootFile().c_str(), &owner_->setList);
  ASSERT_TRUE(dialog_->Create());
  dialog_->show();
  ASSERT_FALSE(Control(TSaveModeDlg::kErase)->isEnabled());
  dialog_->HandleLetter('D');
  EXPECT_FALSE(dialog_->isVisible()) << "Delete is off: Close";
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Beeps(), 0u);
  // The dialog was given this library, so it must be destroyed before the library is unloaded.
  dialog_.reset();
  FreeLibrary(twins);
}

TEST_F(SaveModeTest, DeletingAUserSetConfirmsWithTheShortNameAndSendsTheWholeOne) {
  const std::string longName(40, 'U');
  WriteRoot({{"Built in", 0, "", 0}, {longName, 1, "", 1}, {"After", 1, "", 2}}, 1);
  // The handler runs while the dialog waits for the answer, which is the one moment when its
  // disabled state can be seen.
  OnRequest(E2D_DELETEMODE, [&](WPARAM) {
    EXPECT_FALSE(dialog_->isEnabled());
    // The controller drops the set and makes the first current.
    Put(RootFile(), "Mode", "ItemName01", "After");
    Put(RootFile(), "Mode", "ItemFile01", ModeFile(2));
    Put(RootFile(), "Mode", "ItemDel01", "1");
    WritePrivateProfileStringA("Mode", "ItemName02", nullptr, RootFile().c_str());
    Put(RootFile(), "Mode", "Current", "00");
    // The output goes first and the done file last, because whoever waits for the done file may
    // read the output as soon as it appears.
    Write(FilesOf(E2D_DELETEMODE).output, OutputText(0));
    Write(FilesOf(E2D_DELETEMODE).done, "");
  });
  TSaveModeDlg& d = Open();
  ASSERT_TRUE(Control(TSaveModeDlg::kErase)->isEnabled());
  // Cancel at the question deletes nothing.
  w32test::QueueMessageBoxAnswers({IDCANCEL});
  Click(TSaveModeDlg::kErase);
  EXPECT_EQ(Requests(E2D_DELETEMODE), 0u);
  w32test::QueueMessageBoxAnswers({IDOK});
  Click(TSaveModeDlg::kErase);
  ASSERT_EQ(Boxes().size(), 2u);
  // The 40 characters are cut to 32 plus three dots for the question, while the request carries
  // the whole name. Sending the short form would name a set that does not exist.
  EXPECT_EQ(Boxes()[1], "Delete \"" + std::string(32, 'U') + "...\"?");
  EXPECT_EQ(w32test::MessageBoxLog()[1].flags, static_cast<UINT>(MB_OKCANCEL | MB_ICONEXCLAMATION));
  EXPECT_EQ(w32test::MessageBoxLog()[1].caption, "Settings");
  EXPECT_EQ(LastInput(E2D_DELETEMODE), longName + "\n");
  EXPECT_EQ(owner_->notices, std::vector<UINT>{UM_MODEDELETED});
  // The list read again: two sets, the first (built in) selected.
  EXPECT_EQ(d.selected(), 0);
  EXPECT_EQ(d.setButton(1)->Tip().Text().toStdString(), "After");
  EXPECT_FALSE(d.setButton(2)->Tip().Active());
  EXPECT_FALSE(Control(TSaveModeDlg::kErase)->isEnabled());
  EXPECT_EQ(FocusId(), TSaveModeDlg::kClose);
  EXPECT_TRUE(d.isEnabled());
}

TEST_F(SaveModeTest, ANameCutForTheDeleteQuestionKeepsWholeCharacters) {
  // A three-byte character across the 32nd byte is left out whole.
  const std::string name = std::string(31, 'a') + "\xE2\x82\xAC" + "tail";
  WriteRoot({{name, 1, "", 0}, {"Other", 1, "", 1}}, 0);
  Open();
  w32test::QueueMessageBoxAnswers({IDCANCEL});
  Click(TSaveModeDlg::kErase);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0], "Delete \"" + std::string(31, 'a') + "...\"?");
  EXPECT_EQ(Requests(E2D_DELETEMODE), 0u);
  EXPECT_TRUE(owner_->notices.empty());
}

TEST_F(SaveModeTest, CloseWithNothingChangedSendsNothingAndOpensNothing) {
  WriteRoot({{"Mine", 1, "one\x1E\x1Etwo", 1}}, 0);
  TSaveModeDlg& d = Open();
  EXPECT_EQ(d.commentEdit()->toPlainText().toStdString(), "one\ntwo");
  // Prepared even though no dialog is expected: if one did open, it would be counted and rejected
  // instead of hanging the test.
  InNextModal(nullptr);
  Click(TSaveModeDlg::kClose);
  Settle();
  EXPECT_EQ(modalSeen_, 0);
  EXPECT_TRUE(received().empty());
  EXPECT_TRUE(owner_->notices.empty());
  EXPECT_FALSE(d.isVisible());
  // Close writes the chosen icon even when it was not changed. Only the rename request and the
  // notice depend on a change.
  EXPECT_EQ(IconCurrent(0), "1");
}

TEST_F(SaveModeTest, ChangesAtCloseAreConfirmedAndTravelWithTheStoredComment) {
  // The literal is split because a hex escape takes in every hex digit that follows; without the
  // gap, the c of "comment" would become part of the last 1E.
  WriteRoot({{"Mine", 1, "old\x1E\x1E" "comment", 1}}, 0);
  TSaveModeDlg& d = Open();
  d.nameEdit()->setText("Renamed");
  d.commentEdit()->setPlainText("first\nsecond");
  StepIcon(d.iconScroll());
  std::string oldShown, newShown;
  InNextModal([&](QDialog* rename) {
    oldShown = qobject_cast<QLabel*>(FindControl(rename, TRenModeDlg::kOldComment))->text().toStdString();
    newShown = qobject_cast<QLabel*>(FindControl(rename, TRenModeDlg::kNewComment))->text().toStdString();
    QTest::mouseClick(FindControl(rename, IDOK), Qt::LeftButton);
  });
  Click(TSaveModeDlg::kClose);
  EXPECT_EQ(modalSeen_, 1);
  EXPECT_EQ(oldShown, "old\ncomment");
  EXPECT_EQ(newShown, "first\nsecond");
  // Old name first, then the new values: icon 1 stepped to 2, and the line break of the edit
  // stored as the pair 1E 1E. That pair keeps a comment of several lines on one line of the
  // request.
  EXPECT_EQ(LastInput(E2D_RENAMEMODE), "Mine\nRenamed\n" + IconPath(2) + "\nfirst\x1E\x1Esecond\n");
  EXPECT_EQ(owner_->notices, std::vector<UINT>{UM_MODELISTCHANGED});
  EXPECT_EQ(IconCurrent(0), "2");
  // Refused in the rename dialog: no request, no notice, the icon still kept.
  WriteRoot({{"Mine", 1, "", 1}}, 0);
  // Requests of the first half are still in the log, so the check compares with the number taken
  // here and not with zero.
  const std::size_t sent = received().size();
  TSaveModeDlg& again = Open();
  again.nameEdit()->setText("Other");
  InNextModal(nullptr);
  Click(TSaveModeDlg::kClose);
  EXPECT_EQ(modalSeen_, 1);
  EXPECT_EQ(received().size(), sent);
  EXPECT_TRUE(owner_->notices.empty());
  // The icon is written at Close whether or not the rename is confirmed, so refusing the rename
  // does not undo an icon choice.
  EXPECT_EQ(IconCurrent(0), "1");
}

// Unlike Close, Escape drops the edited name without asking and leaves the icon choice unwritten,
// although both paths end with IDCANCEL.
TEST_F(SaveModeTest, EscapeEndsWithoutTheClosingSteps) {
  WriteRoot({{"Mine", 1, "", 1}}, 0);
  TSaveModeDlg& d = Open();
  d.nameEdit()->setText("Renamed");
  QTest::keyClick(&d, Qt::Key_Escape);
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), IDCANCEL);
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(IconCurrent(0), "");
}

TEST_F(SaveModeTest, NamesNeverHoldALineBreakAndCommentsStoreEveryKind) {
  struct Row {
    const char* typed;
    const char* stored;
  };
  // CR LF counts as one break, a lone CR or LF as one each. "a\r\n\rb\n" thus has two breaks
  // before b and one after it, giving two pairs, b and one more pair.
  const Row rows[] = {
      {"a\r\nb", "a\x1E\x1E" "b"}, {"a\nb", "a\x1E\x1E" "b"}, {"a\rb", "a\x1E\x1E" "b"},
      {"a\n\nb", "a\x1E\x1E\x1E\x1E" "b"}, {"a\r\n\rb\n", "a\x1E\x1E\x1E\x1E" "b\x1E\x1E"}, {"plain", "plain"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    EXPECT_EQ(StoredComment(row.typed), row.stored);
  }
  // Only the pair turns back into a line break; a single 1E is kept as an ordinary character.
  EXPECT_EQ(ShownComment("a\x1E\x1E" "b\x1E" "c"), "a\r\nb\x1E" "c");
  // A comment cut at the limit never ends between the two bytes of a break.
  QPlainTextEdit edit;
  // In stored form the 254 letters and the pair make 256 bytes. A limit of 255 falls between the
  // two bytes of the pair, so the whole pair is dropped and 254 letters remain.
  edit.setPlainText(QString(254, 'x') + "\nmore");
  EXPECT_EQ(ReadComment(&edit, 255), std::string(254, 'x'));
  // A pasted name loses its line breaks.
  WriteRoot({{"Mine", 1, "", 1}}, 0);
  TSaveModeDlg& d = Open();
  // Emptied first, so that the name afterwards consists of the pasted text alone. Both breaks are
  // removed without a space in their place.
  d.nameEdit()->clear();
  QApplication::clipboard()->setText("Two\r\nlines\n");
  d.nameEdit()->setFocus();
  QTest::keyClick(d.nameEdit(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(d.nameEdit()->text().toStdString(), "Twolines");
  InNextModal([](QDialog* rename) { QTest::mouseClick(FindControl(rename, IDOK), Qt::LeftButton); });
  Click(TSaveModeDlg::kClose);
  EXPECT_EQ(LastInput(E2D_RENAMEMODE), "Mine\nTwolines\n" + IconPath(1) + "\n\n");
}

// The disabled edits are empty although the set has a name and a comment. Close must not take that
// for a change, or it would offer to rename "Mine" to nothing.
TEST_F(SaveModeTest, EditsTheSetDoesNotLetTheUserChangeKeepTheirTexts) {
  WriteRoot({{"Mine", 1, "kept", 1}}, 0);
  Put(ModeFile(0), "ModeNameSAV", "Enable", "0");
  Put(ModeFile(0), "ModeCommentSAV", "Enable", "0");
  TSaveModeDlg& d = Open();
  EXPECT_FALSE(d.nameEdit()->isEnabled());
  EXPECT_TRUE(d.nameEdit()->text().isEmpty());
  EXPECT_FALSE(d.commentEdit()->isEnabled());
  InNextModal(nullptr);
  Click(TSaveModeDlg::kClose);
  Settle();
  EXPECT_EQ(modalSeen_, 0) << "the empty edits rename nothing";
  EXPECT_TRUE(received().empty());
}

TEST_F(SaveModeTest, TheButtonsFollowTheSetsSwitches) {
  // The sets belong to the user, so a disabled Erase can come only from the EraseSAV switch and
  // not from the set being built in. The second set has no switch changed and shows that the
  // buttons are worked out anew for each selection.
  WriteSets(2, 0, true);
  Put(ModeFile(0), "PrintSAV", "Enable", "0");
  Put(ModeFile(0), "EraseSAV", "Enable", "0");
  TSaveModeDlg& d = Open();
  EXPECT_FALSE(Control(TSaveModeDlg::kPrint)->isEnabled());
  EXPECT_FALSE(Control(TSaveModeDlg::kErase)->isEnabled());
  EXPECT_TRUE(Control(TSaveModeDlg::kRegist)->isEnabled());
  QTest::mouseClick(d.setButton(1), Qt::LeftButton);
  EXPECT_TRUE(Control(TSaveModeDlg::kPrint)->isEnabled());
  EXPECT_TRUE(Control(TSaveModeDlg::kErase)->isEnabled());
}

TEST_F(SaveModeTest, HintsFollowTheMouse) {
  WriteSets(2, 0, true);
  TSaveModeDlg& d = Open();
  struct Row {
    int id;
    UINT hint;
  };
  // Controls that belong together share a hint: the four slots and their scroll bar, or the icon
  // and its bar. Slots 2 and 3 are empty here with two sets and still show theirs.
  const Row rows[] = {{1227, 7057}, {1228, 7057}, {1229, 7057}, {1230, 7057}, {1236, 7057}, {1239, 7061},
                      {1232, 7056}, {1234, 7056}, {1240, 7058}, {1241, 7053}, {1248, 7060}, {1238, 7054},
                      {1247, 7059}, {1237, 7052}, {1246, 7055}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    Hover(row.id);
    EXPECT_EQ(d.shownHint(), static_cast<int>(row.hint));
    EXPECT_FALSE(String(row.hint).empty());
    EXPECT_EQ(As<QLabel>(TSaveModeDlg::kHintLine)->text().toStdString(), String(row.hint));
    Unhover(row.id);
    EXPECT_EQ(As<QLabel>(TSaveModeDlg::kHintLine)->text().toStdString(), "");
  }
}

TEST_F(SaveModeTest, PrintPrintsTheSelectedSetsSummary) {
  WriteRoot({{"First", 1, "", 0}, {"Second set", 1, "", 1}}, 0);
  const std::string pdf = root_ + "/summary.pdf";
  PdfSummaryPrinter printer(pdf);
  // Declared after the printer, so the port is taken back before the printer is destroyed.
  const PrintPort printing(&printer);
  TSaveModeDlg& d = Open();
  QTest::mouseClick(d.setButton(1), Qt::LeftButton);
  const int rows = d.summaryRows();
  ASSERT_GT(rows, 0);
  Click(TSaveModeDlg::kPrint);
  EXPECT_EQ(printer.asked(), 1);
  EXPECT_EQ(printer.owner(), &d);
  EXPECT_EQ(printer.paper(), QPageSize::Letter) << "English prints on Letter";
  // The rows of the second set, its name first, as an independent reader
  // finds them in the file.
  const std::string text = xtools::Pipeline("pdftotext -layout \"$1\" -", {pdf});
  EXPECT_NE(text.find("Second set"), std::string::npos) << text;
  EXPECT_EQ(text.find("First"), std::string::npos) << text;
  EXPECT_NE(text.find(context_->summary[1].caption), std::string::npos) << text;
  const std::string info = xtools::Pipeline("pdfinfo \"$1\"", {pdf});
  const std::size_t title = info.find("Title:");
  ASSERT_NE(title, std::string::npos) << info;
  // Cuts out the Title line alone, from its label to the line break, so a match elsewhere in the
  // output does not count.
  EXPECT_NE(info.substr(title, info.find('\n', title) - title).find("kesto"), std::string::npos) << info;
  EXPECT_FALSE(d.nestedBusy());
  EXPECT_TRUE(d.isVisible());
}

TEST_F(SaveModeTest, RegistAddsASetThatBecomesCurrentAndIsShown) {
  WriteSets(2, 0);
  OnRequest(E2D_ADDMODE, [&](WPARAM) {
    // The controller adds set 05.
    Put(RootFile(), "Mode", "Available", "0,1,5");
    std::filesystem::copy_file(ModeFile(0), ModeFile(5), std::filesystem::copy_options::overwrite_existing);
    Put(RootFile(), "Mode", "ItemName05", "Fresh");
    Put(RootFile(), "Mode", "ItemFile05", ModeFile(5));
    Put(RootFile(), "Mode", "ItemDel05", "1");
    Put(RootFile(), "Mode", "ItemIcon05", IconPath(1));
    Put(RootFile(), "Mode", "ItemComment05", "a\x1E\x1E" "b");
    Write(FilesOf(E2D_ADDMODE).output, OutputText(0));
    Write(FilesOf(E2D_ADDMODE).done, "");
  });
  TSaveModeDlg& d = Open();
  bool buttonsOff = false;
  InNextModal([&](QDialog* add) {
    // The state is taken inside the nested loop and checked later, because the buttons are enabled
    // again by the time Click returns.
    buttonsOff = !Control(TSaveModeDlg::kRegist)->isEnabled() && !Control(TSaveModeDlg::kClose)->isEnabled() &&
                 !Control(TSaveModeDlg::kPrint)->isEnabled() && d.nestedBusy();
    auto* name = qobject_cast<QLineEdit*>(FindControl(add, TAddModeDlg::kName));
    // The name edit opens with a default text; selecting it makes the typed name replace it
    // instead of being appended.
    name->selectAll();
    QTest::keyClicks(name, "Fresh");
    auto* comment = qobject_cast<QPlainTextEdit*>(FindControl(add, TAddModeDlg::kComment));
    QTest::keyClicks(comment, "a");
    QTest::keyClick(comment, Qt::Key_Return);
    QTest::keyClicks(comment, "b");
    qobject_cast<QScrollBar*>(FindControl(add, TAddModeDlg::kIconScroll))
        ->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QTest::mouseClick(FindControl(add, IDOK), Qt::LeftButton);
  });
  Click(TSaveModeDlg::kRegist);
  EXPECT_EQ(modalSeen_, 1);
  EXPECT_TRUE(buttonsOff);
  EXPECT_EQ(LastInput(E2D_ADDMODE), "Fresh\n" + IconPath(1) + "\na\x1E\x1E" "b\n");
  EXPECT_EQ(RootKey("Current"), "05");
  EXPECT_EQ(owner_->notices, std::vector<UINT>{UM_MODELISTCHANGED});
  // The list read again with the new set selected in its slot.
  EXPECT_EQ(d.selected(), 2);
  EXPECT_EQ(d.nameEdit()->text().toStdString(), "Fresh");
  EXPECT_EQ(d.commentEdit()->toPlainText().toStdString(), "a\nb");
  EXPECT_TRUE(Control(TSaveModeDlg::kErase)->isEnabled()) << "the new set is the user's";
  EXPECT_TRUE(Control(TSaveModeDlg::kClose)->isEnabled());
  EXPECT_FALSE(d.nestedBusy());
  // Cancelled: the buttons as they were, nothing sent.
  const std::size_t before = received().size();
  // Back on the built-in set, where Erase is off. After a cancelled add, the buttons must return
  // to their earlier state and not simply all be enabled.
  QTest::mouseClick(d.setButton(0), Qt::LeftButton);
  ASSERT_FALSE(Control(TSaveModeDlg::kErase)->isEnabled());
  InNextModal(nullptr);
  Click(TSaveModeDlg::kRegist);
  EXPECT_EQ(modalSeen_, 1);
  EXPECT_EQ(received().size(), before);
  EXPECT_FALSE(Control(TSaveModeDlg::kErase)->isEnabled());
  EXPECT_TRUE(Control(TSaveModeDlg::kRegist)->isEnabled());
  EXPECT_TRUE(Control(TSaveModeDlg::kPrint)->isEnabled());
}

// ---- Adding a set

class AddModeTest : public SaveModeTest {
 protected:
  // The owner serves only as parent here, so its set list is not read. The icon block is filled by
  // hand with three icons, which replaces what the saved sets dialog would pass.
  void SetUp() override {
    SaveModeTest::SetUp();
    WriteSets(1, 0);
    owner_ = std::make_unique<SetsOwner>(*context_, RootFile().c_str());
    ASSERT_TRUE(owner_->Create());
    icons_.on = 1;
    for (int k = 0; k < 3; ++k) icons_.files.push_back(IconPath(k));
    icons_.count = 3;
  }
  void TearDown() override {
    // The add dialog holds the owner and the template library in use, both of which the base
    // TearDown releases, so it has to go first.
    add_.reset();
    SaveModeTest::TearDown();
  }
  // Replaces the dialog of an earlier call, so a reference from that call must no longer be used.
  // The dialog gets the address of icons_; a test that wants other icons changes the block before
  // calling this.
  TAddModeDlg& Make() {
    add_ = std::make_unique<TAddModeDlg>(*context_, owner_.get(), TAddModeDlg::kTemplate, &icons_, nullptr,
                                         RootFile().c_str());
    EXPECT_TRUE(add_->Create());
    add_->show();
    return *add_;
  }
  QWidget* AddControl(int id) const { return FindControl(add_.get(), id); }
  // The controller's answer to the add: Available rewritten, the result.
  void AddAnswers(const char* available, int result) {
    // The text is copied into the handler because the handler runs later, during the click on OK,
    // when the caller's pointer need not be valid any more.
    OnRequest(E2D_ADDMODE, [this, available = std::string(available), result](WPARAM) {
      Put(RootFile(), "Mode", "Available", available);
      Write(FilesOf(E2D_ADDMODE).output, OutputText(result));
      Write(FilesOf(E2D_ADDMODE).done, "");
    });
  }

  IconBlock icons_;
  std::unique_ptr<TAddModeDlg> add_;
};

TEST_F(AddModeTest, EveryControlOfTheTemplateReachesItsHandler) {
  struct Row {
    int id;
    std::function<bool(QWidget*)> hasClass;
    std::function<void()> work;
    std::function<bool()> reached;
  };
  // The order of the last two rows counts. Requests add up over the table, so Cancel is checked
  // against the one request that the OK row sent; placed before OK it would have to expect none.
  const Row rows[] = {
      {1000, Is<QLabel>, [] {}, [] { return true; }},
      {1001, Is<QLabel>, [] {}, [] { return true; }},
      {1002, Is<QScrollBar>, [&] { StepIcon(add_->iconScroll()); }, [&] { return add_->chosen() == 1; }},
      {1004, Is<TXEdit>, [&] { QTest::keyClicks(add_->nameEdit(), "X"); },
       [&] { return add_->nameEdit()->text().toStdString() == String(5200) + "X"; }},
      {1005, Is<QPlainTextEdit>, [&] { QTest::keyClicks(add_->commentEdit(), "Y"); },
       [&] { return add_->commentEdit()->toPlainText() == "Y"; }},
      {1008, Is<QLabel>, [&] { QEvent e(QEvent::Enter); QApplication::sendEvent(AddControl(IDOK), &e); },
       [&] { return qobject_cast<QLabel*>(AddControl(1008))->text().toStdString() == String(7004); }},
      {IDOK, Is<QPushButton>, [&] { QTest::mouseClick(AddControl(IDOK), Qt::LeftButton); },
       [&] { return Requests(E2D_ADDMODE) == 1 && add_->result() == IDOK; }},
      {IDCANCEL, Is<QPushButton>, [&] { QTest::mouseClick(AddControl(IDCANCEL), Qt::LeftButton); },
       [&] { return Requests(E2D_ADDMODE) == 1 && add_->result() == IDCANCEL; }},  // only OK's request
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    Make();
    QWidget* control = AddControl(row.id);
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(row.hasClass(control)) << control->metaObject()->className();
    row.work();
    EXPECT_TRUE(row.reached());
  }
}

TEST_F(AddModeTest, TheNewSetsNumberIsTheLastOfAvailable) {
  struct Row {
    const char* available;
    int result;
    const char* current;
  };
  // The last number of the list is used, so "0,1,2,5" gives "05" and a lone "3" gives "03". An
  // empty list gives "00". In the last row the result is 4 and not 0, so Current stays put despite
  // the 7.
  const Row rows[] = {{"0,1,2,5", 0, "05"}, {"3", 0, "03"}, {"", 0, "00"}, {"0,1,2,7", 4, "00"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.available);
    // Reset for each row, so that a number left by the row before cannot pass for this row's
    // result.
    Put(RootFile(), "Mode", "Current", "00");
    AddAnswers(row.available, row.result);
    TAddModeDlg& d = Make();
    QTest::mouseClick(AddControl(IDOK), Qt::LeftButton);
    EXPECT_EQ(d.result(), IDOK) << "OK ends with IDOK whatever the answer";
    EXPECT_EQ(RootKey("Current"), row.current);
    EXPECT_TRUE(d.isEnabled());
    EXPECT_TRUE(AddControl(IDOK)->isEnabled());
  }
  EXPECT_EQ(LastInput(E2D_ADDMODE), String(5200) + "\n" + IconPath(0) + "\n\n");
}

TEST_F(AddModeTest, IconsOffGiveOneEmptyChoiceAndAnEmptyIconFile) {
  // Replaces the three icons from SetUp with the form used for a set without icons: one empty file
  // name and a count of 1. The bar then has the range 0 to 0, and the icon line of the request is
  // empty.
  icons_ = IconBlock{};
  icons_.files.emplace_back();
  icons_.count = 1;
  TAddModeDlg& d = Make();
  EXPECT_EQ(d.iconScroll()->minimum(), 0);
  EXPECT_EQ(d.iconScroll()->maximum(), 0);
  StepIcon(d.iconScroll());
  EXPECT_EQ(d.chosen(), 0);
  d.commentEdit()->setPlainText("two\nlines");
  QTest::mouseClick(AddControl(IDOK), Qt::LeftButton);
  EXPECT_EQ(LastInput(E2D_ADDMODE), String(5200) + "\n\ntwo\x1E\x1Elines\n");
}

TEST_F(AddModeTest, ADeactivationBringsItBackUntilOkOrCancel) {
  TAddModeDlg& d = Make();
  // Showing the window may already have moved it, so the log is emptied just before the message.
  PositionLog().clear();
  SendMessageA(d.hwnd(), WM_ACTIVATE, WA_INACTIVE, 0);
  ASSERT_EQ(PositionLog().size(), 2u);
  // Going topmost and straight back to not topmost lifts the window above the others without
  // pinning it there. The order matters: reversed, it would stay topmost.
  EXPECT_EQ(PositionLog()[0].after, HWND_TOPMOST);
  EXPECT_EQ(PositionLog()[1].after, HWND_NOTOPMOST);
  for (const PositionRecord& r : PositionLog()) {
    EXPECT_EQ(r.window, d.hwnd());
    EXPECT_EQ(r.flags, static_cast<UINT>(SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW));
  }
  // Becoming active again does nothing.
  SendMessageA(d.hwnd(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(PositionLog().size(), 2u);
  for (int button : {IDOK, IDCANCEL}) {
    SCOPED_TRACE(button);
    // The dialog is ended but not destroyed after the click, since add_ still owns it. Its window
    // can therefore receive the deactivation and must now leave it alone, or it would come back
    // over the next window.
    TAddModeDlg& again = Make();
    QTest::mouseClick(AddControl(button), Qt::LeftButton);
    PositionLog().clear();
    SendMessageA(again.hwnd(), WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_TRUE(PositionLog().empty());
  }
}

TEST_F(AddModeTest, HintsFollowTheMouse) {
  TAddModeDlg& d = Make();
  struct Row {
    int id;
    UINT hint;
  };
  for (const Row& row : {Row{1000, 7002}, Row{1002, 7002}, Row{1004, 7003}, Row{1005, 7001}, Row{IDOK, 7004},
                         Row{IDCANCEL, 7000}}) {
    SCOPED_TRACE(row.id);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(AddControl(row.id), &enter);
    EXPECT_EQ(d.shownHint(), static_cast<int>(row.hint));
    EXPECT_FALSE(String(row.hint).empty());
    EXPECT_EQ(qobject_cast<QLabel*>(AddControl(1008))->text().toStdString(), String(row.hint));
  }
}

// ---- The rename confirmation

TEST_F(SaveModeTest, TheRenameDialogShowsBothSidesAndSendsOnlyOnOk) {
  WriteSets(1, 0);
  owner_ = std::make_unique<SetsOwner>(*context_, RootFile().c_str());
  ASSERT_TRUE(owner_->Create());
  struct Row {
    int id;
    std::function<bool(QWidget*)> hasClass;
  };
  const Row rows[] = {{1202, Is<QLabel>}, {1203, Is<QLabel>}, {1204, Is<QLabel>}, {1205, Is<QLabel>},
                      {1422, Is<QLabel>}, {IDOK, Is<QPushButton>}, {IDCANCEL, Is<QPushButton>}};
  // Both buttons run against the same log, so a single request at the end means that Cancel sent
  // none.
  for (int button : {IDCANCEL, IDOK}) {
    SCOPED_TRACE(button);
    TRenModeDlg d(*context_, owner_.get(), TRenModeDlg::kTemplate, "New", IconPath(3), "n1\x1E\x1En2", "Old",
                  IconPath(1), "o1\x1E\x1Eo2\x1E\x1Eo3", nullptr);
    ASSERT_TRUE(d.Create());
    d.show();
    for (const Row& row : rows) {
      QWidget* control = FindControl(&d, row.id);
      ASSERT_NE(control, nullptr) << row.id;
      EXPECT_TRUE(row.hasClass(control)) << row.id;
    }
    // The old comment belongs in 1205 and the new one in 1422. Three lines against two tell them
    // apart, and both show line breaks in place of the stored pairs.
    EXPECT_EQ(qobject_cast<QLabel*>(FindControl(&d, 1205))->text().toStdString(), "o1\no2\no3");
    EXPECT_EQ(qobject_cast<QLabel*>(FindControl(&d, 1422))->text().toStdString(), "n1\nn2");
    QTest::mouseClick(FindControl(&d, button), Qt::LeftButton);
    EXPECT_EQ(d.result(), button);
  }
  ASSERT_EQ(Requests(E2D_RENAMEMODE), 1u);
  EXPECT_EQ(LastInput(E2D_RENAMEMODE), "Old\nNew\n" + IconPath(3) + "\nn1\x1E\x1En2\n");
}

}  // namespace
}  // namespace shelltest
