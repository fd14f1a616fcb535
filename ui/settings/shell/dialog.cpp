// The Qt dialog base.

#include "dialog.h"

#include <QApplication>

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
  created_ = true;
  return EvInitDialog();
}

bool TDialog2Qt::EvInitDialog() { return created_; }

void TDialog2Qt::FocusPage(int) {}
void TDialog2Qt::HandleMnemonic(char, bool) { QApplication::beep(); }
void TDialog2Qt::MainSelChanged(int) {}
void TDialog2Qt::AreaChanged(int) {}
bool TDialog2Qt::CommitPage() { return true; }
