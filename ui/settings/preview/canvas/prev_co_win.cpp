// The preview canvas (see prev_co_win.h).
#include "prev_co_win.h"

#include "preview/filter_chain.h"
#include "settings/settings_context.h"
#include "settings/window_messages.h"

#include <win32.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Pen patterns of the outlines: on and off runs of pixels along the path.
const std::vector<int> kSolid;
// Even entries are runs that are drawn and odd ones are gaps. Both patterns here repeat after 24
// pixels, for example 18 on and 6 off.
const std::vector<int> kDash = {18, 6};
const std::vector<int> kDashDot = {9, 6, 3, 6};

// The pixels of the closed path (left, top), (left, bottom), (right,
// bottom), (right, top) and back, in path order, each once.
std::vector<QPoint> OutlinePath(TRect r) {
  // Right and bottom are pixels of the outline itself, not one past it. Each side stops before the
  // corner where the next one starts, so no corner comes twice: {0, 0, 2, 1} gives (0,0), (0,1),
  // (1,1), (2,1), (2,0), (1,0).
  r = Normalized(r);
  std::vector<QPoint> path;
  // A rectangle without width or height is a single line or point. The four loops below would walk
  // such a line down and back again, and under XOR or NOT the second visit would undo the first.
  if (r.left == r.right || r.top == r.bottom) {
    for (int y = r.top; y <= r.bottom; ++y)
      for (int x = r.left; x <= r.right; ++x) path.emplace_back(x, y);
    return path;
  }
  for (int y = r.top; y < r.bottom; ++y) path.emplace_back(r.left, y);
  for (int x = r.left; x < r.right; ++x) path.emplace_back(x, r.bottom);
  for (int y = r.bottom; y > r.top; --y) path.emplace_back(r.right, y);
  for (int x = r.right; x > r.left; --x) path.emplace_back(x, r.top);
  return path;
}

// Tells whether pixel i of a path is drawn, with the pattern repeated along the path. With {18,
// 6}, pixel 20 is past the first run and lands 2 into the gap, so it is off; pixel 24 starts the
// pattern again and is on. An empty pattern means a solid line and must leave early, since its
// period of 0 cannot divide.
bool PatternOn(const std::vector<int>& pattern, std::size_t i) {
  if (pattern.empty()) return true;
  int period = 0;
  for (int n : pattern) period += n;
  int at = static_cast<int>(i % static_cast<std::size_t>(period));
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    if (at < pattern[k]) return k % 2 == 0;
    at -= pattern[k];
  }
  return false;
}

// The path's pixels under the pattern, in the painter's current composition.
void Stroke(QPainter& p, const std::vector<QPoint>& path, const std::vector<int>& pattern, const QColor& colour) {
  for (std::size_t i = 0; i < path.size(); ++i)
    if (PatternOn(pattern, i)) p.fillRect(QRect(path[i], QSize(1, 1)), colour);
}

// The four one-pixel edges of an outline, for repainting it.
QRegion OutlineRegion(TRect r) {
  // Covers the same pixels as OutlinePath, hence the extra 1 in the lengths: the right and bottom
  // edges belong to the outline.
  r = Normalized(r);
  QRegion region;
  region += QRect(r.left, r.top, r.right - r.left + 1, 1);
  region += QRect(r.left, r.bottom, r.right - r.left + 1, 1);
  region += QRect(r.left, r.top, 1, r.bottom - r.top + 1);
  region += QRect(r.right, r.top, 1, r.bottom - r.top + 1);
  return region;
}

constexpr int kAutoScrollMs = 50;

// Drops the fraction towards zero, so 2.9 becomes 2. The clamp comes first because converting a
// float beyond the range of int is undefined; the bounds are the largest floats that still fit.
int Trunc(float v) { return static_cast<int>(std::clamp(v, -2147483520.0f, 2147483520.0f)); }

}  // namespace

// Timers, slots and paint events can run before this returns, so code that pumps must expect the
// canvas to have changed under it.
void QtLoopPump::Pump() {
  pump::Drain();
  QCoreApplication::processEvents();
}

// Only stores its inputs and wires up the bars and timers; no picture exists until SetupWindow
// runs. The preview pointer is kept as given, so the DIB has to stay valid until then.
TPrevCoWin::TPrevCoWin(QWidget* parent, SettingsContext& context, TDIBEffects& engine, const void* preview)
    : QWidget(parent), WindowHost(this), context_(context), engine_(engine), preview_(preview) {
  Trace("(PVW) start constructor");
  TDIBfuncs::cursor = context.cursor;
  geometry_.zoom = 0.5f;
  // StepOfOrientation answers a negative value for an orientation it does not know; that counts as
  // unturned here.
  geometry_.step = std::max(0, StepOfOrientation(context.preview.orientation));
  hbar_ = new QScrollBar(Qt::Horizontal, this);
  vbar_ = new QScrollBar(Qt::Vertical, this);
  for (QScrollBar* bar : {hbar_, vbar_}) {
    bar->setSingleStep(1);
    // The bars count in units of kScrollUnit pixels, not in pixels. This range only serves until
    // CheckSB sets one from the real view.
    bar->setRange(0, 300 / kScrollUnit);
  }
  connect(hbar_, &QScrollBar::valueChanged, this, [this](int v) {
    scrollX_ = v * kScrollUnit;
    update();
  });
  connect(vbar_, &QScrollBar::valueChanged, this, [this](int v) {
    scrollY_ = v * kScrollUnit;
    update();
  });
  timer_.setInterval(200);
  connect(&timer_, &QTimer::timeout, this, [this] { FlashStep(); });
  autoScroll_.setInterval(kAutoScrollMs);
  connect(&autoScroll_, &QTimer::timeout, this, [this] { AutoScrollStep(); });
  // The bars' own actions go through the scroll handlers, which decide the
  // position.
  for (QScrollBar* bar : {hbar_, vbar_}) {
    // Qt emits this signal after moving the slider position but before the value follows. Scroll
    // therefore sees the proposed position, and setting its answer here replaces the proposal;
    // valueChanged then carries the result to scrollX_ or scrollY_. The vertical bar uses the same
    // left and right codes, told apart only by the limit passed.
    connect(bar, &QAbstractSlider::actionTriggered, this, [this, bar](int action) {
      const int code = action == QAbstractSlider::SliderSingleStepSub   ? kLineLeft
                       : action == QAbstractSlider::SliderSingleStepAdd ? kLineRight
                       : action == QAbstractSlider::SliderPageStepSub   ? kPageLeft
                       : action == QAbstractSlider::SliderPageStepAdd   ? kPageRight
                       : action == QAbstractSlider::SliderToMinimum     ? kScrollLeft
                       : action == QAbstractSlider::SliderToMaximum     ? kScrollRight
                       : action == QAbstractSlider::SliderMove          ? kThumbTrack
                                                                        : kEndScroll;
      const int position = Scroll(bar, bar == hbar_ ? limitX_ : limitY_, code, bar->sliderPosition());
      bar->setSliderPosition(position);
    });
  }
  const QImage bitmap132(QStringLiteral(":/qor_ui/bitmap/132.bmp"));
  for (QRgb c : bitmap132.colorTable()) palette132_.push_back(c);
  // Qt no longer clears the background before a paint, so Paint has to fill the invalid part
  // itself before drawing.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  LayoutBars();
  Trace("(PVW) end constructor");
}

TPrevCoWin::~TPrevCoWin() {
  timer_.stop();
  autoScroll_.stop();
  // A drag under way ends with the window: its hold on the pump goes.
  op_ = Op::kNone;
  // Holds on the pump are paired with releases, so one taken by an unfinished drag must be given
  // back here, and only if it was taken.
  if (pumpHeld_) engine_.ReleasePump();
  pumpHeld_ = false;
  viewPicture_ = QImage();
  for (int i = 0; i < kPreviewRecords; ++i) FreeSection(i);
  FreeDib(view_);
  FreeDib(filtered_);
  FreeDib(working_);
}

void TPrevCoWin::Trace(const char* text) const {
  if (trace) trace(text);
}

// Counts the repaints asked for because the content changed. Scrolling and flashing call update()
// directly and leave the count alone.
void TPrevCoWin::Invalidate() {
  ++invalidations_;
  update();
}

void TPrevCoWin::Notify(UINT code) {
  if (notifyWindow) SendMessageA(notifyWindow, code, 0, 0);
}

HWND TPrevCoWin::ParentWindow() const { return parentWidget() ? WindowHost::HwndOf(parentWidget()) : nullptr; }

// The result is a new DIB that the caller must free. A missing source or a size below one pixel
// gives null, which callers take as "no picture". Once fallback_ is set, every scaling goes
// through ResizeDib.
void* TPrevCoWin::Scaled(void* source, int width, int height) {
  if (!source || width < 1 || height < 1) return nullptr;
  return fallback_ ? ResizeDib(source, width, height) : MakeViewDib(source, hwnd(), width, height);
}

QImage TPrevCoWin::PictureOf(const void* dib) const {
  DibShape s;
  if (!CheckDib(dib, &s)) return {};
  QImage image(s.width, s.height, QImage::Format_RGB32);
  if (image.isNull()) return {};
  QRgb table[256] = {};
  const int entries = s.bits < 24 ? 1 << s.bits : 0;
  // Palette entries are four bytes each, starting after the 40-byte header, in the order blue,
  // green, red. The loop also stops at the bytes actually present: with 64 palette bytes, entry 15
  // ends at byte 63 and entry 16 is not read. Colours left out stay zero, which shows as black.
  for (int i = 0; i < entries && static_cast<std::uint32_t>(4 * i + 3) < s.paletteBytes; ++i) {
    const std::uint8_t* e = s.base + 40 + 4 * i;
    table[i] = qRgb(e[2], e[1], e[0]);
  }
  for (int y = 0; y < s.height; ++y) {
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    const std::uint8_t* in = s.Row(y);
    if (s.bits == 24) {
      for (int x = 0; x < s.width; ++x) out[x] = qRgb(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
    } else {
      for (int x = 0; x < s.width; ++x) out[x] = table[PixelAt(s, x, y)];
    }
  }
  // screenDepth, when set, overrides the depth of the real screen.
  const int depth = screenDepth ? screenDepth() : this->depth();
  if (depth == 8 && !palette132_.empty()) {
    // A screen of 256 colours shows the view through bitmap 132's palette.
    const QList<QRgb> colours(palette132_.begin(), palette132_.end());
    image = image.convertToFormat(QImage::Format_Indexed8, colours, Qt::ThresholdDither)
                .convertToFormat(QImage::Format_RGB32);
  }
  return image;
}

// Takes ownership of the DIB and frees the one before it. The picture is a separate copy of the
// pixels, made here so that the two stay in step; null clears both.
void TPrevCoWin::SetFiltered(void* dib) {
  FreeDib(filtered_);
  filtered_ = dib;
  viewPicture_ = dib ? PictureOf(dib) : QImage();
}

int TPrevCoWin::ViewWidth() const {
  // The filtered picture decides the size as long as there is one. The plain view stands in before
  // the first filter run and while Rotate has the picture taken away.
  if (!viewPicture_.isNull()) return viewPicture_.width();
  int w = 0, h = 0, b = 0;
  return GetDibInfo(view_, &w, &h, &b) ? w : 0;
}

int TPrevCoWin::ViewHeight() const {
  if (!viewPicture_.isNull()) return viewPicture_.height();
  int w = 0, h = 0, b = 0;
  return GetDibInfo(view_, &w, &h, &b) ? h : 0;
}

void TPrevCoWin::Create() {
  SetupWindow();
  show();
}

// Builds the canvas in a fixed order: a half-size working copy, the view scaled from it, the
// boxes, the filtered picture, the window layout and last the turn. The boxes and limits are
// computed from the size of the view, so the view has to come first.
void TPrevCoWin::SetupWindow() {
  Trace("(PVW) start SetupWindow");
  void* copy = To24Bit(preview_);
  if (!copy) return;  // the canvas stays empty
  Trace("(PVW) Converted 24colors");
  int w = 0, h = 0, bits = 0;
  GetDibInfo(copy, &w, &h, &bits);
  char text[96];
  std::snprintf(text, sizeof text, "(PVW) Get size (w = %d, h = %d, bits = %d)", w, h, bits);
  Trace(text);
  // The working copy is half the preview in each direction and the zoom applies on top of that: a
  // preview 1700 pixels wide gives 850 here and, at the initial zoom of 0.5, a view of 425.
  const int ww = static_cast<int>(w * 0.5), wh = static_cast<int>(h * 0.5);
  working_ = ww > 0 && wh > 0 ? MakeViewDib(copy, hwnd(), ww, wh) : nullptr;
  if (!working_) {
    // The first failure of MakeViewDib switches the canvas to ResizeDib for good, because
    // fallback_ is not reset here or in Scaled.
    fallback_ = true;
    working_ = ww > 0 && wh > 0 ? ResizeDib(copy, ww, wh) : nullptr;
  }
  Trace("(PVW) Resized");
  // Without a working copy both sizes become 0, so Scaled returns null below and the message box
  // appears.
  if (!GetDibInfo(working_, &geometry_.workWidth, &geometry_.workHeight, &bits)) geometry_.workWidth = 0;
  if (!geometry_.workWidth) geometry_.workHeight = 0;
  Trace("(PVW) DIB Class created.");
  FreeDib(copy);
  Trace("(PVW) Free work buffer.");
  view_ = Scaled(working_, Trunc(static_cast<float>(geometry_.workWidth) * geometry_.zoom),
                 Trunc(static_cast<float>(geometry_.workHeight) * geometry_.zoom));
  if (!view_) context_.messageBox->Show(hwnd(), "Faital in Phase 4.", nullptr, MB_OK, 0);
  GetReadRect();
  Trace("(PVW) get read rect information");
  GetAreaRect();
  Trace("(PVW) get area rect information");
  GetStampRect();
  Trace("(PVW) get stamp rect information");
  CreateDib();
  Trace("(PVW) Created viewing image.");
  Resize();
  Trace("(PVW) resize window.");
  ScrollTo(0, 0);
  // The pictures are still unturned, while the constructor took the step from the wanted
  // orientation. Rotate turns by the difference between the two, so without this reset it would
  // find nothing to do and leave the picture unturned.
  geometry_.step = 0;
  SetReadLimit();
  Trace("(PVW) set reading limit");
  Rotate(context_.preview.orientation);
  Trace("(PVW) end SetupWindow");
}

TRect TPrevCoWin::RotateRect2(TRect r, int step) {
  Trace("--<RotateRect2>--");
  r = geometry_.RotateRect2(r, step);
  Trace("--End of RotateRect2()");
  return r;
}

TRect TPrevCoWin::ReRotateRect(TRect r) {
  Trace("--<ReRotateRect>--");
  r = geometry_.ReRotateRect(r, ViewWidth(), ViewHeight());
  Trace("--End of ReRotateRect()");
  return r;
}

void TPrevCoWin::ViewToPage(int x, int y, float* inchX, float* inchY) const {
  geometry_.ViewToPage(x, y, inchX, inchY);
}

// Rebuilds the frame from the page values in the context. A rectangle changed on screen is lost
// here unless StoreFrame has written it back first.
void TPrevCoWin::GetReadRect() {
  const PreviewParams& p = context_.preview;
  frame_.state = kPlaced;
  frame_.rect = RotateRect2(geometry_.PageToView(p.frameX, p.frameY, p.frameWidth, p.frameLength), geometry_.step);
}

void TPrevCoWin::SetReadLimit() {
  const AreaExtents& e = context_.limits.active;
  limit_ = geometry_.ReadingLimit(e.maximumWidth, e.maximumLength, ViewWidth(), ViewHeight());
}

void TPrevCoWin::CreateDib() {
  Trace("--<<< CreateDib >>>--");
  // Scales from the working copy and not from the current view, so repeated zooming does not add
  // up losses. The new view is unturned, whatever the step says. If scaling fails, the old view
  // stays.
  void* v = Scaled(working_, Trunc(static_cast<float>(geometry_.workWidth) * geometry_.zoom),
                   Trunc(static_cast<float>(geometry_.workHeight) * geometry_.zoom));
  if (v) {
    FreeDib(view_);
    view_ = v;
  }
  FilteringDib();
  Trace("--End of CreateDib()--");
}

// Filters the view and keeps the result only if no other run began meanwhile. The filter chain can
// pump messages, so another run may start inside this one; the ticket tells them apart. Returns
// true only when a new picture was stored.
bool TPrevCoWin::FilteringDib() {
  Trace("--<<FilteringDib>>--");
  // While this is above zero, Paint starts no area run of its own. Each way out has to lower it
  // again.
  ++runDepth_;
  bool kept = false;
  for (;;) {
    const std::uint32_t run = ++ticket_;
    engine_.ticket = run;
    latestView_ = run;
    const std::uint32_t start = GetTickCount();
    if (start > viewStart_) viewStart_ = start;
    int w = 0, h = 0, bits = 0;
    // The chain works on its own copy, scaled to the same size, because a nested Rotate or
    // CreateDib may free view_ while it runs.
    void* copy = GetDibInfo(view_, &w, &h, &bits) ? Scaled(view_, w, h) : nullptr;
    if (!copy) break;
    void* result = RunFilterChain(engine_, copy, ChainOfImage(context_.preview), run);
    FreeDib(copy);
    // Say this run has ticket 7. If an area run takes 8 in the meantime, the result is dropped,
    // but latestView_ is still 7 and the loop starts again with a new ticket. If a view run took
    // 8, latestView_ is 8 and this run gives up.
    if (result && engine_.ticket == run && start == viewStart_) {
      SetFiltered(result);
      kept = true;
      break;
    }
    FreeDib(result);
    Trace("--End of FilteringDib() throw!--");
    // A newer view run shows its own result; a run overtaken only by
    // another kind (an area run, a turn) filters the view again.
    if (!result || latestView_ != run) {
      --runDepth_;
      return false;
    }
  }
  --runDepth_;
  if (kept) Trace("--End of FilteringDib()--");
  return kept;
}

void TPrevCoWin::FreeSection(int i) {
  sections_[i].picture = QImage();
  FreeDib(sections_[i].dib);
  sections_[i].dib = nullptr;
}

// Returns false only when a newer run has overtaken this one. No view, an area outside it or a
// failed copy all return true and leave the section's old picture in place, so the caller goes on
// with the next section.
bool TPrevCoWin::BuildSection(int i, std::uint32_t run, std::uint32_t start) {
  int vw = 0, vh = 0, bits = 0;
  if (!GetDibInfo(view_, &vw, &vh, &bits)) return true;
  // Only the part over the view is filtered. An area from 400 to 450 on a view 425 wide gives a
  // piece 25 wide; Paint allows for a picture smaller than its box.
  const TRect region = Intersected({0, 0, vw, vh}, Normalized(areas_[i].rect));
  if (region.Width() <= 0 || region.Height() <= 0) return true;
  void* part = engine_.NewDib(region.Width(), region.Height(), bits, 100, 100);
  if (!part) return true;
  if (!engine_.CopyArea(view_, part, region.left, region.top, region.Width(), region.Height())) {
    FreeDib(part);
    return true;
  }
  void* result = RunFilterChain(engine_, part, ChainOfSection(context_.preview.sections[i]), run);
  FreeDib(part);
  if (engine_.ticket != run || start != areaStart_) {
    FreeDib(result);
    // Makes the next full area run build this section again, even if its box has not moved by
    // then.
    sections_[i].stale = true;
    return false;
  }
  if (!result) return true;
  // The old picture is dropped only now that its replacement exists, so a failed filter run leaves
  // something to show.
  FreeSection(i);
  sections_[i].dib = result;
  sections_[i].picture = PictureOf(result);
  sections_[i].stale = false;
  return true;
}

void TPrevCoWin::GetAreaRect() { RunAreas(); }

// Brings the area boxes in line with the context and filters their pictures. areaRequest chooses
// the work: -1 takes the sections that changed, -2 all that are not being dragged, and an index
// just that one. Returns false when a newer run took over.
bool TPrevCoWin::RunAreas() {
  Trace("--<GetAreaRect>--");
  ++runDepth_;
  const int r = areaRequest;
  const std::uint32_t run = ++ticket_;
  engine_.ticket = run;
  latestArea_ = run;
  const std::uint32_t start = GetTickCount();
  if (start > areaStart_) areaStart_ = start;
  bool changed[kPreviewRecords] = {};
  for (int i = 0; i < kPreviewRecords; ++i) {
    Box& b = areas_[i];
    // A box being dragged is ahead of the context, so its rectangle must not be overwritten from
    // there.
    if (b.state == kMoving) continue;
    const PreviewSection& s = context_.preview.sections[i];
    const TRect want = geometry_.PageToView(s.x, s.y, s.width, s.length);
    // The box is stored turned, while the wanted rectangle is in the unturned view. It is turned
    // back before comparing; otherwise any turned view would look changed.
    changed[i] = ReRotateRect(b.rect) != want || b.state != s.state || viewPicture_.isNull() || r == -2 ||
                 sections_[i].stale;
    b.state = s.state;
    if (b.state == kPlaced) b.rect = RotateRect2(want, geometry_.step);
    // A section lacking even one of its four values has no usable box, so it is hidden whatever
    // its state says.
    if (!(s.xAvailable && s.yAvailable && s.widthAvailable && s.lengthAvailable)) b.state = kHidden;
  }
  bool overtaken = false;
  if (r < 0) {
    for (int i = 0; i < kPreviewRecords; ++i) {
      if (!changed[i]) continue;
      if (overtaken) {
        sections_[i].stale = true;  // not reached by this run
      } else if (areas_[i].state == kPlaced) {
        overtaken = !BuildSection(i, run, start);
      } else {
        FreeSection(i);
      }
    }
  } else if (r < kPreviewRecords && areas_[r].state == kPlaced) {
    overtaken = !BuildSection(r, run, start);
  }
  // A request holds for one run; the next one is back to rebuilding only what changed.
  areaRequest = -1;
  --runDepth_;
  GetReadRect();
  Trace(overtaken ? "--End of GetAreaRect() throw!--" : "--End of GetAreaRect()");
  return !overtaken;
}

// Used both for measuring the stamp and for painting it, so that the text fits its box at each
// zoom.
QFont TPrevCoWin::StampFont(int i) const {
  const PreviewEndorser& e = context_.preview.endorsers[i];
  QFont font;
  if (e.fontFace) font.setFamily(QString::fromStdString(*e.fontFace));
  font.setPixelSize(StampFontHeight(e.fontSize, geometry_.zoom));
  font.setWeight(QFont::Normal);
  return font;
}

void TPrevCoWin::GetStampRect() {
  Trace("--<GetStampRect>--");
  for (int i = 0; i < kPreviewRecords; ++i) {
    Box& b = stamps_[i];
    if (b.state == kMoving) continue;
    const PreviewEndorser& e = context_.preview.endorsers[i];
    b.state = e.state;
    if (b.state != kPlaced) continue;
    const QFontMetrics metrics(StampFont(i));
    // A counter is measured as six digits whatever its text, so its box keeps one width. Paint
    // sets the text against the right edge of it.
    const QString text = e.kind == kImprintCounter ? QStringLiteral("888888")
                                                   : QString::fromStdString(e.text ? *e.text : std::string());
    const TRect box = StampBox(e.x, e.y, geometry_.zoom, metrics.horizontalAdvance(text), metrics.height());
    if (e.xAvailable && e.yAvailable)
      b.rect = PlaceStamp(box, geometry_.step, frame_.rect, limit_);
    else
      b.state = kHidden;
  }
  GetReadRect();
  Trace("--End of GetStampRect()");
}

// Writes the frame back to the context in page units before notifying, so the receiver already
// finds the new values. The final flag only chooses between the message for a finished drag and
// the one sent while dragging.
void TPrevCoWin::StoreFrame(bool final) {
  const PageRect p = StoreBox(geometry_, frame_.rect);
  PreviewParams& params = context_.preview;
  params.frameX = p.x;
  params.frameY = p.y;
  params.frameWidth = p.width;
  params.frameLength = p.length;
  Notify(final ? UM_PREVIEWFRAMECHANGED_DONE : UM_PREVIEWFRAMECHANGED_DRAGGED);
}

void TPrevCoWin::StoreArea(bool final) {
  PreviewParams& params = context_.preview;
  const int i = params.currentSection;
  if (i < 0 || i >= kPreviewRecords) return;
  const PageRect p = StoreBox(geometry_, areas_[i].rect);
  PreviewSection& s = params.sections[i];
  s.x = p.x;
  s.y = p.y;
  s.width = p.width;
  s.length = p.length;
  // The record is switched on only when the drag ends; until then just its position and size
  // follow the box.
  if (final) s.state = kRecordOn;
  Notify(final ? UM_PREVIEWAREACHANGED_SECTIONDONE : UM_PREVIEWAREACHANGED_SECTIONDRAGGED);
}

void TPrevCoWin::StoreStamp(bool final) {
  PreviewParams& params = context_.preview;
  const int i = params.currentEndorser;
  if (i < 0 || i >= kPreviewRecords) return;
  PreviewEndorser& e = params.endorsers[i];
  // The inverse of what GetStampRect does: it takes the turn, the frame, the limit and the zoom
  // into account to get back to page values.
  StampPosition(stamps_[i].rect.left, stamps_[i].rect.top, geometry_.step, frame_.rect, limit_, geometry_.zoom, &e.x,
                &e.y);
  if (final) e.state = kRecordOn;
  Notify(final ? UM_PREVIEWAREACHANGED_STAMPDONE : UM_PREVIEWAREACHANGED_STAMPDRAGGED);
}

void TPrevCoWin::Rotate(int orientation) {
  Trace("--<Rotate>--");
  const int target = StepOfOrientation(orientation);
  if (target < 0) return;
  // The number of quarter turns from the present step to the wanted one. Adding 4 keeps it from
  // going negative: from step 3 to step 0 gives 1, from 3 to 1 gives 2.
  const int n = (target - geometry_.step + 4) % 4;
  if (n == 0) return;
  Trace("--Rotate--Phase 0-1--");
  // Whatever filter run pumps now works on the unturned view: it is
  // overtaken.
  engine_.ticket = ++ticket_;
  Trace("--Rotate--Phase 0-2--");
  // The filtered picture is turned as it is, which saves running the filters again. The plain view
  // is turned separately below, because area sections are cut from it.
  void* copy = To24Bit(filtered_);
  Trace("--Rotate--Phase 0-3--");
  viewPicture_ = QImage();
  FreeDib(filtered_);
  filtered_ = nullptr;
  Trace("--Rotate--Phase 0-4--");
  if (!copy) return;
  Trace("--Rotate--Phase 0-5--");
  void* turned = RotateDib24(*this, copy, n);
  Trace("--Rotate--Phase 0-6--");
  FreeDib(copy);
  SetFiltered(turned);
  Trace("--Rotate--Phase 0-7--");
  Trace("--Rotate--Phase 1--");
  void* view = RotateDib24(*this, view_, n);
  FreeDib(view_);
  view_ = view;
  Trace("--Rotate--Phase 2--");
  // The step changes only after both pictures are turned, since the frame and the limit below
  // combine it with the view's size. A view of 425 by 550 is 550 by 425 after one turn.
  geometry_.step = target;
  GetReadRect();
  SetReadLimit();
  Trace("--Rotate--Phase 3--");
  if (mode == 1) {
    // The section pictures were cut from the unturned view, so all of them have to be made again.
    areaRequest = -2;
    GetAreaRect();
  } else if (mode == 2) {
    GetStampRect();
  }
  CheckSB(1);
  Resize();
  Trace("--Rotate--Phase 4--");
  if (parentWidget()) parentWidget()->update();
  Invalidate();
  Trace("--End of Rotate()");
}

void TPrevCoWin::DirectResize(float zoom) {
  Trace("--<DirectResize>--");
  const float old = geometry_.zoom;
  // The scroll position is kept as a point independent of zoom. Scrolled by 200 pixels at zoom 0.5
  // the anchor is 400; at zoom 1 that is 400 pixels again, so the same spot stays at the corner.
  int anchorX = Trunc(static_cast<float>(scrollX_) / old), anchorY = Trunc(static_cast<float>(scrollY_) / old);
  engine_.HoldPump();
  geometry_.zoom = zoom;
  CreateDib();
  if (geometry_.step == 0) {
    GetReadRect();
    GetAreaRect();
    GetStampRect();
    SetReadLimit();
    Invalidate();
  } else {
    const int step = geometry_.step;
    geometry_.step = 0;  // the view was made again unturned
    Rotate(OrientationOfStep(step));
  }
  engine_.ReleasePump();
  // The bars need their new ranges before the anchor is restored, because setting a value beyond
  // the range cuts it off.
  CheckSB(1);
  anchorX = Trunc(static_cast<float>(anchorX) * zoom);
  anchorY = Trunc(static_cast<float>(anchorY) * zoom);
  ScrollTo(0, 0);
  ScrollTo(anchorX / kScrollUnit, anchorY / kScrollUnit);
  Resize();
  Trace("--End of DirectResize()");
}

void TPrevCoWin::RedrawArea() {
  Trace("--<RedrawArea>--");
  areaRequest = context_.preview.currentSection;
  // An overtaken run asks for no repaint; its unfinished sections stay marked stale.
  if (RunAreas()) Invalidate();
  Trace("--End of RedrawArea()");
}

void TPrevCoWin::RedrawView() {
  Trace("--<RedrawView>--");
  const bool kept = FilteringDib();
  GetReadRect();
  SetReadLimit();
  if (kept) Invalidate();
  Trace("--End of RedrawView()");
}

void TPrevCoWin::Resize() {
  Trace("====== Resize() called, ======");
  engine_.HoldPump();
  // SendMessage returns only after the parent has handled the message, so the parent can settle
  // its own layout before its size is read below.
  if (HWND parent = ParentWindow()) SendMessageA(parent, UM_PV_RESIZED, 0, 0);
  if (QWidget* dialog = parentWidget()) {
    // topOffset is a screen coordinate and is turned into one of the dialog. With topOffset 120
    // and the dialog's top at 100, y is 20; a dialog 500 high then gives a height of 479, which
    // leaves one pixel free at the bottom, as at both sides.
    const int y = topOffset - dialog->mapToGlobal(QPoint(0, 0)).y();
    PlaceWindow(hwnd(), nullptr, 1, y, dialog->width() - 2, (dialog->height() - 1) - y,
                SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
  }
  LayoutBars();
  CheckSB(0);
  engine_.ReleasePump();
  Trace("====== Resize() is end, ======");
}

void TPrevCoWin::LayoutBars() {
  const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // isHidden asks for the bar's own flag. isVisible would also be false while the parent is not
  // shown yet, and the layout would then leave no room for the bars.
  const bool h = !hbar_->isHidden(), v = !vbar_->isHidden();
  const int cw = std::max(0, width() - (v ? extent : 0)), ch = std::max(0, height() - (h ? extent : 0));
  hbar_->setGeometry(0, ch, cw, extent);
  vbar_->setGeometry(cw, 0, extent, ch);
  client_ = {0, 0, cw, ch};
}

void TPrevCoWin::ScrollTo(int unitsX, int unitsY) {
  hbar_->setValue(unitsX);
  vbar_->setValue(unitsY);
  // The values are read back because the bars clamp them to their range. It also covers an
  // unchanged value, for which Qt sends no valueChanged.
  scrollX_ = hbar_->value() * kScrollUnit;
  scrollY_ = vbar_->value() * kScrollUnit;
}

void TPrevCoWin::CheckSB(int keep) {
  Trace("-- CheckSB() Enter");
  const int vw = ViewWidth(), vh = ViewHeight();
  const ScrollAxis ax = ScrollOf(vw, client_.Width()), ay = ScrollOf(vh, client_.Height());
  limitX_ = ax.limit;
  limitY_ = ay.limit;
  // The scroller's range is the view in units, its page the client: the
  // last position shows the view's last unit at the client's start.
  hbar_->setRange(0, std::max(0, ax.range - ax.page + 1));
  hbar_->setPageStep(std::max(1, ax.page));
  vbar_->setRange(0, std::max(0, ay.range - ay.page + 1));
  vbar_->setPageStep(std::max(1, ay.page));
  // With 0 the position is first pulled back for the new view and client sizes. DirectResize and
  // Rotate pass 1 to skip this step.
  if (keep == 0) ScrollTo(ScrollBack(vw, client_.Width(), hbar_->value()), ScrollBack(vh, client_.Height(), vbar_->value()));
  hbar_->setVisible(ax.shown);
  vbar_->setVisible(ay.shown);
  // An axis without a bar goes back to 0; otherwise part of the view would be out of reach.
  ScrollTo(ax.shown ? hbar_->value() : 0, ay.shown ? vbar_->value() : 0);
  LayoutBars();
  update();
  Trace("-- CheckSB() End");
}

void TPrevCoWin::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutBars();
}

void TPrevCoWin::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const QRect client(0, 0, client_.Width(), client_.Height());
  const QRect invalid = event->rect() & client;
  if (invalid.isEmpty()) return;
  p.setClipRect(invalid);
  // From here on the painter works in view coordinates, the ones the boxes are stored in. The
  // invalid rectangle is shifted the opposite way to match.
  p.translate(-scrollX_, -scrollY_);
  Paint(p, invalid.translated(scrollX_, scrollY_));
}

void TPrevCoWin::Paint(QPainter& p, const QRect& invalid) {
  Trace("-- <<< PAINT >>> --");
  p.fillRect(invalid, palette().color(QPalette::Window));
  if (!viewPicture_.isNull()) {
    const QRect part = invalid & viewPicture_.rect();
    if (!part.isEmpty()) p.drawImage(part.topLeft(), viewPicture_, part);
  }
  const PreviewParams& params = context_.preview;
  if (mode == 1) {
    // Qt paints a widget once at a time: no message is dispatched from the
    // effects here, and no run starts while one pumps.
    if (runDepth_ == 0) {
      engine_.HoldPump();
      GetAreaRect();
      engine_.ReleasePump();
    }
    for (int i = 0; i < kPreviewRecords; ++i) {
      const Box& b = areas_[i];
      if (b.state != kPlaced && b.state != kMoving) continue;
      const TRect r = Normalized(b.rect);
      const QImage& picture = sections_[i].picture;
      if (!picture.isNull()) {
        // The picture can differ from the box in size, for example while the box is being dragged;
        // only the part that fits in both is drawn, without scaling.
        const QRect source(0, 0, std::min(picture.width(), r.Width()), std::min(picture.height(), r.Height()));
        p.drawImage(QPoint(r.left, r.top), picture, source);
      }
      Box3(p, b.rect, i == params.currentSection ? kRed : kGreen);
      if (b.state == kMoving) Box3(p, b.rect, kCyan);
    }
  } else if (mode == 2) {
    for (int i = 0; i < kPreviewRecords; ++i) {
      const Box& b = stamps_[i];
      if (b.state != kPlaced && b.state != kMoving) continue;
      Box3(p, b.rect, b.state == kMoving ? kCyan : i == params.currentEndorser ? kRed : kGreen);
      const PreviewEndorser& e = params.endorsers[i];
      QFont font = StampFont(i);
      font.setFixedPitch(false);
      p.setFont(font);
      p.setPen(QColor(e.red, e.green, e.blue));
      p.setBackgroundMode(Qt::TransparentMode);
      const QString text = QString::fromStdString(e.text ? *e.text : std::string());
      const TRect r = Normalized(b.rect);
      if (e.kind == kImprintCounter)
        p.drawText(QRect(r.left, r.top, r.Width(), r.Height()), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                   text);
      else
        p.drawText(QRect(r.left, r.top, 32767, 32767), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
      p.setBackgroundMode(Qt::OpaqueMode);
    }
  }
  if (frame_.state == kPlaced) Box4(p, 0);
  // What the window system would have drawn over the picture outside the
  // paint: the flash phase of the frame (XOR white) and the rubber bands
  // (NOT, dashed).
  if (flashOn_ && frame_.state == kPlaced) {
    // XOR with white inverts the frame's pixels, so its black and white parts change places in
    // this phase.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    Stroke(p, OutlinePath(frame_.rect), kSolid, Qt::white);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  if (!bands_.empty()) {
    p.save();
    // The bands are kept in client coordinates, so the scroll shift is taken back for them.
    p.translate(scrollX_, scrollY_);
    p.setCompositionMode(QPainter::RasterOp_NotDestination);
    const int cw = client_.Width(), ch = client_.Height();
    for (const TRect& band : bands_) {
      const TRect n = Normalized(band);
      const TRect c{std::clamp(n.left, 0, std::max(0, cw - 1)), std::clamp(n.top, 0, std::max(0, ch - 1)),
                    std::clamp(n.right, 0, std::max(0, cw - 1)), std::clamp(n.bottom, 0, std::max(0, ch - 1))};
      const std::vector<QPoint> path = OutlinePath(c);
      // Clamping moves an edge outside the client onto its border, where it must not show. In a
      // client 400 wide, a band reaching to 500 is clamped to 399, but 500 is not inside, so no
      // right edge is drawn.
      auto inside = [&](const QPoint& q) {
        return (q.x() == c.left && n.left >= 0 && n.left < cw) || (q.x() == c.right && n.right >= 0 && n.right < cw) ||
               (q.y() == c.top && n.top >= 0 && n.top < ch) || (q.y() == c.bottom && n.bottom >= 0 && n.bottom < ch);
      };
      for (std::size_t i = 0; i < path.size(); ++i)
        if (PatternOn(kDash, i) && inside(path[i])) p.fillRect(QRect(path[i], QSize(1, 1)), Qt::white);
    }
    p.restore();
  }
  Trace("-- <<< End of PAINT >>> --");
}

void TPrevCoWin::Box3(QPainter& p, const TRect& r, int kind) {
  Trace("TPrevCoWin::Box3()");
  if (mode == 0) {
    Stroke(p, OutlinePath(r), kDash, Qt::white);
    return;
  }
  const QColor colour = kind == kRed ? QColor(255, 0, 0) : kind == kCyan ? QColor(0, 255, 255) : QColor(0, 255, 0);
  Stroke(p, OutlinePath(r), kSolid, colour);
}

void TPrevCoWin::Box4(QPainter& p, int kind) {
  Trace("TPrevCoWin::Box4(0)");
  // Flashing starts with the first paint that shows the frame.
  if (!timer_.isActive()) timer_.start();
  if (kind != 0) return;
  TRect r = Normalized(frame_.rect);
  r.left = std::max(0, r.left);
  r.top = std::max(0, r.top);
  const std::vector<QPoint> path = OutlinePath(r);
  // A black pattern over a solid white line keeps the frame visible on both light and dark
  // pictures.
  Stroke(p, path, kSolid, Qt::white);
  Stroke(p, path, kDashDot, Qt::black);
}

void TPrevCoWin::FlashStep() {
  flashOn_ = !flashOn_;
  // Only the edges are repainted, shifted from view to client coordinates.
  update(OutlineRegion(frame_.rect).translated(-scrollX_, -scrollY_));
}

// Works as a toggle: the first call with a band shows it and a second call with the same band
// removes it. To move a band, the caller must pass the old rectangle again before the new one.
void TPrevCoWin::Box2(TRect band) {
  Trace("TPrevCoWin::Box2()-1");
  auto at = std::find(bands_.begin(), bands_.end(), band);
  if (at != bands_.end())
    bands_.erase(at);
  else
    bands_.push_back(band);
  Trace("TPrevCoWin::Box2()-2");
  const int cw = client_.Width(), ch = client_.Height();
  const TRect n = Normalized(band);
  // Uses the same clamping as Paint, so the repainted edges are those where the dashes appear.
  update(OutlineRegion({std::clamp(n.left, 0, std::max(0, cw - 1)), std::clamp(n.top, 0, std::max(0, ch - 1)),
                        std::clamp(n.right, 0, std::max(0, cw - 1)), std::clamp(n.bottom, 0, std::max(0, ch - 1))}));
  Trace("TPrevCoWin::Box2()-3");
}
