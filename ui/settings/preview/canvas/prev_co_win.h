// The preview canvas: the child window of the preview dialog that shows the
// preview scan as the scanner would deliver it with the current settings,
// and on it the reading frame, the five image areas and the five endorser
// stamps.
//
// The image chain (packed DIBs, see preview/dib_funcs.h): the preview block
// (the main dialog's; only read), the working image (24 bits, half its
// width and height, unrotated), the view image (working image x zoom,
// turned), the filtered view (the view after the effects of the current
// settings) and one filtered image per image area. What is painted is the
// filtered view and the area images, each wrapped once per new image as a
// QImage.
//
// Coordinates: page (inches, as PreviewParams holds them), working image
// (50 pixels an inch), view (the displayed bitmap), client (the view less
// the scroll offset, a multiple of 8 pixels).
//
// Every filter run takes a new ticket and hands it to the effect engine;
// the engine pumps messages after each row, so a newer run can start inside
// an older one. A run keeps its result only when the engine's ticket is
// still its own once it ends.
//
// Drawing outside the paint event (the frame's flash, the rubber band) is
// kept as state: the flash phase and the rubber bands are composed onto the
// picture at every paint (XOR and NOT of their outline pixels), and the
// outline's region is repainted when they change, so that an outline
// inverts and is restored and drawing the same band twice erases it.
#pragma once

#include "preview/canvas_geometry.h"
#include "preview/dib_effects.h"
#include "window_layer.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QPainter;
class QScrollBar;
class TInputTextDlg;
struct SettingsContext;

class TPrevCoWin : public QWidget, public WindowHost, public TDIBfuncs {
 public:
  // Box states.
  enum : int { kHidden = 0, kAvailable = 1, kPlaced = 2, kMoving = 4, kDrawing = 8 };
  // Box3's kinds.
  enum : int { kGreen = 0, kRed = 1, kCyan = 2 };
  struct Box {
    TRect rect;
    int state = kHidden;
    int spare[2] = {};
  };

  // preview: the main dialog's preview block, read by SetupWindow only.
  TPrevCoWin(QWidget* parent, SettingsContext& context, TDIBEffects& engine, const void* preview);
  ~TPrevCoWin() override;

  // Set by the preview dialog before Create.
  int mode = 0;                   // 0 reading frame, 1 image areas, 2 endorser stamps
  HWND notifyWindow = nullptr;    // the main settings dialog
  int topOffset = 0;              // screen y of the first canvas line
  int tool = 0;                   // 0 select and edit, 1 pan
  // The trace hook: takes one text, does nothing unless set.
  std::function<void(const char*)> trace;
  // Bits per pixel of the screen (8 draws through bitmap 132's colours);
  // unset: the screen's.
  std::function<int()> screenDepth;

  // The window exists: SetupWindow, then shown.
  void Create();
  void SetupWindow();
  void Resize();
  void DirectResize(float zoom);
  void Rotate(int orientation);
  void RedrawArea();
  void RedrawView();
  void GetAreaRect();
  void GetStampRect();
  void GetReadRect();
  void SetReadLimit();
  void CreateDib();
  // True when the run kept its result.
  bool FilteringDib();
  void CheckSB(int keep);

  TRect RotateRect2(TRect r, int step);
  TRect ReRotateRect(TRect r);
  void ViewToPage(int x, int y, float* inchX, float* inchY) const;
  // A box into PreviewParams, then its message to the main dialog: the
  // frame (0x44A dragging, 0x44B final), the current area (0x444, or section
  // state 2 and 0x448), the current stamp (0x445, or entry state 2 and 0x449).
  void StoreFrame(bool final);
  void StoreArea(bool final);
  void StoreStamp(bool final);

  // The rubber band (client coordinates): the dashed outline in NOT mode,
  // each coordinate clamped into the client; the same band twice erases it.
  void Box2(TRect band);
  // The timer's step of the frame's flash (Box4 of another kind than 0).
  void FlashStep();

  // What the canvas holds (read by the dialog and the tests).
  const void* workingImage() const { return working_; }
  const void* viewImage() const { return view_; }
  const void* filteredView() const { return filtered_; }
  const void* sectionImage(int i) const { return sections_[i].dib; }
  const QImage& viewPicture() const { return viewPicture_; }
  int workingWidth() const { return geometry_.workWidth; }
  int workingHeight() const { return geometry_.workHeight; }
  float zoom() const { return geometry_.zoom; }
  int rotationStep() const { return geometry_.step; }
  const Box& frameBox() const { return frame_; }
  Box& areaBox(int i) { return areas_[i]; }
  Box& stampBox(int i) { return stamps_[i]; }
  const TRect& readingLimit() const { return limit_; }
  const TRect& clientRect() const { return client_; }
  int scrollX() const { return scrollX_; }
  int scrollY() const { return scrollY_; }
  int scrollLimitX() const { return limitX_; }
  int scrollLimitY() const { return limitY_; }
  QScrollBar* horizontalBar() const { return hbar_; }
  QScrollBar* verticalBar() const { return vbar_; }
  bool noSectionFallback() const { return fallback_; }
  bool flashPhase() const { return flashOn_; }
  bool timerRunning() const { return timer_.isActive(); }
  std::uint32_t requestTicket() const { return ticket_; }
  // How often the canvas invalidated itself after a run.
  int invalidations() const { return invalidations_; }
  int areaRequest = -1;  // -1 changed areas, -2 all areas, 0 .. 4 one area

  // ---- Mouse editing
  // Drag states: what the next left click does with the box under the
  // cursor.
  enum : int {
    kDragNone = 0, kDragMove = 2,
    kDragTopLeft = 3, kDragTopRight = 4, kDragBottomLeft = 5, kDragBottomRight = 6,
    kDragLeft = 7, kDragRight = 8, kDragTop = 9, kDragBottom = 10
  };
  // The window system's cursors the handlers choose, each shown as its Qt
  // shape; the pan cursor is cursor 1073 of the language library (kSizeAll's
  // shape when the library has none).
  enum class Cursor { kArrow, kCross, kSizeAll, kSizeNWSE, kSizeNESW, kSizeWE, kSizeNS, kPan };
  // Scroll-bar codes (the window system's SB_ values).
  enum : int {
    kLineLeft = 0, kLineRight = 1, kPageLeft = 2, kPageRight = 3, kThumbPosition = 4, kThumbTrack = 5,
    kScrollLeft = 6, kScrollRight = 7, kEndScroll = 8
  };
  static Qt::CursorShape ShapeOf(Cursor cursor);
  int hoveredArea = kPreviewRecords;   // kPreviewRecords: none
  int hoveredStamp = kPreviewRecords;  // kPreviewRecords: none
  int dragState() const { return drag_; }
  bool dragging() const { return draggingFlag_; }
  Cursor cursorKind() const { return cursorKind_; }
  // Runs the text input of a stamp modally (the dialog is built, not yet
  // created); unset: Create, then exec. Tests replace it.
  std::function<void(TInputTextDlg&)> runTextInput;
  // The auto-scroll timer's step: one unit toward the edge the cursor is
  // near, then the drag follows the cursor at its new view position.
  void AutoScrollStep();
  bool autoScrollRunning() const { return autoScroll_.isActive(); }
  // The scroll bars' handlers (the bars' own actions arrive here too).
  void EvHScroll(int code, int thumb);
  void EvVScroll(int code, int thumb);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Section {
    void* dib = nullptr;
    QImage picture;
    bool stale = false;  // a build was overtaken: build it again
  };
  void Trace(const char* text) const;
  void* Scaled(void* source, int width, int height);
  QImage PictureOf(const void* dib) const;
  void SetFiltered(void* dib);
  int ViewWidth() const;
  int ViewHeight() const;
  // Builds area i's image; false when the run was overtaken.
  bool BuildSection(int i, std::uint32_t run, std::uint32_t start);
  // GetAreaRect; false when the run was overtaken.
  bool RunAreas();
  void FreeSection(int i);
  void LayoutBars();
  void ScrollTo(int unitsX, int unitsY);
  QFont StampFont(int i) const;
  void Paint(QPainter& p, const QRect& invalid);
  void Box3(QPainter& p, const TRect& r, int kind);
  void Box4(QPainter& p, int kind);
  void Notify(UINT code);
  void Invalidate();
  // Mouse editing.
  enum class Op { kNone, kDraw, kMove, kResize, kPan };
  void SetCursorKind(Cursor cursor);
  void Hover(QPoint client);
  void Press(QPoint client, QPoint global);
  void BeginOp(Op op, Box* box, int kind, QPoint view);
  // The box follows the cursor; while dragging it is drawn and stored as
  // dragging, and the auto-scroll starts or stops.
  void StepOp(QPoint client, bool dragging);
  void EndOp();
  void ShowBand(bool shown);
  void StoreOp(bool final);
  TRect Confinement() const;
  // Both false when the canvas went while the text input was open.
  bool PlaceStampAt(int i, QPoint view);
  bool RunTextInput(int i);
  // The bar's position after a scroll code.
  int Scroll(QScrollBar* bar, int limit, int code, int thumb);
  void ScrollBar(QScrollBar* bar, int limit, int code, int thumb);
  HWND ParentWindow() const;

  SettingsContext& context_;
  TDIBEffects& engine_;
  const void* preview_;
  CanvasGeometry geometry_;
  int scrollX_ = 0, scrollY_ = 0;
  TRect limit_;
  TRect client_;
  Box frame_;
  Box areas_[5];
  Box stamps_[5];
  std::uint32_t ticket_ = 0;
  std::uint32_t latestView_ = 0, latestArea_ = 0;    // tickets of the newest runs of each kind
  std::uint32_t viewStart_ = 0, areaStart_ = 0;      // their latest start times
  int invalidations_ = 0;
  int runDepth_ = 0;                                  // filter runs under way (nested by the pump)
  void* working_ = nullptr;
  void* view_ = nullptr;
  void* filtered_ = nullptr;
  QImage viewPicture_;
  Section sections_[5];
  bool fallback_ = false;
  int limitX_ = 0, limitY_ = 0;
  QTimer timer_;
  bool flashOn_ = false;
  std::vector<TRect> bands_;  // client coordinates, as drawn
  QScrollBar* hbar_;
  QScrollBar* vbar_;
  std::vector<QRgb> palette132_;
  // Mouse editing state.
  int drag_ = kDragNone;
  bool draggingFlag_ = false;
  Cursor cursorKind_ = Cursor::kArrow;
  Op op_ = Op::kNone;
  Box* opBox_ = nullptr;
  int opKind_ = 0;         // 0 frame, 1 area, 2 stamp
  int opIndex_ = 0;        // the area or stamp
  int opDrag_ = kDragNone; // the handle resized
  QPoint anchor_;          // view: where a new box started
  QPoint last_;            // view: the latest (clamped) cursor position
  QPoint lastClient_;      // client: the latest cursor position
  QPoint panPrevious_;     // screen
  TRect opRect_;           // view: the box as it follows the mouse
  bool bandShown_ = false;
  TRect band_;             // client: the band drawn
  bool pumpHeld_ = false;  // from press to the end of the drag
  QTimer autoScroll_;
};

// The engine's pump in the program: the window layer's drain, then Qt's
// events.
class QtLoopPump : public PumpPort {
 public:
  void Pump() override;
};
