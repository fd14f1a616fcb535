// Dialog templates: the controls of a dialog, each with its control id, read
// from a template text and built as Qt widgets; and the access keys a
// template declares.
//
// A template is Qt Designer's .ui XML, a subset of it: one top-level
// <widget class="QDialog"> and, inside it, one <widget> per control.
// Properties: "id" (<number>, the control id; the dialog's own is the
// template id; -1, kStaticId, marks a text or frame the program never
// addresses, which may occur any number of times), "geometry" (<rect>,
// pixels of the dialog's client area), "text", "plainText" or "windowTitle"
// (<string>), "enabled" (<bool>), "readOnly" of an edit (<bool>),
// "wordWrap" of a text (<bool>: its words wrap onto the lines below),
// "orientation" of a scroll bar (<enum> Qt::Horizontal, the default, or
// Qt::Vertical), and on the dialog "letters" (<string>: the access-key
// letters A to Z it declares). Control classes: QPushButton, QCheckBox,
// QRadioButton, QLabel, QLineEdit, QPlainTextEdit (a multi-line edit),
// QComboBox, QScrollBar, QGroupBox, QProgressBar, QTabWidget (a tab control),
// QListWidget (a list box), QWidget. Anything else is refused.
// A control the dialog already holds with a template control's id (a custom
// control its constructor made) takes that control's place: it gets the
// template's geometry, text and state instead of a new widget. Every
// single-line edit sends the edit notices (edit_notices.h).
#pragma once

#include <win32/types.h>

#include <map>
#include <vector>
#include <string>
#include <string_view>

class QWidget;

// The id of a template's texts and frames that the program never addresses.
inline constexpr int kStaticId = -1;

// The command an access-key letter sends to its dialog: 1074 to 1080 for A to
// G, 1082 to 1100 for H to Z (1081 carries none); 0 for anything else.
int LetterCommand(char letter);

struct TemplateResult {
  bool ok = false;
  std::string error;   // why the template was refused
  int id = 0;          // the template's id
  std::string letters; // the access keys it declares
  std::map<int, QWidget*> controls;
  std::vector<QWidget*> order;  // every control, in the template's order
};

// Builds the template's controls into the dialog (which takes the template's
// geometry and caption). On a refused template nothing is built. With an
// expected id, a template of another id is refused too.
TemplateResult BuildTemplate(QWidget* dialog, std::string_view xml, int expectedId = 0);

// Attaches a control to the dialog's template control of the id: before the
// template is built the control waits for it; after, it takes the place of
// the one built (geometry, text, state), which is deleted.
void AdoptTemplateControl(QWidget* control, QWidget* dialog, int id);

// The control of the dialog with the id; null when none.
QWidget* FindControl(const QWidget* dialog, int id);

// The access keys: each declared letter becomes an Alt+letter shortcut of the
// dialog and, while the focus is on a button, check box, radio button or
// scroll bar of the dialog, a plain-letter one; both send WM_COMMAND with the
// letter's command (wParam) to the window (the dialog's window id).
void InstallAccessKeys(QWidget* dialog, HWND window, const std::string& letters);
