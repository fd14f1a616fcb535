// Templates read with QXmlStreamReader, and the access keys.

#include "templates.h"

#include "edit_notices.h"

#include <win32/messages.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTabWidget>
#include <QXmlStreamReader>

#include <memory>
#include <vector>

namespace {

// Builds a dialog's controls from an XML template, finds and replaces them by id, and serves the
// access-key letters. BuildTemplate first reads the whole text into Control records and checks
// them, and only then touches the dialog, so a refused template leaves it as it was. Each control
// carries its id in a dynamic property, which FindControl searches for. A custom control can be
// made before the template, which then fills it in, or be put in place of the template's control
// later by AdoptTemplateControl. InstallAccessKeys turns letters into shortcuts that send commands
// to the window.
constexpr char kIdProperty[] = "controlId";

// The defaults stand for properties the template leaves out. hasId and hasGeometry tell a missing
// value from a zero: id 0 is allowed, while a missing id is an error and a missing geometry leaves
// the widget's own.
struct Control {
  QString cls;
  QString name;
  int id = 0;
  bool hasId = false;
  QRect geometry;
  bool hasGeometry = false;
  QString text;
  bool enabled = true;
  bool vertical = false;
  bool readOnly = false;
  bool wordWrap = false;
  QString letters;
};

// A multi-line edit as a dialog has it: Tab leaves it for the next
// control; a read-only one takes typed characters and Return as nothing
// (they neither scroll it nor reach the dialog's keys), while the arrows and
// the page keys still move through its text.
class TemplateTextEdit : public QPlainTextEdit {
 public:
  TemplateTextEdit(const QString& text, QWidget* parent) : QPlainTextEdit(text, parent) { setTabChangesFocus(true); }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Keys pressed with Ctrl, Alt or Meta do not count as typed, so Ctrl+C still reaches the base
    // class and copies from a read-only text.
    const bool typed = !event->text().isEmpty() && event->text().at(0).isPrint() &&
                       !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (isReadOnly() && (typed || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                         event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)) {
      // Accepting the event is what keeps Qt from passing the key on to the parent dialog.
      event->accept();
      return;
    }
    QPlainTextEdit::keyPressEvent(event);
  }
};

// Gives null for a class it does not list, and BuildTemplate uses the result unchecked. KnownClass
// must therefore accept no class that is missing here; add a new class to both. The parent owns
// the new widget.
QWidget* MakeWidget(const Control& c, QWidget* parent) {
  QWidget* w = nullptr;
  if (c.cls == "QPushButton")
    w = new QPushButton(c.text, parent);
  else if (c.cls == "QCheckBox")
    w = new QCheckBox(c.text, parent);
  else if (c.cls == "QRadioButton")
    w = new QRadioButton(c.text, parent);
  else if (c.cls == "QLabel")
    w = new QLabel(c.text, parent);
  else if (c.cls == "QLineEdit")
    w = new NoticeLineEdit(parent, c.text);
  else if (c.cls == "QComboBox")
    w = new QComboBox(parent);
  else if (c.cls == "QPlainTextEdit")
    w = new TemplateTextEdit(c.text, parent);
  else if (c.cls == "QScrollBar")
    w = new QScrollBar(c.vertical ? Qt::Vertical : Qt::Horizontal, parent);
  else if (c.cls == "QGroupBox")
    w = new QGroupBox(c.text, parent);
  else if (c.cls == "QProgressBar")
    w = new QProgressBar(parent);
  else if (c.cls == "QTabWidget")
    w = new QTabWidget(parent);
  else if (c.cls == "QListWidget")
    w = new QListWidget(parent);
  else if (c.cls == "QWidget")
    w = new QWidget(parent);
  return w;
}

// The template's text on a control the dialog made before its template was
// built.
void ApplyText(QWidget* w, const QString& text) {
  // The casts also match subclasses, so custom controls get their text too. Combo boxes, scroll
  // bars and other classes not named here are left unchanged.
  if (auto* b = qobject_cast<QAbstractButton*>(w))
    b->setText(text);
  else if (auto* l = qobject_cast<QLabel*>(w))
    l->setText(text);
  else if (auto* e = qobject_cast<QLineEdit*>(w))
    e->setText(text);
  else if (auto* g = qobject_cast<QGroupBox*>(w))
    g->setTitle(text);
  else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
    p->setPlainText(text);
}

// Runs for each control with either value, so a read-only edit the dialog made itself becomes
// writable unless the template says readOnly.
void ApplyReadOnly(QWidget* w, bool on) {
  if (auto* e = qobject_cast<QLineEdit*>(w)) e->setReadOnly(on);
  if (auto* p = qobject_cast<QPlainTextEdit*>(w)) p->setReadOnly(on);
}

bool KnownClass(const QString& cls) {
  static const char* const kClasses[] = {"QPushButton", "QCheckBox",    "QRadioButton", "QLabel",
                                         "QLineEdit",   "QPlainTextEdit", "QComboBox",  "QScrollBar",
                                         "QGroupBox",   "QProgressBar", "QTabWidget",   "QWidget",
                                         "QListWidget"};
  for (const char* k : kClasses)
    if (cls == QLatin1String(k)) return true;
  return false;
}

// Reads one <property> (the reader on its start element).
void ReadProperty(QXmlStreamReader& xml, Control& c) {
  // Copied before the loop moves the reader on, since the attributes belong to the current element
  // only.
  const QString name = xml.attributes().value("name").toString();
  while (xml.readNextStartElement()) {
    const QStringView kind = xml.name();
    if (kind == QLatin1String("number")) {
      bool ok = false;
      // A number that does not parse leaves hasId false, so the control is refused later and does
      // not pass as id 0.
      int v = xml.readElementText().trimmed().toInt(&ok);
      if (name == "id" && ok) {
        c.id = v;
        c.hasId = true;
      }
    } else if (kind == QLatin1String("string")) {
      QString v = xml.readElementText();
      if (name == "text" || name == "plainText" || name == "windowTitle") c.text = v;
      if (name == "letters") c.letters = v;
    } else if (kind == QLatin1String("enum")) {
      QString v = xml.readElementText().trimmed();
      if (name == "orientation") c.vertical = v == "Qt::Vertical";
    } else if (kind == QLatin1String("bool")) {
      QString v = xml.readElementText().trimmed();
      // Each flag falls back to its default on an odd value: only "false" disables a control, and
      // only "true" sets the other two.
      if (name == "enabled") c.enabled = v != "false";
      if (name == "readOnly") c.readOnly = v == "true";
      if (name == "wordWrap") c.wordWrap = v == "true";
    } else if (kind == QLatin1String("rect")) {
      int x = 0, y = 0, width = 0, height = 0;
      while (xml.readNextStartElement()) {
        int v = xml.readElementText().trimmed().toInt();
        // readElementText leaves the reader on the matching end element, so name() still names the
        // value just read.
        if (xml.name() == QLatin1String("x")) x = v;
        if (xml.name() == QLatin1String("y")) y = v;
        if (xml.name() == QLatin1String("width")) width = v;
        if (xml.name() == QLatin1String("height")) height = v;
      }
      if (name == "geometry") {
        c.geometry = QRect(x, y, width, height);
        c.hasGeometry = true;
      }
    } else {
      // An unread element must be skipped whole, or the loop would take its children for further
      // values of this property.
      xml.skipCurrentElement();
    }
  }
}

// Reads a <widget> with its properties and children (the reader on its start).
bool ReadWidget(QXmlStreamReader& xml, Control& self, std::vector<Control>& children, bool top, std::string& error) {
  self.cls = xml.attributes().value("class").toString();
  self.name = xml.attributes().value("name").toString();
  while (xml.readNextStartElement()) {
    if (xml.name() == QLatin1String("property")) {
      ReadProperty(xml, self);
    } else if (xml.name() == QLatin1String("widget")) {
      // Children are read with top false, so the recursion goes one level deep at most and the
      // list passed for a child stays empty.
      if (!top) {
        error = "controls do not nest";
        return false;
      }
      Control child;
      std::vector<Control> none;
      if (!ReadWidget(xml, child, none, false, error)) return false;
      if (!KnownClass(child.cls)) {
        error = "unknown control class " + child.cls.toStdString();
        return false;
      }
      // Even a control nobody looks up must state its id, as kStaticId.
      if (!child.hasId) {
        error = "a control without an id: " + child.name.toStdString();
        return false;
      }
      children.push_back(child);
    } else {
      xml.skipCurrentElement();
    }
  }
  // The loop ends the same way on malformed XML as at the closing tag; only hasError tells them
  // apart. The message is then filled in by BuildTemplate.
  return !xml.hasError();
}

}  // namespace

// A to G give 1074 to 1080 and H to Z give 1082 to 1100; 1081 is left out. So C gives 1076 and K
// gives 1085. Anything else, lower case included, gives 0, which callers take as "no command".
int LetterCommand(char letter) {
  if (letter >= 'A' && letter <= 'G') return 1074 + (letter - 'A');
  if (letter >= 'H' && letter <= 'Z') return 1082 + (letter - 'H');
  return 0;
}

namespace {

// What a window template can hold: control ids in a command's low word (or
// the unnamed -1), places and sizes in 0 to 32767.
constexpr int kMaxControlId = 0xFFFF;
constexpr int kMaxExtent = 0x7FFF;

// A control without a geometry passes, as there is nothing to check. Place and size are tested one
// by one, not their sum.
bool ExtentFits(const Control& c) {
  if (!c.hasGeometry) return true;
  const QRect& g = c.geometry;
  auto in = [](int v) { return v >= 0 && v <= kMaxExtent; };
  return in(g.x()) && in(g.y()) && in(g.width()) && in(g.height());
}

}  // namespace

// An expectedId of 0 accepts any dialog id. Apart from the XML check, each test runs only while
// the error is still empty, so the first problem found is the one reported.
TemplateResult BuildTemplate(QWidget* dialog, std::string_view text, int expectedId) {
  TemplateResult result;
  QXmlStreamReader xml(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  Control top;
  std::vector<Control> children;
  bool found = false;
  if (xml.readNextStartElement() && xml.name() == QLatin1String("ui")) {
    while (xml.readNextStartElement()) {
      if (xml.name() == QLatin1String("widget") && !found) {
        found = true;
        if (!ReadWidget(xml, top, children, true, result.error)) break;
      } else {
        xml.skipCurrentElement();
      }
    }
  }
  // Set without testing for an earlier error: when the XML itself is broken, that message wins.
  if (xml.hasError()) result.error = "not a template: " + xml.errorString().toStdString();
  if (result.error.empty() && (!found || top.cls != "QDialog")) result.error = "no dialog in the template";
  if (result.error.empty() && !top.hasId) result.error = "the dialog has no id";
  if (result.error.empty() && expectedId != 0 && top.id != expectedId)
    result.error = "template " + std::to_string(top.id) + " where " + std::to_string(expectedId) + " was asked for";
  if (result.error.empty() && !ExtentFits(top)) result.error = "the dialog's place or size is out of range";
  // Characters beyond ASCII are turned into 0 before the cast. Cutting them to a char could
  // otherwise yield a valid letter: U+0141 would become 0x41, an A.
  for (QChar ch : top.letters)
    if (result.error.empty() && LetterCommand(static_cast<char>(ch.unicode() < 128 ? ch.unicode() : 0)) == 0)
      result.error = "not an access-key letter";
  std::map<int, bool> ids;
  for (const Control& c : children) {
    if (result.error.empty() && !ExtentFits(c))
      result.error = "control " + std::to_string(c.id) + ": place or size out of range";
    // Many controls may share kStaticId, so it is exempt from the range and duplicate checks.
    if (c.id == kStaticId) continue;
    if (result.error.empty() && (c.id < 0 || c.id > kMaxControlId))
      result.error = "control id " + std::to_string(c.id) + " out of range";
    if (result.error.empty() && ids[c.id]) result.error = "control id " + std::to_string(c.id) + " twice";
    ids[c.id] = true;
  }
  if (!result.error.empty()) return result;

  result.id = top.id;
  result.letters = top.letters.toStdString();
  // Only the size is taken; the template's position is not applied to the dialog.
  if (top.hasGeometry) dialog->resize(top.geometry.size());
  if (!top.text.isEmpty()) dialog->setWindowTitle(top.text);
  for (const Control& c : children) {
    // A control the dialog made for this id already (a custom control of a
    // matching class) takes the template's place.
    QWidget* w = FindControl(dialog, c.id);
    // Only a direct child is reused, since the geometry set below is relative to the dialog. Its
    // text has to be set here, while MakeWidget passes the text to the constructors.
    if (w && w->parentWidget() == dialog && w->inherits(c.cls.toLatin1().constData())) {
      ApplyText(w, c.text);
    } else {
      w = MakeWidget(c, dialog);
    }
    ApplyReadOnly(w, c.readOnly);
    if (auto* label = qobject_cast<QLabel*>(w); label && c.wordWrap) label->setWordWrap(true);
    w->setObjectName(c.name);
    w->setProperty(kIdProperty, c.id);
    if (c.hasGeometry) w->setGeometry(c.geometry);
    w->setEnabled(c.enabled);
    // Static controls cannot be looked up by id, but they still go into the order list and so take
    // part in the Tab chain.
    if (c.id != kStaticId) result.controls[c.id] = w;
    result.order.push_back(w);
  }
  // The Tab order is the template's order, also for the controls the dialog
  // made before its template was built.
  for (std::size_t i = 1; i < result.order.size(); ++i) QWidget::setTabOrder(result.order[i - 1], result.order[i]);
  result.ok = true;
  return result;
}

// Gives control the id and, when the dialog already holds another widget with that id, also its
// name, place, state, text, Tab position and stacking position; the old widget is then deleted.
void AdoptTemplateControl(QWidget* control, QWidget* dialog, int id) {
  // Searched before the id is set on control; otherwise the search could find control itself and
  // miss the widget to be replaced.
  QWidget* old = dialog ? FindControl(dialog, id) : nullptr;
  control->setProperty(kIdProperty, id);
  // With nothing to replace, setting the id is enough: a template built later finds the control by
  // it.
  if (!old || old == control) return;
  control->setObjectName(old->objectName());
  control->setGeometry(old->geometry());
  control->setEnabled(old->isEnabled());
  QString text;
  if (auto* b = qobject_cast<QAbstractButton*>(old)) text = b->text();
  if (auto* l = qobject_cast<QLabel*>(old)) text = l->text();
  if (auto* e = qobject_cast<QLineEdit*>(old)) text = e->text();
  // An empty text is not copied, so a control keeps the text it was made with.
  if (!text.isEmpty()) ApplyText(control, text);
  // isVisibleTo tells whether the old widget would show once the dialog does. Plain isVisible is
  // false while the dialog is still hidden and would hide the control for good.
  control->setVisible(old->isVisibleTo(dialog));
  // The template's place in the Tab order and in the stacking order: the
  // control made after the template would otherwise come last in both.
  if (QWidget* before = old->previousInFocusChain(); before && before != old && before != control &&
                                                     dialog->isAncestorOf(before))
    QWidget::setTabOrder(before, control);
  else if (QWidget* after = old->nextInFocusChain(); after && after != old && after != control &&
                                                   dialog->isAncestorOf(after))
    QWidget::setTabOrder(control, after);
  // stackUnder works between siblings only.
  if (control->parentWidget() == old->parentWidget()) control->stackUnder(old);
  // Must come last, as the steps above still read from old. Pointers to it obtained earlier, such
  // as from FindControl, are invalid from here on.
  delete old;
}

// Searches all levels below the dialog, so controls of a page nested in it are found too, and the
// first match wins.
QWidget* FindControl(const QWidget* dialog, int id) {
  if (id == kStaticId) return nullptr;
  for (QWidget* w : dialog->findChildren<QWidget*>()) {
    QVariant v = w->property(kIdProperty);
    // Without the isValid test, a widget that has no id property would read as 0 and match a
    // search for id 0.
    if (v.isValid() && v.toInt() == id) return w;
  }
  return nullptr;
}

namespace {

constexpr char kAccessKeysProperty[] = "accessKeyDialog";

// The innermost dialog with access keys that holds the widget, within its
// window; null when none does.
const QWidget* AccessKeyDialogOf(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (w->property(kAccessKeysProperty).toBool()) return w;
    // Tested after the property, so a dialog that is itself the window is still found, while a
    // parent window behind it is not.
    if (w->isWindow()) break;
  }
  return nullptr;
}

}  // namespace

void InstallAccessKeys(QWidget* dialog, HWND window, const std::string& letters) {
  // A dialog may sit inside another one's window (a tab page in the main
  // dialog), each with the same letters: two shortcuts of one key in one
  // window would both stay silent, so only the innermost dialog that holds
  // the focus serves them. A letter named twice is served once.
  dialog->setProperty(kAccessKeysProperty, true);
  // The lists are shared because the focus handler below outlives this call. The QPointers turn
  // null when the dialog's shortcuts are deleted.
  auto alts = std::make_shared<std::vector<QPointer<QShortcut>>>();
  auto plain = std::make_shared<std::vector<QPointer<QShortcut>>>();
  std::string served;
  for (char letter : letters) {
    const int command = LetterCommand(letter);
    if (command == 0 || served.find(letter) != std::string::npos) continue;
    served.push_back(letter);
    // The command goes in the low word with no control handle, the form a menu choice has.
    auto send = [window, command] { SendMessageA(window, WM_COMMAND, static_cast<WPARAM>(command), 0); };
    auto* alt = new QShortcut(QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_A + (letter - 'A'))), dialog);
    QObject::connect(alt, &QShortcut::activated, dialog, send);
    alts->push_back(alt);
    auto* bare = new QShortcut(QKeySequence(static_cast<Qt::Key>(Qt::Key_A + (letter - 'A'))), dialog);
    // Off until the focus handler finds a suitable control; an enabled bare letter would take the
    // key away from text fields.
    bare->setEnabled(false);
    QObject::connect(bare, &QShortcut::activated, dialog, send);
    plain->push_back(bare);
  }
  // The plain letters serve only while the focus is on a control that takes
  // no text.
  auto update = [dialog, alts, plain](QWidget*, QWidget* now) {
    // With no focus, or with the focus outside any access-key dialog, holder is null and the Alt
    // shortcuts stay on. When a tab page holds the focus, the dialog around it switches its own
    // off.
    const QWidget* holder = now ? AccessKeyDialogOf(now) : nullptr;
    const bool mine = holder == dialog || holder == nullptr;
    for (QPointer<QShortcut>& s : *alts)
      if (s) s->setEnabled(mine);
    // Bare letters ask for more: the focus must lie inside this dialog, on a button or a scroll
    // bar. Edits, combo boxes and lists use typed letters themselves.
    bool on = mine && now && dialog->isAncestorOf(now) &&
              (qobject_cast<QAbstractButton*>(now) != nullptr || qobject_cast<QScrollBar*>(now) != nullptr);
    for (QPointer<QShortcut>& s : *plain)
      if (s) s->setEnabled(on);
  };
  // Having the dialog as context ends the connection when the dialog is destroyed, so the captured
  // pointer is not used afterwards.
  QObject::connect(qApp, &QApplication::focusChanged, dialog, update);
  // Run once by hand, because no signal comes for a focus that is already set.
  update(nullptr, QApplication::focusWidget());
}
