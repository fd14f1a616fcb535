// The preview canvas's arithmetic, without a window: the mappings between
// the page (inches), the working image (50 pixels an inch, unrotated) and
// the view (working image x zoom, turned by the rotation step), the reading
// limit, the stamp placement relative to the frame and its inverse, the
// storing of a box, the scroll limits and the pixel map of a turn.
//
// All values follow the canvas's own number forms: the zoom is a 32-bit
// float, a result is truncated toward zero where a pixel is made of it.
#pragma once

#include "preview/dib_funcs.h"

#include <cstdint>

// The canvas's rectangles (left, top, right, bottom).
struct TRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const TRect&) const = default;
};

// Left/right and top/bottom swapped where they are the wrong way round.
TRect Normalized(TRect r);
// The part both share (right and bottom exclusive); empty (all 0) when none.
TRect Intersected(const TRect& a, const TRect& b);

// Working pixels an inch.
constexpr int kPreviewDpi = 50;
// Scroll unit, pixels.
constexpr int kScrollUnit = 8;

// The rotation step (0 .. 3) of an orientation flag (1, 2, 4, 8); -1 for
// anything else. And back.
int StepOfOrientation(int flag);
int OrientationOfStep(int step);

// What the mappings depend on: the working image's size, the zoom, the step.
struct CanvasGeometry {
  int workWidth = 0, workHeight = 0;  // W, H
  float zoom = 0.5f;
  int step = 0;

  // Inches (negative as 0) to pixels of the unrotated view.
  int InchToView(float inches) const;
  // A rectangle of the unrotated view into the view at the step, normalised.
  TRect RotateRect2(TRect r, int atStep) const;
  TRect RotateRect2(TRect r) const { return RotateRect2(r, step); }
  // A view rectangle back into the unrotated view; viewWidth and viewHeight
  // are those of the displayed view.
  TRect ReRotateRect(TRect r, int viewWidth, int viewHeight) const;
  // A view point to inches.
  void ViewToPage(int x, int y, float* inchX, float* inchY) const;
  // The rectangle of x, y, width, length inches in the view.
  TRect PageToView(float x, float y, float width, float length) const;
  // The reading limit: the largest scan area (millimetres) in the view.
  TRect ReadingLimit(int maxWidthMm, int maxLengthMm, int viewWidth, int viewHeight) const;
};

// A box stored back as the page sees it: both corners through ViewToPage,
// the smaller values as the origin.
struct PageRect {
  float x = 0, y = 0, width = 0, length = 0;
};
PageRect StoreBox(const CanvasGeometry& g, const TRect& box);

// Stamps. The font height of a size in points at the zoom, at least 1.
int StampFontHeight(int points, float zoom);
// The stamp's box at its imprint position before it is placed, with the
// text's extent.
TRect StampBox(float x, float y, float zoom, int textWidth, int textHeight);
// The box placed relative to the frame F and the reading limit L at the
// step (the text itself never turns).
TRect PlaceStamp(const TRect& box, int step, const TRect& frame, const TRect& limit);
// The inverse: the imprint position (inches) of a box whose top-left
// corner is (x, y).
void StampPosition(int x, int y, int step, const TRect& frame, const TRect& limit, float zoom, float* inchX,
                   float* inchY);

// The scroll arithmetic of one direction: view and client sizes (pixels).
struct ScrollAxis {
  int limit = 0;     // (view - client) / 8 + 1, units
  int range = 0;     // view / 8, units
  int page = 0;      // client / 8, units
  bool shown = false;  // the view is not smaller than the client
};
ScrollAxis ScrollOf(int view, int client);
// The position after the overhang check: when the client's far edge lies
// beyond the view, the view scrolls back by overhang / 8 units (never
// before 0).
int ScrollBack(int view, int client, int position);

// The pixel map of a turn by n quarter turns clockwise (1, 2, 3) of a
// 24-bit block: a new block, w x h or h x w, or null (a block that does not
// pass, another depth, no memory, n outside 1 .. 3).
void* RotateDib24(const TDIBfuncs& f, const void* source, int n);
