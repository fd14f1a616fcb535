// The other page of the main settings dialog (template 2146): the scanner's
// own imprinter switched off or on and its text, upper case, within the
// characters and the length the mode file allows. Every change goes into the
// settings model at once; the main dialog writes it with the set.
#pragma once

#include "dialog.h"
#include "page_support.h"

class TMyEdit;

class TTabOther : public TTabPage {
 public:
  static constexpr int kTemplate = 2146;
  static constexpr UINT kLettersString = 5105;
  static constexpr int kLetterControls[1] = {1406};
  // The text's length when the mode file gives none in 1..256.
  static constexpr int kDefaultLimit = 19;

  // The parent (the main dialog's tab control), 2146, the profile path.
  TTabOther(SettingsContext& context, QWidget* parent, int templateId, const char* profilePath, HMODULE module);
  ~TTabOther() override;

  bool EvInitDialog() override;

  // The dialog base's slots.
  void FocusPage(int which) override;
  void HandleMnemonic(char letter, bool forward) override;

 private:
  void SetUpEdit();
  void BindAll() override;
  void EvCommand(int id, int notice) override;
  void ReadSwitch();
  void EvText();
  // The radio button the letter and the focus go to: "off" when it is
  // checked, else "on".
  int CheckedSwitch();

  TMyEdit* text_ = nullptr;
};
