// The scanner selection: which of the scanners the data source found is the
// open one, and a new search of the attached devices. Opened modally by the
// main dialog with its current mode file and its scanner-name and
// root-profile fields, which it writes after a successful choice or a search
// that changed the first device.
#pragma once

#include "controls.h"
#include "dialog.h"
#include "hint_line.h"

#include "settings/settings_model.h"

#include <memory>

class TSelScanDlg : public TDialog2Qt {
 public:
  static constexpr int kTemplate = 2132;
  static constexpr int kRefresh = 101;
  static constexpr int kHelp = 9;
  static constexpr int kScanners = 1209;
  static constexpr int kPicture = 1208;
  static constexpr int kHintLine = 1211;
  static constexpr unsigned kHelpContext = 83;

  // modeFile: the main dialog's current mode file; scannerName (char[256])
  // and rootProfile (char[260]): the main dialog's fields, written. Without
  // a module the template comes from the parent's (or the program's
  // language library).
  TSelScanDlg(SettingsContext& context, QWidget* parent, int templateId, const char* modeFile, char* scannerName,
              char* rootProfile, HMODULE module);
  ~TSelScanDlg() override;

  // Builds the window and runs it modally: IDOK after a successful choice,
  // IDCANCEL otherwise (also when the window cannot be built).
  int Execute();

  bool EvInitDialog() override;
  void CmOk();
  void CmCancel();
  void CmRefresh();
  void CmHelp();
  void EvSelChange();
  // The hint of the control under the mouse (0: none).
  void ShowHint(int controlId) { hints_->Show(controlId); }

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

  const ListSetting& scanners() const { return list_; }
  TCM2* combo() const { return combo_; }
  int shownHint() const { return hints_->shown(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void EnableButtons(bool on);
  HWND ParentWindow() const;

  ListSetting list_{};
  char* rootProfile_;
  char* scannerName_;
  TCM2* combo_;
  HintLine* hints_;
};
