// The progress, waiting and version dialogs.

#include "notice_dialogs.h"
#include "hint_line.h"

#include "bridge_client.h"
#include "program.h"
#include "templates.h"

#include <win32/msgbox.h>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Control and bitmap numbers of the dialog templates. FindControl looks the controls up by these
// ids, so a changed template needs the same change here.
constexpr int kPicture = 1158;
constexpr int kPageText = 1159;
constexpr int kGauge = 1160;
constexpr int kPercent = 1161;
constexpr int kProgressBitmap = 117;
constexpr int kWaitCancel = 1251;
constexpr int kVersionPicture = 1409;
constexpr int kVersionTitle = 1411;
constexpr int kVersionText = 1412;
constexpr int kVersionBitmap = 135;

// The English texts behind a missing or unusable string.
constexpr char kPagesOf[] = "Page %d of %d";
// kPagesOf must keep two "%d" and kPageOnly one, because ShowPageText formats with them unchecked
// once a loaded string has failed the check.
constexpr char kPageOnly[] = "Page %d";
constexpr char kPageUnknown[] = "Scanning...";

// A static text control's text: "&&" shows one "&", a single "&" marks the
// next letter as the access key and is not shown.
std::string StaticText(const std::string& text) {
  // "A && B" becomes "A & B" and "&File" becomes "File". A lone "&" at the very end is dropped, as
  // no letter follows it.
  std::string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') shown += '&';
      ++i;
      if (i < text.size() && text[i] != '&') shown += text[i];
      continue;
    }
    shown += text[i];
  }
  return shown;
}

// A label gets the text with its ampersands resolved by StaticText, and as plain text, so markup
// in a string is not interpreted. A button gets the text unchanged because Qt reads the "&" of a
// button itself. An id with no control, or one of another kind, is passed over.
void SetText(QWidget* dialog, int id, const std::string& text) {
  QWidget* w = FindControl(dialog, id);
  if (auto* label = qobject_cast<QLabel*>(w)) {
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromUtf8(StaticText(text).c_str()));
  }
  else if (auto* button = qobject_cast<QAbstractButton*>(w))
    button->setText(QString::fromUtf8(text.c_str()));
}

std::string Loaded(HMODULE module, UINT id, int size, const char* fallback) {
  // `size` is the whole buffer, the closing zero included. Returning c_str() cuts the result at
  // the first zero, so the padding never becomes part of the text.
  std::string buffer(static_cast<std::size_t>(size), '\0');
  if (LoadResourceString(module, id, buffer.data(), size) <= 0) return fallback;
  return buffer.c_str();
}

}  // namespace

namespace {

// Counts the conversions that printf would take an argument for. "Page %d of %d" gives 2 for 'd',
// and "%%" is stepped over as a pair. Widths and flags are refused too: in "%5d" the character
// after the percent sign is '5'. A percent sign that ends the text is followed by the closing zero
// and fails in the same way.
bool FormatTakes(const char* format, char conversion, int count) {
  if (!format) return false;
  int found = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    if (p[1] != conversion) return false;
    ++found;
    ++p;
  }
  return found == count;
}

}  // namespace

bool FormatTakesInts(const char* format, int count) { return FormatTakes(format, 'd', count); }
bool FormatTakesStrings(const char* format, int count) { return FormatTakes(format, 's', count); }

// Key presses of the dialog and every control in it: all swallowed, or all
// but the space bar's. Shortcuts of a swallowed key do not fire either.
class KeySwallower : public QObject {
 public:
  // The dialog is the parent and deletes the filter. Only controls that exist now are covered, so
  // create it after the base EvInitDialog; a control added later would still get its keys.
  KeySwallower(QWidget* dialog, bool spaceWorks) : QObject(dialog), spaceWorks_(spaceWorks) {
    dialog->installEventFilter(this);
    for (QWidget* w : dialog->findChildren<QWidget*>()) w->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    const QEvent::Type type = event->type();
    // Qt asks with ShortcutOverride before it looks for a shortcut. Accepting that turns the key
    // into an ordinary KeyPress, which is then swallowed here as well.
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Only the bare space bar passes; Shift+Space or Ctrl+Space is swallowed.
    if (spaceWorks_ && key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) return false;
    event->accept();
    return true;
  }

 private:
  bool spaceWorks_;
};

// ---- Progress ----

TProgressDlg::TProgressDlg(SettingsContext& context, QWidget* parent, int templateId, HMODULE module)
    : TDialog2Qt(context, parent, templateId, module) {
  templateRequired = true;
}

TProgressDlg::~TProgressDlg() {
  ProgramValues& p = Program();
  // The shared pointer is cleared only if it still names this dialog, so a newer one registered in
  // its place is kept.
  if (p.progress == this) p.progress = nullptr;
  // Destroyed from outside (not by the frame's close): the scan is
  // cancelled, from the loop, never inside a destruction.
  if (created() && !closingFlag_ && !p.closing) QTimer::singleShot(0, qApp, [] { TwCancelScan(); });
}

bool TProgressDlg::EvInitDialog() {
  if (!TDialog2Qt::EvInitDialog()) return false;
  gauge_ = qobject_cast<QProgressBar*>(FindControl(this, kGauge));
  if (gauge_) {
    // The gauge counts in tenths of a percent, the unit of SetProgress, so 1000 is full.
    gauge_->setRange(0, 1000);
    gauge_->setValue(progress_);
    gauge_->setTextVisible(false);
  }
  SetText(this, kPercent, std::to_string(progress_));
  ShowPageText();
  setWindowTitle(QString::fromUtf8(Program().title));
  if (auto* cancel = qobject_cast<QAbstractButton*>(FindControl(this, IDCANCEL)))
    connect(cancel, &QAbstractButton::clicked, this, [this] { CmCancel(); });
  return true;
}

// 0xFFFF becomes -1, which ShowPageText takes as an unknown total. The label is not redrawn here;
// the count shows with the next change of page, or at EvInitDialog.
void TProgressDlg::SetPageCount(LPARAM count) { pageCount_ = static_cast<std::int16_t>(count & 0xFFFF); }

// `value` is in tenths of a percent: 125 is shown as "12.5%" and sets the gauge to 125. The page
// text is loaded and formatted again only when the page number changes.
void TProgressDlg::SetProgress(int value, int page) {
  if (page != pageNumber_) {
    pageNumber_ = page;
    ShowPageText();
  }
  progress_ = value;
  char text[32];
  std::snprintf(text, sizeof text, "%5.1f%%", static_cast<double>(value) * 0.1);
  SetText(this, kPercent, text);
  // QProgressBar ignores a value outside its range, so 1003 would leave the bar where it was;
  // clamped, it fills the bar.
  if (gauge_) gauge_->setValue(std::clamp(value, 0, 1000));
}

// The total decides first: page 2 with a count of 5 gives "Page 2 of 5", and with a count of -1
// just "Page 2". With no total and a page below 1 the unknown text is shown.
void TProgressDlg::ShowPageText() {
  HMODULE module = this->module();
  char text[512];
  if (pageCount_ >= 1) {
    std::string format = Loaded(module, 5036, 256, kPagesOf);
    // A translated string with other conversions would make snprintf read arguments that were not
    // passed, so the English one replaces it.
    if (!FormatTakesInts(format.c_str(), 2)) format = kPagesOf;
    std::snprintf(text, sizeof text, format.c_str(), pageNumber_, pageCount_);
  } else if (pageNumber_ < 1) {
    // This string goes in as an argument, not as the format, so percent signs in it are harmless
    // and need no check.
    std::snprintf(text, sizeof text, "%s", Loaded(module, 5038, 256, kPageUnknown).c_str());
  } else {
    std::string format = Loaded(module, 5037, 256, kPageOnly);
    if (!FormatTakesInts(format.c_str(), 1)) format = kPageOnly;
    std::snprintf(text, sizeof text, format.c_str(), pageNumber_);
  }
  SetText(this, kPageText, text);
}

void TProgressDlg::Close() {
  // The flag must be set before done(): reject(), closeEvent(), WM_CLOSE and the destructor all
  // read it to tell this close from a user's cancel, and would otherwise cancel the scan.
  closingFlag_ = true;
  done(QDialog::Rejected);
  hide();
}

void TProgressDlg::CmCancel() {
  closing = 1;
  ++cancelCount_;
  // Later presses are counted but reach the bridge no more. The controls are disabled before
  // TwCancelScan is called, so no click follows while it runs.
  if (cancelCount_ != 1) return;
  if (QWidget* cancel = FindControl(this, IDCANCEL)) cancel->setEnabled(false);
  setEnabled(false);
  TwCancelScan();
}

LRESULT TProgressDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM, bool& handled) {
  handled = false;
  // The low word of wParam is the control's id; the notification code in the high word is not
  // looked at.
  if (message == WM_COMMAND && (wParam & 0xFFFF) == IDCANCEL) {
    handled = true;
    CmCancel();
  } else if (message == WM_CLOSE) {
    handled = true;
    // Unlike CmCancel, this path leaves cancelCount_ and the controls as they are.
    if (!closingFlag_) TwCancelScan();
  }
  return 0;
}

void TProgressDlg::paintEvent(QPaintEvent* event) {
  EvPaint(event);
  DrawResBitmap(kPicture, kProgressBitmap, 1);
}

// The window's close command cancels the scan; the dialog stays open.
void TProgressDlg::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (!closingFlag_) TwCancelScan();
}

// Escape is the cancel button's.
void TProgressDlg::reject() {
  if (closingFlag_) {
    QDialog::reject();
    return;
  }
  CmCancel();
}

// ---- Waiting with cancel button ----

TScanWaitDlg::TScanWaitDlg(SettingsContext& context, QWidget* parent, int templateId, HMODULE module)
    : TDialog2Qt(context, parent, templateId, module) {
  templateRequired = true;
}

TScanWaitDlg::~TScanWaitDlg() {
  if (Program().waiting == this) Program().waiting = nullptr;
}

bool TScanWaitDlg::EvInitDialog() {
  if (!TDialog2Qt::EvInitDialog()) return false;
  if (auto* cancel = qobject_cast<QAbstractButton*>(FindControl(this, kWaitCancel))) {
    connect(cancel, &QAbstractButton::clicked, this, [this] { CmCancel(); });
    // With the focus here the space bar, the one key KeySwallower lets through, presses Cancel.
    cancel->setFocus();
  }
  // Installed last, when the template's controls exist to be filtered.
  keys_ = new KeySwallower(this, true);
  return true;
}

// As in the progress dialog only the first press reaches the bridge, but here just the button is
// disabled, not the whole dialog.
void TScanWaitDlg::CmCancel() {
  ++cancelCount_;
  if (cancelCount_ != 1) return;
  if (QWidget* cancel = FindControl(this, kWaitCancel)) cancel->setEnabled(false);
  TwCancelScan();
}

LRESULT TScanWaitDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM, bool& handled) {
  handled = message == WM_COMMAND && (wParam & 0xFFFF) == kWaitCancel;
  if (handled) CmCancel();
  return 0;
}

void TScanWaitDlg::CloseDialog() {
  closingFlag_ = 1;
  done(QDialog::Rejected);
  hide();
}

// ---- Waiting without cancel button ----

TScanWaitDlg_NC::TScanWaitDlg_NC(SettingsContext& context, QWidget* parent, int templateId, HMODULE module)
    : TDialog2Qt(context, parent, templateId, module) {
  templateRequired = true;
}

TScanWaitDlg_NC::~TScanWaitDlg_NC() {
  if (Program().waitingNc == this) Program().waitingNc = nullptr;
}

bool TScanWaitDlg_NC::EvInitDialog() {
  if (!TDialog2Qt::EvInitDialog()) return false;
  // Without a cancel button there is nothing to press, so the space bar is swallowed too.
  keys_ = new KeySwallower(this, false);
  return true;
}

// ---- Version ----

TVersionInfoDlg::TVersionInfoDlg(SettingsContext& context, QWidget* parent, int templateId, HMODULE module)
    : TDialog2Qt(context, parent, templateId, module) {
  templateRequired = true;
}

TVersionInfoDlg::~TVersionInfoDlg() {
  done(QDialog::Rejected);
  hide();
}

bool TVersionInfoDlg::EvInitDialog() {
  if (!TDialog2Qt::EvInitDialog()) return false;
  const ProgramValues& p = Program();
  char first[64] = {};
  char second[64] = {};
  LoadResourceString(module(), 5203, first, sizeof first);
  LoadResourceString(module(), 5204, second, sizeof second);
  std::string version = p.version;
  std::string before = version, after;
  // The version text is split at its first slash: "1.2/3.4" puts "1.2" after the first label and
  // "3.4" after the second. Without a slash the whole text stands in the first place and the
  // second stays empty.
  if (std::size_t slash = version.find('/'); slash != std::string::npos) {
    before = version.substr(0, slash);
    after = version.substr(slash + 1);
  }
  SetText(this, kVersionText, std::string(first) + " " + before + "/ " + second + after);
  std::string title;
  // Each "&" of the title is doubled because SetText resolves ampersands for a label: "A&B" goes
  // in as "A&&B" and shows as "A&B".
  for (const char* c = p.title; *c; ++c) {
    title += *c;
    if (*c == '&') title += '&';
  }
  SetText(this, kVersionTitle, title);
  // OK clicked, or Return and Space on it, ends the dialog; the close box
  // and Escape are the plain dialog's Cancel.
  RouteClicks(*this, {IDOK});
  if (auto* ok = qobject_cast<QPushButton*>(FindControl(this, IDOK))) {
    ok->setDefault(true);
    ok->setFocus(Qt::OtherFocusReason);
  }
  return true;
}

LRESULT TVersionInfoDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  // A high word of 0 is the click notification; other notices of the OK button go to the base
  // class.
  if (message == WM_COMMAND && (wParam & 0xFFFF) == IDOK && (wParam >> 16) == 0) {
    handled = true;
    done(IDOK);
    return 0;
  }
  return TDialog2Qt::HandleMessage(message, wParam, lParam, handled);
}

void TVersionInfoDlg::paintEvent(QPaintEvent* event) {
  EvPaint(event);
  // The vendor text must match exactly, case included, for the picture to be drawn.
  if (std::strcmp(Program().vendor, "KESTO") == 0) DrawResBitmap(kVersionPicture, kVersionBitmap, 1);
}
