// The help files, their viewer and the application's context help.

#include "help.h"

#include "program.h"
#include "templates.h"
#include "window_layer.h"

#include <win32/messages.h>
#include <win32/msgbox.h>
#include <win32/paths.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QDialog>
#include <QTextEdit>
#include <QVBoxLayout>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

// Reads the text help files, shows their sections in Qt windows, and turns keys, clicks and
// commands into help requests. A request goes out through WinHelpA and, once a HelpViewer is
// installed as the platform's handler, arrives in its Handle, which reads the file afresh, picks a
// section and opens the topic window or a popup. ContextHelp watches both the application's events
// and the commands of the message pump; the two paths meet in TakeCommand and share the help mode
// and the state of F1. It needs the QApplication to exist before it is made.
constexpr std::string_view kHeader = "KESTO-HELP 1";
// The help window's Close button.
constexpr UINT kCloseString = 5205;
constexpr std::uintmax_t kMaxHelpFile = 4u << 20;
constexpr WPARAM kEditSetFocus = 0x0100;   // EN_SETFOCUS
constexpr WPARAM kComboSetFocus = 0x0003;  // CBN_SETFOCUS

// The whole text must be a decimal number that fits an unsigned: "12" passes, while "", "-1", "
// 12" and "12x" fail. After "12x" out already holds 12, so it counts only when the answer is true.
bool ParseContext(std::string_view text, unsigned* out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The head line's kind, context and title; false for a line of no section.
bool ParseHead(std::string_view line, std::string* kind, unsigned* context, std::string* title) {
  // The caller has checked that the line starts with "@". "@topic 12 Paper size" gives the kind
  // topic, context 12 and the title "Paper size"; "@popup 12" leaves the title empty, and "@topic"
  // without a number is refused.
  line.remove_prefix(1);
  const std::size_t blank = line.find(' ');
  *kind = std::string(line.substr(0, blank));
  std::string_view rest = blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
  *context = 0;
  if (*kind == "topic" || *kind == "popup") {
    const std::size_t b = rest.find(' ');
    if (!ParseContext(rest.substr(0, b), context)) return false;
    rest = b == std::string_view::npos ? std::string_view{} : rest.substr(b + 1);
  } else if (*kind != "contents" && *kind != "help-on-help") {
    return false;
  }
  *title = std::string(rest);
  return true;
}

}  // namespace

bool ParseHelpFile(std::string_view data, HelpDocument* out, std::string* error) {
  *out = HelpDocument{};
  auto fail = [error](std::size_t line, const std::string& why) {
    if (error) *error = "line " + std::to_string(line) + ": " + why;
    return false;
  };
  HelpSection* current = nullptr;
  bool haveContents = false;
  bool haveHelpOnHelp = false;
  std::size_t number = 0;
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t end = data.find('\n', at);
    // A last line without a line feed ends at the end of the data; at then lies one past it, which
    // stops the loop.
    if (end == std::string_view::npos) end = data.size();
    std::string_view line = data.substr(at, end - at);
    at = end + 1;
    ++number;
    // Files with CR LF line ends are read too; a carriage return left in place would make the
    // header comparison fail.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (number == 1) {
      if (line != kHeader) return fail(1, "not a help file (no \"KESTO-HELP 1\" line)");
      continue;
    }
    // One "@" opens a section, while "@@" marks a text line that loses one of the two further
    // down: "@@home" is stored as "@home".
    if (line.substr(0, 1) == "@" && line.substr(0, 2) != "@@") {
      std::string kind, title;
      unsigned context = 0;
      if (!ParseHead(line, &kind, &context, &title)) return fail(number, "not a section line");
      std::map<unsigned, HelpSection>* table = nullptr;
      if (kind == "contents") {
        if (haveContents) return fail(number, "contents twice");
        haveContents = true;
        current = &out->contents;
      } else if (kind == "help-on-help") {
        if (haveHelpOnHelp) return fail(number, "help on help twice");
        haveHelpOnHelp = true;
        current = &out->helpOnHelp;
      } else {
        table = kind == "topic" ? &out->topics : &out->popups;
        auto [it, added] = table->emplace(context, HelpSection{});
        if (!added) return fail(number, kind + " " + std::to_string(context) + " twice");
        // current may point into a map while later sections are added to it: std::map does not
        // move its elements on insertion.
        current = &it->second;
      }
      current->title = title;
      continue;
    }
    if (!current) {
      if (line.empty()) continue;
      return fail(number, "text before the first section");
    }
    if (line.substr(0, 2) == "@@") line.remove_prefix(1);
    // The line feed is put in only once the section has text, so blank lines right after the head
    // vanish and those between text lines stay: "", "a", "", "b" become "a", a blank line and "b".
    // Blank lines at the end are cut by trim below.
    if (!current->text.empty()) current->text += '\n';
    current->text += line;
  }
  if (number == 0) return fail(1, "not a help file (empty)");
  // Whether a section is missing is known only after the last line, so these two errors carry the
  // number of that line.
  if (!haveContents) return fail(number, "no contents");
  if (!haveHelpOnHelp) return fail(number, "no help on help");
  auto trim = [](HelpSection& s) {
    while (!s.text.empty() && s.text.back() == '\n') s.text.pop_back();
  };
  trim(out->contents);
  trim(out->helpOnHelp);
  for (auto& [n, s] : out->topics) trim(s);
  for (auto& [n, s] : out->popups) trim(s);
  return true;
}

bool ReadHelpFile(const char* path, HelpDocument* out, std::string* error) {
  if (!path || !*path) {
    if (error) *error = "no help file";
    return false;
  }
  std::ifstream in(w32::HostPath(path), std::ios::binary);
  if (!in) {
    if (error) *error = std::string("cannot open ") + path;
    return false;
  }
  std::string data;
  char chunk[65536];
  // The last block usually comes up short, which makes read fail although bytes have arrived;
  // gcount catches them. A file of 100000 bytes comes as 65536 and then 34464, and without the
  // second test the latter would be lost.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    data.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (data.size() > kMaxHelpFile) {
      if (error) *error = std::string(path) + " is too large";
      return false;
    }
  }
  return ParseHelpFile(data, out, error);
}

// ---- The viewer

HelpViewer::HelpViewer() = default;

HelpViewer::~HelpViewer() {
  Uninstall();
  Close();
}

void HelpViewer::Install() {
  installed_ = true;
  // The handler keeps a bare this, so the viewer must be uninstalled before it goes; the
  // destructor sees to that.
  w32::SetHelpHandler(
      [this](HWND owner, const char* file, UINT command, ULONG_PTR data) { return Handle(owner, file, command, data); });
}

void HelpViewer::Uninstall() {
  // A viewer that was not installed leaves the platform's handler alone, so its destruction does
  // not remove another viewer's.
  if (!installed_) return;
  installed_ = false;
  w32::SetHelpHandler({});
}

void HelpViewer::Close() {
  // deleteLater only schedules the deletion, so the windows can still be hidden below. With both
  // pointers null the next request makes new windows at once.
  if (topic_) topic_->deleteLater();
  if (popup_) popup_->deleteLater();
  if (topic_) topic_->hide();
  if (popup_) popup_->hide();
  topic_ = nullptr;
  popup_ = nullptr;
}

// Each call adds one record to shown_, refused and failed ones included. HELP_QUIT is served
// before the file is touched and so works without one.
BOOL HelpViewer::Handle(HWND owner, const char* file, UINT command, ULONG_PTR data) {
  HelpShown shown;
  shown.file = file ? file : "";
  shown.command = command;
  shown.data = data;
  if (command == HELP_QUIT) {
    const bool open = topic_ || popup_;
    Close();
    shown.kind = open ? HelpShown::kClosed : HelpShown::kNothing;
    shown_.push_back(shown);
    return TRUE;
  }
  if (command != HELP_CONTENTS && command != HELP_HELPONHELP && command != HELP_CONTEXT &&
      command != HELP_CONTEXTPOPUP) {
    shown.error = "command not served";
    shown_.push_back(shown);
    return FALSE;
  }
  HelpDocument doc;
  if (!ReadHelpFile(file, &doc, &shown.error)) {
    shown_.push_back(shown);
    return FALSE;
  }
  WindowHost* host = WindowHost::FromHwnd(owner);
  QWidget* parent = host ? host->widget() : nullptr;
  // section points into doc, which ends with this call; the windows and the record therefore take
  // copies of its text.
  const HelpSection* section = &doc.contents;
  shown.kind = HelpShown::kContents;
  if (command == HELP_HELPONHELP) {
    section = &doc.helpOnHelp;
    shown.kind = HelpShown::kHelpOnHelp;
  } else if (command == HELP_CONTEXT || command == HELP_CONTEXTPOPUP) {
    const auto& table = command == HELP_CONTEXT ? doc.topics : doc.popups;
    // ULONG_PTR can be wider than the table's keys. Without the range test 0x100000005 would be
    // cut to 5 and open a section nobody asked for.
    auto it = data <= 0xFFFFFFFFu ? table.find(static_cast<unsigned>(data)) : table.end();
    if (it != table.end()) {
      section = &it->second;
      shown.kind = command == HELP_CONTEXT ? HelpShown::kTopic : HelpShown::kPopup;
      shown.context = it->first;
    } else {
      // section and kind still stand for the contents here, so a popup context that is not found
      // opens the topic window and not a popup.
      shown.fallback = true;
    }
  }
  shown.title = section->title;
  shown.text = section->text;
  if (shown.kind == HelpShown::kPopup)
    ShowPopup(parent, *section);
  else
    ShowTopic(parent, *section);
  shown_.push_back(shown);
  return TRUE;
}

void HelpViewer::ShowTopic(QWidget* owner, const HelpSection& section) {
  QWidget* over = owner ? owner->window() : nullptr;
  // A window still open is used again with a new title and text; it keeps its owner and the place
  // the user may have moved it to, as only a new one is centred.
  const bool made = !topic_;
  if (made) {
    // The help window is a window of its own, beside the dialogs: the text,
    // and a Close button below it; Escape closes it too.
    auto* window = new QDialog(over);
    window->setModal(false);
    // Closing deletes the window, which turns the QPointer topic_ null; the next topic then builds
    // a new one.
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(window);
    auto* text = new QTextEdit(window);
    text->setReadOnly(true);
    text->setTabChangesFocus(true);
    text->setObjectName("helpText");
    layout->addWidget(text);
    char caption[64] = {};
    if (LoadResourceString(Program().resources, kCloseString, caption, sizeof caption) <= 0)
      std::snprintf(caption, sizeof caption, "Close");
    auto* close = new QPushButton(QString::fromUtf8(caption), window);
    close->setObjectName("helpClose");
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
    layout->addWidget(close, 0, Qt::AlignRight);
    // Escape (the dialog's reject) closes it as Close does.
    QObject::connect(window, &QDialog::rejected, window, &QWidget::close);
    window->resize(480, 360);
    topic_ = window;
  }
  topic_->setWindowTitle(QString::fromStdString(section.title));
  if (auto* text = topic_->findChild<QTextEdit*>("helpText")) text->setPlainText(QString::fromStdString(section.text));
  if (made && over) {
    // Centred over the window it helps with.
    const QRect place = over->frameGeometry();
    // With the owner's centre at (500, 400) and a window of 480 by 360, the corner goes to (260,
    // 220).
    topic_->move(place.center() - QPoint(topic_->width() / 2, topic_->height() / 2));
  }
  topic_->show();
  topic_->raise();
  topic_->activateWindow();
}

void HelpViewer::ShowPopup(QWidget* owner, const HelpSection& section) {
  if (popup_) {
    popup_->hide();
    popup_->deleteLater();
  }
  // A popup closes at the next click anywhere, as a context popup does.
  auto* label = new QLabel(owner, Qt::Popup);
  // Help texts are plain text, never markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromStdString(section.text));
  label->setAttribute(Qt::WA_DeleteOnClose);
  label->setWordWrap(true);
  label->setMargin(6);
  label->setFrameStyle(QFrame::Box | QFrame::Plain);
  label->setMaximumWidth(360);
  label->adjustSize();
  label->move(QCursor::pos() + QPoint(8, 8));
  label->show();
  popup_ = label;
}

// ---- Context help

namespace {
ContextHelp* g_contextHelp = nullptr;
}

QCursor HelpCursor() {
  // A QPixmap needs the running application, so the picture is loaded at the first call and not at
  // program start. The hot spot is its top left corner.
  static const QPixmap picture(QStringLiteral(":/qor_ui/cursor/24000.png"));
  return QCursor(picture, 0, 0);
}

WPARAM ClickCommand(const QWidget* widget) {
  // The search climbs from the widget that was hit, so a click on an inner part without an id
  // counts for the control around it. For id 200 (0xC8) an edit gives 0x010000C8, a combo box
  // 0x000300C8 and another control 0xC8.
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const QVariant id = w->property("controlId");
    if (!id.isValid() || w->isWindow()) continue;
    const WPARAM low = static_cast<WPARAM>(id.toInt()) & 0xFFFF;
    if (qobject_cast<const QLineEdit*>(w)) return kEditSetFocus << 16 | low;
    if (qobject_cast<const QComboBox*>(w)) return kComboSetFocus << 16 | low;
    return low;
  }
  return 0;
}

ContextHelp::ContextHelp() {
  g_contextHelp = this;
  qApp->installEventFilter(this);
  // The filter captures nothing and goes through g_contextHelp, so it finds null once the object
  // is gone.
  pump::SetCommandFilter([](HWND, WPARAM command) {
    return g_contextHelp && g_contextHelp->TakeCommand(command);
  });
}

ContextHelp::~ContextHelp() {
  // The override cursor belongs to the whole application and would outlast this object if help
  // mode were not left first.
  if (active_) Leave();
  qApp->removeEventFilter(this);
  pump::SetCommandFilter({});
  if (g_contextHelp == this) g_contextHelp = nullptr;
}

ContextHelp* ContextHelp::Current() { return g_contextHelp; }

void ContextHelp::Enter() {
  active_ = true;
  // setOverrideCursor pushes onto a stack. A second Shift+F1 therefore replaces the cursor, so
  // that the single restore in Leave is enough.
  if (cursorShown_)
    QApplication::changeOverrideCursor(HelpCursor());
  else
    QApplication::setOverrideCursor(HelpCursor());
  cursorShown_ = true;
}

void ContextHelp::Leave() {
  active_ = false;
  if (cursorShown_) QApplication::restoreOverrideCursor();
  cursorShown_ = false;
}

void ContextHelp::OpenContext(ULONG_PTR context) {
  WinHelpA(Program().clientWindow, Program().helpFile, HELP_CONTEXT, context);
}

bool ContextHelp::TakeCommand(WPARAM command) {
  // A held F1 takes commands without help mode being on. The whole command word serves as the
  // topic's number: the edit with id 200 asks for 0x010000C8, which is topic 16777416.
  if (!active_ && !f1Down_) return false;
  if (active_) Leave();
  OpenContext(command);
  return true;
}

bool ContextHelp::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_F1) {
        const bool repeat = key->isAutoRepeat();
        f1Down_ = true;
        // Repeats of a held F1 are swallowed, or the help would be opened again with each one.
        if (repeat) return true;
        if (key->modifiers() & Qt::ShiftModifier)
          Enter();
        else
          WinHelpA(Program().clientWindow, Program().helpFile, HELP_INDEX, 0);
        return true;
      }
      // Outside help mode Escape passes through, so dialogs still get it.
      if (key->key() == Qt::Key_Escape && active_) {
        Leave();
        return true;
      }
      return false;
    }
    case QEvent::KeyRelease:
      // Key repeat can deliver releases as well; ignoring those keeps f1Down_ true until the key
      // is really let go.
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1 && !static_cast<QKeyEvent*>(event)->isAutoRepeat())
        f1Down_ = false;
      return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      if (!active_) return false;
      auto* widget = qobject_cast<QWidget*>(watched);
      const WPARAM command = widget ? ClickCommand(widget) : 0;
      // A click on something that is no control goes through as usual, and help mode stays on.
      if (command == 0) return false;
      // The click becomes the control's command, which the help takes: the
      // control never sees the press nor its release.
      swallowRelease_ = true;
      TakeCommand(command);
      return true;
    }
    case QEvent::MouseButtonRelease:
      // TakeCommand has already ended help mode when the button comes up, so active_ cannot tell
      // that this release belongs to a swallowed press; the flag does, once.
      if (swallowRelease_) {
        swallowRelease_ = false;
        return true;
      }
      return false;
    case QEvent::MouseMove:
      if (!active_) return false;
      // The help cursor again, wherever the pointer went.
      QApplication::changeOverrideCursor(HelpCursor());
      return true;
    default:
      return false;
  }
}

// HELP_INDEX has the same value as HELP_CONTENTS, so the viewer answers it with the contents. True
// means the command is dealt with, even where nothing opens.
bool AppHelpCommand(HWND owner, UINT command) {
  switch (command) {
    case kCmHelpContents: WinHelpA(owner, Program().helpFile, HELP_INDEX, 0); return true;
    case kCmHelpOnHelp: WinHelpA(owner, Program().helpFile, HELP_HELPONHELP, 0); return true;
    case kCmHelpNothing: return true;
    default: return false;
  }
}
