// Stand-ins for dialogs of the main settings dialog that are not there yet:
// the scanner selection (template 2132) and the saved settings sets (2136)
// end at once with IDCANCEL, and a tab page is a plain dialog on its template
// that has no access letters of its own.
#pragma once

#include "dialog.h"

#include "settings/main_dialog.h"

#include <string>

// The scanner selection: given the mode file, the scanner name and the root
// profile path (260 characters, which the real dialog may replace with the
// root profile of another scanner).
class TSelScanDlg {
 public:
  static constexpr int kTemplate = 2132;
  TSelScanDlg(QWidget* parent, const char* modeFile, const char* scannerName, char* rootProfile, HMODULE module);
  // Runs modally; the answer the dialog ended with.
  int Execute();
};

// The saved settings sets: given the mode file, the root profile and the
// settings-set list.
class TSaveModeDlg {
 public:
  static constexpr int kTemplate = 2136;
  TSaveModeDlg(QWidget* parent, const char* modeFile, const char* rootProfile, SettingsSetList* list, HMODULE module);
  int Execute();
};

// A tab page on its template, unbound: every letter it is handed goes back
// to the main dialog (forward) or beeps. It keeps the letters it was handed.
class TPageStandIn : public TDialog2Qt {
 public:
  TPageStandIn(SettingsContext& context, QWidget* parent, int templateId, const char* profilePath, HMODULE module);
  void HandleMnemonic(char letter, bool forward) override;
  const std::string& lettersHanded() const { return handed_; }

 private:
  std::string handed_;
};
