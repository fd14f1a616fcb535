// The scanner selection in-process on the offscreen platform, on the
// installed English template: a platform window of the test plays the bridge
// window, a dialog of the test is the main dialog whose fields are written.

#include "shell_fixture.h"

#include "controls.h"
#include "program.h"
#include "qt_items.h"
#include "sel_scan_dlg.h"
#include "templates.h"

#include <win32.h>
#include <win32/testing.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shelltest {
namespace {

// The main dialog's part: its window receives the refresh notice, and what
// the selection looks like while it is sent is kept.
class ParentDialog : public TDialog2Qt {
 public:
  explicit ParentDialog(SettingsContext& context) : TDialog2Qt(context, nullptr, 0, nullptr) {}
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override {
    // The path is copied into the Notice at once, and a null lParam becomes an empty path.
    // onNotice runs before this returns, so it sees the selection dialog as it is while the notice
    // is being handled.
    if (message == UM_SCANNERREFRESHED) {
      handled = true;
      Notice n{wParam, lParam ? reinterpret_cast<const char*>(lParam) : "", false};
      if (onNotice) n.childVisible = onNotice();
      notices.push_back(n);
      return 0;
    }
    return TDialog2Qt::HandleMessage(message, wParam, lParam, handled);
  }
  struct Notice {
    WPARAM wParam;
    std::string path;
    // Stays false when no onNotice is set.
    bool childVisible;
  };
  std::vector<Notice> notices;
  std::function<bool()> onNotice;
};

// Plays both partners of the selection dialog. Requests it sends to the bridge are answered by
// Answer or OnRequest, which a test sets up before the click, and collect in received(); notices
// to the main dialog collect in parent_. The dialog reads its list from mode_ and writes its
// result to name_ and rootField_, which therefore have to outlive it.
class SelScanTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    w32test::SetSetting("language", "0x0409");
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    windows_ = windows;
    english_ = LoadLibraryA((windows_ + "\\twain_32\\kesto_v2\\ui\\QOR_ENG.dll").c_str());
    ASSERT_NE(english_, nullptr);
    // Shared by the whole program, so TearDown sets it back to null before the library is freed.
    Program().resources = english_;
    std::strcpy(Program().helpFile, "C:\\no\\such.HLP");
    context_->resources = reinterpret_cast<HINSTANCE>(english_);
    context_->items = &items_;
    mode_ = windows_ + "\\modeSM.ini";
    WriteList(mode_, "0,3", {{"00", "KSD-3300 left"}, {"03", "KSD-1100 right"}}, "0");
    for (const char* section : {"OkSEL", "CancelSEL", "HelpSEL"}) SetKey(mode_, section, "Enable", "1");
    // A marker in both result fields: a test that still finds it knows that the dialog wrote
    // nothing there.
    std::strcpy(name_, "untouched");
    std::strcpy(rootField_, "untouched");
    parent_ = std::make_unique<ParentDialog>(*context_);
    ASSERT_TRUE(parent_->Create());
  }
  void TearDown() override {
    // The dialog goes before the parent it was given. Deferred deletions are then carried out
    // while the resource library is still loaded.
    dialog_.reset();
    parent_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    Program().resources = nullptr;
    if (english_) FreeLibrary(english_);
    ShellTest::TearDown();
  }

  static void SetKey(const std::string& file, const char* section, const char* key, const char* value) {
    ASSERT_TRUE(WritePrivateProfileStringA(section, key, value, file.c_str()));
    // Writing with three null arguments flushes the cached profile, so that the next reader gets
    // the file as it now is.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
  }
  struct Name {
    const char* number;
    const char* caption;
  };
  static void WriteList(const std::string& file, const char* available, const std::vector<Name>& names,
                        const char* current) {
    SetKey(file, "ScannerNameSEL", "Enable", "1");
    SetKey(file, "ScannerNameSEL", "Available", available);
    // Adds or replaces the captions given and leaves the others in the file, so a longer list
    // needs just its new names.
    for (const Name& n : names) SetKey(file, "ScannerNameSEL", (std::string("ItemName") + n.number).c_str(), n.caption);
    SetKey(file, "ScannerNameSEL", "Current", current);
  }

  TSelScanDlg& Make() {
    // Shown without a modal loop, so a test can work the dialog step by step and read result()
    // afterwards. A dialog from an earlier call is destroyed once the new one has been
    // constructed.
    dialog_ = std::make_unique<TSelScanDlg>(*context_, parent_.get(), TSelScanDlg::kTemplate, mode_.c_str(), name_,
                                            rootField_, nullptr);
    EXPECT_TRUE(dialog_->Create());
    dialog_->show();
    return *dialog_;
  }
  template <class T = QWidget>
  T* Control(int id) {
    return qobject_cast<T*>(FindControl(dialog_.get(), id));
  }
  void Click(int id) {
    auto* button = Control<QAbstractButton>(id);
    ASSERT_NE(button, nullptr) << id;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // The user picks the combo box's line.
  void Choose(int index) {
    QComboBox* combo = dialog_->combo();
    // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user, so the
    // signal is sent by hand.
    combo->setCurrentIndex(index);
    emit combo->activated(index);
  }
  void Hover(int id) {
    QWidget* control = FindControl(dialog_.get(), id);
    ASSERT_NE(control, nullptr);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(control, &enter);
  }
  void Unhover(int id) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(FindControl(dialog_.get(), id), &leave);
  }
  std::string HintLine() { return Control<QLabel>(TSelScanDlg::kHintLine)->text().toStdString(); }
  std::size_t Requests(UINT message) const {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const Received& r : received()) n += r.message == message;
    return n;
  }
  // The request's output and done files, written by an action.
  void Reply(UINT message, const std::string& output) {
    // The output comes first: whoever waits for the done file then finds the output complete.
    Write(FilesOf(message).output, output);
    Write(FilesOf(message).done, "");
  }
  // Whether the four buttons are all disabled, as a request sees them.
  bool ButtonsDisabled() {
    for (int id : {IDOK, TSelScanDlg::kRefresh, TSelScanDlg::kHelp, IDCANCEL})
      if (Control(id)->isEnabled()) return false;
    return true;
  }
  std::string String(UINT id) {
    // Zeroed, so that a string that is not found reads as empty.
    char text[512] = {};
    LoadModelString(english_, id, text, sizeof text);
    return text;
  }

  std::string windows_, mode_;
  HMODULE english_ = nullptr;
  QtDialogItems items_;
  char name_[256];
  char rootField_[260];
  std::unique_ptr<ParentDialog> parent_;
  std::unique_ptr<TSelScanDlg> dialog_;
};

template <class T>
bool Is(QWidget* w) {
  return dynamic_cast<T*>(w) != nullptr;
}

// Every control of the template with its class, and what working it reaches.
TEST_F(SelScanTest, EveryControlOfTheTemplateReachesItsHandler) {
  Answer(E2D_SELECTSCANNER, OutputText(0, {"C:\\root.ini"}));
  Answer(E2D_REFRESHSCANNER, OutputText(0, {""}));
  std::size_t before = 0;
  // Requests pile up over the rows, so this counts from the index stored before the row's work.
  auto since = [&](UINT message) {
    std::size_t n = 0;
    for (std::size_t i = before; i < received().size(); ++i) n += received()[i].message == message;
    return n;
  };
  struct Row {
    int id;
    std::function<bool(QWidget*)> hasClass;
    std::function<void()> work;
    std::function<void()> check;
  };
  const std::vector<Row> rows = {
      {TSelScanDlg::kPicture, Is<QLabel>, [] {}, [] {}},
      {TSelScanDlg::kHintLine, Is<QLabel>, [this] { Hover(IDCANCEL); },
       [this] { EXPECT_EQ(HintLine(), String(7041)); }},
      {TSelScanDlg::kScanners, Is<TCM2>, [this] { Choose(1); },
       [this] { EXPECT_EQ(dialog_->scanners().current, 1); }},
      {TSelScanDlg::kHelp, Is<QPushButton>, [this] { Click(TSelScanDlg::kHelp); },
       [] {
         const auto log = w32test::HelpLog();
         ASSERT_EQ(log.size(), 1u);
         EXPECT_EQ(log[0].command, static_cast<UINT>(HELP_CONTEXT));
         EXPECT_EQ(log[0].data, 83u);
       }},
      {TSelScanDlg::kRefresh, Is<QPushButton>, [this] { Click(TSelScanDlg::kRefresh); },
       [&] { EXPECT_EQ(since(E2D_REFRESHSCANNER), 1u); }},
      {IDOK, Is<QPushButton>, [this] { Click(IDOK); },
       [&] {
         EXPECT_EQ(since(E2D_SELECTSCANNER), 1u);
         EXPECT_EQ(dialog_->result(), IDOK);
       }},
      {IDCANCEL, Is<QPushButton>, [this] { Click(IDCANCEL); },
       [&] {
         EXPECT_EQ(received().size(), before);
         EXPECT_EQ(dialog_->result(), IDCANCEL);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    // A fresh dialog for the row, because OK and Cancel end theirs. The request index is taken
    // after it opened, so that opening does not count as work.
    Make();
    w32test::ClearHelpLog();
    before = received().size();
    QWidget* control = Control(row.id);
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(row.hasClass(control)) << control->metaObject()->className();
    row.work();
    row.check();
  }
}

TEST_F(SelScanTest, TheListComesFromTheModeFileWithTheCurrentScannerSelected) {
  SetKey(mode_, "ScannerNameSEL", "Current", "3");
  SetKey(mode_, "HelpSEL", "Enable", "0");
  Make();
  QComboBox* combo = dialog_->combo();
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(0).toStdString(), "KSD-3300 left");
  EXPECT_EQ(combo->currentText().toStdString(), "KSD-1100 right");
  EXPECT_TRUE(Control(IDOK)->isEnabled());
  EXPECT_FALSE(Control(TSelScanDlg::kHelp)->isEnabled());
}

TEST_F(SelScanTest, OkSendsTheBrowseIndexAndWritesBothFields) {
  const std::string chosen = windows_ + "\\chosen.ini";
  // Runs while the dialog waits for the answer, which is the time to see that its window and
  // buttons are disabled.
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
  EXPECT_STREQ(rootField_, chosen.c_str());
  EXPECT_TRUE(dialog_->isEnabled());
  EXPECT_TRUE(Control(IDOK)->isEnabled());
  EXPECT_TRUE(parent_->notices.empty());
}

TEST_F(SelScanTest, AnEmptyAvailableSendsBrowseIndexZero) {
  // The list then has a single entry, and its browse index is 0.
  SetKey(mode_, "ScannerNameSEL", "Available", "");
  Answer(E2D_SELECTSCANNER, OutputText(0, {"C:\\root.ini"}));
  Make();
  EXPECT_EQ(dialog_->scanners().count, 1);
  Click(IDOK);
  ASSERT_EQ(Requests(E2D_SELECTSCANNER), 1u);
  EXPECT_EQ(received().back().input, "0\n");
  EXPECT_EQ(dialog_->result(), IDOK);
}

TEST_F(SelScanTest, AFailingSelectionEndsWithCancelAndChangesNothing) {
  // Any status but 0 is a failure here; the path that comes with it must not reach the root field.
  Answer(E2D_SELECTSCANNER, OutputText(7, {"C:\\other.ini"}));
  Make();
  Choose(1);
  Click(IDOK);
  EXPECT_EQ(dialog_->result(), IDCANCEL);
  EXPECT_STREQ(name_, "untouched");
  EXPECT_STREQ(rootField_, "untouched");
  EXPECT_TRUE(parent_->notices.empty());
  // The window is usable again, its buttons stay off.
  EXPECT_TRUE(dialog_->isEnabled());
  EXPECT_TRUE(ButtonsDisabled());
}

TEST_F(SelScanTest, CancelAndTheCloseBoxSendNothing) {
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    Make();
    // Gives the dialog a choice to discard, so that an untouched name means more than that nothing
    // was picked.
    Choose(1);
    if (way == 0) Click(IDCANCEL);
    if (way == 1) dialog_->close();
    if (way == 2) QTest::keyClick(dialog_.get(), Qt::Key_Escape);
    EXPECT_EQ(dialog_->result(), IDCANCEL);
    EXPECT_EQ(dialog_->closing, 1);
  }
  EXPECT_TRUE(received().empty());
  EXPECT_STREQ(name_, "untouched");
}

TEST_F(SelScanTest, RefreshWithTheSameFirstDeviceRereadsTheList) {
  // The list is rewritten before the reply, so the dialog finds three scanners when it reads the
  // file again. Names 00 and 03 are still there from SetUp.
  OnRequest(E2D_REFRESHSCANNER, [&](WPARAM) {
    EXPECT_TRUE(ButtonsDisabled());
    // The controller rewrites the list during the search.
    WriteList(mode_, "0,3,5", {{"05", "KSD-5000 new"}}, "0");
    Reply(E2D_REFRESHSCANNER, OutputText(0, {""}));
  });
  Make();
  Click(TSelScanDlg::kRefresh);
  QComboBox* combo = dialog_->combo();
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(2).toStdString(), "KSD-5000 new");
  // Status 0 means that the first device is the same, so no scanner is selected again and the main
  // dialog is told nothing.
  EXPECT_EQ(Requests(E2D_SELECTSCANNER), 0u);
  EXPECT_TRUE(parent_->notices.empty());
  EXPECT_STREQ(name_, "untouched");
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_FALSE(ButtonsDisabled());
}

TEST_F(SelScanTest, RefreshWithAChangedFirstDeviceTellsTheMainDialogBeforeItCloses) {
  // The search found another first device; the new root profile's current
  // set is its second.
  const std::string newRoot = windows_ + "\\newRP.ini";
  const std::string newMode = windows_ + "\\newPM.ini";
  // The mode file is found in two steps: "Current" is 1, so ItemFile01 names it.
  SetKey(newRoot, "Mode", "Current", "1");
  SetKey(newRoot, "Mode", "ItemFile01", newMode.c_str());
  WriteList(newMode, "2,4", {{"02", "KSD-2000 front"}, {"04", "KSD-4000 back"}}, "4");
  const std::string selected = windows_ + "\\selectedRP.ini";
  // Status 1 reports a changed first device and brings its root profile along.
  Answer(E2D_REFRESHSCANNER, OutputText(1, {newRoot}));
  // Reselecting the scanner chosen before fails: the path stays the search's.
  Answer(E2D_SELECTSCANNER, OutputText(3, {selected}));
  Make();
  Choose(1);
  // Asked while the notice is being handled, this shows that the selection is still on screen when
  // the main dialog hears of the new root.
  parent_->onNotice = [this] { return dialog_->isVisible(); };
  Click(TSelScanDlg::kRefresh);
  ASSERT_EQ(Requests(E2D_SELECTSCANNER), 1u);
  EXPECT_EQ(received().back().input, "3\n");
  ASSERT_EQ(parent_->notices.size(), 1u);
  EXPECT_EQ(parent_->notices[0].wParam, 0u);
  EXPECT_EQ(parent_->notices[0].path, newRoot);
  EXPECT_TRUE(parent_->notices[0].childVisible);
  // The list from the new root's current mode file; both fields written.
  EXPECT_STREQ(dialog_->ProfilePath(), newMode.c_str());
  QComboBox* combo = dialog_->combo();
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->currentText().toStdString(), "KSD-4000 back");
  // Comes from the new list, where "Current" 4 is the second entry of "2,4".
  EXPECT_STREQ(name_, "KSD-4000 back");
  EXPECT_STREQ(rootField_, newRoot.c_str());
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_FALSE(ButtonsDisabled());
}

TEST_F(SelScanTest, RefreshTakesTheReselectedScannersRootProfile) {
  const std::string newRoot = windows_ + "\\newRP.ini";
  const std::string selected = windows_ + "\\selectedRP.ini";
  // No "Current" is written here, and the dialog then takes the set of ItemFile00.
  SetKey(selected, "Mode", "ItemFile00", mode_.c_str());
  Answer(E2D_REFRESHSCANNER, OutputText(1, {newRoot}));
  // This time the selection succeeds, so its root profile replaces the one the search returned, in
  // the notice as well as in the field.
  Answer(E2D_SELECTSCANNER, OutputText(0, {selected}));
  Make();
  Click(TSelScanDlg::kRefresh);
  ASSERT_EQ(parent_->notices.size(), 1u);
  EXPECT_EQ(parent_->notices[0].path, selected);
  EXPECT_STREQ(rootField_, selected.c_str());
  EXPECT_STREQ(name_, "KSD-3300 left");
}

TEST_F(SelScanTest, TheHintOverTheComboBoxShowsTheSelectedNameAndFollowsTheSelection) {
  Make();
  Hover(TSelScanDlg::kScanners);
  // The hint has a number like the others, but the line shows the selected scanner's name, so a
  // new choice changes the text while the mouse stays.
  EXPECT_EQ(dialog_->shownHint(), 7043);
  EXPECT_EQ(HintLine(), "KSD-3300 left");
  Choose(1);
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
    EXPECT_EQ(dialog_->shownHint(), static_cast<int>(row.hint));
    // Keeps the next comparison from passing on two empty texts.
    EXPECT_FALSE(String(row.hint).empty());
    EXPECT_EQ(HintLine(), String(row.hint));
    Unhover(row.id);
  }
  Hover(TSelScanDlg::kRefresh);
  // Refresh has no hint: the number is 0 and the line stays empty.
  EXPECT_EQ(dialog_->shownHint(), 0);
  EXPECT_EQ(HintLine(), "");
}

TEST_F(SelScanTest, ExecuteRunsModallyUntilTheChoice) {
  Answer(E2D_SELECTSCANNER, OutputText(0, {"C:\\root.ini"}));
  // Built without Make, which would already have created and shown the dialog; here that is left
  // to Execute.
  dialog_ = std::make_unique<TSelScanDlg>(*context_, parent_.get(), TSelScanDlg::kTemplate, mode_.c_str(), name_,
                                          rootField_, nullptr);
  // Queued before Execute, because Execute does not return until the dialog ends. The timer fires
  // inside its event loop and the click ends it.
  QTimer::singleShot(0, [this] { Click(IDOK); });
  EXPECT_EQ(dialog_->Execute(), IDOK);
  EXPECT_STREQ(name_, "KSD-3300 left");
}

TEST_F(SelScanTest, WithoutItsTemplateTheDialogEndsWithCancel) {
  // No template has this number, so the dialog cannot be built and Execute returns without asking
  // the bridge for anything.
  TSelScanDlg dialog(*context_, parent_.get(), 2999, mode_.c_str(), name_, rootField_, nullptr);
  EXPECT_EQ(dialog.Execute(), IDCANCEL);
  EXPECT_TRUE(received().empty());
}

}  // namespace
}  // namespace shelltest
