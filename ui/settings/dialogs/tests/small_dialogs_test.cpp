// The small dialogs (scanner selection, named document sizes, image quality
// detail) in-process on the offscreen platform, on the installed English
// templates: a platform window of the test plays the bridge window, a dialog
// of the test is the main dialog that receives their notices.

#include "shell_fixture.h"

#include "controls.h"
#include "program.h"
#include "qt_items.h"
#include "notice_dialogs.h"
#include "qual_detail_dlg.h"
#include "save_area_dlg.h"
#include "sel_scan_dlg.h"
#include "templates.h"

#include <win32.h>
#include <win32/testing.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <algorithm>
#include <string>
#include <vector>

namespace shelltest {
namespace {

// Uses dynamic_cast rather than qobject_cast, so it also tells apart classes that carry no Qt
// meta-object of their own. A subclass of T passes as well, and a null widget fails.
template <class T>
bool Is(QWidget* w) {
  return dynamic_cast<T*>(w) != nullptr;
}

// The main dialog's part: its window receives the notices, and what the
// small dialog looks like while one is sent is kept.
class ParentDialog : public TDialog2Qt {
 public:
  explicit ParentDialog(SettingsContext& context, const char* profile = nullptr)
      : TDialog2Qt(context, nullptr, 0, profile, nullptr) {}
  // Takes the four notices itself, marks them handled and answers 0; other messages go on to the
  // base dialog. lParam is read as a pointer here, inside the call, and its strings are copied, so
  // a test can look at them after the sender has returned.
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override {
    if (message == UM_SCANNERREFRESHED || message == UM_DOCSIZELISTCHANGED || message == UM_SETTINGCHANGED ||
        message == UM_REFRESHPREVIEW) {
      handled = true;
      Notice n{message, wParam, lParam, {}, {}, false};
      // For this message lParam is a path string. With lParam 0 the path stays empty instead of
      // being read through a null pointer.
      if (message == UM_SCANNERREFRESHED && lParam) n.path = reinterpret_cast<const char*>(lParam);
      if (message == UM_SETTINGCHANGED && lParam) {
        const auto* change = reinterpret_cast<const SettingChange*>(lParam);
        // Either string of the change may be null; it is kept as an empty string, since building a
        // std::string from a null pointer is undefined.
        n.path = change->rowKey ? change->rowKey : "";
        n.value = change->valueText ? change->valueText : "";
      }
      // Runs before the notice is stored and while the sender still waits in its send, so the
      // answer shows the small dialog's state at that moment and not afterwards. Without a
      // callback childVisible stays false.
      if (onNotice) n.childVisible = onNotice();
      notices.push_back(n);
      return 0;
    }
    return TDialog2Qt::HandleMessage(message, wParam, lParam, handled);
  }
  // lParam is kept as the raw number and must not be followed later; path and value hold the
  // copies made while it was valid.
  struct Notice {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::string path;   // the path or the row key lParam points to
    std::string value;  // a setting change's value text
    bool childVisible;
  };
  // Counts over everything recorded since the last clear, across all dialogs a test has made, by
  // adding each comparison as 0 or 1.
  std::size_t Count(UINT message) const {
    std::size_t n = 0;
    for (const Notice& notice : notices) n += notice.message == message;
    return n;
  }
  // In order of arrival, which the tests on the order of notices rely on. Making a new dialog does
  // not empty it; a test that counts for each dialog clears it itself.
  std::vector<Notice> notices;
  // Optional; a test sets it before the action whose notice it wants to observe.
  std::function<bool()> onNotice;
};

// The English library, the Qt control ports, a mode file and the main
// dialog's stand-in; the helpers work the controls of the dialog under test.
class SmallDialogTest : public ShellTest {
 protected:
  // The order matters: the library and the item ports go into the context before the main dialog
  // is created from it, and the mode file gets its first key before the dialog takes its path. The
  // window handle is stored last because it exists only after Create.
  void SetUp() override {
    ShellTest::SetUp();
    english_ = LoadEnglishLibrary(&windows_);
    ASSERT_NE(english_, nullptr);
    Program().resources = english_;
    std::strcpy(Program().helpFile, "C:\\no\\such.HLP");
    std::strcpy(Program().title, "Settings");
    context_->resources = reinterpret_cast<HINSTANCE>(english_);
    context_->items = &items_;
    mode_ = windows_ + "\\modeSM.ini";
    SetKey(mode_, "Mode", "Enable", "1");
    parent_ = std::make_unique<ParentDialog>(*context_, mode_.c_str());
    ASSERT_TRUE(parent_->Create());
    context_->mainDialog = parent_->hwnd();
  }
  // Goes from the user to the used: the borrowed pointer, the dialog under test, its parent, and
  // then the library. Freeing the library or the parent first would leave a living dialog
  // referring to something gone.
  void TearDown() override {
    dialog_ = nullptr;
    owned_.reset();
    parent_.reset();
    // Objects handed to deleteLater are not destroyed by a plain processEvents here, so their
    // deletion is forced while the library is still loaded.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    Program().resources = nullptr;
    // english_ is null when SetUp stopped at loading the library; TearDown runs all the same.
    if (english_) FreeLibrary(english_);
    ShellTest::TearDown();
  }

  // The second call, with three null arguments, writes no key: in the Win32 profile API it flushes
  // the cached file, so that a later reader sees the new value. Its result is not checked for that
  // reason.
  static void SetKey(const std::string& file, const char* section, const char* key, const char* value) {
    ASSERT_TRUE(WritePrivateProfileStringA(section, key, value, file.c_str()));
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
  }
  // Takes the dialog, builds and shows it.
  template <class D>
  D& Show(std::unique_ptr<D> dialog) {
    // The reference is taken before the move empties the pointer. Assigning owned_ destroys the
    // dialog shown before, so references a test got from an earlier Make are dead from here on,
    // while the new dialog has already been constructed.
    D& d = *dialog;
    owned_ = std::move(dialog);
    // Set before Create and show, so that helpers and request actions that run during these calls
    // already find the new dialog.
    dialog_ = &d;
    EXPECT_TRUE(d.Create());
    d.show();
    return d;
  }
  // Null when the dialog has no such control and also when the control is of another class.
  // Callers that use the result directly rely on the template having it.
  template <class T = QWidget>
  T* Control(int id) {
    return qobject_cast<T*>(FindControl(dialog_, id));
  }
  // Goes through a real press and release instead of calling the handler, so a disabled button
  // does not react. The events are delivered synchronously: when Click returns, the button's
  // handler has run, including a request or message box it waited for.
  void Click(int id) {
    auto* button = Control<QAbstractButton>(id);
    ASSERT_NE(button, nullptr) << id;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Sends the Enter event straight to the control, so no real pointer has to move on the offscreen
  // platform. sendEvent delivers at once and takes no ownership, which is why the event can live
  // on the stack.
  void Hover(int id) {
    QWidget* control = FindControl(dialog_, id);
    ASSERT_NE(control, nullptr);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(control, &enter);
  }
  void Unhover(int id) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(FindControl(dialog_, id), &leave);
  }
  std::string TextOf(int id) { return Control<QLabel>(id)->text().toStdString(); }
  // Counts in all that received() holds; use RequestsSince to count for a single row of a control
  // table.
  std::size_t Requests(UINT message) const {
    std::size_t n = 0;
    for (const Received& r : received()) n += r.message == message;
    return n;
  }
  // The request's output and done files, written by an action.
  void Reply(UINT message, const std::string& output) {
    // The output goes first and the empty done file second: once done exists, the output is
    // complete. In the other order a waiting reader could find a missing or half-written output.
    Write(FilesOf(message).output, output);
    Write(FilesOf(message).done, "");
  }
  // Reads the expected text from the same library the dialogs use, so the tests compare with the
  // installed wording instead of repeating it. The buffer holds 511 bytes and the terminator.
  std::string String(UINT id) {
    char text[512] = {};
    LoadModelString(english_, id, text, sizeof text);
    return text;
  }
  // The texts in the order shown. Earlier boxes of the same test stay in the log, so a second
  // question is entry 1 even when the first was cancelled.
  std::vector<std::string> Boxes() const {
    std::vector<std::string> texts;
    for (const w32test::MessageBoxRecord& r : w32test::MessageBoxLog()) texts.push_back(r.text);
    return texts;
  }

  // One control of a template: its class, how a person works it and what
  // that reaches.
  struct ControlRow {
    // hasClass tests the widget, work operates it and check looks at the effect afterwards.
    // Controls that only display have an empty work, and often an empty check, so for them
    // presence and class are the whole test.
    int id;
    std::function<bool(QWidget*)> hasClass;
    std::function<void()> work;
    std::function<void()> check;
  };
  // Each row on a dialog of its own, made by make (after prepare).
  void CheckControls(const std::vector<ControlRow>& rows, const std::function<void()>& make,
                     const std::function<void()>& prepare = {}) {
    // Every row gets a new dialog, so a row that ends its dialog or changes a selection cannot
    // disturb the next through the window. State outside the dialog, such as the model, is reset
    // only by prepare.
    for (const ControlRow& row : rows) {
      SCOPED_TRACE(row.id);
      if (prepare) prepare();
      make();
      // Cleared and counted after make, so help calls and requests caused by opening the dialog
      // are not charged to the row's work.
      w32test::ClearHelpLog();
      before_ = received().size();
      QWidget* control = FindControl(dialog_, row.id);
      // A missing control ends the whole table, as an ASSERT returns from this function; a wrong
      // class is only recorded and the row goes on.
      ASSERT_NE(control, nullptr);
      EXPECT_TRUE(row.hasClass(control)) << control->metaObject()->className();
      row.work();
      row.check();
      // Rows such as OK and Cancel have already ended their dialog; closing only a visible one
      // leaves the result they checked alone.
      if (dialog_->isVisible()) dialog_->close();
    }
  }
  // The requests of the message since the row's dialog was made.
  std::size_t RequestsSince(UINT message) const {
    // Starts at the index noted before the row's work instead of clearing received(), so the full
    // record stays available.
    std::size_t n = 0;
    for (std::size_t i = before_; i < received().size(); ++i) n += received()[i].message == message;
    return n;
  }
  // The help call a row expects.
  static void ExpectHelp(unsigned context) {
    // Exactly one call is wanted: a second one would mean the button is wired twice. The ASSERT
    // also protects the access to entry 0.
    const auto log = w32test::HelpLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].command, static_cast<UINT>(HELP_CONTEXT));
    EXPECT_EQ(log[0].data, context);
  }

  // The size of received() when the current row's dialog was ready; used as the index of the first
  // request that row can have caused.
  std::size_t before_ = 0;
  std::string windows_, mode_;
  HMODULE english_ = nullptr;
  QtDialogItems items_;
  std::unique_ptr<ParentDialog> parent_;
  // Owns the dialog made through Show. dialog_ is only a borrowed pointer for the helpers and may
  // also point to a dialog a test owns itself.
  std::unique_ptr<TDialog2Qt> owned_;
  QDialog* dialog_ = nullptr;
};

class SelScanTest : public SmallDialogTest {
 protected:
  void SetUp() override {
    SmallDialogTest::SetUp();
    WriteList(mode_, "0,3", {{"00", "KSD-3300 left"}, {"03", "KSD-1100 right"}}, "0");
    for (const char* section : {"OkSEL", "CancelSEL", "HelpSEL"}) SetKey(mode_, section, "Enable", "1");
    // A marker in both output fields. A test that still finds it knows the dialog has not written
    // there, which an empty field could not show.
    std::strcpy(name_, "untouched");
    std::strcpy(rootField_, "untouched");
  }
  // number is appended to ItemName as it stands, so it needs the two digits of the key: "03" gives
  // ItemName03, while the Available list names the same scanner as 3.
  struct Name {
    const char* number;
    const char* caption;
  };
  // Writes only the keys it is given; names from an earlier call stay in the file. A test can
  // therefore extend the list by passing the longer Available and just the one new name.
  static void WriteList(const std::string& file, const char* available, const std::vector<Name>& names,
                        const char* current) {
    SetKey(file, "ScannerNameSEL", "Enable", "1");
    SetKey(file, "ScannerNameSEL", "Available", available);
    for (const Name& n : names) SetKey(file, "ScannerNameSEL", (std::string("ItemName") + n.number).c_str(), n.caption);
    SetKey(file, "ScannerNameSEL", "Current", current);
  }
  std::unique_ptr<TSelScanDlg> New() {
    // Builds without showing, for the test that runs the dialog modally; Make adds Create and
    // show. The dialog gets the fixture's two fields to write its result to.
    return std::make_unique<TSelScanDlg>(*context_, parent_.get(), TSelScanDlg::kTemplate, mode_.c_str(), name_,
                                         rootField_, nullptr);
  }
  TSelScanDlg& Make() { return Show(New()); }
  // An unchecked cast: valid only while dialog_ points to a dialog of this fixture's kind.
  TSelScanDlg& dialog() { return *static_cast<TSelScanDlg*>(dialog_); }
  // The user picks the combo box's line.
  void Choose(int index) {
    // setCurrentIndex alone does not emit activated, which Qt reserves for a choice by the user.
    // It is emitted by hand, so that handlers connected to it run as they would after a real pick.
    QComboBox* combo = dialog().combo();
    combo->setCurrentIndex(index);
    emit combo->activated(index);
  }
  std::string HintLine() { return TextOf(TSelScanDlg::kHintLine); }
  // Whether the four buttons are all disabled, as a request sees them.
  bool ButtonsDisabled() {
    // A Qt child also counts as disabled while its window is. The answer therefore speaks for the
    // buttons' own state only when the window itself is enabled.
    for (int id : {IDOK, TSelScanDlg::kRefresh, TSelScanDlg::kHelp, IDCANCEL})
      if (Control(id)->isEnabled()) return false;
    return true;
  }

  // Both fields are members because the dialog writes to them when it ends; they have to live at
  // least as long as the dialog.
  char name_[256];
  char rootField_[260];
};


// Every control of the template with its class, and what working it reaches.
TEST_F(SelScanTest, EveryControlOfTheTemplateReachesItsHandler) {
  // Fixed answers for the two rows that send a request. Code 0 means success for the selection;
  // for the refresh, code 0 with an empty path means that nothing changed.
  Answer(E2D_SELECTSCANNER, OutputText(0, {"C:\\root.ini"}));
  Answer(E2D_REFRESHSCANNER, OutputText(0, {""}));
  const std::vector<ControlRow> rows = {
      {TSelScanDlg::kPicture, Is<QLabel>, [] {}, [] {}},
      {TSelScanDlg::kHintLine, Is<QLabel>, [this] { Hover(IDCANCEL); },
       [this] { EXPECT_EQ(HintLine(), String(7041)); }},
      {TSelScanDlg::kScanners, Is<TCM2>, [this] { Choose(1); },
       [this] { EXPECT_EQ(dialog().scanners().current, 1); }},
      {TSelScanDlg::kHelp, Is<QPushButton>, [this] { Click(TSelScanDlg::kHelp); },
       [] { ExpectHelp(83); }},
      {TSelScanDlg::kRefresh, Is<QPushButton>, [this] { Click(TSelScanDlg::kRefresh); },
       [&] { EXPECT_EQ(RequestsSince(E2D_REFRESHSCANNER), 1u); }},
      {IDOK, Is<QPushButton>, [this] { Click(IDOK); },
       [&] {
         // One click must give one request. The count starts at before_, so requests of other rows
         // do not matter.
         EXPECT_EQ(RequestsSince(E2D_SELECTSCANNER), 1u);
         EXPECT_EQ(dialog_->result(), IDOK);
       }},
      {IDCANCEL, Is<QPushButton>, [this] { Click(IDCANCEL); },
       [&] {
         // Compares the whole record, so a request of any kind would be noticed, not just a
         // selection.
         EXPECT_EQ(received().size(), before_);
         EXPECT_EQ(dialog_->result(), IDCANCEL);
       }},
  };
  CheckControls(rows, [this] { Make(); });
}

TEST_F(SelScanTest, TheListComesFromTheModeFileWithTheCurrentScannerSelected) {
  SetKey(mode_, "ScannerNameSEL", "Current", "3");
  // One button switched off in the mode file, to show that each button follows its own section: OK
  // stays enabled below while Help does not.
  SetKey(mode_, "HelpSEL", "Enable", "0");
  Make();
  QComboBox* combo = dialog().combo();
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(0).toStdString(), "KSD-3300 left");
  EXPECT_EQ(combo->currentText().toStdString(), "KSD-1100 right");
  EXPECT_TRUE(Control(IDOK)->isEnabled());
  EXPECT_FALSE(Control(TSelScanDlg::kHelp)->isEnabled());
}

TEST_F(SelScanTest, OkSendsTheBrowseIndexAndWritesBothFields) {
  const std::string chosen = windows_ + "\\chosen.ini";
  // The action runs while the dialog is waiting for the reply, the only moment at which the locked
  // window can be observed. The reply comes last, after the checks.
  OnRequest(E2D_SELECTSCANNER, [&](WPARAM) {
    EXPECT_TRUE(ButtonsDisabled());
    EXPECT_FALSE(dialog_->isEnabled());
    Reply(E2D_SELECTSCANNER, OutputText(0, {chosen}));
  });
  Make();
  Choose(1);
  Click(IDOK);
  ASSERT_EQ(Requests(E2D_SELECTSCANNER), 1u);
  EXPECT_EQ(received().back().input, "3\n");
  EXPECT_EQ(dialog_->result(), IDOK);
  EXPECT_STREQ(name_, "KSD-1100 right");
  // The root field takes the path from the reply, while the name field takes the caption of the
  // chosen line.
  EXPECT_STREQ(rootField_, chosen.c_str());
  EXPECT_TRUE(dialog_->isEnabled());
  EXPECT_TRUE(Control(IDOK)->isEnabled());
  // An ordinary selection is reported through the result and the two fields; the refresh notice
  // belongs to the Refresh button.
  EXPECT_TRUE((parent_->Count(UM_SCANNERREFRESHED) == 0));
}

TEST_F(SelScanTest, AnEmptyAvailableSendsBrowseIndexZero) {
  SetKey(mode_, "ScannerNameSEL", "Available", "");
  Answer(E2D_SELECTSCANNER, OutputText(0, {"C:\\root.ini"}));
  Make();
  // An empty Available still yields one entry, not none. That entry's number is 0, which is what
  // OK sends below.
  EXPECT_EQ(dialog().scanners().count, 1);
  Click(IDOK);
  ASSERT_EQ(Requests(E2D_SELECTSCANNER), 1u);
  EXPECT_EQ(received().back().input, "0\n");
  EXPECT_EQ(dialog_->result(), IDOK);
}

TEST_F(SelScanTest, AFailingSelectionEndsWithCancelAndChangesNothing) {
  // A code other than 0 is a failure. The reply carries a path all the same, to show that it is
  // not taken over.
  Answer(E2D_SELECTSCANNER, OutputText(7, {"C:\\other.ini"}));
  Make();
  Choose(1);
  Click(IDOK);
  EXPECT_EQ(dialog_->result(), IDCANCEL);
  EXPECT_STREQ(name_, "untouched");
  EXPECT_STREQ(rootField_, "untouched");
  EXPECT_TRUE((parent_->Count(UM_SCANNERREFRESHED) == 0));
  // The window is usable again, its buttons stay off.
  EXPECT_TRUE(dialog_->isEnabled());
  // The window is enabled again at this point, so this result comes from the buttons themselves.
  EXPECT_TRUE(ButtonsDisabled());
}

TEST_F(SelScanTest, CancelAndTheCloseBoxSendNothing) {
  // The three ways out are the Cancel button, closing the window and Escape. Each starts with
  // another line chosen, so that a choice not confirmed is shown to be dropped.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    Make();
    Choose(1);
    if (way == 0) Click(IDCANCEL);
    if (way == 1) dialog_->close();
    if (way == 2) QTest::keyClick(dialog_, Qt::Key_Escape);
    EXPECT_EQ(dialog_->result(), IDCANCEL);
    EXPECT_EQ(dialog().closing, 1);
  }
  // Checked once after the loop, so it covers all three dialogs.
  EXPECT_TRUE(received().empty());
  EXPECT_STREQ(name_, "untouched");
}

TEST_F(SelScanTest, RefreshWithTheSameFirstDeviceRereadsTheList) {
  // The names of scanners 0 and 3 remain from SetUp, so adding 5 to Available and writing its one
  // name gives a list of three. The file has to be complete before the reply, as the dialog
  // rereads it afterwards.
  OnRequest(E2D_REFRESHSCANNER, [&](WPARAM) {
    EXPECT_TRUE(ButtonsDisabled());
    // The controller rewrites the list during the search.
    WriteList(mode_, "0,3,5", {{"05", "KSD-5000 new"}}, "0");
    Reply(E2D_REFRESHSCANNER, OutputText(0, {""}));
  });
  Make();
  Click(TSelScanDlg::kRefresh);
  QComboBox* combo = dialog().combo();
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(2).toStdString(), "KSD-5000 new");
  // Code 0 means the first device is unchanged: no scanner is selected again, no notice is sent
  // and the fields are not written.
  EXPECT_EQ(Requests(E2D_SELECTSCANNER), 0u);
  EXPECT_TRUE((parent_->Count(UM_SCANNERREFRESHED) == 0));
  EXPECT_STREQ(name_, "untouched");
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_FALSE(ButtonsDisabled());
}

TEST_F(SelScanTest, RefreshWithAChangedFirstDeviceTellsTheMainDialogBeforeItCloses) {
  // The search found another first device; the new root profile's current
  // set is its second.
  const std::string newRoot = windows_ + "\\newRP.ini";
  const std::string newMode = windows_ + "\\newPM.ini";
  // The root profile leads to the mode file in two steps: Current 1 picks the key ItemFile01,
  // whose value is the path of the list written next.
  SetKey(newRoot, "Mode", "Current", "1");
  SetKey(newRoot, "Mode", "ItemFile01", newMode.c_str());
  WriteList(newMode, "2,4", {{"02", "KSD-2000 front"}, {"04", "KSD-4000 back"}}, "4");
  const std::string selected = windows_ + "\\selectedRP.ini";
  // Code 1 reports a changed first device and brings the path of its root profile.
  Answer(E2D_REFRESHSCANNER, OutputText(1, {newRoot}));
  // Reselecting the scanner chosen before fails: the path stays the search's.
  Answer(E2D_SELECTSCANNER, OutputText(3, {selected}));
  Make();
  Choose(1);
  // Asked from within the notice, so it proves that the window still stands when the main dialog
  // hears of the change.
  parent_->onNotice = [this] { return dialog_->isVisible(); };
  Click(TSelScanDlg::kRefresh);
  ASSERT_EQ(Requests(E2D_SELECTSCANNER), 1u);
  EXPECT_EQ(received().back().input, "3\n");
  ASSERT_EQ(parent_->notices.size(), 1u);
  EXPECT_EQ(parent_->notices[0].wParam, 0u);
  // The reselection failed with code 3, so its own path in the reply is ignored and the search's
  // path is reported.
  EXPECT_EQ(parent_->notices[0].path, newRoot);
  EXPECT_TRUE(parent_->notices[0].childVisible);
  // The list from the new root's current mode file; both fields written.
  EXPECT_STREQ(dialog().ProfilePath(), newMode.c_str());
  QComboBox* combo = dialog().combo();
  ASSERT_EQ(combo->count(), 2);
  // Current 4 in the new list is its second line. The former choice, number 3, does not occur
  // there and plays no part.
  EXPECT_EQ(combo->currentText().toStdString(), "KSD-4000 back");
  EXPECT_STREQ(name_, "KSD-4000 back");
  EXPECT_STREQ(rootField_, newRoot.c_str());
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_FALSE(ButtonsDisabled());
}

TEST_F(SelScanTest, RefreshTakesTheReselectedScannersRootProfile) {
  const std::string newRoot = windows_ + "\\newRP.ini";
  const std::string selected = windows_ + "\\selectedRP.ini";
  // This root profile has no Current key, and the mode file is taken from ItemFile00. It names the
  // fixture's own mode file, so the list stays the same and the name below is its current scanner.
  SetKey(selected, "Mode", "ItemFile00", mode_.c_str());
  Answer(E2D_REFRESHSCANNER, OutputText(1, {newRoot}));
  Answer(E2D_SELECTSCANNER, OutputText(0, {selected}));
  Make();
  Click(TSelScanDlg::kRefresh);
  ASSERT_EQ(parent_->notices.size(), 1u);
  // Here the reselection succeeds with code 0, so its root profile replaces the one the search
  // returned, both in the notice and in the field.
  EXPECT_EQ(parent_->notices[0].path, selected);
  EXPECT_STREQ(rootField_, selected.c_str());
  EXPECT_STREQ(name_, "KSD-3300 left");
}

TEST_F(SelScanTest, TheHintOverTheComboBoxShowsTheSelectedNameAndFollowsTheSelection) {
  Make();
  Hover(TSelScanDlg::kScanners);
  // The hint number is set as for other controls, but the line shows the selected scanner's name
  // instead of a text from the library.
  EXPECT_EQ(dialog().shownHint(), 7043);
  EXPECT_EQ(HintLine(), "KSD-3300 left");
  Choose(1);
  // The line changes at once with the selection as long as the mouse is over the combo box, with
  // no new Enter event.
  EXPECT_EQ(HintLine(), "KSD-1100 right");
  Unhover(TSelScanDlg::kScanners);
  EXPECT_EQ(HintLine(), "");
  // Elsewhere the selection leaves the line alone.
  Choose(0);
  EXPECT_EQ(HintLine(), "");
  struct Row {
    int id;
    UINT hint;
  };
  for (const Row& row : {Row{IDOK, 7044}, Row{IDCANCEL, 7041}, Row{TSelScanDlg::kHelp, 7042}}) {
    Hover(row.id);
    EXPECT_EQ(dialog().shownHint(), static_cast<int>(row.hint));
    // Guards the next comparison: if the text were missing, two empty strings would be equal and
    // the test would pass without showing anything.
    EXPECT_FALSE(String(row.hint).empty());
    EXPECT_EQ(HintLine(), String(row.hint));
    Unhover(row.id);
  }
  // Refresh is the one button here without a hint: number 0 and an empty line.
  Hover(TSelScanDlg::kRefresh);
  EXPECT_EQ(dialog().shownHint(), 0);
  EXPECT_EQ(HintLine(), "");
}

// The combo box's tip names the selected scanner from the start, and the
// one chosen once its list closes.
TEST_F(SelScanTest, TheTipFollowsTheScannerChosenWhenTheListCloses) {
  Make();
  QComboBox* combo = dialog().combo();
  EXPECT_EQ(dialog().combo()->Tip().Text().toStdString(), "KSD-3300 left");
  // The popup has to be open during the choice. The tip is updated when the list closes, not when
  // the selection changes, so it still names the old scanner in between.
  combo->showPopup();
  Choose(1);
  EXPECT_EQ(dialog().combo()->Tip().Text().toStdString(), "KSD-3300 left") << "while the list is open";
  combo->hidePopup();
  EXPECT_EQ(dialog().combo()->Tip().Text().toStdString(), "KSD-1100 right");
}

TEST_F(SelScanTest, ExecuteRunsModallyUntilTheChoice) {
  Answer(E2D_SELECTSCANNER, OutputText(0, {"C:\\root.ini"}));
  auto owned = New();
  // Show is not used here, so the pointer that Click needs is set by hand; the local variable
  // remains the owner.
  dialog_ = owned.get();
  // Queued before Execute, because Execute does not return until the dialog ends. The timer fires
  // only once the modal loop runs, and then clicks OK from inside it.
  QTimer::singleShot(0, [this] { Click(IDOK); });
  EXPECT_EQ(owned->Execute(), IDOK);
  EXPECT_STREQ(name_, "KSD-3300 left");
}

TEST_F(SelScanTest, WithoutItsTemplateTheDialogEndsWithCancel) {
  TSelScanDlg dialog(*context_, parent_.get(), 2999, mode_.c_str(), name_, rootField_, nullptr);
  // Execute has to return by itself with IDCANCEL; no timer is set to end it, so entering a modal
  // loop would hang the test.
  EXPECT_EQ(dialog.Execute(), IDCANCEL);
  EXPECT_TRUE(received().empty());
}

// ---- Named document sizes

class SaveAreaTest : public SmallDialogTest {
 protected:
  void SetUp() override {
    SmallDialogTest::SetUp();
    // Two predefined sizes (Letter, the detected one) and two of the user's.
    WriteSizes("1,91,100,103", {{"01", "Letter"}, {"91", "Detected"}, {"100", "Receipt"}, {"103", "Ticket"}});
    // The unit numbers as the tests use them: 0 is inches, 1 is millimetres and 2 is pixels.
    SetKey(mode_, "UnitIMG", "Enable", "1");
    SetKey(mode_, "UnitIMG", "Available", "0,1,2");
    SetKey(mode_, "UnitIMG", "Current", "0");
    // The model's own size list (with the numbers): Letter in inches, the
    // detected one in millimetres.
    SetKey(mode_, "DocumentSize", "Unit01", "0");
    SetKey(mode_, "DocumentSize", "Data01", "0,0,8.5,11");
    SetKey(mode_, "DocumentSize", "Unit91", "1");
    SetKey(mode_, "DocumentSize", "Data91", "10,20,100,150");
    // At 300 pixels an inch the pixel test comes out even: 75 pixels are 0.25 inch.
    context_->limits.resolutionX = context_->limits.resolutionY = 300;
    context_->limits.stepX = context_->limits.stepY = 1;
    // The model's lists are read only after all their keys are written; a key set later in a test
    // reaches the model only through another read. TearDown frees both lists.
    ASSERT_TRUE(parent_->ReadListSetting(&context_->model.UnitIMG, "UnitIMG", "", 0));
    ASSERT_TRUE(parent_->ReadListSetting(&context_->model.DocumentSize, "DocumentSize", "", 4));
    // The image area: 1 x 0.5 in at (0.25, 0), worked in inches.
    SetArea(context_->model.XoffsetIMG, "0.25", 0, "0.25");
    SetArea(context_->model.YoffsetIMG, "0.00", 0, "0");
    SetArea(context_->model.WidthIMG, "8.50", 0, "8.5");
    SetArea(context_->model.LengthIMG, "11.00", 0, "11");
    // Default answers, all successful. A test that wants to look at the dialog during a request
    // replaces one with an action of its own.
    Answer(E2D_ADDSCANAREA, OutputText(0));
    Answer(E2D_DELETESCANAREA, OutputText(0));
    Answer(E2D_RENAMESCANAREA, OutputText(0));
  }
  void TearDown() override {
    TDialog2::FreeListSetting(&context_->model.UnitIMG);
    TDialog2::FreeListSetting(&context_->model.DocumentSize);
    SmallDialogTest::TearDown();
  }
  struct Size {
    const char* number;
    const char* caption;
  };
  // Adds or replaces names but removes none. Which sizes the list has is decided by Available
  // alone, so a test adds or drops a size through that key.
  void WriteSizes(const char* available, const std::vector<Size>& sizes) {
    SetKey(mode_, "DocumentSize", "Enable", "1");
    SetKey(mode_, "DocumentSize", "Available", available);
    SetKey(mode_, "DocumentSize", "Current", "1");
    for (const Size& z : sizes) SetKey(mode_, "DocumentSize", (std::string("ItemName") + z.number).c_str(), z.caption);
  }
  // An area value is held twice: value is the text as shown and working the text used for
  // calculating, each in the given unit. Longer texts are cut to the field's size.
  static void SetArea(AreaSetting& a, const char* shown, int unit, const char* working) {
    a.enable = 1;
    std::snprintf(a.value, sizeof a.value, "%s", shown);
    a.unit = unit;
    std::snprintf(a.working, sizeof a.working, "%s", working);
  }
  void SetUnit(int unit) {
    // current is a position in the unit list, not the unit's number, so the line with that number
    // is searched for. A number not in the list leaves current as it was.
    for (int i = 0; i < context_->model.UnitIMG.count; ++i)
      if (std::atoi(context_->model.UnitIMG.items[i].value) == unit) context_->model.UnitIMG.current = i;
  }
  TSaveAreaDlg& Make() {
    return Show(std::make_unique<TSaveAreaDlg>(*context_, parent_.get(), TSaveAreaDlg::kTemplate, mode_.c_str(),
                                                nullptr, &context_->model));
  }
  TSaveAreaDlg& dialog() { return *static_cast<TSaveAreaDlg*>(dialog_); }
  void SelectLine(int line) { dialog().listBox()->setCurrentRow(line); }
  // setText works on a read-only field too and is not typing, so it can put in names that a person
  // could not enter.
  void SetName(const std::string& name) { dialog().nameEdit()->setText(QString::fromStdString(name)); }
  std::string Dimensions() { return Control<QPlainTextEdit>(TSaveAreaDlg::kDimensions)->toPlainText().toStdString(); }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (int i = 0; i < dialog().listBox()->count(); ++i) lines.push_back(dialog().listBox()->item(i)->text().toStdString());
    return lines;
  }
  std::string LastInput(UINT message) {
    // Searches from the end, because a test may send the same message several times. The text for
    // no match has no line break and so cannot be equal to a real request.
    for (auto r = received().rbegin(); r != received().rend(); ++r)
      if (r->message == message) return r->input;
    return "<none>";
  }
};

TEST_F(SaveAreaTest, EveryControlOfTheTemplateReachesItsHandler) {
  const std::vector<ControlRow> rows = {
      {TSaveAreaDlg::kPicture, Is<QLabel>, [] {}, [] {}},
      {TSaveAreaDlg::kLogo, Is<QLabel>, [] {}, [] {}},
      {TSaveAreaDlg::kHintLine, Is<QLabel>, [this] { Hover(TSaveAreaDlg::kList); },
       [this] { EXPECT_EQ(TextOf(TSaveAreaDlg::kHintLine), String(7048)); }},
      {TSaveAreaDlg::kList, Is<QListWidget>, [this] { SelectLine(3); },
       [this] {
         EXPECT_EQ(dialog().nameEdit()->text().toStdString(), "Receipt");
         EXPECT_TRUE(Control(TSaveAreaDlg::kDelete)->isEnabled());
       }},
      {TSaveAreaDlg::kName, Is<TXEdit>, [this] { QTest::keyClicks(dialog().nameEdit(), "X"); },
       [this] { EXPECT_EQ(dialog().nameEdit()->text().toStdString(), "NewX"); }},
      {TSaveAreaDlg::kDimensions, Is<QPlainTextEdit>, [] {},
       [this] {
         EXPECT_TRUE(Control<QPlainTextEdit>(TSaveAreaDlg::kDimensions)->isReadOnly());
         EXPECT_NE(Dimensions().find("mm"), std::string::npos);
       }},
      {TSaveAreaDlg::kSave, Is<QPushButton>,
       [this] {
         // The answer has to be queued before the click: the question appears inside the click's
         // handler and is answered there.
         w32test::QueueMessageBoxAnswers({IDOK});
         Click(TSaveAreaDlg::kSave);
       },
       [&] { EXPECT_EQ(RequestsSince(E2D_ADDSCANAREA), 1u); }},
      {TSaveAreaDlg::kDelete, Is<QPushButton>,
       [this] {
         // Only a size of the user's can be deleted, so a line past the two predefined ones is
         // selected first.
         SelectLine(4);
         w32test::QueueMessageBoxAnswers({IDOK});
         Click(TSaveAreaDlg::kDelete);
       },
       [&] { EXPECT_EQ(RequestsSince(E2D_DELETESCANAREA), 1u); }},
      {TSaveAreaDlg::kClose, Is<QPushButton>, [this] { Click(TSaveAreaDlg::kClose); },
       [&] {
         EXPECT_EQ(dialog_->result(), IDCANCEL);
         EXPECT_FALSE(dialog_->isVisible());
         EXPECT_EQ(received().size(), before_);
       }},
      {TSaveAreaDlg::kHelp, Is<QPushButton>, [this] { Click(TSaveAreaDlg::kHelp); },
       [] { ExpectHelp(89); }},
  };
  CheckControls(rows, [this] { Make(); });
}

TEST_F(SaveAreaTest, TheListStartsWithTheNewEntryAndTheCurrentArea) {
  Make();
  EXPECT_EQ(Lines(), (std::vector<std::string>{String(5200), "Letter", "Detected", "Receipt", "Ticket"}));
  EXPECT_EQ(dialog().listBox()->currentRow(), 0);
  EXPECT_EQ(dialog().nameEdit()->text().toStdString(), String(5200));
  EXPECT_FALSE(dialog().nameEdit()->isReadOnly());
  EXPECT_TRUE(Control(TSaveAreaDlg::kSave)->isEnabled());
  EXPECT_FALSE(Control(TSaveAreaDlg::kDelete)->isEnabled());
  // The current image area: 0.25 in, 0, 8.5 in, 11 in in whole millimetres.
  const std::string area = Dimensions();
  EXPECT_NE(area.find(" : 6mm\n"), std::string::npos) << area;
  // The conversion drops the fraction and does not round: 8.5 in is 215.9 mm and shows as 215.
  // Likewise 0.25 in is 6.35 mm and shows as 6, and 11 in is 279.4 mm and shows as 279.
  EXPECT_NE(area.find(" : 215mm\n"), std::string::npos) << area;
  EXPECT_NE(area.find(" : 279mm"), std::string::npos) << area;
  // Four values on four lines, with no break after the last.
  EXPECT_EQ(std::count(area.begin(), area.end(), '\n'), 3);
  // The first size line shows the current area too, not its stored data.
  SelectLine(1);
  EXPECT_EQ(Dimensions(), area);
  // Further lines show their own stored data, in their own unit.
  SelectLine(2);
  const std::string detected = Dimensions();
  EXPECT_NE(detected.find(" : 10mm\n"), std::string::npos) << detected;
  EXPECT_NE(detected.find(" : 20mm\n"), std::string::npos) << detected;
  EXPECT_NE(detected.find(" : 100mm\n"), std::string::npos) << detected;
  EXPECT_NE(detected.find(" : 150mm"), std::string::npos) << detected;
}

TEST_F(SaveAreaTest, PredefinedSizesAreReadOnlyAndCannotBeDeleted) {
  Make();
  for (int line : {1, 2}) {
    SCOPED_TRACE(line);
    SelectLine(line);
    EXPECT_TRUE(dialog().nameEdit()->isReadOnly());
    EXPECT_FALSE(Control(TSaveAreaDlg::kDelete)->isEnabled());
    EXPECT_FALSE(Control(TSaveAreaDlg::kSave)->isEnabled());
    // The commands test the value again.
    SetName("Changed");
    // No question is expected. The answers are there so that, if one did come up, it would be
    // confirmed and a request would show in the checks below.
    w32test::QueueMessageBoxAnswers({IDOK, IDOK});
    // Sent as a command straight to the window, past the disabled button, so this reaches the
    // handler's own test of the selected size.
    SendMessageA(dialog().hwnd(), WM_COMMAND, TSaveAreaDlg::kDelete, 0);
    SendMessageA(dialog().hwnd(), WM_COMMAND, TSaveAreaDlg::kSave, 0);
  }
  // The name field still holds "Changed" on a predefined size; Close must not take that for a
  // rename.
  SendMessageA(dialog().hwnd(), WM_COMMAND, TSaveAreaDlg::kClose, 0);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(parent_->Count(UM_DOCSIZELISTCHANGED), 0u);
}

TEST_F(SaveAreaTest, FractionsTravelInHundredths) {
  struct Row {
    int unit;
    const char* x;
    const char* width;
    const char* frame;  // unit, X, X fraction, width, width fraction
  };
  // The fraction is always hundredths: "8.5" gives 50, not 5, digits after the second are cut so
  // that "8.505" also gives 50, and a missing fraction, as in "6" or "6.", gives 0.
  const Row rows[] = {
      {0, "0.25", "8.50", "0 0 25 8 50"},
      {0, "0.25", "8.5", "0 0 25 8 50"},
      {0, "1", "8.505", "0 1 0 8 50"},
      {1, "6", "216", "1 6 0 216 0"},
      {1, "6.", "216.0", "1 6 0 216 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.width);
    SetUnit(row.unit);
    SetArea(context_->model.XoffsetIMG, row.x, row.unit, row.x);
    SetArea(context_->model.WidthIMG, row.width, row.unit, row.width);
    Make();
    SetName("Receipt 2");
    w32test::QueueMessageBoxAnswers({IDOK});
    Click(TSaveAreaDlg::kSave);
    std::istringstream in(LastInput(E2D_ADDSCANAREA));
    std::string name;
    std::getline(in, name);
    EXPECT_EQ(name, "Receipt 2");
    // The second line holds ten numbers. After a leading 0 come the unit and then a whole part and
    // a fraction each for X, Y, width and length, so X is at 2 and 3 and the width at 6 and 7.
    long f[10] = {};
    for (long& v : f) in >> v;
    EXPECT_EQ(f[0], 0);
    const std::string got = std::to_string(f[1]) + " " + std::to_string(f[2]) + " " + std::to_string(f[3]) + " " +
                            std::to_string(f[6]) + " " + std::to_string(f[7]);
    EXPECT_EQ(got, row.frame);
  }
  // The splitting itself.
  std::int32_t whole = -1;
  std::uint32_t fraction = 99;
  // The outputs start at -1 and 99, values no split here gives, so a part left unwritten would be
  // noticed.
  TSaveAreaDlg::SplitNumber("8.5", &whole, &fraction);
  EXPECT_EQ(whole, 8);
  EXPECT_EQ(fraction, 50u);
  TSaveAreaDlg::SplitNumber("", &whole, &fraction);
  EXPECT_EQ(whole, 0);
  EXPECT_EQ(fraction, 0u);
  // Reading stops at the first character that is not a digit. The leading zero counts: 07 is seven
  // hundredths, not seventy.
  TSaveAreaDlg::SplitNumber("12.07x", &whole, &fraction);
  EXPECT_EQ(whole, 12);
  EXPECT_EQ(fraction, 7u);
}

TEST_F(SaveAreaTest, APixelAreaTravelsAsTheInchesItCoversInHundredths) {
  SetUnit(2);
  // 300 pixels an inch: 75, 0, 2550 and 3300 pixels.
  SetArea(context_->model.XoffsetIMG, "75", 2, "75");
  SetArea(context_->model.YoffsetIMG, "0", 2, "0");
  SetArea(context_->model.WidthIMG, "2550", 2, "2550");
  SetArea(context_->model.LengthIMG, "3300", 2, "3300");
  Make();
  SetName("Letter scan");
  w32test::QueueMessageBoxAnswers({IDOK});
  Click(TSaveAreaDlg::kSave);
  // The pixels are divided by the resolution: 75 / 300 is 0.25, 2550 / 300 is 8.5 and 3300 / 300
  // is 11. The unit sent is 0 for inches, although the unit selected is 2.
  EXPECT_EQ(LastInput(E2D_ADDSCANAREA), "Letter scan\n0 0 0 25 0 0 8 50 11 0\n");
}

TEST_F(SaveAreaTest, SavingConfirmsWithTheShortNameAndSendsTheWholeOne) {
  const std::string longName(40, 'N');
  // Plays the controller's part: the mode file is changed first and the reply given last, so that
  // the dialog finds the new size when it rereads the list.
  OnRequest(E2D_ADDSCANAREA, [&](WPARAM) {
    EXPECT_FALSE(dialog_->isEnabled());
    // The controller adds the size to the mode file.
    WriteSizes("1,91,100,103,104", {{"104", longName.c_str()}});
    Reply(E2D_ADDSCANAREA, OutputText(0));
  });
  Make();
  SetName(longName);
  // Cancel at the question sends nothing.
  w32test::QueueMessageBoxAnswers({IDCANCEL, IDOK});
  Click(TSaveAreaDlg::kSave);
  EXPECT_TRUE(received().empty());
  Click(TSaveAreaDlg::kSave);
  const auto boxes = w32test::MessageBoxLog();
  ASSERT_EQ(boxes.size(), 2u);
  // Only the question shortens the name, to 32 bytes and three dots; the request below carries all
  // 40.
  EXPECT_EQ(boxes[1].text, "Save the current image area as the document size \"" + std::string(32, 'N') + "...\"?");
  EXPECT_EQ(boxes[1].caption, "Settings");
  EXPECT_EQ(boxes[1].flags, static_cast<UINT>(MB_OKCANCEL | MB_ICONEXCLAMATION));
  EXPECT_EQ(LastInput(E2D_ADDSCANAREA), longName + "\n0 0 0 25 0 0 8 50 11 0\n");
  // The main dialog rereads its list; the dialog's own list is read again.
  EXPECT_EQ(parent_->Count(UM_DOCSIZELISTCHANGED), 1u);
  EXPECT_EQ(parent_->notices.back().wParam, 0u);
  EXPECT_EQ(parent_->notices.back().lParam, 0);
  EXPECT_EQ(Lines().back(), longName);
  // After rereading, the selection returns to the entry for a new size, not to the size just
  // saved.
  EXPECT_EQ(dialog().listBox()->currentRow(), 0);
  EXPECT_TRUE(dialog_->isEnabled());
}

TEST_F(SaveAreaTest, ANameCutForTheQuestionKeepsWholeCharacters) {
  // 20 two-byte characters: the 32 bytes shown end on a character.
  std::string name;
  for (int i = 0; i < 20; ++i) name += "\xC3\xA9";
  Make();
  SetName(name);
  w32test::QueueMessageBoxAnswers({IDOK});
  Click(TSaveAreaDlg::kSave);
  ASSERT_EQ(Boxes().size(), 1u);
  // 32 bytes are 16 of these characters, so the cut falls between two of them.
  EXPECT_NE(Boxes()[0].find("\"" + name.substr(0, 32) + "...\""), std::string::npos);
  // A three-byte character across the 32nd byte is left out whole.
  name = std::string(31, 'a') + "\xE2\x82\xAC" + "tail";
  SetName(name);
  w32test::QueueMessageBoxAnswers({IDOK});
  Click(TSaveAreaDlg::kSave);
  ASSERT_EQ(Boxes().size(), 2u);
  // The three-byte character takes bytes 32 to 34. Keeping 32 bytes would leave its first byte
  // alone, which is not valid UTF-8, so the cut moves back to 31.
  EXPECT_NE(Boxes()[1].find("\"" + std::string(31, 'a') + "...\""), std::string::npos) << Boxes()[1];
  EXPECT_EQ(LastInput(E2D_ADDSCANAREA).substr(0, name.size() + 1), name + "\n");
  // A name longer than 256 bytes travels cut to whole characters.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
  SetName(wide);
  w32test::QueueMessageBoxAnswers({IDOK});
  Click(TSaveAreaDlg::kSave);
  // 200 characters are 400 bytes; 256 bytes keep exactly 128 of them, and byte 257 of the request
  // is the line break that ends the name.
  EXPECT_EQ(LastInput(E2D_ADDSCANAREA).substr(0, 257), wide.substr(0, 256) + "\n");
}

TEST_F(SaveAreaTest, ANameNeverHoldsALineBreak) {
  Make();
  // Pasted.
  dialog().nameEdit()->clear();
  // Both kinds of break are in the text, CR LF and a single LF. They are removed without a
  // replacement, so the parts are joined and nothing after the first break is lost.
  QApplication::clipboard()->setText("Rec\r\neipt\nA");
  dialog().nameEdit()->setFocus();
  QTest::keyClick(dialog().nameEdit(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(dialog().nameEdit()->text().toStdString(), "ReceiptA");
  // Put there by the program: taken out before it travels.
  SetName("Rec\neipt");
  w32test::QueueMessageBoxAnswers({IDOK});
  Click(TSaveAreaDlg::kSave);
  // The request is read line by line, with the name on the first line. A break inside the name
  // would push the rest of it into the place of the numbers.
  EXPECT_EQ(LastInput(E2D_ADDSCANAREA).substr(0, 8), "Receipt\n");
  // A rename likewise.
  SelectLine(3);
  SetName("Bon\r\n2");
  w32test::QueueMessageBoxAnswers({IDOK});
  Click(TSaveAreaDlg::kClose);
  // A rename sends the old name and then the new one, each on its own line, so a break in either
  // would shift the pair.
  EXPECT_EQ(LastInput(E2D_RENAMESCANAREA), "Receipt\nBon2\n");
}

// An empty or blank name is no name: Save asks nothing and sends nothing,
// and Close renames no size to it (as a name in use is refused).
TEST_F(SaveAreaTest, AnEmptyOrBlankNameIsRefused) {
  // Blank means only spaces or tabs, so a check for an empty string alone would not be enough. No
  // answers are queued, as no question may appear.
  for (const char* name : {"", " ", "   ", "\t "}) {
    SCOPED_TRACE(std::string("\"") + name + "\"");
    Make();
    SetName(name);
    Click(TSaveAreaDlg::kSave);
    EXPECT_TRUE(Boxes().empty()) << "no question";
    EXPECT_TRUE(received().empty()) << "no request";
    EXPECT_EQ(parent_->Count(UM_DOCSIZELISTCHANGED), 0u);
    // A fresh dialog for the second half, this time with one of the user's sizes selected, so that
    // Close has something it could rename.
    Make();
    SelectLine(3);
    SetName(name);
    Click(TSaveAreaDlg::kClose);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(dialog_->result(), IDCANCEL);
  }
}

TEST_F(SaveAreaTest, DeletingAUserSizeAsksAndRereadsTheList) {
  OnRequest(E2D_DELETESCANAREA, [&](WPARAM) {
    EXPECT_FALSE(dialog_->isEnabled());
    // Dropping 103 from Available is enough to remove Ticket; its ItemName key can stay in the
    // file.
    SetKey(mode_, "DocumentSize", "Available", "1,91,100");
    Reply(E2D_DELETESCANAREA, OutputText(0));
  });
  Make();
  SelectLine(4);
  w32test::QueueMessageBoxAnswers({IDCANCEL});
  Click(TSaveAreaDlg::kDelete);
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(Lines().size(), 5u);
  w32test::QueueMessageBoxAnswers({IDOK});
  Click(TSaveAreaDlg::kDelete);
  // Two questions are in the log because the cancelled one counts too, so the confirmed one is
  // entry 1.
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[1], "Delete \"Ticket\"?");
  EXPECT_EQ(LastInput(E2D_DELETESCANAREA), "Ticket\n");
  EXPECT_EQ(parent_->Count(UM_DOCSIZELISTCHANGED), 1u);
  EXPECT_EQ(Lines(), (std::vector<std::string>{String(5200), "Letter", "Detected", "Receipt"}));
  // Close takes the focus and the default.
  auto* close = Control<QPushButton>(TSaveAreaDlg::kClose);
  // Once the size is deleted, Enter should close the dialog and not repeat a command on another
  // size.
  EXPECT_TRUE(close->isDefault());
}

TEST_F(SaveAreaTest, CloseRenamesOnlyAChangedUserSize) {
  Make();
  // Unchanged: nothing.
  SelectLine(3);
  Click(TSaveAreaDlg::kClose);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(dialog_->result(), IDCANCEL);
  // Changed, confirmation refused: nothing, still IDCANCEL.
  Make();
  SelectLine(3);
  SetName("Bon");
  w32test::QueueMessageBoxAnswers({IDCANCEL});
  Click(TSaveAreaDlg::kClose);
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(dialog_->result(), IDCANCEL);
  // Changed and confirmed: both names shown (cut), the request whole, sent
  // with the window disabled.
  bool disabled = false;
  OnRequest(E2D_RENAMESCANAREA, [&](WPARAM) {
    // Noted in a variable that starts as false, so the check at the end also fails if the request
    // is never sent.
    disabled = !dialog_->isEnabled();
    Reply(E2D_RENAMESCANAREA, OutputText(0));
  });
  Make();
  SelectLine(4);
  const std::string longName(40, 'L');
  SetName(longName);
  w32test::QueueMessageBoxAnswers({IDOK});
  Click(TSaveAreaDlg::kClose);
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[1], "Rename the document size \"Ticket\" to \"" + std::string(32, 'L') + "...\"?");
  EXPECT_EQ(LastInput(E2D_RENAMESCANAREA), "Ticket\n" + longName + "\n");
  EXPECT_TRUE(disabled);
  EXPECT_EQ(parent_->Count(UM_DOCSIZELISTCHANGED), 1u);
  // Close ends with IDCANCEL even after a rename; the caller learns of the change through the
  // notice and not through the result.
  EXPECT_EQ(dialog_->result(), IDCANCEL);
  EXPECT_FALSE(dialog_->isVisible());
}

TEST_F(SaveAreaTest, TheCloseBoxEndsWithoutARename) {
  Make();
  SelectLine(3);
  SetName("Bon");
  // Closing the window drops the new name without asking, unlike the Close button, which offers
  // the rename.
  dialog_->close();
  EXPECT_EQ(dialog_->result(), IDCANCEL);
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(received().empty());
}

TEST_F(SaveAreaTest, ASizeListThatIsNotEnabledLeavesListAndNameDisabled) {
  SetKey(mode_, "DocumentSize", "Enable", "0");
  Make();
  EXPECT_FALSE(Control(TSaveAreaDlg::kList)->isEnabled());
  EXPECT_FALSE(Control(TSaveAreaDlg::kName)->isEnabled());
  // Not even the entry for a new size is added, although Available and the names are still in the
  // file.
  EXPECT_EQ(dialog().listBox()->count(), 0);
}

TEST_F(SaveAreaTest, HintsFollowTheMouse) {
  Make();
  struct Row {
    int id;
    UINT hint;
  };
  for (const Row& row : {Row{TSaveAreaDlg::kList, 7048}, Row{TSaveAreaDlg::kName, 7049},
                         Row{TSaveAreaDlg::kDimensions, 7051}, Row{TSaveAreaDlg::kSave, 7050},
                         Row{TSaveAreaDlg::kDelete, 7046}, Row{TSaveAreaDlg::kClose, 7045},
                         Row{TSaveAreaDlg::kHelp, 7047}}) {
    SCOPED_TRACE(row.id);
    Hover(row.id);
    EXPECT_EQ(dialog().shownHint(), static_cast<int>(row.hint));
    EXPECT_FALSE(String(row.hint).empty());
    EXPECT_EQ(TextOf(TSaveAreaDlg::kHintLine), String(row.hint));
    Unhover(row.id);
    EXPECT_EQ(TextOf(TSaveAreaDlg::kHintLine), "");
  }
}

// ---- Image quality detail

class QualDetailTest : public SmallDialogTest {
 protected:
  void SetUp() override {
    SmallDialogTest::SetUp();
    List("Filter", "0,1", {{"00", "None"}, {"01", "Sharpen"}}, "0");
    List("DitherPattern", "0,1", {{"00", "Bayer"}, {"01", "Halftone"}}, "0");
    List("AutoSeparation", "0,1", {{"00", "Off"}, {"01", "On"}}, "0");
    // The numbers are 0 and 2, so the second line has position 1 but value 2. This is what
    // separates rules looked up by value (ForceSet02) from the one looked up by position
    // (ForceSet01).
    List("AutoBinarization", "0,2", {{"00", "Fixed"}, {"02", "Dynamic"}}, "0");
    List("NoiseRemoval", "0,1", {{"00", "Off"}, {"01", "Weak"}}, "0");
    for (const char* flag : {"WhiteBalance", "Mirror", "EdgeExtraction", "Bolding", "Smoothing", "AutoBinarizationIMG"}) {
      SetKey(mode_, flag, "Enable", "1");
      SetKey(mode_, flag, "Current", "0");
    }
    for (const char* section : {"OkDTL", "CancelDTL", "HelpDTL"}) SetKey(mode_, section, "Enable", "1");
    // Separation on forces dynamic binarization and white balance and
    // takes the dither pattern away.
    SetKey(mode_, "AutoSeparation", "ForceSet01", "AutoBinarization,2,WhiteBalance,1");
    SetKey(mode_, "AutoSeparation", "ForceDisable01", "DitherPattern");
    // The rules by value, and OK's rule by position in the list.
    SetKey(mode_, "AutoBinarization", "ForceSet02", "AutoBinarizationIMG,0");
    SetKey(mode_, "AutoBinarization", "ForceSet01", "AutoBinarizationIMG,1");
    // Comes after all keys and rules are written, since the model is filled from the file only
    // here.
    Load();
    context_->model.binaryFilter = 1;
  }
  void TearDown() override {
    // Frees the five lists that Load filled; the flags are not freed.
    SettingsModel& m = context_->model;
    for (ListSetting* l : {&m.Filter, &m.DitherPattern, &m.AutoSeparation, &m.AutoBinarization, &m.NoiseRemoval})
      TDialog2::FreeListSetting(l);
    SmallDialogTest::TearDown();
  }
  struct Item {
    const char* number;
    const char* caption;
  };
  void List(const char* section, const char* available, const std::vector<Item>& items, const char* current) {
    SetKey(mode_, section, "Enable", "1");
    SetKey(mode_, section, "Available", available);
    for (const Item& i : items) SetKey(mode_, section, (std::string("ItemName") + i.number).c_str(), i.caption);
    SetKey(mode_, section, "Current", current);
  }
  void Load() {
    // Fills all eleven settings from the mode file and drops what a test changed in the model.
    // After changing keys a test has to call it before Make, or the dialog works with the old
    // values.
    SettingsModel& m = context_->model;
    ASSERT_TRUE(parent_->ReadListSetting(&m.Filter, "Filter", "", 0));
    ASSERT_TRUE(parent_->ReadListSetting(&m.DitherPattern, "DitherPattern", "", 0));
    ASSERT_TRUE(parent_->ReadListSetting(&m.AutoSeparation, "AutoSeparation", "", 0));
    ASSERT_TRUE(parent_->ReadListSetting(&m.AutoBinarization, "AutoBinarization", "", 0));
    ASSERT_TRUE(parent_->ReadListSetting(&m.NoiseRemoval, "NoiseRemoval", "", 0));
    parent_->ReadFlagSetting(&m.WhiteBalance, "WhiteBalance", "");
    parent_->ReadFlagSetting(&m.Mirror, "Mirror", "");
    parent_->ReadFlagSetting(&m.EdgeExtraction, "EdgeExtraction", "");
    parent_->ReadFlagSetting(&m.Bolding, "Bolding", "");
    parent_->ReadFlagSetting(&m.Smoothing, "Smoothing", "");
    parent_->ReadFlagSetting(&m.AutoBinarizationIMG, "AutoBinarizationIMG", "");
  }
  TQualDetailDlg& Make() {
    return Show(std::make_unique<TQualDetailDlg>(*context_, parent_.get(), TQualDetailDlg::kTemplate, mode_.c_str(),
                                                  nullptr, nullptr));
  }
  TQualDetailDlg& dialog() { return *static_cast<TQualDetailDlg*>(dialog_); }
  QComboBox* Combo(int id) { return Control<QComboBox>(id); }
  QCheckBox* Check(int id) { return Control<QCheckBox>(id); }
  void Choose(int id, int index) {
    QComboBox* combo = Combo(id);
    // As in the scanner fixture, activated is emitted by hand, because setting the index from the
    // program does not count as the user's choice.
    combo->setCurrentIndex(index);
    emit combo->activated(index);
  }
  void Toggle(int id) {
    QCheckBox* box = Check(id);
    // Clicks near the left edge at half height, on the box itself. The middle of a wide check box
    // can lie beyond its text, where a click does not toggle it.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
  }
  // The eleven values, in the saved state's order.
  std::vector<int> Values() {
    const SettingsModel& m = context_->model;
    return {m.Filter.current,       m.DitherPattern.current,       m.AutoSeparation.current, m.AutoBinarization.current,
            m.NoiseRemoval.current, m.WhiteBalance.current,        m.AutoBinarizationIMG.current, m.Mirror.current,
            m.EdgeExtraction.current, m.Bolding.current,           m.Smoothing.current};
  }
  std::vector<std::string> Changes() {
    // Keeps the order of arrival and leaves out other notices, so a test can compare the whole
    // sequence at once.
    std::vector<std::string> keys;
    for (const ParentDialog::Notice& n : parent_->notices)
      if (n.message == UM_SETTINGCHANGED) keys.push_back(n.path);
    return keys;
  }
};

TEST_F(QualDetailTest, EveryControlOfTheTemplateReachesItsHandler) {
  SettingsModel& m = context_->model;
  auto combo = [&](int id, ListSetting* list) {
    // The inner functions run long after this helper has returned, so they copy id and the list's
    // pointer; a reference to the parameters would dangle by then.
    return ControlRow{id, Is<TCM2>, [this, id] { Choose(id, 1); }, [list] { EXPECT_EQ(list->current, 1); }};
  };
  auto check = [&](int id, FlagSetting* flag) {
    return ControlRow{id, Is<QCheckBox>, [this, id] { Toggle(id); }, [flag] { EXPECT_EQ(flag->current, 1); }};
  };
  const std::vector<ControlRow> rows = {
      {TQualDetailDlg::kPicture, Is<QLabel>, [] {}, [] {}},
      {TQualDetailDlg::kGroup, Is<QGroupBox>, [] {}, [this] { EXPECT_TRUE(Control(TQualDetailDlg::kGroup)->isEnabled()); }},
      {TQualDetailDlg::kHintLine, Is<QLabel>, [this] { Hover(IDOK); },
       [this] { EXPECT_EQ(TextOf(TQualDetailDlg::kHintLine), String(7038)); }},
      combo(TQualDetailDlg::kFilter, &m.Filter),
      combo(TQualDetailDlg::kDither, &m.DitherPattern),
      combo(TQualDetailDlg::kSeparation, &m.AutoSeparation),
      combo(TQualDetailDlg::kBinarization, &m.AutoBinarization),
      combo(TQualDetailDlg::kNoise, &m.NoiseRemoval),
      check(TQualDetailDlg::kWhiteBalance, &m.WhiteBalance),
      check(TQualDetailDlg::kMirror, &m.Mirror),
      check(TQualDetailDlg::kEdge, &m.EdgeExtraction),
      check(TQualDetailDlg::kBolding, &m.Bolding),
      check(TQualDetailDlg::kSmoothing, &m.Smoothing),
      {IDOK, Is<QPushButton>, [this] { Click(IDOK); },
       [this] {
         EXPECT_EQ(dialog_->result(), IDOK);
         EXPECT_EQ(parent_->Count(UM_REFRESHPREVIEW), 1u);
       }},
      {IDCANCEL, Is<QPushButton>, [this] { Click(IDCANCEL); },
       [this] {
         EXPECT_EQ(dialog_->result(), IDCANCEL);
         EXPECT_EQ(parent_->Count(UM_REFRESHPREVIEW), 0u);
       }},
      {TQualDetailDlg::kHelp, Is<QPushButton>, [this] { Click(TQualDetailDlg::kHelp); },
       [] { ExpectHelp(125); }},
  };
  CheckControls(rows, [this] { Make(); }, [this] {
    // Rows work on the shared model, and some change more than their own setting through the force
    // rules. Reloading gives each row the same start, and clearing the notices keeps the counts of
    // the OK and Cancel rows to their own dialog.
    Load();
    parent_->notices.clear();
  });
}

TEST_F(QualDetailTest, AutoSeparationForcesItsPartnersAtOnceAndDecidesOnTheDither) {
  Make();
  EXPECT_TRUE(Combo(TQualDetailDlg::kDither)->isEnabled());
  EXPECT_FALSE(Check(TQualDetailDlg::kWhiteBalance)->isChecked());
  Choose(TQualDetailDlg::kSeparation, 1);
  // The rule names number 2; the model stores the position, which is 1 in the list 0,2.
  EXPECT_EQ(context_->model.AutoBinarization.current, 1);
  EXPECT_EQ(Combo(TQualDetailDlg::kBinarization)->currentText().toStdString(), "Dynamic");
  EXPECT_EQ(context_->model.WhiteBalance.current, 1);
  EXPECT_TRUE(Check(TQualDetailDlg::kWhiteBalance)->isChecked());
  // The override is 2 while ForceDisable01 takes the dither pattern away and returns to 0 when
  // separation is switched off; the combo box follows it.
  EXPECT_EQ(context_->rules.ditherOverride, 2);
  EXPECT_FALSE(Combo(TQualDetailDlg::kDither)->isEnabled());
  Choose(TQualDetailDlg::kSeparation, 0);
  EXPECT_EQ(context_->rules.ditherOverride, 0);
  EXPECT_TRUE(Combo(TQualDetailDlg::kDither)->isEnabled());
  // The changes reach the model at once, but the main dialog is told of nothing until OK.
  EXPECT_TRUE(parent_->notices.empty());
}

// A change of AutoBinarization applies its own rule before the separation's,
// a change of AutoSeparation the other way round: with rules that undo each
// other the one changed wins.
TEST_F(QualDetailTest, TheChangedListsRuleComesFirst) {
  // The two rules oppose each other: separation on demands binarization 0, and binarization 2
  // demands separation off. The state loaded, separation on with Fixed, satisfies both.
  SetKey(mode_, "AutoSeparation", "ForceSet01", "AutoBinarization,0,WhiteBalance,1");
  SetKey(mode_, "AutoBinarization", "ForceSet02", "AutoSeparation,0");
  SetKey(mode_, "AutoSeparation", "Current", "1");
  Load();
  Make();
  ASSERT_EQ(context_->model.AutoSeparation.current, 1);
  ASSERT_EQ(context_->model.AutoBinarization.current, 0);
  Choose(TQualDetailDlg::kBinarization, 1);
  EXPECT_EQ(context_->model.AutoBinarization.current, 1) << "the binarization chosen stays";
  EXPECT_EQ(context_->model.AutoSeparation.current, 0) << "its rule turned the separation off";
  EXPECT_EQ(Combo(TQualDetailDlg::kSeparation)->currentText().toStdString(), "Off");
  EXPECT_EQ(Combo(TQualDetailDlg::kBinarization)->currentText().toStdString(), "Dynamic");
  // The mirror case: separation's rule runs first and sets binarization to 0, so the rule for
  // number 2 has no occasion to undo the choice.
  Choose(TQualDetailDlg::kSeparation, 1);
  EXPECT_EQ(context_->model.AutoSeparation.current, 1) << "the separation chosen stays";
  EXPECT_EQ(context_->model.AutoBinarization.current, 0) << "its rule set the binarization back";
  EXPECT_EQ(Combo(TQualDetailDlg::kBinarization)->currentText().toStdString(), "Fixed");
}

TEST_F(QualDetailTest, CancelAndTheCloseBoxRestoreAllValues) {
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    Load();
    Make();
    // Taken after Make, because opening the dialog applies the rules and may already change
    // values; Cancel returns to the state the dialog opened with.
    const std::vector<int> before = Values();
    Choose(TQualDetailDlg::kFilter, 1);
    Choose(TQualDetailDlg::kDither, 1);
    Choose(TQualDetailDlg::kNoise, 1);
    Choose(TQualDetailDlg::kSeparation, 1);  // forces binarization, white balance
    for (int id : {TQualDetailDlg::kMirror, TQualDetailDlg::kEdge, TQualDetailDlg::kBolding, TQualDetailDlg::kSmoothing})
      Toggle(id);
    // The control table of this dialog has no entry for the image flag, so it is changed directly
    // in the model to show that it is among the values restored.
    context_->model.AutoBinarizationIMG.current = 1;
    // Makes sure there is something to restore; otherwise the comparison after closing would pass
    // by itself.
    ASSERT_NE(Values(), before);
    if (way == 0) Click(IDCANCEL);
    if (way == 1) dialog_->close();
    if (way == 2) QTest::keyClick(dialog_, Qt::Key_Escape);
    EXPECT_EQ(dialog_->result(), IDCANCEL);
    EXPECT_EQ(Values(), before);
    EXPECT_TRUE(parent_->notices.empty());
  }
}

TEST_F(QualDetailTest, WithoutTheBinaryFilterTheGroupIsEmptyAndDisabled) {
  context_->model.binaryFilter = 0;
  // All four settings of the group are made nonzero, so that an empty display differs clearly from
  // what is stored.
  context_->model.NoiseRemoval.current = 1;
  context_->model.EdgeExtraction.current = context_->model.Bolding.current = context_->model.Smoothing.current = 1;
  Make();
  EXPECT_FALSE(Control(TQualDetailDlg::kGroup)->isEnabled());
  EXPECT_FALSE(Combo(TQualDetailDlg::kNoise)->isEnabled());
  // The combo box is not bound to its list at all, so it shows no text instead of the stored
  // "Weak".
  EXPECT_EQ(Combo(TQualDetailDlg::kNoise)->currentText().toStdString(), "");
  for (int id : {TQualDetailDlg::kEdge, TQualDetailDlg::kBolding, TQualDetailDlg::kSmoothing}) {
    EXPECT_FALSE(Check(id)->isEnabled()) << id;
    EXPECT_FALSE(Check(id)->isChecked()) << id;
  }
  // The stored values stay.
  EXPECT_EQ(context_->model.EdgeExtraction.current, 1);
  EXPECT_EQ(context_->model.NoiseRemoval.current, 1);
  // With it the group is bound.
  dialog_->close();
  context_->model.binaryFilter = 1;
  Make();
  EXPECT_TRUE(Control(TQualDetailDlg::kGroup)->isEnabled());
  EXPECT_EQ(Combo(TQualDetailDlg::kNoise)->currentText().toStdString(), "Weak");
  EXPECT_TRUE(Check(TQualDetailDlg::kBolding)->isChecked());
  EXPECT_EQ(context_->preview.binaryFilterEnabled, 1);
}

TEST_F(QualDetailTest, OkReadsTheBinarizationRuleByPositionAndSendsTheNoticesInOrder) {
  // Binarization 0,2 with the second current: the opening rules (by value,
  // ForceSet02) clear the image flag; OK's rule (by position) is ForceSet01.
  SetKey(mode_, "AutoBinarization", "Current", "2");
  Load();
  // Starts at 1, so that the opening rule's 0 can be seen below, and then OK's return to 1.
  context_->model.AutoBinarizationIMG.current = 1;
  Make();
  EXPECT_EQ(context_->model.AutoBinarizationIMG.current, 0);
  Toggle(TQualDetailDlg::kMirror);
  Click(IDOK);
  EXPECT_EQ(dialog_->result(), IDOK);
  // The second line is position 1, so OK looks up ForceSet01 and sets the flag. A lookup by value
  // would find ForceSet02 and leave it at 0.
  EXPECT_EQ(context_->model.AutoBinarizationIMG.current, 1);
  // All eleven settings are announced, in this order, although only Mirror was toggled: OK does
  // not leave out unchanged ones.
  EXPECT_EQ(Changes(), (std::vector<std::string>{"AutoBinarizationIMG", "WhiteBalance", "Mirror", "AutoSeparation",
                                                 "EdgeExtraction", "Bolding", "Smoothing", "Filter", "DitherPattern",
                                                 "AutoBinarization", "NoiseRemoval"}));
  // No preview request with the notices; code 3 last.
  ASSERT_FALSE(parent_->notices.empty());
  EXPECT_EQ(parent_->Count(UM_REFRESHPREVIEW), 1u);
  EXPECT_EQ(parent_->notices.back().message, UM_REFRESHPREVIEW);
  EXPECT_EQ(parent_->notices.back().wParam, 3u);
  EXPECT_EQ(parent_->notices.back().lParam, 0);
  for (const ParentDialog::Notice& n : parent_->notices)
    if (n.path == "AutoBinarization") {
      // The value text is the caption of the selected line, not its number 2 or its position 1.
      EXPECT_EQ(n.value, "Dynamic");
    }
}

TEST_F(QualDetailTest, OkWithoutABinarizationRuleLeavesTheImageFlag) {
  // Both rules are emptied, so neither opening the dialog nor OK touches the image flag, and it
  // keeps the 1 set below.
  SetKey(mode_, "AutoBinarization", "ForceSet01", "");
  SetKey(mode_, "AutoBinarization", "ForceSet02", "");
  SetKey(mode_, "AutoBinarization", "Current", "2");
  Load();
  context_->model.AutoBinarizationIMG.current = 1;
  Make();
  Click(IDOK);
  EXPECT_EQ(context_->model.AutoBinarizationIMG.current, 1);
  EXPECT_EQ(Changes().front(), "WhiteBalance");
  // One less than with a rule: without one the image flag is not announced, and the sequence
  // starts with WhiteBalance.
  EXPECT_EQ(Changes().size(), 10u);
}

TEST_F(QualDetailTest, HintsFollowTheMouse) {
  Make();
  struct Row {
    int id;
    UINT hint;
  };
  const Row rows[] = {{TQualDetailDlg::kFilter, 7035},       {TQualDetailDlg::kDither, 7032},
                      {TQualDetailDlg::kSeparation, 7028},   {TQualDetailDlg::kBinarization, 7040},
                      {TQualDetailDlg::kNoise, 7031},        {TQualDetailDlg::kWhiteBalance, 7034},
                      {TQualDetailDlg::kMirror, 7037},       {TQualDetailDlg::kEdge, 7033},
                      {TQualDetailDlg::kBolding, 7029},      {TQualDetailDlg::kSmoothing, 7039},
                      {IDOK, 7038},                          {IDCANCEL, 7030},
                      {TQualDetailDlg::kHelp, 7036}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    Hover(row.id);
    EXPECT_EQ(dialog().shownHint(), static_cast<int>(row.hint));
    EXPECT_FALSE(String(row.hint).empty());
    EXPECT_EQ(TextOf(TQualDetailDlg::kHintLine), String(row.hint));
    Unhover(row.id);
    EXPECT_EQ(TextOf(TQualDetailDlg::kHintLine), "");
  }
}

// ---- Pictures

// Each dialog grabbed as shown (kept for a person to look at): its bitmaps
// are drawn where the template puts their controls.
TEST_F(SmallDialogTest, EachDialogShowsItsBitmapsWhereTheTemplatePutsThem) {
  namespace fs = std::filesystem;
  const fs::path output = fs::path(KESTO_TEST_OUTPUT) / "small-dialogs";
  fs::create_directories(output);
  // The plain fixture writes neither list, so both sections are enabled here for the dialogs that
  // read them.
  SetKey(mode_, "ScannerNameSEL", "Enable", "1");
  SetKey(mode_, "DocumentSize", "Enable", "1");
  // Declared before the table, because the functions in it hand these buffers to the dialog by
  // reference.
  char name[256] = "", root[260] = "";
  struct Dialog {
    int id;
    std::vector<int> pictures;
    std::function<std::unique_ptr<TDialog2Qt>()> make;
  };
  const std::vector<Dialog> dialogs = {
      {2132, {TSelScanDlg::kPicture},
       [&] {
         return std::make_unique<TSelScanDlg>(*context_, parent_.get(), 2132, mode_.c_str(), name, root, nullptr);
       }},
      {2122, {TSaveAreaDlg::kPicture, TSaveAreaDlg::kLogo},
       [&] {
         return std::make_unique<TSaveAreaDlg>(*context_, parent_.get(), 2122, mode_.c_str(), nullptr,
                                               &context_->model);
       }},
      {2118, {TQualDetailDlg::kPicture},
       [&] {
         return std::make_unique<TQualDetailDlg>(*context_, parent_.get(), 2118, mode_.c_str(), nullptr, nullptr);
       }},
  };
  for (const Dialog& d : dialogs) {
    SCOPED_TRACE(d.id);
    std::unique_ptr<TDialog2Qt> dialog = d.make();
    ASSERT_TRUE(dialog->Create());
    dialog->show();
    // Repainting and then handling pending events finishes the drawing before the picture is
    // taken.
    dialog->repaint();
    QCoreApplication::processEvents();
    // One fixed format without transparency, so that equal colours compare equal whatever format
    // the platform delivers.
    const QImage grab = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(grab.save(QString::fromStdString((output / (std::to_string(d.id) + ".png")).string())));
    for (int id : d.pictures) {
      SCOPED_TRACE(id);
      QWidget* control = FindControl(dialog.get(), id);
      ASSERT_NE(control, nullptr);
      // The geometry is relative to the control's parent, the dialog, and the grabbed image starts
      // at the dialog's corner, so the same coordinates serve for both.
      const QRect area = control->geometry();
      EXPECT_EQ(area.size(), QSize(64, 48));
      // A flat background gives one colour and a simple frame adds another; more than two show
      // that a bitmap was drawn there. The loops include bottom and right because QRect counts
      // those as the last row and column inside.
      std::set<QRgb> colours;
      for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) colours.insert(grab.pixel(x, y));
      EXPECT_GT(colours.size(), 2u);
    }
    dialog->close();
  }
}

// The quality detail and the document sizes start as plain dialogs (no
// program palette, no 3-D subclassing); the scanner selection as the
// program's own.
TEST_F(SmallDialogTest, OnlyTheScannerSelectionStartsWithTheProgramsLook) {
  // Switched on for this test, so that a dialog that starts with the program's look really is
  // subclassed; with it off, the rows expecting 0 would prove nothing.
  Program().ctl3d = 1;
  char name[256] = "", root[260] = "";
  struct Row {
    int id;
    bool programs;
    std::function<std::unique_ptr<TDialog2Qt>()> make;
  };
  const Row rows[] = {
      {2132, true,
       [&] {
         return std::make_unique<TSelScanDlg>(*context_, parent_.get(), 2132, mode_.c_str(), name, root, nullptr);
       }},
      {2122, false,
       [&] {
         return std::make_unique<TSaveAreaDlg>(*context_, parent_.get(), 2122, mode_.c_str(), nullptr,
                                               &context_->model);
       }},
      {2118, false,
       [&] {
         return std::make_unique<TQualDetailDlg>(*context_, parent_.get(), 2118, mode_.c_str(), nullptr, nullptr);
       }},
  };
  // What the program's start does here, on a dialog of its own.
  ParentDialog reference(*context_, mode_.c_str());
  ASSERT_TRUE(reference.Create());
  // Checks the premise: an ordinary dialog is subclassed under these settings, so a 0 in the rows
  // below comes from the dialog itself.
  ASSERT_EQ(reference.ctl3dSubclassed, 1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    std::unique_ptr<TDialog2Qt> dialog = row.make();
    ASSERT_TRUE(dialog->Create());
    EXPECT_EQ(dialog->ctl3dSubclassed, row.programs ? 1 : 0);
    // Compared with the reference dialog instead of a fixed number, so the test does not depend on
    // what realising a palette gives on this platform.
    EXPECT_EQ(dialog->paletteRealised, row.programs ? reference.paletteRealised : 0);
  }
  // Program() is shared state, so the switch is put back for the tests that follow.
  Program().ctl3d = 0;
}

TEST(SmallDialogFormats, AFormatMustTakeExactlyItsStrings) {
  // ok says whether format takes exactly count strings. A format with more or other conversions
  // than the arguments passed would make a printf-style call read arguments that are not there.
  struct Row {
    const char* format;
    int count;
    bool ok;
  };
  // "%%" is a literal sign and takes no argument. Refused are too many or too few %s, other
  // conversions such as %d and %n, a lone % at the end and even a %s with a width. A null format
  // fails for a count of 0 as well, while an empty one fits it.
  const Row rows[] = {
      {"Delete \"%s\"?", 1, true}, {"%s to %s", 2, true},  {"100%% of %s", 1, true}, {"%s", 2, false},
      {"%s %s", 1, false},         {"%d", 1, false},       {"%n%s", 1, false},       {"%s %", 1, false},
      {"%-20s", 1, false},         {nullptr, 0, false},    {"", 0, true},
  };
  for (const Row& row : rows) EXPECT_EQ(FormatTakesStrings(row.format, row.count), row.ok) << row.format;
}

}  // namespace
}  // namespace shelltest
