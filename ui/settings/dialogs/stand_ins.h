// Stand-ins for what the main settings dialog opens that is not there yet:
// a tab page is a plain dialog on its template that has no access letters of
// its own.
#pragma once

#include "dialog.h"

#include "settings/main_dialog.h"

#include <string>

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
