// The preview window: the modeless, resizable window of the preview scan. It
// holds the canvas below a row of tool buttons (rotate, select, pan, zoom in,
// zoom out, help), the zoom list and Close, and relays between the canvas and
// the main settings dialog (its parent): the main dialog tells it by messages
// what changed in the settings, it tells the main dialog when the preview was
// turned, is busy redrawing or is to be closed.
#pragma once

#include "dialog.h"

#include <gdi/wingdi.h>

#include <functional>
#include <memory>

class QComboBox;
class QPushButton;
class TDIBEffects;
class TPrevCoWin;

class TPrevDlg2 : public TDialog2Qt {
 public:
  static constexpr int kTemplate = 2112;
  enum : int {
    kRotate = 1175, kSelect = 1176, kPan = 1177, kZoomIn = 1178, kZoomOut = 1179, kHelp = 1180,
    kClose = 1182, kZoomList = 1183
  };
  static constexpr int kZoomSteps = 8;
  static constexpr int kHelpContext = 55;
  // The canvas's zoom factor of zoom item i (0-7): (i + 1) x 0.25 + 0.25.
  static float ZoomFactor(int index);
  // The next orientation flag of the cycle 1, 2, 4, 8 that the set holds
  // after current (the current one last); 0 for an empty set.
  static int NextOrientation(int available, int current);

  // parent: the main settings dialog, which receives the notices.
  TPrevDlg2(SettingsContext& context, QWidget* parent, int templateId, HMODULE module);
  ~TPrevDlg2() override;

  // The preview block the next canvas shows (checked by the main dialog;
  // only read).
  void SetPreviewBlock(const void* block) { block_ = block; }
  // The effect engine of the canvases; the program's by default.
  TDIBEffects* engine;
  // Called on each new canvas before its window is made (tests set its
  // hooks there).
  std::function<void(TPrevCoWin&)> canvasMade;
  // Sees every message the window takes before it acts (tests follow the
  // main dialog's notices with it).
  std::function<void(UINT message, WPARAM wParam)> spy;

  bool EvInitDialog() override;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

  // The canvas goes (before the main dialog takes a new preview scan).
  void CloseView();
  // A new canvas on the block set last: zoom 0, the caption.
  void RenewView();
  // Close: the painters stop, the main dialog is asked to close the window.
  void CmClosePreview();
  // The main dialog's long operations: nested; the window is disabled from
  // the first until the last ends.
  void BeginDisable();
  void EndDisable();

  // What the window holds.
  int mode = 0;  // 0 reading frame, 1 image areas, 2 endorser stamps
  int zoomIndex() const { return zoomIndex_; }
  int tool() const { return tool_; }
  bool closeRequested() const { return closeRequested_ != 0; }
  int disableCount() const { return disableCount_; }
  int redrawCount() const { return redrawCount_; }
  int minimumTrackingWidth() const { return minTrackWidth_; }
  TPrevCoWin* canvas() const { return canvas_.get(); }
  QString captionText() const { return windowTitle(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Escape asks for the close as the close box does.
  void reject() override;
  void accept() override {}

 private:
  // Asks the main dialog to close the preview (UM_CLOSEPREVIEW), once marked.
  void RequestClose();
  // EvInitDialog's steps 2-5: the canvas made, placed and fitted.
  void MakeCanvas();
  void ChooseTool(int tool);
  void Rotate();
  void Zoom(int index);
  void ZoomFromList();
  // The redraw bracket around the canvas's redraw; 0 without a canvas.
  LRESULT Redraw(bool view);
  // The mode's rectangles shown anew.
  LRESULT ModeChanged(int newMode);
  void UpdateCaption();
  void RefitCanvas();
  int CanvasTop() const;
  void RequestDrawItem(int id);
  void EvDrawItem(int id, const DRAWITEMSTRUCT& item);
  HWND ParentWindow() const;

  const void* block_ = nullptr;
  int zoomIndex_ = 0;
  QPushButton* tools_[6] = {};
  QPushButton* close_ = nullptr;
  std::unique_ptr<TPrevCoWin> canvas_;
  QComboBox* zoomList_ = nullptr;
  int lastWidth_ = 0;
  int tool_ = 1;
  unsigned char closeRequested_ = 0;
  int disableCount_ = 0;
  int minTrackWidth_ = 300;
  int redrawCount_ = 0;
};
