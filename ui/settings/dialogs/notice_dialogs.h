// The notice dialogs of the settings program: the progress dialog and the
// two waiting dialogs, which the frame opens and closes on the bridge's
// notices, and the version dialog of the main dialog's Version command.
#pragma once

#include "dialog.h"

class QProgressBar;
class QPushButton;

// Checks a text of the language resources before it is used as a format: it
// must hold exactly `count` conversions, each "%d" ("%%" is a percent sign),
// and nothing else that printf reads.
bool FormatTakesInts(const char* format, int count);
// The same for conversions "%s".
bool FormatTakesStrings(const char* format, int count);

class TProgressDlg : public TDialog2Qt {
 public:
  static constexpr int kTemplate = 2116;
  TProgressDlg(SettingsContext& context, QWidget* parent, int templateId, HMODULE module);
  ~TProgressDlg() override;

  bool EvInitDialog() override;
  // The notice's 16-bit count, sign-extended.
  void SetPageCount(LPARAM count);
  void SetProgress(int value, int page);
  // The frame's close: the closing flag, then the window is destroyed.
  void Close();
  void CmCancel();
  // The window's messages: WM_COMMAND of IDCANCEL is the cancel button's
  // press, WM_CLOSE the window's close command.
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

  int progress() const { return progress_; }
  int pageCount() const { return pageCount_; }
  int pageNumber() const { return pageNumber_; }
  int cancelCount() const { return cancelCount_; }
  // The window a foreign owner of the notice (not one of the program's).
  HWND owner = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void ShowPageText();
  int progress_ = 0;
  int pageCount_ = -1;
  int pageNumber_ = 1;
  QProgressBar* gauge_ = nullptr;
  bool closingFlag_ = false;
  int cancelCount_ = 0;
};

// Swallows key presses of a dialog and its controls: every one, or every
// one but the space bar.
class KeySwallower;

class TScanWaitDlg : public TDialog2Qt {
 public:
  TScanWaitDlg(SettingsContext& context, QWidget* parent, int templateId, HMODULE module);
  ~TScanWaitDlg() override;

  bool EvInitDialog() override;
  void CmCancel();
  // WM_COMMAND of the cancel button 1251 is its press.
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  // Sets the closing flag and destroys the window with IDCANCEL.
  virtual void CloseDialog();
  int cancelCount() const { return cancelCount_; }

 private:
  int cancelCount_ = 0;
  int closingFlag_ = 0;
  KeySwallower* keys_ = nullptr;
};

class TScanWaitDlg_NC : public TDialog2Qt {
 public:
  TScanWaitDlg_NC(SettingsContext& context, QWidget* parent, int templateId, HMODULE module);
  ~TScanWaitDlg_NC() override;

  bool EvInitDialog() override;

 private:
  KeySwallower* keys_ = nullptr;
};

class TVersionInfoDlg : public TDialog2Qt {
 public:
  static constexpr int kTemplate = 2148;
  TVersionInfoDlg(SettingsContext& context, QWidget* parent, int templateId, HMODULE module);
  ~TVersionInfoDlg() override;

  bool EvInitDialog() override;
  // OK (IDOK) ends the dialog, as the plain dialog's own OK does.
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
