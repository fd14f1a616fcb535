// The main settings dialog, as far as the frame needs it: busy counter and
// closing mark (the base's), the close check, enable, end of modal state and
// the caption from the model name.
#pragma once

#include "dialog.h"

#include <string>

class TZorbelDlgClient : public TDialog2Qt {
 public:
  TZorbelDlgClient(SettingsContext& context, QWidget* parent, int templateId, HMODULE module,
                   const char* profilePath);

  // Whether the dialog may close now: false while it is busy.
  virtual bool PrepareClose();
  // Enables or disables the dialog and what it holds.
  void EnableClient(bool enable);
  // Ends a modal state the dialog is in (a nested dialog of the main dialog).
  void EndModal();
  void SetScannerName(const char* name);
  // An access-key letter forwarded by a page (ForwardMnemonic); the main
  // dialog's commands decide where it goes. Here nothing.
  virtual void DispatchMnemonic(char letter);
  // The focus sentinels of the pages: tabbing past a page's last control
  // reaches the tab control, past its first one the first button.
  virtual void FocusTab();
  virtual void FocusFirstButton();
  // The caption: "%s : %s" of the window title and the scanner name.
  void UpdateCaption();
  const std::string& caption() const { return caption_; }

 private:
  std::string scannerName_;
  std::string caption_;
};
