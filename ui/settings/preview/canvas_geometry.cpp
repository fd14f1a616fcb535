// The preview canvas's arithmetic (see canvas_geometry.h).
#include "preview/canvas_geometry.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Truncation toward zero of a float, kept inside the int range.
int Trunc(double v) {
  // The negated test also catches NaN, which becomes 0. Casting NaN or an out-of-range value to
  // int is undefined, so the cast comes last.
  if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int>(v);
}

}  // namespace

// An inverted rectangle stays inverted through a turn, so both rotations end with this.
TRect Normalized(TRect r) {
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  return r;
}

// Rectangles that miss or merely touch give the all-zero rectangle, not an inverted one.
TRect Intersected(const TRect& a, const TRect& b) {
  TRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) return {};
  return r;
}

// Accepts exactly one flag bit; 0 or a combination such as 3 gives -1.
int StepOfOrientation(int flag) {
  switch (flag) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return -1;
  }
}

// The mask wraps the step, so 4 gives 1 again, and the -1 of StepOfOrientation comes out as 8
// rather than as an error.
int OrientationOfStep(int step) { return 1 << (step & 3); }

// Truncates twice, before and after the zoom: 10.9 pixels at zoom 2 become 10 and then 20, not 21.
// Negative inches count as 0.
int CanvasGeometry::InchToView(float inches) const {
  if (inches < 0) inches = 0;
  const int p = Trunc(static_cast<float>(kPreviewDpi) * inches);
  return Trunc(static_cast<float>(p) * zoom);
}

// Turns a zoomed rectangle by atStep, not by the member step. With hz = 100, step 1 takes {10, 20,
// 30, 40} to {59, 10, 79, 30}: y counts back from the far edge and becomes x.
TRect CanvasGeometry::RotateRect2(TRect r, int atStep) const {
  const float wz = static_cast<float>(workWidth) * zoom, hz = static_cast<float>(workHeight) * zoom;
  TRect t = r;
  switch (atStep) {
    case 1:
      t = {Trunc(hz - 1 - r.bottom), r.left, Trunc(hz - 1 - r.top), r.right};
      break;
    case 2:
      t = {Trunc(wz - 1 - r.right), Trunc(hz - 1 - r.bottom), Trunc(wz - 1 - r.left), Trunc(hz - 1 - r.top)};
      break;
    case 3:
      t = {r.top, Trunc(wz - 1 - r.right), r.bottom, Trunc(wz - 1 - r.left)};
      break;
    default: break;
  }
  return Normalized(t);
}

// Undoes RotateRect2 for the member step. Steps 1 and 3 subtract from the view's size, which is
// already turned: with viewWidth 100, {59, 10, 79, 30} returns to {10, 20, 30, 40}.
TRect CanvasGeometry::ReRotateRect(TRect r, int viewWidth, int viewHeight) const {
  const float wz = static_cast<float>(workWidth) * zoom, hz = static_cast<float>(workHeight) * zoom;
  TRect t = r;
  switch (step) {
    case 1:
      t = {r.top, viewWidth - 1 - r.right, r.bottom, viewWidth - 1 - r.left};
      break;
    case 2:
      t = {Trunc(wz - 1 - r.right), Trunc(hz - 1 - r.bottom), Trunc(wz - 1 - r.left), Trunc(hz - 1 - r.top)};
      break;
    case 3:
      t = {viewHeight - 1 - r.bottom, r.left, viewHeight - 1 - r.top, r.right};
      break;
    default: break;
  }
  return Normalized(t);
}

// Turns the point back first, then divides by zoom times resolution. Nothing is clamped, so a
// point outside the page can give negative inches.
void CanvasGeometry::ViewToPage(int x, int y, float* inchX, float* inchY) const {
  const float s = zoom * static_cast<float>(kPreviewDpi);
  const float wz = static_cast<float>(workWidth) * zoom, hz = static_cast<float>(workHeight) * zoom;
  float px = static_cast<float>(x), py = static_cast<float>(y);
  switch (step) {
    case 1: px = static_cast<float>(y), py = hz - 1 - static_cast<float>(x); break;
    case 2: px = wz - 1 - static_cast<float>(x), py = hz - 1 - static_cast<float>(y); break;
    case 3: px = wz - 1 - static_cast<float>(y), py = static_cast<float>(x); break;
    default: break;
  }
  *inchX = px / s;
  *inchY = py / s;
}

// Far edges are converted from the sums, not from a separately rounded width. No rotation is
// applied.
TRect CanvasGeometry::PageToView(float x, float y, float width, float length) const {
  return {InchToView(x), InchToView(y), InchToView(x + width), InchToView(y + length)};
}

// Follows the page's origin corner as it turns: top left, top right, bottom right, bottom left for
// steps 0 to 3. Width and length trade places at 1 and 3.
TRect CanvasGeometry::ReadingLimit(int maxWidthMm, int maxLengthMm, int viewWidth, int viewHeight) const {
  auto m = [&](int mm) {
    return Trunc(static_cast<double>(mm) * static_cast<double>(zoom) * kPreviewDpi * 0.03937007874015748);
  };
  const int w = m(maxWidthMm), l = m(maxLengthMm);
  switch (step) {
    case 1: return {std::max(0, viewWidth - l), 0, viewWidth, w};
    case 2: return {std::max(0, viewWidth - w), std::max(0, viewHeight - l), viewWidth, viewHeight};
    case 3: return {0, std::max(0, viewHeight - w), l, viewHeight};
    default: return {0, 0, w, l};
  }
}

// A turn can swap which corner is smaller, so both are converted and then sorted.
PageRect StoreBox(const CanvasGeometry& g, const TRect& box) {
  float x0, y0, x1, y1;
  g.ViewToPage(box.left, box.top, &x0, &y0);
  g.ViewToPage(box.right, box.bottom, &x1, &y1);
  PageRect p;
  p.x = std::min(x0, x1);
  p.y = std::min(y0, y1);
  p.width = std::max(x0, x1) - p.x;
  p.length = std::max(y0, y1) - p.y;
  return p;
}

// The floor of 1 keeps a tiny zoom from giving height 0.
int StampFontHeight(int points, float zoom) {
  const double h = static_cast<double>(points) * kPreviewDpi * static_cast<double>(zoom) * (1.0 / 72) * 7 * (1.0 / 6);
  return std::max(1, Trunc(h));
}

TRect StampBox(float x, float y, float zoom, int textWidth, int textHeight) {
  const float ox = static_cast<float>(kPreviewDpi) * x * zoom, oy = static_cast<float>(kPreviewDpi) * y * zoom;
  return {Trunc(ox), Trunc(oy), Trunc(ox + static_cast<float>(textWidth)), Trunc(oy + static_cast<float>(textHeight))};
}

// With f {10, 20, 110, 220}, l {0, 0, 120, 240} and box at (50, 60), step 1 gives dx 30 and dy 50,
// so the corner lands at (40, 70).
TRect PlaceStamp(const TRect& box, int step, const TRect& f, const TRect& l) {
  int dx, dy;
  switch (step) {
    case 1: dx = box.left - f.top, dy = box.top - (l.right - f.right); break;
    case 2: dx = box.left - (l.right - f.right), dy = box.top - (l.bottom - f.bottom); break;
    case 3: dx = box.left - (l.bottom - f.bottom), dy = box.top - f.left; break;
    default: return box;
  }
  return {f.left + dx, f.top + dy, f.left + dx + box.Width(), f.top + dy + box.Height()};
}

// Reverses PlaceStamp's shift, then converts to inches: (40, 70) in that example returns to 40 -
// 10 + 20 = 50 and 70 - 20 + 10 = 60.
void StampPosition(int x, int y, int step, const TRect& f, const TRect& l, float zoom, float* inchX, float* inchY) {
  const float s = zoom * static_cast<float>(kPreviewDpi);
  int px = x, py = y;
  switch (step) {
    case 1: px = x - f.left + f.top, py = y - f.top + l.right - f.right; break;
    case 2: px = x - f.left + l.right - f.right, py = y - f.top + l.bottom - f.bottom; break;
    case 3: px = x - f.left + l.bottom - f.bottom, py = y - f.top + f.left; break;
    default: break;
  }
  *inchX = static_cast<float>(px) / s;
  *inchY = static_cast<float>(py) / s;
}

ScrollAxis ScrollOf(int view, int client) {
  ScrollAxis a;
  a.limit = (view - client) / kScrollUnit + 1;
  a.range = view / kScrollUnit;
  a.page = client / kScrollUnit;
  a.shown = !(view < client);
  return a;
}

int ScrollBack(int view, int client, int position) {
  // Negative when blank space would follow the last pixel. If the unit were 10, view 100, client
  // 50 and position 8 would give -31, so three steps back to 5.
  const int overhang = (view - 1) - (client + position * kScrollUnit);
  if (overhang < 0) position += overhang / kScrollUnit;
  return std::max(0, position);
}

// Returns a new block that the caller frees, or null. Odd turns swap width and height; one turn
// moves pixel (0, 0) of a 3 x 2 source to (1, 0).
void* RotateDib24(const TDIBfuncs& f, const void* source, int n) {
  DibShape s;
  if (n < 1 || n > 3 || !TDIBfuncs::CheckDib(source, &s) || s.bits != 24) return nullptr;
  const bool odd = n != 2;
  void* target = f.AllocDib(odd ? s.height : s.width, odd ? s.width : s.height, 24);
  DibShape t;
  if (!target || !TDIBfuncs::CheckDib(target, &t)) {
    TDIBfuncs::FreeDib(target);
    return nullptr;
  }
  for (int y = 0; y < s.height; ++y) {
    const std::uint8_t* in = s.Row(y);
    for (int x = 0; x < s.width; ++x) {
      int tx, ty;
      switch (n) {
        case 1: tx = s.height - 1 - y, ty = x; break;
        case 2: tx = s.width - 1 - x, ty = s.height - 1 - y; break;
        default: tx = y, ty = s.width - 1 - x; break;
      }
      std::memcpy(t.Row(ty) + 3 * static_cast<std::size_t>(tx), in + 3 * static_cast<std::size_t>(x), 3);
    }
  }
  return target;
}
