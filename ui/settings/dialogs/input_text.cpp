// The text input dialog.

#include "input_text.h"

#include "edit_notices.h"
#include "templates.h"
#include "window_layer.h"

#include "settings/preview_params.h"

#include <win32/messages.h>
#include <win32/msgbox.h>

#include <QAbstractButton>
#include <QCursor>

#include <cstring>

namespace {

// An index outside 0 to kPreviewRecords - 1 gives null, so callers test the result before use. The
// pointer refers into the context's own array and must not be freed.
PreviewEndorser* EntryOf(SettingsContext& context, int entry) {
  if (entry < 0 || entry >= kPreviewRecords) return nullptr;
  return &context.preview.endorsers[entry];
}

}  // namespace

// The buffer starts zeroed, so text() is a terminated string even before the first copy.
TInputTextDlg::TInputTextDlg(SettingsContext& context, QWidget* parent, int entry, int templateId, HMODULE module)
    : TDialog2Qt(context, parent, templateId, DialogModule(context, parent, module)),
      edit_(new TMyEdit(this, kEdit, kTextLimit, nullptr, 1)),
      entry_(entry),
      text_(new char[256]()) {
  templateRequired = true;
}

// Pointers obtained from text() end with the dialog.
TInputTextDlg::~TInputTextDlg() { delete[] text_; }

bool TInputTextDlg::EvInitDialog() {
  if (!TDialog2Qt::EvInitDialog()) return false;
  // The top-left corner at the mouse cursor, the size kept, neither raised
  // nor activated.
  const QPoint at = QCursor::pos();
  PlaceWindow(hwnd(), nullptr, at.x(), at.y(), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (auto* ok = qobject_cast<QAbstractButton*>(FindControl(this, IDOK)))
    connect(ok, &QAbstractButton::clicked, this, [this] { CmOk(); });
  if (PreviewEndorser* e = EntryOf(context(), entry_)) {
    if (e->kind == kImprintString) edit_->SetInputType(3, nullptr);
    if (e->kind == kImprintCounter) edit_->SetInputType(4, nullptr);
    // An entry without a text object is shown as an empty edit.
    edit_->setText(e->text ? QString::fromStdString(*e->text) : QString());
  }
  return true;
}

void TInputTextDlg::CopyText() {
  // toStdString gives UTF-8, so the limit counts bytes, not characters: 200 two-byte letters make
  // 400 bytes, of which at most 255 stay.
  CopyCut(text_, 256, edit_->text().toStdString().substr(0, 1024));
  // At most 255 bytes of the edit's text.
  text_[kTextLimit] = 0;
}

void TInputTextDlg::CmOk() {
  if (ended_) return;
  // Set before done(), so that a focus loss during closing, which calls CmOk again, returns at
  // once.
  ended_ = true;
  done(IDOK);
  // Stored from the buffer, not the edit, and only after done() returns; code run from within
  // done() still finds the old text.
  if (PreviewEndorser* e = EntryOf(context(), entry_)) e->text = std::make_unique<std::string>(text_);
}

LRESULT TInputTextDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  if (message == WM_COMMAND) {
    const int id = static_cast<int>(wParam & 0xFFFF);
    // The low word holds the control, the high word the notice: 0x0200044D is EN_KILLFOCUS
    // (0x0200) from control 1101 (0x044D).
    const WORD notice = static_cast<WORD>((wParam >> 16) & 0xFFFF);
    if (id == IDOK && notice == 0) {
      handled = true;
      CmOk();
      return 0;
    }
    if (id == kEdit && notice == EN_UPDATE) {
      handled = true;
      CopyText();
      return 0;
    }
    if (id == kEdit && notice == EN_KILLFOCUS) {
      handled = true;
      // Must precede CmOk, which reads only the buffer.
      CopyText();
      CmOk();
      return 0;
    }
  }
  return TDialog2Qt::HandleMessage(message, wParam, lParam, handled);
}
