// The Qt dialog base.

#include "dialog.h"

#include "templates.h"

#include <win32/library.h>
#include <win32/string_table.h>

#include <QApplication>

#include <string_view>

TDialog2Qt::TDialog2Qt(SettingsContext& context, QWidget* parent, int templateId, const char* profilePath,
                       HMODULE module)
    : QDialog(parent), TDialog2(context, parent, profilePath), WindowHost(this), templateId_(templateId),
      module_(module) {
  TDialog2::window = hwnd();
}

TDialog2Qt::TDialog2Qt(SettingsContext& context, QWidget* parent, int templateId, HMODULE module)
    : TDialog2Qt(context, parent, templateId, nullptr, module) {}

TDialog2Qt::~TDialog2Qt() = default;

bool TDialog2Qt::Create() {
  if (created_) return true;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  if (module_ && w32::FindResourceData(module_, KESTO_RESOURCE_DIALOG, static_cast<unsigned>(templateId_), &data,
                                       &size)) {
    TemplateResult built = BuildTemplate(this, std::string_view(reinterpret_cast<const char*>(data), size));
    if (!built.ok) return false;
    if (!built.letters.empty()) InstallAccessKeys(this, hwnd(), built.letters);
  } else if (templateRequired) {
    return false;
  }
  created_ = true;
  return EvInitDialog();
}

bool TDialog2Qt::EvInitDialog() { return created_; }

void TDialog2Qt::paintEvent(QPaintEvent* event) { EvPaint(event); }

void TDialog2Qt::EvPaint(QPaintEvent* event) {
  if (!created_) return;
  Busy busy(*this);
  QDialog::paintEvent(event);
}

void TDialog2Qt::FocusPage(int) {}
void TDialog2Qt::HandleMnemonic(char, bool) { QApplication::beep(); }
void TDialog2Qt::MainSelChanged(int) {}
void TDialog2Qt::AreaChanged(int) {}
bool TDialog2Qt::CommitPage() { return true; }
