// The custom controls on the offscreen platform: the character filter typed
// and pasted, the tooltips, the messages the controls send to a recording
// dialog, the control binding on real widgets, the edit notices and the
// text input dialog.

#include "binding_table.h"
#include "comma_locale.h"
#include "notice_fixture.h"

#include "controls.h"
#include "edit_notices.h"
#include "input_text.h"
#include "qt_items.h"
#include "templates.h"

#include "settings/window_messages.h"

#include <win32/testing.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace shelltest {
namespace {

// The lParam is not kept, so two records compare equal whatever window or pointer came with the
// message. Expected lists therefore need a message number and a command word and nothing else.
struct Sent {
  UINT message;
  WPARAM wParam;
  bool operator==(const Sent&) const = default;
};

// A dialog that records the program's messages and the edits' notices it
// receives, and hands each WM_COMMAND to a handler of the test.
class Recorder : public TDialog2Qt {
 public:
  // An empty profile name reaches the base as a null pointer, not as an empty string, so a dialog
  // made without the argument has no profile at all.
  Recorder(SettingsContext& context, const std::string& profile = "")
      : TDialog2Qt(context, nullptr, 0, profile.empty() ? nullptr : profile.c_str(), nullptr) {}
  // The order is record, handler, base. The record is stored before the handler runs, so when a
  // handler changes another edit and this method is entered again, the nested notices stand behind
  // the one that caused them. Apart from WM_COMMAND, messages below WM_USER go straight to the
  // base without a record.
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override {
    if (message >= WM_USER || message == WM_COMMAND) sent.push_back({message, wParam});
    // The low 16 bits of wParam are the control's id and the high 16 bits the notice: EN_CHANGE
    // (0x0300) from edit 1031 arrives as 0x0300 << 16 | 1031. The handler is tested first because
    // calling an empty std::function throws.
    if (message == WM_COMMAND && onCommand) onCommand(static_cast<int>(wParam & 0xFFFF), static_cast<WORD>(wParam >> 16));
    return TDialog2Qt::HandleMessage(message, wParam, lParam, handled);
  }
  std::size_t Count(UINT message) const {
    std::size_t n = 0;
    // The comparison binds tighter than the addition, so each match adds 1 and each other record
    // 0.
    for (const Sent& s : sent) n += s.message == message;
    return n;
  }
  // In order of arrival and growing over the whole test. A test clears it right before the step it
  // measures, since showing, binding and focusing add records too.
  std::vector<Sent> sent;
  std::function<void(int id, WORD notice)> onCommand;
};

// One widget element of a template. The number goes in twice: in the object name ("c1101") and in
// the "id" property. The size is fixed at 120 by 24, so controls stacked in a column need a y step
// above 24; the tests here use 30 or 40.
std::string Control(const char* cls, int id, int x = 0, int y = 0) {
  return "<widget class=\"" + std::string(cls) + "\" name=\"c" + std::to_string(id) +
         "\"><property name=\"id\"><number>" + std::to_string(id) +
         "</number></property><property name=\"geometry\"><rect><x>" + std::to_string(x) + "</x><y>" +
         std::to_string(y) + "</y><width>120</width><height>24</height></rect></property></widget>";
}

// Wraps the joined results of Control() in a dialog of 400 by 300. The controls become direct
// children in the order of the string. Nothing is escaped, so the argument has to be well-formed
// XML already.
std::string Template(const std::string& controls) {
  return "<ui version=\"4.0\"><widget class=\"QDialog\" name=\"d\"><property name=\"id\"><number>1</number>"
         "</property><property name=\"geometry\"><rect><x>0</x><y>0</y><width>400</width><height>300</height>"
         "</rect></property>" +
         controls + "</widget></ui>";
}

// Counts the beeps of type 0 and passes over other types. The log collects until ClearBeepLog() is
// called, so a caller clears it right before the action whose beeps it wants.
std::size_t Beeps() {
  std::size_t n = 0;
  for (UINT type : w32test::BeepLog()) n += type == 0;
  return n;
}

class ControlsTest : public ShellTest {
 protected:
  // The beep log belongs to the platform, not to the fixture, so beeps of an earlier test would
  // still be in it without this.
  void SetUp() override {
    ShellTest::SetUp();
    w32test::ClearBeepLog();
  }
  // Qt gives a widget the real keyboard focus only inside the active window. Without the
  // activation, setFocus() would merely be remembered and the focus events the tests wait for
  // would not come.
  void Show(QWidget& dialog) {
    dialog.show();
    QApplication::setActiveWindow(&dialog);
  }
};

// ---- The character filter

struct FilterCase {
  // Handed to SetInputType(); 100 is the kind that also takes a list of characters.
  int kind;
  const char* before;
  int start, end;   // the selection (start == end: the caret)
  QChar c;          // 8: backspace
  const char* after;
  // A refused row expects one beep and its text unchanged: in all of them "after" repeats
  // "before".
  bool refused;
};

// Two groups are worth tracing. In kind 0 the limit counts the decimals, not the digits: "12.34"
// refuses a third decimal at its end, while "1.25" takes a 7 before the point. In kind 4 a minus
// may replace the whole of "12" but not its first digit alone (selection 0 to 1), although "-2"
// would be a number.
const FilterCase kFilterCases[] = {
    // Decimal number with at most two decimals.
    {0, "12.3", 4, 4, '4', "12.34", false},
    {0, "12.34", 5, 5, '5', "12.34", true},
    {0, "1.5", 1, 2, '.', "1.5", true},  // even with the point selected
    {0, "12", 2, 2, '-', "12", true},
    {0, "12", 2, 2, '.', "12.", false},
    {0, "1.25", 1, 1, '7', "17.25", false},  // two decimals behind the point
    {0, "12.5", 4, 4, QChar(8), "12.", false},
    // Signed integer.
    {4, "12", 0, 0, '-', "-12", false},
    {4, "12", 1, 1, '-', "12", true},
    {4, "-12", 0, 0, '5', "-12", true},
    {4, "12", 0, 2, '-', "-", false},
    {4, "12", 0, 1, '-', "12", true},
    {4, "-12", 3, 3, '4', "-124", false},
    {4, "12", 2, 2, 'x', "12", true},
    // Listed characters (0 to 9, A, B and C).
    {100, "", 0, 0, 'a', "A", false},
    {100, "", 0, 0, 'z', "", true},
    {100, "AB", 2, 2, QChar(8), "A", false},
    {100, "1", 1, 1, 'C', "1C", false},
    // Digits, none behind a "P".
    {5, "12P", 3, 3, '3', "12P", true},
    {5, "12P", 2, 2, '3', "123P", false},
    {5, "12P", 3, 3, QChar(8), "12", false},
    {5, "12", 2, 2, 'P', "12", true},
    // Digits only.
    {1, "12", 2, 2, '-', "12", true},
    {1, "12", 2, 2, '.', "12", true},
    {1, "12", 2, 2, '7', "127", false},
    // Free text.
    {3, "ab", 2, 2, '-', "ab-", false},
    {3, "ab", 1, 1, QChar(0xE9), "a\u00e9b", false},
};

// The kind is set before the text, and the selection last, because setText() drops the selection
// and puts the caret at the end. The row {4, "12", 0, 2} thus ends with both digits selected.
void Prepare(TMyEdit& edit, const FilterCase& k) {
  edit.SetInputType(k.kind, k.kind == 100 ? "0123456789ABC" : nullptr);
  edit.setText(QString::fromUtf8(k.before));
  // Equal positions mean a caret. Otherwise setSelection() wants a start and a length, hence the
  // difference.
  if (k.start == k.end)
    edit.setCursorPosition(k.start);
  else
    edit.setSelection(k.start, k.end - k.start);
}

// Each row runs twice, typed and then pasted, and has to end with the same text and the same
// number of beeps. One edit serves all rows, so Prepare() puts back the kind, the text and the
// selection before both halves.
TEST_F(ControlsTest, FilterOfEveryKindTypedAndPasted) {
  Recorder dialog(*context_);
  auto* edit = new TMyEdit(&dialog, 1101, 0, nullptr, 1);
  Show(dialog);
  edit->setFocus();
  for (const FilterCase& k : kFilterCases) {
    SCOPED_TRACE(std::to_string(k.kind) + " \"" + k.before + "\" + " + std::to_string(k.c.unicode()));
    // Typed.
    Prepare(*edit, k);
    // Cleared after Prepare(), so that only the key itself can account for the beeps counted
    // below.
    w32test::ClearBeepLog();
    // Code 8 marks a Backspace row. It goes in as the real key, as it removes a character instead
    // of carrying one.
    if (k.c.unicode() == 8) {
      QTest::keyClick(edit, Qt::Key_Backspace);
    } else {
      // The key of a character as the platform delivers it, any character.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(k.c));
      QApplication::sendEvent(edit, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(k.c));
      QApplication::sendEvent(edit, &release);
    }
    EXPECT_EQ(edit->text().toStdString(), k.after);
    EXPECT_EQ(Beeps(), k.refused ? 1u : 0u);
    if (k.c.unicode() == 8) continue;  // no text to paste
    // Pasted.
    Prepare(*edit, k);
    // The typed half of a refused row has left a beep in the log, which would be counted again
    // here.
    w32test::ClearBeepLog();
    QApplication::clipboard()->setText(QString(k.c));
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text().toStdString(), k.after) << "pasted";
    EXPECT_EQ(Beeps(), k.refused ? 1u : 0u) << "pasted";
  }
}

// Text that arrives in one piece is not accepted or refused as a whole: the characters that fit
// stay and the others drop out. The rows paste; the steps after them raise letters, drop text and
// commit text from an input method.
TEST_F(ControlsTest, InsertedTextIsFilteredCharacterByCharacter) {
  Recorder dialog(*context_);
  // This edit is given no kind before the rows run, so the first two rows also show that a new
  // TMyEdit takes digits alone. The 6 is its text limit, which the second row runs into.
  auto* digits = new TMyEdit(&dialog, 1101, 6, nullptr, 1);
  auto* free = new TMyEdit(&dialog, 1102, 0, nullptr, 1);
  auto* plain = new TXEdit(&dialog, 1103, 0);
  free->SetInputType(3, nullptr);
  Show(dialog);
  // The pointer is a QLineEdit so that both control classes fit in one table. The beeps are
  // counted per paste and not per character: "1a2-3" loses two characters and sounds once, while a
  // text cut at the limit or freed of line breaks sounds not at all.
  struct Row {
    QLineEdit* edit;
    const char* pasted;
    const char* after;
    std::size_t beeps;
  } rows[] = {
      {digits, "1a2-3", "123", 1},          // refused characters dropped, one beep
      {digits, "123456789", "123456", 0},   // the text limit kept
      {free, "ab\r\ncd\nef", "abcdef", 0},  // no line break enters
      {plain, "one\r\ntwo", "onetwo", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.pasted);
    r.edit->clear();
    r.edit->setFocus();
    w32test::ClearBeepLog();
    QApplication::clipboard()->setText(QString::fromUtf8(r.pasted));
    QTest::keyClick(r.edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(r.edit->text().toStdString(), r.after);
    EXPECT_EQ(Beeps(), r.beeps);
  }
  // Kind 100 raises what is pasted too.
  digits->clear();
  // Of "abz" the first two are raised to "AB", which the list holds; "Z" is not in it and drops
  // out.
  digits->SetInputType(100, "0123456789ABC");
  digits->setFocus();
  QApplication::clipboard()->setText("abz");
  QTest::keyClick(digits, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(digits->text().toStdString(), "AB");
  // A drop and an input method's text go through the same filter.
  digits->clear();
  digits->SetInputType(1, nullptr);
  QMimeData data;
  data.setText("4x5");
  // A drop is preceded by a drag entering the widget, so both events are sent, in that order and
  // with the same data.
  QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(digits, &enter);
  QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(digits, &drop);
  EXPECT_EQ(digits->text().toStdString(), "45");
  QInputMethodEvent composed;
  // The drop has left the caret behind "45", so the committed "6" lands at the end and the "y" is
  // dropped.
  composed.setCommitString("6y");
  QApplication::sendEvent(digits, &composed);
  EXPECT_EQ(digits->text().toStdString(), "456");
}

// A character outside the basic plane is two code units: at the text limit it
// goes in whole or not at all, and a key that delivers it passes the kind's
// filter as any other character does.
TEST_F(ControlsTest, CharactersOfTwoCodeUnitsAreNeverSplitNorUnfiltered) {
  Recorder dialog(*context_);
  // The third argument is the text limit, here 4 units for all three edits. The rows are built
  // around it.
  auto* free = new TMyEdit(&dialog, 1101, 4, nullptr, 1);
  free->SetInputType(3, nullptr);
  auto* plain = new TXEdit(&dialog, 1102, 4);
  auto* digits = new TMyEdit(&dialog, 1103, 4, nullptr, 1);
  Show(dialog);
  // Four bytes of UTF-8 that make one character but two units in a QString. Behind "abc" it would
  // need 3 + 2 = 5 units and stays out; behind "ab" it needs 2 + 2 = 4 and fits exactly.
  const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
  struct Row {
    QLineEdit* edit;
    const char* before;
    // True sends the character as the text of one key press, false pastes it from the clipboard.
    bool typed;
    const char* after;
    // Running out of room is silent (0); a character the kind refuses sounds once (1), even though
    // it consists of two units.
    std::size_t beeps;
  } rows[] = {
      {free, "abc", false, "abc", 0},                               // one unit left: it stays out
      {free, "ab", false, "ab\xF0\x9F\x98\x80", 0},               // two left: it goes in
      {plain, "abc", false, "abc", 0},
      {plain, "ab", false, "ab\xF0\x9F\x98\x80", 0},
      {free, "abc", true, "abc", 0},
      {plain, "abc", true, "abc", 0},
      {free, "a", true, "a\xF0\x9F\x98\x80", 0},
      {digits, "12", true, "12", 1},  // not a digit, typed or pasted
      {digits, "12", false, "12", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.before) + (r.typed ? " typed" : " pasted"));
    r.edit->setText(QString::fromUtf8(r.before));
    r.edit->setFocus();
    w32test::ClearBeepLog();
    if (r.typed) {
      // Both units travel in a single key event. A filter that looked only at texts of length one
      // would let this pass, which the "digits" rows would show.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, face);
      QApplication::sendEvent(r.edit, &press);
    } else {
      QApplication::clipboard()->setText(face);
      QTest::keyClick(r.edit, Qt::Key_V, Qt::ControlModifier);
    }
    EXPECT_EQ(r.edit->text().toStdString(), r.after);
    EXPECT_EQ(Beeps(), r.beeps);
    // No half of a character (it would not survive the way to UTF-8).
    EXPECT_EQ(QString::fromUtf8(r.edit->text().toUtf8()), r.edit->text());
  }
  // An input method's text at the limit as well.
  free->setText("abc");
  QInputMethodEvent composed;
  // One unit is left behind "abc", so the commit may not add anything, not even the first half of
  // the character.
  composed.setCommitString(face);
  QApplication::sendEvent(free, &composed);
  EXPECT_EQ(free->text().toStdString(), "abc");
}

// Covers three habits of the edit: it takes over the place of a template control with the same id,
// it keeps its caret when the focus comes by Tab, and it opens no menu on the right button.
TEST_F(ControlsTest, EditSwallowsTheRightButtonAndKeepsItsTextOnTabbing) {
  Recorder dialog(*context_);
  // The template has its own line edit 1101 at (0, 40). The TMyEdit made next carries the same id,
  // and the two checks behind it show that the id now leads to the new edit and that it took over
  // the position and size.
  BuildTemplate(&dialog, Template(Control("QPushButton", 1) + Control("QLineEdit", 1101, 0, 40)));
  auto* edit = new TMyEdit(&dialog, 1101, 0, nullptr, 1);
  ASSERT_EQ(FindControl(&dialog, 1101), edit);  // took the template control's place
  EXPECT_EQ(edit->geometry(), QRect(0, 40, 120, 24));
  Show(dialog);
  edit->setText("123");
  // Put in the middle of "123" so that both ways of losing it would show: a line edit entered by
  // Tab normally selects its whole text, and a reset caret would stand at 0 or 3.
  edit->setCursorPosition(1);
  // The focus starts on the button, because Tab has to move it into the edit; a setFocus() on the
  // edit would carry another focus reason.
  FindControl(&dialog, 1)->setFocus();
  QTest::keyClick(FindControl(&dialog, 1), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), edit);
  EXPECT_FALSE(edit->hasSelectedText());  // tabbing in selects nothing
  EXPECT_EQ(edit->cursorPosition(), 1);
  QTest::mousePress(edit, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  QTest::mouseRelease(edit, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  // The menu request is an event of its own beside the press and the release. Being accepted
  // matters, because Qt passes an ignored one on to the parent widget.
  QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), edit->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(edit, &menu);
  EXPECT_TRUE(menu.isAccepted());
  EXPECT_TRUE(QApplication::activePopupWidget() == nullptr);
}

// ---- Tooltips

TEST_F(ControlsTest, TooltipTextsAtTheirLengths) {
  Recorder dialog(*context_);
  auto* combo = new TCM2(&dialog, 1209);
  auto* button = new TMyBt(&dialog, 1065, 7);
  // The two lengths around the cut. Both controls keep 70 characters and add "...", but the combo
  // box cuts from 71 on and the button from 70 on, so the text of exactly 70 gives two different
  // answers.
  const QString seventy(70, 'x'), seventyOne = seventy + "y";
  struct Row {
    QString text;
    QString combo, button;
  } rows[] = {
      {seventyOne, seventy + "...", seventy + "..."},
      {seventy, seventy, seventy + "..."},
      {QString(69, 'z'), QString(69, 'z'), QString(69, 'z')},
      {QString(300, 'w'), QString(70, 'w') + "...", QString(70, 'w') + "..."},
  };
  for (const Row& r : rows) {
    combo->clear();
    combo->addItem(r.text);
    // The combo box takes its tip from the current entry, so a row needs one selected before
    // SetTipText() is called.
    combo->setCurrentIndex(0);
    EXPECT_TRUE(combo->SetTipText());
    EXPECT_EQ(combo->Tip().Text(), r.combo);
    // The byte array behind constData() is a temporary that lives until the end of this statement,
    // long enough for the call but no longer.
    button->SetTipText(r.text.toUtf8().constData());
    EXPECT_EQ(button->Tip().Text(), r.button);
    EXPECT_TRUE(button->Tip().Active());
  }
  // Without a selection the combo box keeps its tip.
  combo->setCurrentIndex(-1);
  // The answer is true here as well, so it does not tell whether the tip changed. The text
  // expected next is the one the last row of the table left behind.
  EXPECT_TRUE(combo->SetTipText());
  EXPECT_EQ(combo->Tip().Text(), QString(70, 'w') + "...");
  // A null text switches the button's tip off.
  button->SetTipText(nullptr);
  EXPECT_FALSE(button->Tip().Active());
  // The delays: stay, rest and reshow.
  EXPECT_EQ(combo->Tip().Delays().autoPop, 5000);
  // The same number comes back as the timer's interval when the cursor enters further down.
  EXPECT_EQ(combo->Tip().Delays().initial, 25);
  EXPECT_EQ(combo->Tip().Delays().reshow, 25);
  EXPECT_EQ(button->Tip().Delays().autoPop, -1);
  EXPECT_EQ(button->Tip().Delays().initial, 50);
  // The relay starts the rest timer when the cursor comes.
  Show(dialog);
  // The events are sent straight to the combo box, so the test does not depend on where the cursor
  // really is. Entering starts the timer and leaving before it has run out stops it again.
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(combo, &enter);
  EXPECT_TRUE(combo->Tip().Timer().isActive());
  EXPECT_EQ(combo->Tip().Timer().interval(), 25);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(combo, &leave);
  EXPECT_FALSE(combo->Tip().Timer().isActive());
}

// The dropped list is as high as its entries: every entry shows without an
// empty row below the last, and a long list stops at 240 pixels.
TEST_F(ControlsTest, ComboListIsAsHighAsItsEntriesUpToTwoHundredFortyPixels) {
  Recorder dialog(*context_);
  auto* combo = new TCM2(&dialog, 1209);
  Show(dialog);
  // Three short lists and one that is far too long. Which branch a list takes depends on the row
  // height of the font and not on this number: with rows of 20 pixels, 8 entries need 160 and fit,
  // 40 would need 800 and stop at the limit.
  for (int entries : {1, 3, 8, 40}) {
    SCOPED_TRACE(entries);
    combo->clear();
    for (int i = 0; i < entries; ++i) combo->addItem(QString::number(i));
    combo->showPopup();
    QWidget* popup = combo->view()->window();
    // The list must be in a window of its own; otherwise the heights measured below would be the
    // dialog's.
    ASSERT_NE(popup, combo->window());
    const int rows = entries * combo->view()->sizeHintForRow(0);
    // The lower bound proves that no entry is cut off, and the upper bound allows less than or
    // exactly one spare row, so a fixed height of 240 for a list of one entry would fail.
    if (rows + 2 <= TCM2::kListHeight) {
      EXPECT_GE(popup->height(), rows) << "every entry shows";
      EXPECT_LE(popup->height(), rows + combo->view()->sizeHintForRow(0)) << "no empty row";
    } else {
      EXPECT_EQ(popup->height(), TCM2::kListHeight);
    }
    // Closed before the next round empties and refills the list.
    combo->hidePopup();
  }
}

// ---- Messages to the parent

TEST_F(ControlsTest, ButtonReportsKeysAndPresses) {
  Recorder dialog(*context_);
  // The 3 comes back as the wParam of UM_BTNCLICKED, so the dialog can tell which button was
  // pressed.
  auto* button = new TMyBt(&dialog, 1065, 3);
  // Gives Tab and the arrow keys somewhere to go. Without a second focusable widget the check that
  // the focus stays would prove nothing.
  auto* other = new QPushButton("other", &dialog);
  other->move(0, 40);
  Show(dialog);
  QSignalSpy clicked(button, &QAbstractButton::clicked);
  button->setFocus();
  // The rows build on one another: the release in the second belongs to the press in the first, so
  // they cannot be reordered. In the Tab rows the wParam carries the direction, 0 forwards and 1
  // backwards with Shift.
  struct Row {
    std::function<void()> act;
    std::vector<Sent> sent;
    int clicks;
  } rows[] = {
      {[&] { QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4)); }, {{UM_BTNCLICKED, 3}}, 0},
      {[&] { QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4)); }, {}, 0},
      {[&] { QTest::keyClick(button, Qt::Key_Space); }, {}, 1},
      {[&] { QTest::keyClick(button, Qt::Key_Tab); }, {{UM_BTNTAB, 0}}, 0},
      {[&] { QTest::keyClick(button, Qt::Key_Backtab, Qt::ShiftModifier); }, {{UM_BTNTAB, 1}}, 0},
      {[&] { QTest::keyClick(button, Qt::Key_Left); }, {{UM_BTNPREV, 0}}, 0},
      {[&] { QTest::keyClick(button, Qt::Key_Up); }, {{UM_BTNPREV, 0}}, 0},
      {[&] { QTest::keyClick(button, Qt::Key_Right); }, {{UM_BTNNEXT, 0}}, 0},
      {[&] { QTest::keyClick(button, Qt::Key_Down); }, {{UM_BTNNEXT, 0}}, 0},
  };
  int i = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(i++);
    // Record and spy are emptied per row, so each row lists exactly what its own action caused.
    dialog.sent.clear();
    clicked.clear();
    r.act();
    EXPECT_EQ(dialog.sent, r.sent);
    EXPECT_EQ(clicked.count(), r.clicks);
    EXPECT_FALSE(button->isDown());  // never the pressed look from the mouse
    EXPECT_EQ(QApplication::focusWidget(), button);  // Tab moves nothing
  }
}

TEST_F(ControlsTest, ScrollBarAndCheckBoxReportFocusAndPaint) {
  Recorder dialog(*context_);
  auto* bar = new TMySb(&dialog, 1200);
  auto* box = new TCbEx(&dialog, 1500);
  auto* label = new TStEx(&dialog, 1501);
  bar->setGeometry(0, 0, 120, 20);
  box->setGeometry(0, 30, 120, 20);
  label->setGeometry(0, 60, 120, 30);
  Show(dialog);
  // One UM_SBFOCUS per focus-in.
  for (int round = 1; round <= 3; ++round) {
    // The focus goes back and forth between the two, so the bar gains it once per round. The
    // records are not cleared in this loop, and the count therefore equals the round's number.
    bar->setFocus(Qt::TabFocusReason);
    box->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(dialog.Count(UM_SBFOCUS), static_cast<std::size_t>(round));
  }
  // The check box: the flag follows the focus, every focus change sends
  // UM_FOCUSMARK, a paint none (it changes no focus).
  EXPECT_TRUE(box->Focused);
  // The focus rounds above have left UM_FOCUSMARK records, so the count starts again from zero
  // before the painting. grab() renders the widget at once, without waiting for a paint event.
  dialog.sent.clear();
  box->grab();
  box->grab();
  EXPECT_EQ(dialog.Count(UM_FOCUSMARK), 0u);
  dialog.sent.clear();
  // The box loses the focus to the bar, which clears the flag and sends the message again. At
  // least one is asked for, not an exact number.
  bar->setFocus(Qt::TabFocusReason);
  EXPECT_FALSE(box->Focused);
  EXPECT_GE(dialog.Count(UM_FOCUSMARK), 1u);
  // The static's highlight is a focus rectangle around it.
  label->setAutoFillBackground(true);
  // Taken after the background fill is switched on, so the later pictures differ from it by the
  // highlight alone. Switching the highlight off has to bring back the same picture pixel for
  // pixel.
  const QImage plain = label->grab().toImage();
  label->SetHighlight(true);
  EXPECT_TRUE(label->Highlight);
  const QImage marked = label->grab().toImage();
  EXPECT_NE(plain, marked);
  label->SetHighlight(false);
  EXPECT_EQ(label->grab().toImage(), plain);
}

// ---- The binding on real widgets

class WidgetProbe : public bindingtest::Probe {
 public:
  // The dialog is borrowed and must outlive the probe. Controls are looked up by id on each call,
  // so one that has been replaced in the meantime is still found.
  explicit WidgetProbe(QWidget* dialog) : dialog_(dialog) {}
  template <typename T>
  T* W(int id) {
    // The cast gives null both for an id that is not there and for a control of another class. The
    // check records the failure but does not end the test, so the null is returned to the caller.
    T* w = qobject_cast<T*>(FindControl(dialog_, id));
    EXPECT_NE(w, nullptr) << id;
    return w;
  }
  std::string Text(int id) override {
    QWidget* w = FindControl(dialog_, id);
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text().toStdString();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText().toStdString();
    return "<none>";
  }
  bool Enabled(int id) override { return FindControl(dialog_, id)->isEnabled(); }
  std::vector<std::string> Entries(int id) override {
    std::vector<std::string> out;
    auto* c = W<QComboBox>(id);
    // The test of c in the condition makes a missing combo box give an empty list.
    for (int i = 0; c && i < c->count(); ++i) out.push_back(c->itemText(i).toStdString());
    return out;
  }
  int Selected(int id) override { return W<QComboBox>(id)->currentIndex(); }
  int Check(int id) override { return W<QCheckBox>(id)->isChecked() ? 1 : 0; }
  Bar ScrollBar(int id) override {
    auto* s = W<QScrollBar>(id);
    // Positional: minimum, maximum, line step, page step, position. A change of the order of Bar's
    // fields has to be followed here.
    return {s->minimum(), s->maximum(), s->singleStep(), s->pageStep(), s->value()};
  }
  // Enters text as a user would, so that the notices fire. In a combo box it selects the entry
  // with that text, or none if findText() answers -1. An edit is emptied first and then typed key
  // by key: "12" passes through "" and "1", and a handler sees these states too.
  void Type(int id, const std::string& text) override {
    QWidget* w = FindControl(dialog_, id);
    if (auto* c = qobject_cast<QComboBox*>(w)) {
      c->setCurrentIndex(c->findText(QString::fromStdString(text)));
      return;
    }
    auto* e = qobject_cast<QLineEdit*>(w);
    e->selectAll();
    e->del();
    QTest::keyClicks(e, QString::fromStdString(text));
  }
  void Click(int id, bool on) override {
    auto* b = W<QCheckBox>(id);
    // A click toggles, so it is sent only when the box is not yet in the wanted state. The point
    // lies near the left edge at half height, where the box and not the empty space to its right
    // is hit.
    if (b->isChecked() != on) QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(6, b->height() / 2));
  }

 private:
  QWidget* dialog_;
};

// One control of each class for the ids of the binding table. The rows are 30 pixels apart with
// controls 24 high, so none covers another and mouse clicks reach the right one.
std::string BindingControls() {
  return Control("QComboBox", bindingtest::kCombo, 0, 0) + Control("QCheckBox", bindingtest::kCheck, 0, 30) +
         Control("QLineEdit", bindingtest::kEdit, 0, 60) + Control("QScrollBar", bindingtest::kBar, 0, 90);
}

// Runs the shared binding table against real widgets instead of the fake items. After that it
// binds once more by itself, to see which notices the binding sets off.
TEST_F(ControlsTest, BindingTableOnWidgets) {
  QtDialogItems items;
  // From here on the context reads and writes real widgets through a local object. The last line
  // of the test points it back at the fake items, because the context outlives this variable.
  context_->items = &items;
  context_->programTitle = "Settings";
  Recorder dialog(*context_, root_ + "/page.ini");
  ASSERT_TRUE(BuildTemplate(&dialog, Template(BindingControls())).ok);
  Show(dialog);
  WidgetProbe probe(&dialog);
  bindingtest::RunTable(dialog, *context_, dialog.hwnd(), probe);
  // Binding raises no notice of its own but the edit's change notices.
  dialog.sent.clear();
  LogRangeSetting r{1, 20, 0, 100, 5};
  TEdit edit(dialog.hwnd(), bindingtest::kEdit);
  TScrollBar bar(dialog.hwnd(), bindingtest::kBar);
  // Made right before the binding, so it sees nothing of the moves the table made.
  QSignalSpy moved(probe.W<QScrollBar>(bindingtest::kBar), &QScrollBar::valueChanged);
  dialog.BindScrollEdit(&edit, &bar, &r, 0, 0);
  // An exact list: one EN_UPDATE followed by one EN_CHANGE from the edit, and nothing from the
  // bar. CommandWord() joins id and notice in the way the recorder takes them apart.
  EXPECT_EQ(dialog.sent, (std::vector<Sent>{{WM_COMMAND, CommandWord(bindingtest::kEdit, EN_UPDATE)},
                                            {WM_COMMAND, CommandWord(bindingtest::kEdit, EN_CHANGE)}}));
  EXPECT_EQ(moved.count(), 0);
  context_->items = &context_->fakeItems;
}

// The same table under a locale that writes 8,50 for 8.50. C functions such as strtod() and
// printf() follow the locale, so a conversion that relied on them would change the texts the table
// expects.
TEST_F(ControlsTest, BindingTableOnWidgetsWithACommaDecimalLocale) {
  w32test::CommaDecimalLocale comma(root_);
  // Depends on the machine: where the locale cannot be made the test is skipped, not failed.
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma could be made";
  QtDialogItems items;
  context_->items = &items;
  Recorder dialog(*context_, root_ + "/page.ini");
  ASSERT_TRUE(BuildTemplate(&dialog, Template(BindingControls())).ok);
  Show(dialog);
  WidgetProbe probe(&dialog);
  bindingtest::RunTable(dialog, *context_, dialog.hwnd(), probe);
  context_->items = &context_->fakeItems;
}

// Writes go through the summary port and the reading back goes through the dialog items, so the
// two have to agree on the line ends. The widget itself holds "\n", while both ports speak "\r\n".
TEST_F(ControlsTest, SummaryEditOnAMultiLineEdit) {
  Recorder dialog(*context_);
  ASSERT_TRUE(BuildTemplate(&dialog, Template(Control("QPlainTextEdit", 1300))).ok);
  auto* edit = qobject_cast<QPlainTextEdit*>(FindControl(&dialog, 1300));
  ASSERT_NE(edit, nullptr);
  QtSummaryEdit port;
  QtDialogItems items;
  const HWND w = dialog.hwnd();
  port.SetText(w, 1300, "one : 1\r\ntwo : 2\r\n");
  EXPECT_EQ(edit->toPlainText().toStdString(), "one : 1\ntwo : 2\n");
  // Clear() works on the selection, so SelectAll() has to come first to empty the whole edit.
  port.SelectAll(w, 1300);
  port.Clear(w, 1300);
  EXPECT_EQ(edit->toPlainText().toStdString(), "");
  std::string all;
  for (int i = 0; i < 40; ++i) {
    const std::string line = "row " + std::to_string(i) + " : value\r\n";
    // No selection is set between the rounds. The caret stays behind the inserted line, so each
    // replacement of the empty selection appends.
    port.ReplaceSelection(w, 1300, line);
    all += line;
  }
  EXPECT_EQ(items.GetText(w, 1300), all);
  EXPECT_EQ(port.FirstVisibleLine(w, 1300), 0);  // appending never scrolls
  Show(dialog);
  // Forty rows in an edit 24 pixels high leave plenty to scroll. Starting from the first line at
  // 0, a scroll by three ends at 3.
  port.LineScroll(w, 1300, 3);
  EXPECT_EQ(port.FirstVisibleLine(w, 1300), 3);
  port.SetRedraw(w, 1300, false);
  EXPECT_FALSE(edit->updatesEnabled());
  port.SetRedraw(w, 1300, true);
  EXPECT_TRUE(edit->updatesEnabled());
}

// ---- Edit notices

// Opens a real modal box and closes it from its own event loop; counts.
class ModalBoxes : public MessageBoxPort {
 public:
  // The box is a real one, as a modal loop has effects a fake would hide: it can take the
  // activation from the dialog and so set off further focus notices while the first is still being
  // handled. The text is stored before the box opens, so nested calls are listed in order.
  int Show(HWND, const char* text, const char*, UINT, WORD) override {
    texts.push_back(text);
    QMessageBox box(QMessageBox::Warning, "range", QString::fromUtf8(text), QMessageBox::Ok);
    // Has to be set before exec(), which blocks. With a delay of zero it fires once the box's own
    // loop runs and closes the box from inside.
    QTimer::singleShot(0, &box, [&box] { box.accept(); });
    box.exec();
    return IDOK;
  }
  // One text per box shown, so the size is the number of messages the user would have had to
  // close.
  std::vector<std::string> texts;
};

class EditNoticeTest : public ControlsTest {
 protected:
  // The base makes the context first. The ports are then switched to the real widgets and the
  // modal boxes before the dialog exists, so whatever it does from the start goes through them.
  void SetUp() override {
    ControlsTest::SetUp();
    context_->items = &items_;
    context_->messageBox = &boxes_;
    model_ = std::make_unique<bindingtest::Model>(*context_);
    dialog_ = std::make_unique<Recorder>(*context_);
    ASSERT_TRUE(BuildTemplate(dialog_.get(), Template(Control("QLineEdit", kOffset, 0, 0) +
                                                      Control("QLineEdit", kWidth, 0, 30) +
                                                      Control("QLineEdit", kResolution, 0, 60) +
                                                      Control("QScrollBar", kBar, 0, 90) +
                                                      Control("QCheckBox", kNext, 0, 120)))
                    .ok);
  }
  // Goes backwards: the dialog first, then the model, then the context's ports. They are put back
  // before the base's TearDown, because items_ and boxes_ are members of this fixture.
  void TearDown() override {
    dialog_.reset();
    model_.reset();
    context_->items = &context_->fakeItems;
    context_->messageBox = &context_->platformBox;
    ControlsTest::TearDown();
  }
  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(FindControl(dialog_.get(), id)); }
  // Picks the notices of one control out of the dialog's record and keeps their order. Messages
  // from WM_USER on are left out, even if their low word happens to equal the id.
  std::vector<Sent> Notices(int id) {
    std::vector<Sent> out;
    for (const Sent& s : dialog_->sent)
      if (s.message == WM_COMMAND && static_cast<int>(s.wParam & 0xFFFF) == id) out.push_back(s);
    return out;
  }
  static constexpr int kOffset = 1030, kWidth = 1031, kResolution = 1380, kBar = 1501, kNext = 1500;
  QtDialogItems items_;
  ModalBoxes boxes_;
  std::unique_ptr<bindingtest::Model> model_;
  std::unique_ptr<Recorder> dialog_;
};

// Typing an offset makes its handler rewrite the width, whose own notice then runs the width's
// handler inside the first. The test fixes how many notices that may give, first with the
// program's readers and then with two handlers that keep rewriting each other.
TEST_F(EditNoticeTest, WidthRewrittenWhileAnOffsetIsTyped) {
  SettingsModel& m = context_->model;
  bindingtest::Model::SetArea(m.XoffsetIMG, "0");
  int offsetError = 0, widthError = 0;
  unsigned char rejected = 0;
  const DialogItem offset{dialog_->hwnd(), kOffset}, width{dialog_->hwnd(), kWidth};
  // Reacts to EN_CHANGE alone. EN_UPDATE comes just before it for the same change, and handling
  // both would read the edit twice.
  dialog_->onCommand = [&](int id, WORD notice) {
    if (notice != EN_CHANGE) return;
    if (id == kOffset)
      dialog_->ReadOffsetEdit(offset, width, &m.XoffsetIMG, &m.WidthIMG, &offsetError, &rejected, kInch, kXoffset);
    if (id == kWidth)
      dialog_->ReadSizeEdit(width, offset, &m.WidthIMG, &m.XoffsetIMG, &widthError, &rejected, kInch, kWidth,
                            &m.LengthIMG, 2);
  };
  // The handler is already in place, so these two texts are read into the model like typed ones.
  // The width's 8.50 is what the offset is taken from below.
  Edit(kOffset)->setText("0");
  Edit(kWidth)->setText("8.50");
  Show(*dialog_);
  Edit(kOffset)->setFocus();
  // With the "0" selected the key replaces it, so the offset becomes 1 and not 01 or 10. The width
  // then goes from 8.50 to 7.50.
  Edit(kOffset)->selectAll();
  dialog_->sent.clear();
  QTest::keyClicks(Edit(kOffset), "1");
  EXPECT_EQ(Edit(kWidth)->text().toStdString(), "7.50");
  EXPECT_EQ(Notices(kOffset), (std::vector<Sent>{{WM_COMMAND, CommandWord(kOffset, EN_UPDATE)},
                                                 {WM_COMMAND, CommandWord(kOffset, EN_CHANGE)}}));
  EXPECT_EQ(Notices(kWidth), (std::vector<Sent>{{WM_COMMAND, CommandWord(kWidth, EN_UPDATE)},
                                                {WM_COMMAND, CommandWord(kWidth, EN_CHANGE)}}));
  // Both pairs and nothing else: the lists above look at one id at a time and would miss a notice
  // from a third control.
  EXPECT_EQ(dialog_->sent.size(), 4u);
  // A handler that rewrites the edit whose notice it handles, and two edits
  // that rewrite each other, end: no notice for a change made inside the
  // same edit's handling.
  int depth = 0;
  // The depth counts EN_CHANGE calls only, since the notice is tested first. More than ten stop
  // the rewriting, so a broken rule ends in a failed check and not in endless recursion.
  dialog_->onCommand = [&](int id, WORD notice) {
    if (notice != EN_CHANGE || ++depth > 10) return;
    items_.SetText(dialog_->hwnd(), id == kOffset ? kWidth : kOffset, std::to_string(depth));
  };
  dialog_->sent.clear();
  // The trace: the key changes the offset (depth 1), which writes "1" into the width; its notice
  // (depth 2) writes "2" into the offset. That change happens inside the offset's own handling and
  // raises no notice, so both edits end with one pair.
  QTest::keyClicks(Edit(kOffset), "2");
  EXPECT_LE(depth, 3);
  EXPECT_EQ(Notices(kOffset).size(), 2u);
  EXPECT_EQ(Notices(kWidth).size(), 2u);
}

TEST_F(EditNoticeTest, OneRangeMessagePerWrongEntry) {
  SettingsModel& m = context_->model;
  TEdit edit(dialog_->hwnd(), kResolution);
  TScrollBar bar(dialog_->hwnd(), kBar);
  int error = 0;
  unsigned char rejected = 0;
  // Bound before the handler is set, so the notices of the binding do not reach the reading code.
  dialog_->BindResolutionCtrls(&edit, &bar, &m.XresolutionIMG, 0);
  // The two notices share the work: EN_CHANGE reads the entry and marks it as wrong without a
  // message, and EN_KILLFOCUS shows the message and settles the value.
  dialog_->onCommand = [&](int id, WORD notice) {
    if (id != kResolution) return;
    if (notice == EN_CHANGE) dialog_->ReadResolutionEdit(&edit, &bar, &m.XresolutionIMG, &error, &rejected, 0);
    if (notice == EN_KILLFOCUS) dialog_->ValidateResolutionEdit(&edit, &m.XresolutionIMG, &error, &rejected, 0);
  };
  Show(*dialog_);
  QLineEdit* e = Edit(kResolution);
  // Leaves the edit focused with 9999 in it, outside 50 to 600, and both marks set but nothing
  // shown yet. It activates the dialog first because a message box or another window may have
  // taken the activation.
  auto typeWrong = [&] {
    QApplication::setActiveWindow(dialog_.get());
    e->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), e);
    e->selectAll();
    QTest::keyClicks(e, "9999");
    EXPECT_EQ(error, 1);
    EXPECT_EQ(rejected, 1);
  };
  // Return, then Tab out.
  typeWrong();
  // Return does not leave the edit, so it may not bring up the message.
  QTest::keyClick(e, Qt::Key_Return);
  EXPECT_TRUE(boxes_.texts.empty());
  QTest::keyClick(e, Qt::Key_Tab);
  ASSERT_EQ(boxes_.texts.size(), 1u);
  EXPECT_EQ(boxes_.texts[0], std::string("50-600") + context_->rangeSuffix);
  // The entry is replaced by the nearer limit: 9999 lies above 600.
  EXPECT_EQ(e->text().toStdString(), "600");
  // Asks the dialog for its own focus widget and not the application, as the closed box may have
  // left the dialog inactive.
  EXPECT_EQ(dialog_->focusWidget(), e);  // the caret back in the edit
  // Leaving the settled entry shows nothing.
  QApplication::setActiveWindow(dialog_.get());
  e->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), e);
  QTest::keyClick(e, Qt::Key_Tab);
  EXPECT_EQ(boxes_.texts.size(), 1u);
  // The window loses the activation while a wrong entry is focused.
  typeWrong();
  // A second top-level window. Activating it takes the focus from the edit without any key, and
  // the wrong entry has to be reported in that case as well.
  QWidget other;
  other.show();
  QApplication::setActiveWindow(&other);
  EXPECT_EQ(boxes_.texts.size(), 2u);
  EXPECT_EQ(e->text().toStdString(), "600");
  QApplication::setActiveWindow(dialog_.get());
  e->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), e);
  QTest::keyClick(e, Qt::Key_Tab);
  // The entry is already settled at 600, so leaving it once more adds no third message.
  EXPECT_EQ(boxes_.texts.size(), 2u);
}

// ---- The text input dialog

class InputTextTest : public NoticeTest {};

TEST_F(InputTextTest, OpensAtTheCursorAndEndsWithOkOnLeavingTheEdit) {
  // The kind of the imprint decides the edit's filter: free text for a string, a signed integer
  // for the counter and digits for the date, in the numbering of the filter table above.
  struct Row {
    int kind;
    int inputType;
  } rows[] = {{kImprintString, 3}, {kImprintCounter, 4}, {kImprintDate, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.kind);
    PreviewEndorser& entry = context_->preview.endorsers[2];
    entry.kind = r.kind;
    // The entry owns its text, and the dialog's index 2 leads to this same entry. Each row
    // replaces what the previous one wrote.
    entry.text = std::make_unique<std::string>("12");
    // The dialog opens with its upper left corner at the cursor. The position is set before
    // Create(), which does the placing.
    QCursor::setPos(123, 77);
    TInputTextDlg dialog(*context_, nullptr, 2, TInputTextDlg::kTemplate, english_);
    ASSERT_TRUE(dialog.Create());
    EXPECT_EQ(dialog.pos(), QPoint(123, 77));
    ASSERT_FALSE(PositionLog().empty());
    // Only the position changes: the size, the stacking order and the activation are left as they
    // are.
    EXPECT_EQ(PositionLog().back().flags, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(dialog.edit()->InputType, r.inputType);
    EXPECT_EQ(dialog.edit()->maxLength(), 255);
    EXPECT_EQ(dialog.edit()->text().toStdString(), "12");
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    dialog.edit()->setFocus();
    // Moves the caret behind "12" without selecting, so the typed "34" is added and does not
    // replace anything.
    dialog.edit()->end(false);
    QTest::keyClicks(dialog.edit(), "34");
    // A click elsewhere in the dialog takes the focus from the edit.
    auto* ok = qobject_cast<QAbstractButton*>(FindControl(&dialog, IDOK));
    ASSERT_NE(ok, nullptr);
    // The press on the button takes the focus from the edit, and that already ends the dialog with
    // OK. The checks below look for the result, the hidden window and the text "1234" in the
    // entry.
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), IDOK);
    EXPECT_FALSE(dialog.isVisible());
    ASSERT_TRUE(entry.text);
    EXPECT_EQ(*entry.text, "1234");
  }
  // Leaves the entry without a text, since the preview belongs to the context and not to this
  // dialog.
  context_->preview.endorsers[2].text.reset();
}

TEST_F(InputTextTest, EveryLanguageLibraryHoldsTheTemplate) {
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  for (const char* lang : {"ENG", "GER", "SPA", "FRA", "ITA", "JPN", "DUT", "POR"}) {
    SCOPED_TRACE(lang);
    HMODULE library =
        LoadLibraryA((std::string(windows) + "\\twain_32\\kesto_v2\\ui\\QOR_" + lang + ".dll").c_str());
    ASSERT_NE(library, nullptr);
    {
      // The inner block destroys the dialog before FreeLibrary() is called, because its template
      // comes out of that library.
      TInputTextDlg dialog(*context_, nullptr, 0, TInputTextDlg::kTemplate, library);
      ASSERT_TRUE(dialog.Create());
      EXPECT_EQ(FindControl(&dialog, TInputTextDlg::kEdit), dialog.edit());
      EXPECT_NE(qobject_cast<QAbstractButton*>(FindControl(&dialog, IDOK)), nullptr);
    }
    FreeLibrary(library);
  }
}

TEST_F(InputTextTest, EntryOutsideTheBlockEditsNothing) {
  TInputTextDlg dialog(*context_, nullptr, 9, TInputTextDlg::kTemplate, english_);
  ASSERT_TRUE(dialog.Create());
  // Index 9 names no entry. OK still ends the dialog with IDOK and has nowhere to write the text.
  dialog.CmOk();
  EXPECT_EQ(dialog.result(), IDOK);
  // Without the template the dialog is not built.
  TInputTextDlg none(*context_, nullptr, 0, 9999, english_);
  // The library is there but holds no template 9999, so Create() answers false.
  EXPECT_FALSE(none.Create());
}

}  // namespace
}  // namespace shelltest
