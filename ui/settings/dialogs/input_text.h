// The one-line text input with which the preview edits an imprint's text:
// opened at the mouse cursor, ended with OK, by Return or by leaving its
// edit; the imprint entry of the preview block then holds the text typed.
#pragma once

#include "controls.h"
#include "dialog.h"

class TInputTextDlg : public TDialog2Qt {
 public:
  static constexpr int kTemplate = 2106;
  static constexpr int kEdit = 1101;
  static constexpr int kTextLimit = 255;
  // entry: the imprint entry of the preview block (0 to 4). Without a module
  // the template comes from the parent's (or the program's language library).
  TInputTextDlg(SettingsContext& context, QWidget* parent, int entry, int templateId, HMODULE module);
  ~TInputTextDlg() override;

  bool EvInitDialog() override;
  // Ends the dialog with IDOK, then the entry's text is replaced by the
  // buffer. Once ended, later calls do nothing.
  void CmOk();
  // IDOK; EN_UPDATE of the edit copies its text into the buffer, EN_KILLFOCUS
  // copies it and ends the dialog.
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

  TMyEdit* edit() const { return edit_; }
  const char* text() const { return text_; }

 private:
  void CopyText();
  TMyEdit* edit_;
  int entry_;
  char* text_;
  bool ended_ = false;
};
