// The endorser page of the main settings dialog (template 2144): one of the
// settings set's software imprints at a time, chosen in its own list, with
// its kind (date, string, counting up or down), string, counters, face, size
// and colour, its enable switch and its position relative to the image
// area, and the all-clear button that resets every imprint. Every change
// goes into the settings model at once and is told to the main dialog under
// the imprint's own number.
#pragma once

#include "dialog.h"
#include "page_support.h"

#include <functional>
#include <string>

class TCM2;
class TMyEdit;
class TXEdit;

class TSpecStmp : public TTabPage {
 public:
  static constexpr int kTemplate = 2144;
  static constexpr UINT kLettersString = 5103;
  static constexpr UINT kAllClearString = 5111;
  // The controls of the letters of string 5103, by position: the imprint
  // list, the enable switch, all clear, the X position, the kind group and
  // the font group.
  static constexpr int kLetterControls[6] = {1367, 1366, 1377, 1378, 1398, 1399};
  // The edits' error flags, by position.
  enum ErrorFlag { kXError, kYError, kCountUpOffsetError, kCountUpStepError, kCountDownOffsetError,
                   kCountDownStepError, kFontSizeError };

  // The parent (the main dialog's tab control), 2144, the profile path.
  TSpecStmp(SettingsContext& context, QWidget* parent, int templateId, const char* profilePath, HMODULE module);
  ~TSpecStmp() override;

  bool EvInitDialog() override;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

  // The dialog base's slots.
  void FocusPage(int which) override;
  void HandleMnemonic(char letter, bool forward) override;
  void MainSelChanged(int code) override;
  void AreaChanged(int code) override;

  // The page's own slots. ReadPositionEdit: the edit's text fitted, both
  // flags 1 when it had to change (else 0), stored as the setting's value
  // and working text in the unit; answers the working text.
  virtual const char* ReadPositionEdit(TEdit* edit, AreaSetting* setting, int* error, unsigned char* rejected,
                                       int unit, int axis);
  // ConvertUnit without the minimum extent: below 0 gives 0, and clamp mode
  // kClampBoth limits the result to the maximum extent.
  virtual double ConvertPosition(double value, int target, int source, int axis, int clamp) const;

  // A distance from the image area's offset (text in unit) moved so that
  // the absolute position lies within the extents, and written again;
  // false when the value had to change.
  bool FitPosition(char* text, int unit, int axis) const;
  // The distance of the setting shown in the edit, in unit.
  void ShowPosition(TEdit* edit, AreaSetting* setting, int unit, int axis);
  // The check when a position edit loses the focus.
  void CheckPosition(TEdit* edit, AreaSetting* setting, int* error, unsigned char* rejected, HWND owner, int unit,
                     int axis);
  // Imprint n back to millimetres at distance 0 from the image area.
  void ResetPosition(int imprint);
  // The least and greatest distance the fitting allows, in unit.
  double LeastDistance(int unit, int axis) const;
  double GreatestDistance(int unit, int axis) const;
  // The image area's offset of the axis in unit.
  double ImageOffset(int unit, int axis) const;

  // Alt+letter, and a letter while the focus is on the enable switch or the
  // all-clear button: true when it was served (the key goes no further).
  bool PreProcessKey(int key, bool alt) override;

  // The shown imprint's record (null when the list names none).
  EndorserSettings* Imprint() const;
  int ImprintIndex() const;

  // Fields of the page, in their order.
  int error[7] = {};

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void BindAll() override;
  void BindFont();
  void BindStatus();
  void DisableAll();
  void UpdateComboTips();
  void FillFaces();
  void ConnectControls();
  void EvCommand(int id, int notice) override;
  void EvVScroll();
  void EvImprintChosen();
  void EvUnitChanged();
  void EvDateChanged();
  void EvFaceChanged();
  void EvColourChanged();
  void EvKind(int kind);
  void EvEnable();
  void EvString();
  void EvCounter(int index, int notice);
  void EvFontSize(int notice);
  // An integer edit limited to minimum..maximum, read while typed (store
  // takes the limited text) and checked when left (put shows it again);
  // false when the focus went to all clear and nothing is told.
  bool LimitedEdit(int id, int notice, int& flag, int minimum, int maximum,
                   const std::function<void(const char*)>& store, const std::function<void(const char*)>& put,
                   bool refresh);
  void EvPosition(int axis, int notice);
  void EvAllClear();
  void ShowErrorColours();
  void ShowFontSize(int size);
  // "%d - %d" of the range and the range suffix, MB_OK, owned by the main dialog.
  void ShowCountRange(int minimum, int maximum);
  bool LeavingToAllClear() const;
  std::string Key(const char* name) const;
  HWND MainWindow() const;

  TCM2* imprint_ = nullptr;
  TCM2* unit_ = nullptr;
  TCM2* date_ = nullptr;
  TCM2* face_ = nullptr;
  TCM2* colour_ = nullptr;
  TMyEdit* position_[2] = {};
  TXEdit* string_ = nullptr;
  TMyEdit* counters_[4] = {};
  TMyEdit* size_ = nullptr;
  TXEdit* sentinels_[2] = {};
  TScrollBar sizeBar_;
  TCheckBox enable_;
  TWindow allClear_;
};
