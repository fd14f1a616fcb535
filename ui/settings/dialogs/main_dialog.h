// The main settings dialog: the window the user sees of the settings program
// (template 2102). It owns the program's settings model of the current
// settings set, shows it in two layouts (Easy, and Detail with the tab pages
// that edit the rest), keeps the summary and the data size of one page, and
// starts the scans and the close through the bridge.
#pragma once

#include "dialog.h"

#include "settings/main_dialog.h"

#include <gdi/wingdi.h>

#include <QPointer>

#include <string>

class QTabWidget;
class QWidget;
class TCM2;
class TMyBt;
class TMySb;
class TXEdit;

// The templates of the pages by kind.
int PageTemplate(int kind);
// The caption string of a page kind's tab.
UINT TabCaptionString(int kind);

// The layout height delta of the first switch: trunc(height x 141/157) for
// the primary language Japanese, else trunc(height x 140/149).
int LayoutHeightDelta(int easyHeight, LANGID language);

// The window side of the main dialog; its headless part (the set list, the
// load of a set, the writers) is the core's MainDialogCore.
class TZorbelDlgClient : public TDialog2Qt, public MainDialogCore {
 public:

  // The frame's client: the parent, template 2102, the language resources,
  // the root profile of the open scanner.
  TZorbelDlgClient(SettingsContext& context, QWidget* parent, int templateId, HMODULE module,
                   const char* rootProfile);
  ~TZorbelDlgClient() override;

  bool EvInitDialog() override;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

  // ---- What the frame calls
  // D2E_CLOSE: empties the queue, sets the closing mark; when nothing is
  // busy the dialog ends and the answer is true.
  virtual bool PrepareClose();
  void EnableClient(bool enable);
  // The end of a scan or of a nested dialog: the modal count falls, the
  // dialog is enabled again at 0 and the remembered focus restored; the scan
  // and preview counters are cleared.
  void EndModal();
  void BeginModal();
  void SetScannerName(const char* name);
  // "%s : %s" of the window title and the scanner name.
  void UpdateCaption();
  const std::string& caption() const { return caption_; }

  // ---- Called by the pages through the dialog base
  virtual void DispatchMnemonic(char letter);
  virtual void FocusTab();
  virtual void FocusFirstButton();

  // ---- Layouts
  void ToggleLayout();
  // The switch to the layout of the settings set's Detail flag after a
  // reload (no hold test; the page is already gone when leaving Detail).
  void ApplyDialogMode();
  void MoveFocusToTwin(QWidget* remembered);
  int Layout() const { return MainDialogCore::layout; }

  // ---- Pages and tabs
  void CreatePage(int kind);
  void DestroyPage(int kind);
  // TCN_SELCHANGE of the tab control (the user changed the tab).
  void EvTabChange(int selection);
  int tabKind(int tab) const { return tab >= 0 && tab < tabCount ? tabKinds[tab] : -1; }
  // The page of the current tab; null in Easy or without tabs.
  TDialog2Qt* CurrentPage() const;

  // ---- The main controls
  void RefreshMainControls();
  void BindMainCtrls();
  void RefreshComboTips() override;
  void UpdateSummaryRow(const char* key, const char* text);
  void ShowDataSize(int width, int length, int composition);
  void RecalcDataSize();
  void RescaleAreaTexts();
  void DocumentSizeChanged();
  const std::string& dataSizeText() const { return dataSizeText_; }

  // ---- Commands
  void CmScan();
  void CmClose();
  void CmCancel() {}
  void EvDestroy();
  int scanCount() const { return scanCount_; }
  int modalCount() const { return modalCount_; }
  bool closeAccepted() const { return closeAccepted_ != 0; }

  // ---- Painting
  void EvPaint(QPaintEvent* event);
  void EvDrawItem(int id, const DRAWITEMSTRUCT& item);
  void DrawSetButtons();

  // ---- Preview (none yet: the preview dialog is a later part)
  bool previewOpen() const { return previewOpen_ != 0; }
  void NotifyPreview() {}
  void RefreshPreview() {}

 protected:
  // The core's hooks.
  void UpdateSetCaption() override;
  void ShowTabs() override;
  void CommitCurrentPage() override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The response table: WM_COMMAND by control and notice.
  bool EvCommand(int id, int notice);
  void CmComboChanged(int id);
  void CmCheckBox(int id);
  void CmComboCloseUp(int id);
  // The steps of a document size change; keep: after a preview scan (the
  // detected frame kept).
  void DocumentSizeSteps(bool keep);
  LRESULT EvAreaChanged(WPARAM wParam, LPARAM lParam);
  LRESULT EvDocSizeListChanged();
  LRESULT EvSettingChanged(LPARAM lParam);
  LRESULT EvRebuildSummary();
  LRESULT EvUpdateMainCtrls();
  void RebuildSummary(bool keepLine);
  void RequestDrawItem(int id);
  void ConnectControls();
  // Detail: 1009-1016, tab control, sentinels; Easy: 1064-1071.
  void ShowLayoutControls(int layout);
  // Steps 3-7 of a switch; destroyPage: leaving Detail destroys the page.
  void SwitchLayout(bool destroyPage);
  void GrowBy(int delta);
  const char* CurrentSetName() const;
  bool TabExists(int kind) const;

  char scannerName_[256] = {};
  TDialog2Qt* pages_[5] = {};
  QPointer<QWidget> savedFocus_;
  int modalCount_ = 0;
  int scanCount_ = 0;
  int previewCount_ = 0;
  unsigned char previewOpen_ = 0;
  unsigned char closeAccepted_ = 0;
  bool toggling_ = false;
  // How far the Detail layout moved the window up to keep it on its screen.
  int lifted_ = 0;
  bool tabSignals_ = true;

  TMyBt* setButtons_[4] = {};
  TMySb* setScroll_ = nullptr;
  TCM2* combos_[4] = {};
  TXEdit* sentinels_[2] = {};
  TCheckBox skew_;
  TCheckBox initiate_;

  std::string caption_;
  std::string dataSizeText_;
};
