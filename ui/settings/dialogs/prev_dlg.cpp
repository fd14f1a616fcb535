// The preview window.

#include "prev_dlg.h"

#include "hint_line.h"
#include "prev_co_win.h"
#include "program.h"
#include "templates.h"

#include "preview/dib_effects.h"
#include "settings/cursor_port.h"
#include "settings/window_messages.h"

#include <win32/messages.h>
#include <win32/msgbox.h>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include <cstdio>

namespace {

// Runs the preview window around one canvas. Button clicks, the zoom list and the main dialog's
// notices arrive as messages in HandleMessage, which changes the tool, zoom, orientation or mode
// here and passes the result on to the canvas. EvInitDialog has to come first: it finds the
// controls and then makes the canvas. Between CloseView and RenewView there is no canvas, so the
// handlers test canvas_ before using it. The orientation lives in the shared context().preview,
// which the effect engine also points to. Closing is a request posted to the parent, and
// redrawCount_ holds it back during a redraw.
constexpr WORD kClicked = 0;    // BN_CLICKED
constexpr WORD kSelChange = 1;  // CBN_SELCHANGE
constexpr int kToolIds[] = {TPrevDlg2::kRotate, TPrevDlg2::kSelect, TPrevDlg2::kPan,
                            TPrevDlg2::kZoomIn, TPrevDlg2::kZoomOut, TPrevDlg2::kHelp};
// The bitmaps of the tool buttons, in the order of kToolIds.
constexpr int kToolBitmaps[] = {110, 105, 108, 107, 109, 106};
constexpr const char* kZoomLabels[TPrevDlg2::kZoomSteps] = {"25%",  "50%",  "75%",  "100%",
                                                            "125%", "150%", "175%", "200%"};
constexpr UINT kCaptionString = 5017;
constexpr UINT kModeStrings[] = {5018, 5016, 5019};

// The result indexes kToolIds, kToolBitmaps and tools_ alike, so the three must keep one order and
// the length 6. Other ids give -1, which callers test before indexing.
int ToolIndex(int id) {
  for (int i = 0; i < 6; ++i)
    if (kToolIds[i] == id) return i;
  return -1;
}

}  // namespace

// Linear in the index: 0 gives 0.5, 3 gives 1.25 and 7 gives 2.25. The index is not checked here;
// Zoom does that before it calls.
float TPrevDlg2::ZoomFactor(int index) { return static_cast<float>(index + 1) * 0.25f + 0.25f; }

int TPrevDlg2::NextOrientation(int available, int current) {
  constexpr int kCycle[] = {kTurn0, kTurn90, kTurn180, kTurn270};
  if ((available & (kTurn0 | kTurn90 | kTurn180 | kTurn270)) == 0) return 0;
  int at = 0;
  // A current value that is no single flag of the cycle leaves at on 0, so the search then starts
  // at kTurn90.
  for (int i = 0; i < 4; ++i)
    if (kCycle[i] == current) at = i;
  // Four steps go once round and end on the current flag itself. With available 5 (1 and 4) and
  // current 1, step 1 tries 2, step 2 finds 4; from 4 the search passes 8 and wraps to 1.
  for (int step = 1; step <= 4; ++step) {
    const int flag = kCycle[(at + step) % 4];
    if (available & flag) return flag;
  }
  return 0;
}

TPrevDlg2::TPrevDlg2(SettingsContext& context, QWidget* parent, int templateId, HMODULE module)
    : TDialog2Qt(context, parent, templateId, DialogModule(context, parent, module)), engine(&PreviewEffects()) {
  templateRequired = true;
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setSizeGripEnabled(true);
}

TPrevDlg2::~TPrevDlg2() {
  // The canvas first: it still asks this window while it goes.
  canvas_.reset();
}

HWND TPrevDlg2::ParentWindow() const { return parentWidget() ? WindowHost::HwndOf(parentWidget()) : nullptr; }

bool TPrevDlg2::EvInitDialog() {
  // 1. The dialog base's own.
  if (!TDialog2Qt::EvInitDialog()) return false;
  for (int i = 0; i < 6; ++i) {
    // A control that is absent or of another class leaves a null entry, which the later uses have
    // to allow for.
    tools_[i] = qobject_cast<QPushButton*>(FindControl(this, kToolIds[i]));
    if (tools_[i]) {
      tools_[i]->setFocusPolicy(Qt::TabFocus);
      tools_[i]->installEventFilter(this);
      const int id = kToolIds[i];
      // The pressed look is drawn by EvDrawItem and not by Qt's style, so both edges of a press
      // ask for a new drawing. Focus, size and enabling changes come through eventFilter.
      connect(tools_[i], &QAbstractButton::pressed, this, [this, id] { RequestDrawItem(id); });
      connect(tools_[i], &QAbstractButton::released, this, [this, id] { RequestDrawItem(id); });
    }
  }
  close_ = qobject_cast<QPushButton*>(FindControl(this, kClose));
  zoomList_ = qobject_cast<QComboBox*>(FindControl(this, kZoomList));
  RouteClicks(*this, {kRotate, kSelect, kPan, kZoomIn, kZoomOut, kHelp, kClose});
  if (zoomList_) {
    const HWND self = hwnd();
    zoomList_->setMaxVisibleItems(kZoomSteps);
    // QComboBox::activated fires on the user's choice and not on setCurrentIndex, so the program
    // can set the list without starting a zoom.
    connect(zoomList_, &QComboBox::activated, this,
            [self] { SendMessageA(self, WM_COMMAND, ControlCommand(kZoomList, kSelChange), 0); });
  }
  // 2-5. The canvas.
  MakeCanvas();
  // 6. No narrower than it opened.
  minTrackWidth_ = width();
  setMinimumSize(minTrackWidth_, 300);
  // 7. The zoom list.
  if (zoomList_) {
    zoomList_->clear();
    for (const char* label : kZoomLabels) zoomList_->addItem(QString::fromLatin1(label));
    zoomList_->setCurrentIndex(zoomIndex_);
  }
  // 8, 9.
  UpdateCaption();
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect desktop = screen ? screen->availableGeometry() : QRect(0, 0, 0, 0);
  // Centred in the screen area left free by task bars: 1920 available and a width of 800 give an x
  // offset of 560. The size arguments are 0 because SWP_NOSIZE ignores them.
  PlaceWindow(hwnd(), nullptr, desktop.left() + (desktop.width() - width()) / 2,
              desktop.top() + (desktop.height() - height()) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
  for (int id : kToolIds) RequestDrawItem(id);
  return true;
}

// Also serves RenewView. Mode, notify window and top offset are set before Create so that the
// canvas window starts with them, and canvasMade runs in between. If an old canvas is still held,
// the new one is constructed before the old one is destroyed.
void TPrevDlg2::MakeCanvas() {
  // 2. The canvas, tool 1.
  engine->params = &context().preview;
  canvas_ = std::make_unique<TPrevCoWin>(this, context(), *engine, block_);
  ChooseTool(1);
  // 3.
  canvas_->mode = mode;
  canvas_->notifyWindow = ParentWindow();
  canvas_->topOffset = CanvasTop();
  if (canvasMade) canvasMade(*canvas_);
  canvas_->Create();
  // 4, 5.
  lastWidth_ = width();
  canvas_->Resize();
}

// The result is in screen coordinates: with the rotate button's top at 200 and a height of 24 the
// canvas starts at 225. Without that button it is the top of the window's own area.
int TPrevDlg2::CanvasTop() const {
  const QWidget* rotate = tools_[0];
  if (!rotate) return mapToGlobal(QPoint(0, 0)).y();
  return rotate->mapToGlobal(QPoint(0, rotate->height())).y() + 1;
}

void TPrevDlg2::CloseView() { canvas_.reset(); }

// The tool goes back to 1 through MakeCanvas, while mode and block_ stay. Setting the list to 0
// sends no command, so no zoom runs on the new canvas.
void TPrevDlg2::RenewView() {
  MakeCanvas();
  zoomIndex_ = 0;
  if (zoomList_) zoomList_->setCurrentIndex(0);
  UpdateCaption();
}

// Unlike WM_CLOSE this does not look at redrawCount_; the Close button is disabled while a redraw
// runs.
void TPrevDlg2::CmClosePreview() {
  TDialog2::closing = 1;
  RequestClose();
}

void TPrevDlg2::RequestClose() {
  // Marked before posting, so that a later WM_DESTROY does not ask a second time. The message is
  // posted, not sent, which lets the current handler return before the parent acts on it.
  closeRequested_ = 1;
  PostMessageA(ParentWindow(), UM_CLOSEPREVIEW, 0, 0);
}

void TPrevDlg2::BeginDisable() {
  ++disableCount_;
  setEnabled(false);
}

void TPrevDlg2::EndDisable() {
  // A surplus call leaves the count at 0 and enables the window again. After two BeginDisable
  // calls the first EndDisable gives 1 and the window stays disabled.
  if (disableCount_ > 0) --disableCount_;
  if (disableCount_ == 0) setEnabled(true);
}

void TPrevDlg2::UpdateCaption() {
  char what[256] = {}, which[256] = {};
  LoadResourceString(module(), kCaptionString, what, sizeof what);
  // A mode outside 0-2 takes the first string instead of reading past the table.
  LoadResourceString(module(), kModeStrings[mode >= 0 && mode <= 2 ? mode : 0], which, sizeof which);
  // Two texts of at most 255 characters, the separator of 3 and the terminator need 514 bytes, so
  // nothing is cut off.
  char text[520];
  std::snprintf(text, sizeof text, "%s : %s", what, which);
  setWindowTitle(QString::fromUtf8(text));
}

// ---- Tools

void TPrevDlg2::ChooseTool(int tool) {
  // Any value but 2 counts as tool 1. The canvas numbers its tools from 0, so 1 becomes 0 and 2
  // becomes 1.
  tool_ = tool == 2 ? 2 : 1;
  if (canvas_) canvas_->tool = tool_ == 2 ? 1 : 0;
  // One button loses the pressed look and the other gains it, so both are drawn.
  RequestDrawItem(kSelect);
  RequestDrawItem(kPan);
}

void TPrevDlg2::Rotate() {
  PreviewParams& p = context().preview;
  const int flag = NextOrientation(p.availableOrientations, p.orientation);
  if (flag == 0) return;
  p.orientation = flag;
  if (canvas_) canvas_->Rotate(flag);
  // Sent after the shared parameters and the canvas have changed, so the parent finds the new
  // orientation in place. UM_PV_ROTATE turns the canvas alone and sends no such notice back.
  SendMessageA(ParentWindow(), UM_PREVIEWROTATED, static_cast<WPARAM>(flag), 0);
}

void TPrevDlg2::Zoom(int index) {
  // The zoom buttons pass the held index plus or minus 1 unchecked; at either end of the list this
  // test makes the click do nothing.
  if (index < 0 || index >= kZoomSteps || index == zoomIndex_) return;
  zoomIndex_ = index;
  if (zoomList_ && zoomList_->currentIndex() != index) zoomList_->setCurrentIndex(index);
  const int before = context().cursor ? context().cursor->SetCursor(kWaitCursor) : kArrowCursor;
  if (canvas_) canvas_->DirectResize(ZoomFactor(index));
  if (context().cursor) context().cursor->SetCursor(before);
}

// Serves the user's choice as well as UM_PV_ZOOM. An empty list has index -1 and leaves the held
// zoom unchanged.
void TPrevDlg2::ZoomFromList() {
  if (!zoomList_) return;
  const int index = zoomList_->currentIndex();
  if (index < 0 || index >= kZoomSteps) return;
  // The list already shows it: the canvas follows even when the index is
  // the one held (a new settings set keeps the zoom, the canvas is fitted).
  zoomIndex_ = -1;
  Zoom(index);
}

// ---- Messages

LRESULT TPrevDlg2::Redraw(bool view) {
  if (!canvas_) return 0;
  // Redraws can nest: the outermost one alone sends the disable and enable notices, and the count
  // stays above 0 until it ends.
  if (++redrawCount_ == 1) {
    SendMessageA(ParentWindow(), UM_DISABLECTRLS, 0, 0);
    if (close_) close_->setEnabled(false);
  }
  if (view)
    canvas_->RedrawView();
  else
    canvas_->RedrawArea();
  if (--redrawCount_ == 0) {
    SendMessageA(ParentWindow(), UM_ENABLECTRLS, 0, 0);
    if (close_) close_->setEnabled(true);
  }
  return 1;
}

LRESULT TPrevDlg2::ModeChanged(int newMode) {
  // Stamp mode is refused while the user drags in the canvas; the old mode and caption stay and
  // the sender gets 0.
  if (newMode == 2 && canvas_ && canvas_->dragging()) return 0;
  mode = newMode;
  if (canvas_) {
    // The canvas needs the new mode before it fetches the rectangles of that mode and repaints.
    canvas_->mode = newMode;
    if (newMode == 0) canvas_->GetReadRect();
    if (newMode == 1) canvas_->GetAreaRect();
    if (newMode == 2) canvas_->GetStampRect();
    canvas_->update();
  }
  UpdateCaption();
  return 1;
}

LRESULT TPrevDlg2::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  if (spy) spy(message, wParam);
  handled = true;
  switch (message) {
    case WM_CLOSE:
      // During a redraw the request is dropped, not kept for later; the user has to close again.
      if (redrawCount_ == 0) RequestClose();
      return 0;
    case WM_DESTROY:
      // Going without a request of its own: the main dialog is told.
      if (redrawCount_ == 0 && !closeRequested_) RequestClose();
      return 0;
    case WM_DRAWITEM:
      if (lParam) EvDrawItem(static_cast<int>(wParam), *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return 1;
    case WM_COMMAND: {
      const int id = static_cast<int>(wParam & 0xFFFF);
      const int notice = static_cast<int>((wParam >> 16) & 0xFFFF);
      if (id == kZoomList && notice == kSelChange) {
        ZoomFromList();
        return 0;
      }
      if (notice == kClicked) switch (id) {
          case kRotate: Rotate(); return 0;
          case kSelect: ChooseTool(1); return 0;
          case kPan: ChooseTool(2); return 0;
          case kZoomIn: Zoom(zoomIndex_ + 1); return 0;
          case kZoomOut: Zoom(zoomIndex_ - 1); return 0;
          case kHelp: WinHelpA(hwnd(), Program().helpFile, HELP_CONTEXT, kHelpContext); return 0;
          case kClose: CmClosePreview(); return 0;
          default: break;
        }
      break;
    }
    case UM_PV_AREACHANGED: return ModeChanged(1);
    case UM_PV_STAMPCHANGED: return ModeChanged(2);
    case UM_PV_READRECTCHANGED: return ModeChanged(0);
    case UM_PV_ROTATE:
      if (canvas_) canvas_->Rotate(static_cast<int>(wParam));
      return 1;
    case UM_PV_REDRAWVIEW: return Redraw(true);
    case UM_PV_REDRAWAREA: return Redraw(false);
    case UM_PV_ZOOM: ZoomFromList(); return 1;
    case UM_PV_RESIZED:
      if (!canvas_) return 0;
      // Renews the offset alone; refitting the canvas is left to RefitCanvas.
      canvas_->topOffset = CanvasTop();
      return 1;
    default: break;
  }
  handled = false;
  return TDialog2Qt::HandleMessage(message, wParam, lParam, handled);
}

// ---- Window events

void TPrevDlg2::closeEvent(QCloseEvent* event) {
  // The window only asks; the main dialog closes it.
  event->ignore();
  SendMessageA(hwnd(), WM_CLOSE, 0, 0);
}

// QDialog's own reject would hide the window at once. Going through WM_CLOSE keeps the redraw test
// and leaves the closing to the parent.
void TPrevDlg2::reject() { SendMessageA(hwnd(), WM_CLOSE, 0, 0); }

void TPrevDlg2::resizeEvent(QResizeEvent* event) {
  TDialog2Qt::resizeEvent(event);
  if (!created()) return;
  RefitCanvas();
}

void TPrevDlg2::RefitCanvas() {
  if (canvas_) {
    canvas_->topOffset = CanvasTop();
    canvas_->Resize();
  }
  // Close keeps its distance to the right edge.
  if (close_ && lastWidth_ != 0) {
    // Going from 800 to 860 wide moves Close 60 to the right. A lastWidth_ of 0 means no width has
    // been noted yet, and the move is left out.
    close_->move(close_->x() + (width() - lastWidth_), close_->y());
  }
  lastWidth_ = width();
}

void TPrevDlg2::paintEvent(QPaintEvent* event) { EvPaint(event); }

// ---- The tool buttons

bool TPrevDlg2::eventFilter(QObject* watched, QEvent* event) {
  if (auto* button = qobject_cast<QPushButton*>(watched)) {
    // A button without the property reads as 0, which is no tool id, so it is passed over.
    const int i = ToolIndex(button->property("controlId").toInt());
    if (i >= 0) switch (event->type()) {
        case QEvent::Show:
        case QEvent::Resize:
        case QEvent::EnabledChange:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
          RequestDrawItem(kToolIds[i]);
          break;
        default: break;
      }
  }
  return TDialog2Qt::eventFilter(watched, event);
}

void TPrevDlg2::RequestDrawItem(int id) {
  const int i = ToolIndex(id);
  if (i >= 0) SendDrawItem(hwnd(), tools_[i], id);
}

void TPrevDlg2::EvDrawItem(int id, const DRAWITEMSTRUCT& item) {
  const int i = ToolIndex(id);
  if (i < 0) return;
  // The tool shown pressed while it is the current one.
  const bool pressed = (id == kSelect && tool_ == 1) || (id == kPan && tool_ == 2);
  DrawBitmapButton(id, kToolBitmaps[i], item, pressed ? 1 : 0, kNoFocusRect);
}
