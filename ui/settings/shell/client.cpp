// The main settings dialog's minimal part.

#include "client.h"

#include "program.h"

// The base takes the profile path before the module, so the two swap places here; the controls
// come only with Create.
TZorbelDlgClient::TZorbelDlgClient(SettingsContext& context, QWidget* parent, int templateId, HMODULE module,
                                   const char* profilePath)
    : TDialog2Qt(context, parent, templateId, profilePath, module) {}

bool TZorbelDlgClient::PrepareClose() { return busy <= 0; }

void TZorbelDlgClient::EnableClient(bool enable) { setEnabled(enable); }

void TZorbelDlgClient::EndModal() {
  // The search covers children at every depth, so a dialog opened by a nested dialog is rejected
  // too.
  for (QDialog* d : findChildren<QDialog*>())
    if (d->isModal() && d->isVisible()) d->reject();
}

// Null becomes empty text; the window title changes only at the next UpdateCaption.
void TZorbelDlgClient::SetScannerName(const char* name) { scannerName_ = name ? name : ""; }

void TZorbelDlgClient::UpdateCaption() {
  caption_ = std::string(Program().title) + " : " + scannerName_;
  setWindowTitle(QString::fromUtf8(caption_.c_str()));
}

void TZorbelDlgClient::DispatchMnemonic(char) {}
void TZorbelDlgClient::FocusTab() {}
void TZorbelDlgClient::FocusFirstButton() {}
