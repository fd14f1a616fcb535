// The main dialog's access letters and hint line on the offscreen platform:
// the letters of string 5100 by position (with the real English letters and
// with a table that names one letter twice), letters no control takes, a
// rejected page entry, and the hint of every control of the hint table for a
// model of each model list.

#include "set_row_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

namespace shelltest {
namespace {

class AccessKeys : public SetRowTest {
 protected:
  // The letter typed with Alt, as a person presses it on the dialog.
  void Alt(char letter) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog_.get(),
                    static_cast<Qt::Key>(Qt::Key_A + (letter - 'A')), Qt::AltModifier);
  }
  std::size_t Beeps() const {
    std::size_t n = 0;
    for (UINT type : w32test::BeepLog()) n += type == MB_SIMPLEBEEP;
    return n;
  }
  std::vector<ULONG_PTR> HelpContexts() const {
    std::vector<ULONG_PTR> out;
    for (const w32test::HelpRecord& r : w32test::HelpLog())
      if (r.command == HELP_CONTEXT) out.push_back(r.data);
    return out;
  }
  // Enables a control the set's rules may have disabled.
  void Enable(int id) { Control(id)->setEnabled(true); }
};

TEST_F(AccessKeys, TheEnglishLettersReachTheirControls) {
  WriteRoot(5, 4);
  TZorbelDlgClient& d = Open();
  // "MPDZBKISVLEANCH": the set row, the four combo boxes, the check boxes
  // (unique letters toggle them), then the buttons.
  struct Case {
    char letter;
    int focus;
  } focusCases[] = {{'M', 1130}, {'P', 1136}, {'D', 1137}, {'Z', 1138}, {'B', 1139}};
  for (int id : {1136, 1137, 1138, 1139, 1134, 1135}) Enable(id);
  for (const Case& c : focusCases) {
    SCOPED_TRACE(c.letter);
    Control(1067)->setFocus();
    Alt(c.letter);
    EXPECT_EQ(FocusId(), c.focus);
  }
  auto* skew = ControlAs<QCheckBox>(1134);
  const bool before = skew->isChecked();
  const int flag = context_->model.SkewCorrection.current;
  Alt('K');
  EXPECT_NE(skew->isChecked(), before) << "a unique letter toggles the box";
  EXPECT_NE(context_->model.SkewCorrection.current, flag) << "and its click handler ran";
  EXPECT_EQ(FocusId(), 1134);
  // Help by its letter, with Alt and plainly on a button.
  Alt('H');
  EXPECT_EQ(HelpContexts(), std::vector<ULONG_PTR>{25});
  Control(1071)->setFocus();
  QTest::keyClick(Control(1071), Qt::Key_H);
  EXPECT_EQ(HelpContexts(), (std::vector<ULONG_PTR>{25, 25}));
  // The layout switch's letter, then Help in Detail presses the Detail twin.
  Alt('L');
  ASSERT_EQ(d.Layout(), kDetailLayout);
  Alt('H');
  EXPECT_EQ(HelpContexts(), (std::vector<ULONG_PTR>{25, 25, 26}));
}

class TwinLetters : public AccessKeys {
 protected:
  void SetUp() override {
    AccessKeys::SetUp();
    // The real templates with letters "MPDZBKISVLEANKH": K at positions 5
    // (skew correction) and 13 (Close).
    UseModule(KESTO_LETTERS_BUNDLE);
  }
};

TEST_F(TwinLetters, ALetterOfTwoControlsFocusesTheBoxOrPressesClose) {
  WriteRoot(2, 0);
  TZorbelDlgClient& d = Open();
  Enable(1134);
  auto* skew = ControlAs<QCheckBox>(1134);
  const bool before = skew->isChecked();
  EXPECT_TRUE(d.CountMainMnemonic('K'));
  EXPECT_FALSE(d.CountMainMnemonic('S'));
  Alt('K');
  EXPECT_EQ(skew->isChecked(), before) << "not toggled";
  EXPECT_EQ(FocusId(), 1134);
  EXPECT_EQ(Requests(E2D_CLOSEDIALOGREQUEST), 0u);
  skew->setEnabled(false);
  Alt('K');
  EXPECT_EQ(Requests(E2D_CLOSEDIALOGREQUEST), 1u) << "the disabled box does not match: Close";
}

TEST_F(AccessKeys, ScanByItsLetterWhileTheProfileDisablesScan) {
  WriteRoot(2, 0);
  WritePrivateProfileStringA("Scan", "Enable", "0", ModeFile(0).c_str());
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, ModeFile(0).c_str());
  Open();
  ASSERT_FALSE(Control(1154)->isEnabled());
  Alt('S');
  EXPECT_EQ(Requests(E2D_SCAN), 1u);
}

TEST_F(AccessKeys, UnmatchedLettersBeepInEasyAndGoToThePageInDetail) {
  WriteRoot(2, 0);
  TZorbelDlgClient& d = Open();
  Alt('Q');
  EXPECT_EQ(Beeps(), 1u);
  Command(1065);
  ASSERT_EQ(d.Layout(), kDetailLayout);
  // The section page: J is its bolding box's letter alone, and the box is
  // disabled in this family's sets, so no enabled control carries it.
  qobject_cast<QTabWidget*>(Control(1120))->setCurrentIndex(1);
  TDialog2Qt* page = d.CurrentPage();
  ASSERT_NE(page, nullptr);
  ASSERT_FALSE(FindControl(page, 1339)->isEnabled());
  Control(1016)->setFocus();
  Alt('J');
  // The page first (forward), back to the dispatch, then the page again,
  // which beeps: one beep.
  EXPECT_EQ(Beeps(), 2u);
  EXPECT_EQ(FocusId(), 1016);
  // A letter the main dialog takes still works through the page.
  Alt('H');
  // (Help of the section tab.)
  EXPECT_EQ(HelpContexts(), std::vector<ULONG_PTR>{27});
  // While the page holds a rejected entry, every letter focuses Version.
  page->inputRejected = 1;
  Control(1012)->setFocus();
  for (char letter : {'H', 'S', 'J'}) {
    Alt(letter);
    EXPECT_EQ(FocusId(), 1016) << letter;
  }
  EXPECT_EQ(HelpContexts().size(), 1u);
  EXPECT_EQ(Requests(E2D_SCAN), 0u);
  page->inputRejected = 0;
}

// ---- Hints

void Enter(QWidget* w) {
  QEnterEvent enter(QPointF(2, 2), w->mapTo(w->window(), QPointF(2, 2)), w->mapToGlobal(QPointF(2, 2)));
  QApplication::sendEvent(w, &enter);
}

void MoveOver(QWidget* w, QPoint at) {
  QMouseEvent move(QEvent::MouseMove, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(w, &move);
}

struct HintRow {
  int id;
  UINT hint;
  bool detail;
};
const HintRow kHintTable[] = {
    {1127, 7011, false}, {1130, 7011, false}, {1133, 7011, false}, {1147, 7017, false}, {1136, 7009, false},
    {1137, 7012, false}, {1138, 7019, false}, {1139, 7018, false}, {1134, 7008, false}, {1135, 7020, false},
    {1154, 7015, false}, {1153, 7013, false}, {1151, 7007, false}, {1065, 7021, false}, {1071, 7005, false},
    {1070, 7014, false}, {1068, 7016, false}, {1066, 7006, false}, {1067, 7010, false}, {1010, 7022, true},
    {1016, 7005, true},  {1015, 7014, true},  {1013, 7016, true},  {1011, 7006, true},  {1012, 7010, true},
};

TEST_F(AccessKeys, EveryControlOfTheHintTableShowsItsHintForEachModelList) {
  struct Model {
    const char* name;
    UINT offset;
  } models[] = {{"KSD-1100", 0}, {"KSD-3300", 200}, {"KSD-2200", 400}, {"KSD-5500", 600}};
  WriteRoot(2, 0);
  TZorbelDlgClient& d = Open();
  for (const Model& m : models) {
    std::snprintf(Program().model, sizeof Program().model, "%s", m.name);
    for (const HintRow& row : kHintTable) {
      SCOPED_TRACE(std::string(m.name) + " " + std::to_string(row.id));
      if ((d.Layout() == kDetailLayout) != row.detail) Command(d.Layout() == kDetailLayout ? 1010 : 1065);
      ASSERT_EQ(d.Layout() == kDetailLayout, row.detail);
      char expected[256] = {};
      ASSERT_GT(LoadStringA(module_, row.hint + m.offset, expected, sizeof expected), 0);
      Enter(Control(row.id));
      EXPECT_EQ(ControlAs<QLabel>(row.detail ? 1014 : 1069)->text().toStdString(), expected);
    }
  }
  // The copies differ where the table gives them their own text.
  char plain[256] = {}, feed[256] = {};
  LoadStringA(module_, 7015, plain, sizeof plain);
  LoadStringA(module_, 7215, feed, sizeof feed);
  EXPECT_STRNE(plain, feed);
}

TEST_F(AccessKeys, FromScanOntoTheBackgroundTheLineEmpties) {
  WriteRoot(2, 0);
  TZorbelDlgClient& d = Open();
  auto* line = ControlAs<QLabel>(1069);
  Enter(Control(1154));
  EXPECT_FALSE(line->text().isEmpty());
  MoveOver(&d, QPoint(590, 300));  // the background right of Scan
  EXPECT_TRUE(line->text().isEmpty());
  // Area 1151 by the mouse's place on the dialog, its own rectangle.
  const QRect area = Control(1151)->geometry();
  MoveOver(&d, area.topLeft());
  char expected[256] = {};
  LoadStringA(module_, 7007 + ModelStringOffset(Program().model), expected, sizeof expected);
  EXPECT_EQ(line->text().toStdString(), expected);
  MoveOver(&d, QPoint(area.right() + 1, area.top()));
  EXPECT_TRUE(line->text().isEmpty()) << "right edge outside";
}

}  // namespace
}  // namespace shelltest
