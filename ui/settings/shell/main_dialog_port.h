// What the dialog base and the bridge client ask of the program's main
// settings dialog. The main dialog (dialogs/) implements it and stands in the
// program-wide values while it exists (Program().client), so the base
// reaches it without knowing the dialogs above it.
#pragma once

class TDialog2Qt;

class MainDialogPort {
 public:
  // The main dialog as a dialog of the base: its window, its busy counter.
  virtual TDialog2Qt& AsDialog() = 0;
  // Disables the dialog while a request waits for the bridge, and enables it
  // again.
  virtual void EnableClient(bool enable) = 0;
  // A letter a page passes on to the main dialog.
  virtual void DispatchMnemonic(char letter) = 0;
  // The focus sentinels of a page: FocusTab (1256), FocusFirstButton (1255).
  virtual void FocusTab() = 0;
  virtual void FocusFirstButton() = 0;

 protected:
  ~MainDialogPort() = default;
};

// The main dialog as a dialog of the base while it exists, else null.
TDialog2Qt* MainDialog();
