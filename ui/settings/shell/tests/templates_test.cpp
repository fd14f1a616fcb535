// Templates: controls found by id, what is refused, and the access keys a
// template declares (Alt+letter, and the plain letter on a button, check
// box, radio button or scroll bar).

#include "shell_fixture.h"

#include "templates.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <regex>
#include <string>
#include <vector>

namespace shelltest {
namespace {

// Wraps the controls in a 420 by 300 dialog form. The letters and controls go in as raw markup, so
// a caller escapes its own text; the refusal cases use this to pass broken controls. The id
// defaults to 2102, and the refusal test overrides it to cause a mismatch.
std::string Template(const std::string& letters, const std::string& controls, int id = 2102) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">\n"
         " <widget class=\"QDialog\" name=\"main\">\n"
         "  <property name=\"id\"><number>" + std::to_string(id) + "</number></property>\n"
         "  <property name=\"geometry\"><rect><x>0</x><y>0</y><width>420</width><height>300</height></rect></property>\n"
         "  <property name=\"windowTitle\"><string>Main</string></property>\n"
         "  <property name=\"letters\"><string>" + letters + "</string></property>\n" +
         controls + " </widget>\n</ui>\n";
}

// Only x can be chosen: y is 20 and the size 80 by 24, so callers that want controls side by side
// step x by more than 80. The text property is written for every class, even a tab widget or
// scroll bar, and BuildTemplate has to accept it there.
std::string Control(const char* cls, int id, const char* text = "", int x = 10) {
  return std::string("  <widget class=\"") + cls + "\" name=\"c" + std::to_string(id) + "\">\n" +
         "   <property name=\"id\"><number>" + std::to_string(id) + "</number></property>\n" +
         "   <property name=\"geometry\"><rect><x>" + std::to_string(x) +
         "</x><y>20</y><width>80</width><height>24</height></rect></property>\n" +
         "   <property name=\"text\"><string>" + text + "</string></property>\n  </widget>\n";
}

// A dialog with a window id that records the commands it gets.
class RecordingDialog : public QDialog, public WindowHost {
 public:
  // The QDialog base is built first, then WindowHost, which creates the window id. The
  // WM_INITDIALOG sent during that creation runs WindowHost's own HandleMessage, not the override
  // below, so commands is not touched before it exists.
  RecordingDialog() : WindowHost(this) {}
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM, bool& handled) override {
    handled = message == WM_COMMAND;
    // Commands only; the edits' notices carry a code in the high word.
    if (handled && (wParam >> 16) == 0) commands.push_back(static_cast<int>(wParam));
    return 0;
  }
  // The command ids in order of arrival; a test clears the list between steps so that each check
  // sees only its own keys.
  std::vector<int> commands;
};

const std::string kAll = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

TEST_F(ShellTest, TemplatesAreFoundById) {
  RecordingDialog dialog;
  // The markup's &amp; is one ampersand once parsed, hence the "&Scan" expected below.
  TemplateResult t = BuildTemplate(&dialog, Template(kAll, Control("QPushButton", 1065, "&amp;Scan") +
                                                               Control("QCheckBox", 1134, "Skew", 100) +
                                                               Control("QLineEdit", 1147, "", 200)));
  ASSERT_TRUE(t.ok) << t.error;
  EXPECT_EQ(t.id, 2102);
  EXPECT_EQ(t.letters, kAll);
  EXPECT_EQ(dialog.size(), QSize(420, 300));
  EXPECT_EQ(dialog.windowTitle(), "Main");
  auto* scan = qobject_cast<QPushButton*>(FindControl(&dialog, 1065));
  ASSERT_NE(scan, nullptr);
  EXPECT_EQ(scan->text(), "&Scan");
  EXPECT_EQ(scan->geometry(), QRect(10, 20, 80, 24));
  EXPECT_NE(qobject_cast<QCheckBox*>(FindControl(&dialog, 1134)), nullptr);
  EXPECT_NE(qobject_cast<QLineEdit*>(FindControl(&dialog, 1147)), nullptr);
  EXPECT_EQ(FindControl(&dialog, 9999), nullptr);
}

// Texts and frames the program never addresses share the id -1; the other
// kinds of control a window template uses.
TEST_F(ShellTest, TemplatesWithStaticTextsMultiLineEditsTabsAndVerticalBars) {
  RecordingDialog dialog;
  // Written by hand because Control has no orientation property.
  const std::string vertical =
      "  <widget class=\"QScrollBar\" name=\"v\">\n"
      "   <property name=\"id\"><number>1387</number></property>\n"
      "   <property name=\"orientation\"><enum>Qt::Vertical</enum></property>\n  </widget>\n";
  TemplateResult t = BuildTemplate(&dialog, Template("", Control("QLabel", -1, "Unit") + Control("QLabel", -1, "Gamma") +
                                                             Control("QPlainTextEdit", 1147, "two\nlines") +
                                                             Control("QTabWidget", 1120) +
                                                             Control("QScrollBar", 1133) + vertical));
  ASSERT_TRUE(t.ok) << t.error;
  // Both labels are built as children, yet neither is entered under the shared id. That is why the
  // same id twice passes here, while a repeated 1065 is refused in the next test.
  EXPECT_EQ(t.controls.count(kStaticId), 0u);
  EXPECT_EQ(FindControl(&dialog, kStaticId), nullptr);
  EXPECT_EQ(dialog.findChildren<QLabel*>().size(), 2);
  auto* summary = qobject_cast<QPlainTextEdit*>(FindControl(&dialog, 1147));
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->toPlainText(), "two\nlines");
  EXPECT_NE(qobject_cast<QTabWidget*>(FindControl(&dialog, 1120)), nullptr);
  // No orientation is given for 1133. A plain QScrollBar starts out vertical, so the builder
  // itself has to make it horizontal.
  EXPECT_EQ(qobject_cast<QScrollBar*>(FindControl(&dialog, 1133))->orientation(), Qt::Horizontal);
  EXPECT_EQ(qobject_cast<QScrollBar*>(FindControl(&dialog, 1387))->orientation(), Qt::Vertical);
}

TEST_F(ShellTest, TemplatesThatAreRefused) {
  const std::string button = Control("QPushButton", 1065);
  // Each row breaks one thing in an otherwise valid template, so the refusal can have no other
  // cause. The id 65536 + 1074 shows why the range matters: its low word is 1074, which is the
  // command of the letter A. The regex rows depend on the exact width and height text that
  // Template writes.
  const std::pair<const char*, std::string> cases[] = {
      {"not XML", "<ui><widget"},
      {"no dialog", "<ui version=\"4.0\"></ui>"},
      {"a control id twice", Template("", button + button)},
      {"an unknown class", Template("", Control("QTreeView", 1200))},
      {"a letter that is no access key", Template("a", button)},
      {"a control without an id", Template("", "  <widget class=\"QLabel\" name=\"x\"/>\n")},
      // Control ids are what the low word of a command carries: -1 for the
      // unnamed ones, else 0 to 65535.
      {"a control id past a command word", Template("", Control("QPushButton", 65536 + 1074))},
      {"a negative control id", Template("", Control("QPushButton", -7))},
      // Places and sizes as a window template holds them (0 to 32767).
      {"a control placed past a template's range", Template("", Control("QPushButton", 1065, "", 40000))},
      {"a dialog larger than a template holds",
       std::regex_replace(Template("", button), std::regex("<width>420</width>"), "<width>100000000</width>")},
      {"a dialog of negative size",
       std::regex_replace(Template("", button), std::regex("<height>300</height>"), "<height>-5</height>")},
      {"a dialog of another id than the one asked for", Template("", button, 2136)},
  };
  for (const auto& [name, text] : cases) {
    // A new dialog for each case, so the check for children below cannot see leftovers of an
    // earlier one.
    RecordingDialog dialog;
    // The third argument is the id asked for; the last row's template carries 2136 and fails
    // against it.
    TemplateResult t = BuildTemplate(&dialog, text, 2102);
    EXPECT_FALSE(t.ok) << name;
    EXPECT_FALSE(t.error.empty()) << name;
    // A refusal must leave the dialog empty, also when the bad control follows a good one, as with
    // the id given twice.
    EXPECT_TRUE(dialog.findChildren<QWidget*>().isEmpty()) << name;
  }
}

// The ids run on from 1074 for A to 1080 for G, skip 1081, and go on from 1082 for H to 1100 for
// Z. For Z that is 1074 + 25 + 1. Anything but a capital letter gives 0.
TEST_F(ShellTest, LetterCommands) {
  EXPECT_EQ(LetterCommand('A'), 1074);
  EXPECT_EQ(LetterCommand('G'), 1080);
  EXPECT_EQ(LetterCommand('H'), 1082);
  EXPECT_EQ(LetterCommand('Z'), 1100);
  EXPECT_EQ(LetterCommand('a'), 0);
  EXPECT_EQ(LetterCommand('@'), 0);
}

TEST_F(ShellTest, AccessKeysSendTheLettersCommand) {
  RecordingDialog dialog;
  // No control here carries a letter's command id, so the commands checked below can only come
  // from the access keys.
  TemplateResult t = BuildTemplate(&dialog, Template(kAll, Control("QPushButton", 1065, "Scan") +
                                                               Control("QLineEdit", 1147, "", 100) +
                                                               Control("QScrollBar", 1200, "", 200)));
  ASSERT_TRUE(t.ok) << t.error;
  InstallAccessKeys(&dialog, dialog.hwnd(), t.letters);
  dialog.show();
  // Qt gives a widget the keyboard focus only in the active window, so the setFocus calls below
  // depend on this.
  QApplication::setActiveWindow(&dialog);

  // Alt+letter wherever the focus is.
  FindControl(&dialog, 1147)->setFocus();
  QTest::keyClick(FindControl(&dialog, 1147), Qt::Key_H, Qt::AltModifier);
  QTest::keyClick(FindControl(&dialog, 1147), Qt::Key_A, Qt::AltModifier);
  // H is pressed before A, so the order is checked too. The test never calls Drain, so the
  // commands must have arrived by the time keyClick returns.
  EXPECT_EQ(dialog.commands, (std::vector<int>{1082, 1074}));
  // A plain letter in an edit is text.
  dialog.commands.clear();
  QTest::keyClick(FindControl(&dialog, 1147), Qt::Key_Z);
  // Typing may make the edit send a notice, but RecordingDialog drops those with a code in the
  // high word, so the list stays empty.
  EXPECT_TRUE(dialog.commands.empty());
  EXPECT_EQ(qobject_cast<QLineEdit*>(FindControl(&dialog, 1147))->text(), "z");
  // On a button or a scroll bar it is the letter's command.
  FindControl(&dialog, 1065)->setFocus();
  // The key is pressed without Shift and still gives the command of the capital Z, 1100.
  QTest::keyClick(FindControl(&dialog, 1065), Qt::Key_Z);
  FindControl(&dialog, 1200)->setFocus();
  QTest::keyClick(FindControl(&dialog, 1200), Qt::Key_G);
  EXPECT_EQ(dialog.commands, (std::vector<int>{1100, 1080}));
}

}  // namespace
}  // namespace shelltest
