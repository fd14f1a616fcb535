// The image page of the main settings dialog (template 2140): the unit and
// the image area, the X and Y resolution with their link, brightness,
// contrast and threshold, composition, gamma, automatic binarization and
// inversion of the current settings set. Every change goes into the settings
// model at once and is told to the main dialog; the page keeps the unit, the
// area and the resolutions consistent with each other and with the device's
// limits.
#pragma once

#include "dialog.h"
#include "page_support.h"

#include <QPointer>

class QScrollBar;
class TCbEx;
class TCM2;
class TMyEdit;
class TStEx;

class TPrefQual : public TTabPage {
 public:
  static constexpr int kTemplate = 2140;
  static constexpr UINT kLettersString = 5101;
  // The controls of the letters of string 5101, by position.
  static constexpr int kLetterControls[13] = {1309, 1298, 1313, 1314, 1315, 1316, 1317,
                                              1302, 1303, 1294, 1295, 1297, 1333};

  // The parent (the main dialog's tab control), 2140, the profile path.
  TPrefQual(SettingsContext& context, QWidget* parent, int templateId, const char* profilePath, HMODULE module);
  ~TPrefQual() override;

  bool EvInitDialog() override;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

  // The dialog base's slots.
  void FocusPage(int which) override;
  void HandleMnemonic(char letter, bool forward) override;
  void MainSelChanged(int code) override;
  void AreaChanged(int code) override;

  // The rules of the area and the resolutions.
  void ReportArea(int adjusted);
  void LinkResolution(int axis, bool notify);
  void ApplyResolution(int axis, bool rebind, bool limit, bool keepOthers);

  // Alt+letter, and a letter while the focus is on one of the page's check
  // boxes or buttons: true when it was served (the key goes no further).
  bool PreProcessKey(int key, bool alt) override;

  // Fields of the page, in their order.
  bool ValidatingResolution = false;
  int areaError[4] = {};   // X offset, Y offset, width, length
  int valueError[5] = {};  // X resolution, Y resolution, brightness, contrast, threshold

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void BindAll() override;
  void BindValueCtrls();
  void BindAutoBinarization();
  void UpdateComboTips();
  void SetAreaInputKinds();
  bool ShowArea();
  void ConnectControls();
  void EvCommand(int id, int notice) override;
  void EvHScroll(WORD code, int barId);
  void EvUnitChanged();
  void EvCompositionChanged();
  void EvGammaChanged();
  void EvAreaEdit(int index, int notice);
  void EvResolutionEdit(int axis, int notice);
  void EvValueEdit(int index, int notice);
  void EvLink();
  void EvAutoBinarization();
  void EvInverse();
  void EvAreaSave();
  void EvDetail();
  LRESULT EvFocusMark();
  void NotifyArea(int lastCode);
  void ShowErrorColours();
  void RescaleArea();
  void RescaleOthers();
  HWND MainWindow() const;

  TCM2* unit_ = nullptr;
  TCM2* composition_ = nullptr;
  TCM2* gamma_ = nullptr;
  TMyEdit* area_[4] = {};
  TMyEdit* resolution_[2] = {};
  TMyEdit* values_[3] = {};
  TScrollBar resolutionBars_[2];
  TScrollBar valueBars_[3];
  TCheckBox link_;
  TCbEx* autoBinarization_ = nullptr;
  TStEx* autoBinarizationCaption_ = nullptr;
  TCheckBox inverse_;
  TWindow areaSave_;
  TWindow detail_;
};
