// The main dialog's row of settings sets on the offscreen platform: which
// sets the four buttons show, the arrows, clicks, Tab and Space on them, the
// bridge refusing or answering late, the change of set in both layouts, the
// reload and what is written when.

#include "set_row_fixture.h"

#include "controls.h"

#include "settings/window_messages.h"

#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <fstream>
#include <iterator>

namespace shelltest {
namespace {

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SetRow : public SetRowTest {
 protected:
  TMyBt* Button(int i) const { return dynamic_cast<TMyBt*>(Control(1127 + i)); }
  QScrollBar* Scroll() const { return ControlAs<QScrollBar>(1133); }
  std::vector<WPARAM> Selections() const {
    std::vector<WPARAM> out;
    for (const Received& r : received())
      if (r.message == E2D_SELECTMODE) out.push_back(r.wParam);
    return out;
  }
};

TEST_F(SetRow, TheRowShowsTheCurrentSetAmongFour) {
  struct Case {
    int count, current;
    int firstVisible, button, scrollMax;
  } cases[] = {
      {10, 7, 4, 1130, 6},  // the current set is the last of the four
      {10, 2, 0, 1129, 6},
      {10, 9, 6, 1130, 6},
      {3, 1, 0, 1128, 0},
      {1, 0, 0, 1127, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " sets, current " + std::to_string(c.current));
    WriteRoot(c.count, c.current);
    TZorbelDlgClient& d = Open();
    EXPECT_EQ(d.firstVisible, c.firstVisible);
    EXPECT_EQ(d.currentSet, c.current);
    EXPECT_EQ(d.CurrentSetButton(), c.button);
    EXPECT_EQ(Scroll()->minimum(), 0);
    EXPECT_EQ(Scroll()->maximum(), c.scrollMax);
    EXPECT_EQ(Scroll()->value(), c.firstVisible);
    EXPECT_EQ(std::string(d.ProfilePath()), ModeFile(c.current));
    // Each button's tooltip names its set; none beyond the count.
    for (int i = 0; i < 4; ++i) {
      const int e = c.firstVisible + i;
      EXPECT_EQ(Button(i)->Tip().Active(), e < c.count) << i;
      if (e < c.count) {
        EXPECT_EQ(Button(i)->Tip().Text().toStdString(), "Set " + std::to_string(e));
      }
    }
    dialog_.reset();
  }
}

TEST_F(SetRow, ClicksArrowsSpaceAndTabOnTheButtons) {
  WriteRoot(3, 1);
  TZorbelDlgClient& d = Open();
  // The fourth button is empty: a click selects nothing.
  QTest::mouseClick(Button(3), Qt::LeftButton);
  EXPECT_TRUE(Selections().empty());
  EXPECT_EQ(d.currentSet, 1);
  // Space gives the button's own click, to which the dialog does not react.
  Button(0)->setFocus();
  QTest::keyClick(Button(0), Qt::Key_Space);
  EXPECT_TRUE(Selections().empty());
  // A click selects through the bridge (by the set's number).
  QTest::mouseClick(Button(0), Qt::LeftButton);
  EXPECT_EQ(Selections(), std::vector<WPARAM>{0});
  EXPECT_EQ(d.currentSet, 0);
  EXPECT_EQ(std::string(d.ProfilePath()), ModeFile(0));
  EXPECT_EQ(FocusId(), 1127);
  // Left on the first set and Right on the last ask nothing.
  QTest::keyClick(Button(0), Qt::Key_Left);
  QTest::keyClick(Button(0), Qt::Key_Up);
  EXPECT_EQ(Selections().size(), 1u);
  QTest::keyClick(Button(0), Qt::Key_Right);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(d.currentSet, 2);
  EXPECT_EQ(FocusId(), 1129);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  EXPECT_EQ(Selections(), (std::vector<WPARAM>{0, 1, 2}));
  EXPECT_EQ(std::string(d.ProfilePath()), ModeFile(2));
  // Tab and Shift+Tab leave the row for the paper source and Help.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(FocusId(), 1136);
  Button(1)->setFocus();
  QTest::keyClick(Button(1), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(FocusId(), 1067);
  EXPECT_TRUE(ControlAs<QPushButton>(1067)->isDefault());
  // The scroll bar's focus goes on to the current set's button.
  Scroll()->setFocus();
  EXPECT_EQ(FocusId(), 1129);
}

TEST_F(SetRow, ArrowsMoveTheVisibleSetsAndTheScrollBarMovesThem) {
  WriteRoot(10, 3);
  TZorbelDlgClient& d = Open();
  EXPECT_EQ(d.firstVisible, 0);
  Button(3)->setFocus();
  QTest::keyClick(Button(3), Qt::Key_Right);
  EXPECT_EQ(d.currentSet, 4);
  EXPECT_EQ(d.firstVisible, 1);
  EXPECT_EQ(Scroll()->value(), 1);
  EXPECT_EQ(FocusId(), 1130);
  // The scroll bar's page step moves the row; the focus follows the
  // current set's button (the first when it is out of view).
  Scroll()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(d.firstVisible, 5);
  EXPECT_EQ(Scroll()->value(), 5);
  EXPECT_EQ(FocusId(), 1127);
  EXPECT_EQ(d.currentSet, 4);
  // The Left arrow from a set before the view moves the view back by one.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
  EXPECT_EQ(d.currentSet, 3);
  EXPECT_EQ(d.firstVisible, 4);
  EXPECT_EQ(FocusId(), 1127);
}

TEST_F(SetRow, ARefusedSetChangesNothingAndTheArrowsGoOnWorking) {
  WriteRoot(4, 1);
  TZorbelDlgClient& d = Open();
  const int composition = context_->model.ImageCompositionIMG.current;
  Answer(E2D_SELECTMODE, OutputText(1));
  Button(1)->setFocus();
  QTest::keyClick(Button(1), Qt::Key_Right);
  QTest::mouseClick(Button(3), Qt::LeftButton);
  EXPECT_EQ(Selections(), (std::vector<WPARAM>{2, 3}));
  EXPECT_EQ(d.currentSet, 1);
  EXPECT_EQ(d.firstVisible, 0);
  EXPECT_EQ(std::string(d.ProfilePath()), ModeFile(1));
  EXPECT_EQ(context_->model.ImageCompositionIMG.current, composition);
  EXPECT_TRUE(d.isEnabled());
  // Accepted again: the arrows work.
  Answer(E2D_SELECTMODE, OutputText(0));
  Button(1)->setFocus();
  QTest::keyClick(Button(1), Qt::Key_Left);
  EXPECT_EQ(d.currentSet, 0);
  EXPECT_EQ(std::string(d.ProfilePath()), ModeFile(0));
  // Set 1 (the photo template) had the halftone; set 0 has black and white.
  EXPECT_EQ(context_->model.ImageCompositionIMG.current, 0);
}

TEST_F(SetRow, ASelectionWhileOneWaitsForTheBridgeIsDropped) {
  WriteRoot(6, 0);
  TZorbelDlgClient& d = Open();
  int answered = 0;
  OnRequest(E2D_SELECTMODE, [&](WPARAM) {
    // The program waits for the answer and serves its queue meanwhile.
    if (answered++ == 0) {
      SendDialog(UM_BTNNEXT);
      SendDialog(UM_BTNPREV);
      SendDialog(UM_BTNCLICKED, 2);  // the same button's selection is running
    }
    Write(FilesOf(E2D_SELECTMODE).output, OutputText(0));
    Write(FilesOf(E2D_SELECTMODE).done, "");
  });
  SendDialog(UM_BTNCLICKED, 2);
  EXPECT_EQ(Selections(), std::vector<WPARAM>{2});
  EXPECT_EQ(d.currentSet, 2);
  // Released on the way out: the next ones go through.
  SendDialog(UM_BTNNEXT);
  SendDialog(UM_BTNCLICKED, 2);
  EXPECT_EQ(Selections(), (std::vector<WPARAM>{2, 3, 2}));
  EXPECT_EQ(d.currentSet, 2);
}

TEST_F(SetRow, TheDetailLayoutShowsTheFirstTabOfTheNewSet) {
  WriteRoot(4, 0, "Detail");
  TZorbelDlgClient& d = Open();
  ASSERT_EQ(d.Layout(), kDetailLayout);
  auto* tabs = ControlAs<QTabWidget>(1120);
  ASSERT_EQ(tabs->count(), 4);
  tabs->setCurrentIndex(2);
  ASSERT_EQ(d.tabKind(d.currentTab), kEndorserPage);
  ASSERT_NE(d.CurrentPage(), nullptr);
  QTest::mouseClick(Button(1), Qt::LeftButton);
  EXPECT_EQ(d.currentSet, 1);
  EXPECT_EQ(d.currentTab, 0);
  EXPECT_EQ(tabs->currentIndex(), 0);
  ASSERT_NE(d.CurrentPage(), nullptr);
  EXPECT_EQ(d.CurrentPage()->templateId(), 2140);
  EXPECT_EQ(std::string(d.CurrentPage()->ProfilePath()), ModeFile(1));
  // The image page stays for the next set, given its file.
  TDialog2Qt* page = d.CurrentPage();
  QTest::mouseClick(Button(2), Qt::LeftButton);
  EXPECT_EQ(d.CurrentPage(), page);
  EXPECT_EQ(std::string(page->ProfilePath()), ModeFile(2));
  // Shift+Tab from the row: the Detail layout's Help.
  QTest::keyClick(Button(2), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(FocusId(), 1012);
  EXPECT_TRUE(ControlAs<QPushButton>(1012)->isDefault());
}

TEST_F(SetRow, ANewScannersRootProfileIsReadAfresh) {
  WriteRoot(2, 0);
  TZorbelDlgClient& d = Open();
  // Another scanner's root profile with six sets, the fifth current.
  const std::string first = RootFile();
  const std::string other = windows_ + "\\other.ini";
  WritePrivateProfileStringA("Mode", "Enable", "1", other.c_str());
  for (int n = 0; n < 6; ++n) {
    char key[32];
    std::snprintf(key, sizeof key, "ItemName%02d", n);
    WritePrivateProfileStringA("Mode", key, ("Other " + std::to_string(n)).c_str(), other.c_str());
    std::snprintf(key, sizeof key, "ItemFile%02d", n);
    WritePrivateProfileStringA("Mode", key, ModeFile(n % 2).c_str(), other.c_str());
  }
  WritePrivateProfileStringA("Mode", "Current", "04", other.c_str());
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, other.c_str());
  char path[260];
  std::snprintf(path, sizeof path, "%s", other.c_str());
  EXPECT_EQ(SendDialog(UM_SCANNERREFRESHED, 0, reinterpret_cast<LPARAM>(path)), 1);
  EXPECT_EQ(std::string(d.RootProfile()), path);
  EXPECT_EQ(d.setCount, 6);
  EXPECT_EQ(d.currentSet, 4);
  EXPECT_EQ(d.firstVisible, 1);
  EXPECT_EQ(Scroll()->maximum(), 2);
  EXPECT_EQ(Button(3)->Tip().Text().toStdString(), "Other 4");
  EXPECT_EQ(std::string(d.ProfilePath()), ModeFile(0));
  EXPECT_NE(first, path);
}

TEST_F(SetRow, ASelectionEntryWithAParenthesisAddsItsTailToTheCaption) {
  WriteRoot(2, 0);
  WritePrivateProfileStringA("ScannerNameSEL", "Current", "1", ModeFile(0).c_str());
  WritePrivateProfileStringA("ScannerNameSEL", "ItemName01", "KSD-3300 (second unit)", ModeFile(0).c_str());
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, ModeFile(0).c_str());
  TZorbelDlgClient& d = Open();
  WhenModal(nullptr);
  Command(1070);  // Save mode reloads
  char second[256] = {};
  LoadStringA(module_, 5015, second, sizeof second);
  EXPECT_EQ(d.caption(), std::string("KESTO ") + second + " : KSD-3300(second unit)");
  // Again: the model's name is asked anew, the tail is not added twice.
  WhenModal(nullptr);
  Command(1070);
  EXPECT_EQ(d.caption(), std::string("KESTO ") + second + " : KSD-3300(second unit)");
}

TEST_F(SetRow, TheFilesAreWrittenOnlyByScanSaveModeAndClose) {
  WriteRoot(3, 0);
  TZorbelDlgClient& d = Open();
  const std::string root = Bytes(RootHost());
  const std::string mode0 = Bytes(ModeFile(0)), mode1 = Bytes(ModeFile(1));
  // A change of set writes nothing.
  QTest::mouseClick(Button(1), Qt::LeftButton);
  ASSERT_EQ(d.currentSet, 1);
  QTest::mouseClick(Button(0), Qt::LeftButton);
  QTest::mouseClick(Button(1), Qt::LeftButton);
  EXPECT_EQ(Bytes(RootHost()), root);
  EXPECT_EQ(Bytes(ModeFile(0)), mode0);
  EXPECT_EQ(Bytes(ModeFile(1)), mode1);
  struct Case {
    const char* name;
    int command;
  } cases[] = {{"Save mode", 1070}, {"Scan", 1154}, {"Close", 1066}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePrivateProfileStringA("Mode", "Current", "00", RootFile().c_str());
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, RootFile().c_str());
    WritePrivateProfileStringA("Version", "Marker", "1", ModeFile(1).c_str());
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, ModeFile(1).c_str());
    WhenModal(nullptr);
    Command(c.command);
    EXPECT_EQ(testini::Read(RootHost())["Mode"]["Current"], "01");
    EXPECT_EQ(testini::Read(ModeFile(1))["Version"].count("Marker"), 1u);
    d.EndModal();
  }
}

TEST_F(SetRow, TenReloadsKeepTheMemory) {
  WriteRoot(10, 5);
  TZorbelDlgClient& d = Open();
  d.ReloadSetting(nullptr);
  const std::size_t live = w32test::GlobalLiveCount();
  for (int i = 0; i < 10; ++i) d.ReloadSetting(nullptr);
  EXPECT_EQ(w32test::GlobalLiveCount(), live);
  EXPECT_EQ(d.setCount, 10);
  EXPECT_EQ(d.currentSet, 5);
  EXPECT_EQ(d.firstVisible, 2);
  // A notice of the saved-sets dialog rereads the list: a renamed set.
  WritePrivateProfileStringA("Mode", "ItemName06", "Renamed", RootFile().c_str());
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, RootFile().c_str());
  EXPECT_EQ(SendDialog(UM_MODELISTCHANGED), 1);
  EXPECT_EQ(Button(3)->Tip().Text().toStdString(), "Set 5");
  EXPECT_EQ(d.setList.entries[6].name, "Renamed");
  EXPECT_EQ(SendDialog(UM_MODEDELETED), 1);
  EXPECT_EQ(w32test::GlobalLiveCount(), live);
}

}  // namespace
}  // namespace shelltest
