// The main settings dialog: the window the user sees of the settings program
// (template 2102). It owns the program's settings model of the current
// settings set, shows it in two layouts (Easy, and Detail with the tab pages
// that edit the rest), keeps the summary and the data size of one page, and
// starts the scans and the close through the bridge.
#pragma once

#include "dialog.h"
#include "main_dialog_port.h"

#include "settings/main_dialog.h"

#include <gdi/wingdi.h>

#include <QPoint>
#include <QPointer>

#include <cstdint>
#include <string>

class QEvent;
class QMouseEvent;
class QObject;
class QTabWidget;
class QWidget;
class TCM2;
class TMyBt;
class TMySb;
class TPrevDlg2;
class TXEdit;
struct ScanFrame;

// The templates of the pages by kind.
int PageTemplate(int kind);
// The caption string of a page kind's tab.
UINT TabCaptionString(int kind);

// The layout height delta of the first switch: trunc(height x 141/157) for
// the primary language Japanese, else trunc(height x 140/149).
int LayoutHeightDelta(int easyHeight, LANGID language);

// The window side of the main dialog; its headless part (the set list, the
// load of a set, the writers) is the core's MainDialogCore.
class TZorbelDlgClient : public TDialog2Qt, public MainDialogCore, public MainDialogPort {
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
  void EnableClient(bool enable) override;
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
  TDialog2Qt& AsDialog() override { return *this; }
  void DispatchMnemonic(char letter) override;
  void FocusTab() override;
  void FocusFirstButton() override;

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

  // ---- Preview (main_preview.cpp)
  // Preview (1153): a preview scan through the bridge shown in the preview
  // window; while it is open, RepeatPreview takes a new one into it.
  void CmPreview();
  void RepeatPreview();
  // UM_CLOSEPREVIEW: the window goes and the preview block is freed; 1 when
  // a preview was open.
  LRESULT EvClosePreview();
  bool previewOpen() const { return previewOpen_ != 0; }
  TPrevDlg2* previewDialog() const { return preview_; }
  HGLOBAL previewImage() const { return previewImage_; }
  // The preview block the canvas reads (the locked image); null when none.
  const void* previewBits() const { return previewBits_; }
  // Between UM_DISABLECTRLS and UM_ENABLECTRLS: the preview redraws.
  bool previewRedrawing() const { return previewRedrawing_; }
  // Tell the open preview which rectangles to show anew.
  void NotifyPreview();
  void RefreshPreview();
  LRESULT EvRefreshPreview(WPARAM code);
  LRESULT EvPreviewRotated();
  // The current page when it edits what the preview shows (Detail: the image,
  // section or endorser page); null otherwise.
  TDialog2Qt* AreaPage();
  LRESULT EvPreviewAreaChanged();
  LRESULT EvPreviewFrameChanged();
  void AreaFromPreview();
  // The preview's reading frame from a detected frame (whole parts and
  // hundredths, in the frame's unit).
  static float FrameInches(std::int32_t whole, std::uint32_t hundredths, std::uint32_t unit);

  // ---- The row of settings sets
  // UM_BTNPREV, UM_BTNNEXT: the previous or next set (Left/Up, Right/Down on
  // a set button); UM_BTNCLICKED: the set of button 1127 + click code;
  // UM_BTNTAB: Tab (0) or Shift+Tab (1) out of the row; UM_SBFOCUS: the
  // focus to the current set's button; the scroll bar moved.
  LRESULT EvSetPrev();
  LRESULT EvSetNext();
  LRESULT EvSetClicked(int clickCode);
  LRESULT EvSetTab(WPARAM shift);
  LRESULT EvSetScrollFocus();
  void EvHScroll();
  // Asks the data source for the set of button i (first visible + i); true
  // when it was accepted and loaded.
  bool SelectSetButton(int i);
  // After an accepted selection: the row, the summary's "Mode" row, the new
  // set loaded; the buttons' tooltips.
  void SetChanged();
  void ChangeSet();
  // Rebuilds the dialog from the root profile (a new one when given).
  void ReloadSetting(const char* rootProfile);
  // The Direction steps of a selection change, after the selection is read.
  void DirectionChanged();
  LRESULT EvModeListChanged();
  LRESULT EvModeDeleted();
  LRESULT EvScannerRefreshed(LPARAM path);
  // The button of the current set: 1127 + (current - first visible) when
  // that lies in 0-3, else 1127.
  int CurrentSetButton() const;
  // The entry the navigation stands on; null when there is none.
  const SettingsSetEntry* NavigatedEntry() const;

  // ---- Commands of the button row
  void CmHelp();
  void CmScannerSelection();
  void CmSaveMode();
  void CmVersion();

  // ---- Access keys and hints
  // A letter command (1074-1080 A-G, 1082-1100 H-Z) of the main dialog.
  void LetterCommand(char letter);
  // True when the letter is not carried by exactly one control: every letter
  // of string 5100 that equals it, and in Detail the enabled controls of the
  // current page's letters.
  bool CountMainMnemonic(char letter);
  // The mouse over a window of the dialog (the dialog itself or a control):
  // its hint, or none.
  void EvSetCursor(QWidget* window);
  // The mouse moved over the dialog at pos (client coordinates): over area
  // 1151 its hint.
  void EvMouseMove(QPoint pos);
  // The hint line of the current layout (1069 Easy, 1014 Detail).
  void ShowHint(const char* text);
  // The hint string id of a control (0: none).
  static UINT HintOf(int controlId);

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

  // The row, commands, keys and hints beyond the response table above.
  bool EvMoreMessages(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& answer);
  bool EvMoreCommands(int id, int notice);
  // The preview's messages.
  bool EvPreviewMessages(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& answer);
  // Steps 5-7 of a preview scan: the frame taken when the size was detected,
  // the block locked and checked; false when the block is no picture.
  bool TakePreviewScan(HGLOBAL image, const ScanFrame& frame);
  void SetPreviewMode();
  void PostToPreview(UINT message, WPARAM wParam);
  void SendToPreview(UINT message);
  // The preview window and its block go with the dialog.
  void ReleasePreview();
  void FreePreviewBlock(HGLOBAL image);
  void ConnectSetRow();
  void HintEvent(QObject* watched, QEvent* event);
  void mouseMoveEvent(QMouseEvent* event) override;
  // The selection of the navigated entry through the bridge; true when
  // the data source accepted it.
  bool AskSelectMode(int entry);
  // A selection of a set waits for the bridge (by an arrow or a button).
  bool SelectionPending() const;
  std::vector<QWidget*> TabRound() const override;
  bool navigating_ = false;         // EvSetPrev/EvSetNext running
  bool selecting_[4] = {};          // SelectSetButton(i) running
  bool bridgeClosing_ = false;      // the bridge's D2E_CLOSE came

  char scannerName_[256] = {};
  TDialog2Qt* pages_[5] = {};
  QPointer<QWidget> savedFocus_;
  int modalCount_ = 0;
  int scanCount_ = 0;
  int previewCount_ = 0;
  unsigned char previewOpen_ = 0;
  TPrevDlg2* preview_ = nullptr;
  HGLOBAL previewImage_ = 0;
  const void* previewBits_ = nullptr;
  bool previewRedrawing_ = false;
  unsigned char closeAccepted_ = 0;
  bool toggling_ = false;
  // How far the Detail layout moved the window up to keep it on its screen.
  int lifted_ = 0;
  bool tabSignals_ = true;
  // The tab control's page area (its stack of tab widgets), watched so that
  // the page follows it wherever the control's layout puts it.
  QWidget* pageArea_ = nullptr;
  // Shown once the frame gives the caption (EvInitDialog runs before it).
  bool showPending_ = false;
  void PlacePage(QWidget* page);

  TMyBt* setButtons_[4] = {};
  TMySb* setScroll_ = nullptr;
  TCM2* combos_[4] = {};
  TXEdit* sentinels_[2] = {};
  TCheckBox skew_;
  TCheckBox initiate_;

  std::string caption_;
  std::string dataSizeText_;
};
