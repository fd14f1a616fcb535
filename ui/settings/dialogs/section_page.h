// The section page of the main settings dialog (template 2142): one of the
// numbered image sections of the current settings set at a time, with its
// unit, area, composition, dither, threshold, inversion, binary filters and
// enable switch, and the all-clear button that resets every section. Every
// change goes into the settings model at once and is told to the main dialog
// with the section's index ("key,n"); the preview's section frames follow.
#pragma once

#include "dialog.h"
#include "page_support.h"

class TCM2;
class TMyEdit;
struct SectionSettings;

class TSpecArea : public TTabPage {
 public:
  static constexpr int kTemplate = 2142;
  static constexpr UINT kLettersString = 5102;
  static constexpr UINT kAllClearString = 5110;
  // The controls of the letters of string 5102, by position.
  static constexpr int kLetterControls[12] = {1342, 1336, 1351, 1352, 1356, 1344,
                                              1345, 1337, 1338, 1339, 1340, 1341};

  // The parent (the main dialog's tab control), 2142, the profile path.
  TSpecArea(SettingsContext& context, QWidget* parent, int templateId, const char* profilePath, HMODULE module);
  ~TSpecArea() override;

  bool EvInitDialog() override;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

  // The dialog base's slots.
  void FocusPage(int which) override;
  void HandleMnemonic(char letter, bool forward) override;
  void MainSelChanged(int code) override;
  void AreaChanged(int code) override;

  // Alt+letter, and a letter while the focus is on one of the page's check
  // boxes or the all-clear button: true when a box's letter toggled it (the
  // key goes no further).
  bool PreProcessKey(int key, bool alt) override;

  // The section shown: the current index of SectionNumberSEC.
  int SectionIndex() const;

  // Fields of the page, in their order: X offset, Y offset, width, length,
  // threshold; 1 while the typed value had to be changed to fit.
  int areaError[5] = {};

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Whether the page has a section to show (SectionNumberSEC enabled, with
  // its current index naming one of the model's records).
  bool HasSections() const;
  SectionSettings& Section() const;
  void BindAll() override;
  void DisableAll();
  void UpdateComboTips();
  bool ShowArea();
  void EvCommand(int id, int notice) override;
  void EvHScroll(WORD code);
  void EvSectionChoice();
  void EvUnitChanged();
  void EvCompositionChanged();
  void EvDitherChanged();
  void EvAreaEdit(int index, int notice);
  void EvThresholdEdit(int notice);
  void EvSwitch(int id);
  void EvAllClear();
  void ResetSection(int n);
  void NotifyArea(int lastCode);
  void ShowErrorColours();
  // The notices of the section's keys: "key,index".
  std::string SecKey(const char* key) const;
  void NotifySecList(const char* key, const char* text, int code);
  void NotifySecInt(const char* key, int value, int code);
  void NotifySecFlag(const char* key, int value, int code);
  HWND MainWindow() const;

  TCM2* section_ = nullptr;
  TCM2* unit_ = nullptr;
  TCM2* composition_ = nullptr;
  TCM2* dither_ = nullptr;
  TMyEdit* area_[4] = {};
  TMyEdit* threshold_ = nullptr;
  TScrollBar thresholdBar_;
  TCheckBox boxes_[6];  // 1336-1341
  TWindow allClear_;
};
