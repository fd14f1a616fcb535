// Device contexts, fonts and bitmaps: a table of objects addressed by ids.
//
// Ids are multiples of 4 and are never reused, so a deleted handle keeps
// failing. Stock objects have fixed ids below the first dynamic one.

#include "gdi/testing.h"
#include "gdi/wingdi.h"

#include "font_engine.h"

#include "win32/error.h"
#include "win32/text.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace {

using gdi::detail::FontFace;

// A stock object's id is the base plus four times its stock index. The stock bitmap sits at
// 0x1200, and all stock ids stay below kFirstDynamic, so the ids insert() hands out can never meet
// them.
constexpr std::uintptr_t kStockBase = 0x1000;
constexpr std::uintptr_t kStockBitmap = kStockBase + 0x200;
constexpr std::uintptr_t kFirstDynamic = 0x10000;
constexpr int kScreenLogPixels = 96;
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
// 512 MiB. Besides limiting memory, this bound lets a row's stride fit an int and a bitmap's total
// size fit the LONG that GetBitmapBits answers.
constexpr std::uint64_t kMaxBitmapBytes = 512ull << 20;

struct FontObject {
  LOGFONTA log{};
  std::shared_ptr<FontFace> face;  // stock fonts: opened at first use
};

// The defaults describe a 1x1 monochrome bitmap. A monochrome row is padded to 16 bits, hence the
// stride of 2 bytes for a single pixel.
struct BitmapObject {
  int width = 1, height = 1, bpp = 1, stride = 2;
  std::vector<std::uint8_t> bits;
  // Zero means free. It also stays zero for the stock bitmap, which any number of memory contexts
  // may hold at the same time.
  std::uintptr_t selected_in = 0;  // the memory context holding it

  // Monochrome: the nearer of black and white.
  static bool white(COLORREF color) {
    // A weighted brightness from 0 to 255, cut at 128. Pure green gives 255 * 587 / 1000 = 149 and
    // counts as white; pure red gives 76 and counts as black.
    return (GetRValue(color) * 299u + GetGValue(color) * 587u + GetBValue(color) * 114u) / 1000u >= 128;
  }
  // There is no range check here: the callers clip to the bitmap first, and a coordinate outside
  // it would write beyond the row or the buffer.
  void set(std::int64_t x, std::int64_t y, COLORREF color) {
    std::uint8_t* row = &bits[static_cast<std::size_t>(y) * stride];
    if (bpp == 1) {
      // The leftmost pixel is the highest bit. For x = 10 the byte is 10 >> 3 = 1 and the mask is
      // 0x80 >> 2 = 0x20.
      const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (x & 7));
      if (white(color))
        row[x >> 3] |= mask;
      else
        row[x >> 3] &= static_cast<std::uint8_t>(~mask);
    } else {
      std::uint8_t* p = row + x * 4;
      p[0] = GetBValue(color);
      p[1] = GetGValue(color);
      p[2] = GetRValue(color);
      p[3] = 0;
    }
  }
  // Like set(), this relies on the caller for the range. A 32-bit pixel is stored blue, green,
  // red; its fourth byte, which may come from a caller's buffer, is ignored.
  COLORREF get(std::int64_t x, std::int64_t y) const {
    const std::uint8_t* row = &bits[static_cast<std::size_t>(y) * stride];
    if (bpp == 1) return ((row[x >> 3] >> (7 - (x & 7))) & 1) ? RGB(255, 255, 255) : RGB(0, 0, 0);
    const std::uint8_t* p = row + x * 4;
    return RGB(p[2], p[1], p[0]);
  }
};

// Font and bitmap are kept as ids, not pointers, and looked up at each use. SelectObject, DeleteDC
// and DeleteObject together keep an object from being deleted while a context still names it.
struct DcObject {
  bool memory = false;
  int map_mode = MM_TEXT;
  COLORREF background = RGB(255, 255, 255);
  COLORREF text = RGB(0, 0, 0);
  int background_mode = OPAQUE;
  std::uintptr_t font = kStockBase + SYSTEM_FONT * 4;
  std::uintptr_t bitmap = 0;  // memory contexts only
};

// The variant tells the kind of object behind a handle. Stock objects answer DeleteObject with
// success but stay in the table.
struct Object {
  std::variant<FontObject, BitmapObject, DcObject> value;
  bool stock = false;
};

// The mutex guards every field, and it is also the lock the font engine requires, because the
// faces' glyph tables and the engine's caches change while text is measured or drawn.
struct State {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, Object> objects;
  std::uintptr_t next = kFirstDynamic;
  // The transparent comparison lets injected() look up a string_view without building a string.
  std::map<std::string, unsigned, std::less<>> faults;
  // Counts only what insert() added and erase() has not removed, so the stock objects are not in
  // it.
  std::size_t live = 0;
};

LOGFONTA stock_font(LONG height, LONG weight, const char* face) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfCharSet = DEFAULT_CHARSET;
  w32::CopyToField(lf.lfFaceName, sizeof lf.lfFaceName, face);
  return lf;
}

// The initialisation of the static runs once even when threads race, which matters because the
// mutex lives inside the object. The state is never deleted, so calls made while other static
// objects are destroyed still find it.
State& state() {
  static State* s = [] {
    auto* st = new State;
    // The stock fonts start without a face, so building the table loads no font library; dc_face()
    // opens them. The height 16 asks for a cell height, while -11 asks for an em height of 11
    // pixels.
    st->objects[kStockBase + SYSTEM_FONT * 4] = {FontObject{stock_font(16, FW_BOLD, "System"), nullptr}, true};
    st->objects[kStockBase + DEFAULT_GUI_FONT * 4] = {FontObject{stock_font(-11, FW_NORMAL, "MS Shell Dlg"), nullptr},
                                                      true};
    BitmapObject one;
    one.bits.assign(2, 0);
    st->objects[kStockBitmap] = {one, true};
    return st;
  }();
  return *s;
}

std::uintptr_t id(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }
template <class H>
H handle(std::uintptr_t value) {
  return reinterpret_cast<H>(value);
}

// True when a test asked for this call to fail. Caller holds the mutex.
bool injected(State& s, std::string_view function) {
  auto it = s.faults.find(function);
  if (it == s.faults.end()) return false;
  // The count runs down on each call and the entry goes when it fires. With n = 3 the first two
  // calls leave 2 and 1 and go on as usual, the third reaches 0 and fails, and later calls work
  // again.
  if (--it->second != 0) return false;
  s.faults.erase(it);
  return true;
}

// Answers null both for an unknown id and for an object of another kind, and leaves the last error
// to the caller. The pointer survives later inserts, since the map does not move its elements, but
// not the erasing of that object.
template <class T>
T* find(State& s, const void* h) {
  auto it = s.objects.find(id(h));
  if (it == s.objects.end()) return nullptr;
  return std::get_if<T>(&it->second.value);
}

// Sets the last error itself, so callers only have to return their own failure value.
DcObject* find_dc(State& s, HDC dc) {
  DcObject* d = find<DcObject>(s, dc);
  if (!d) SetLastError(ERROR_INVALID_HANDLE);
  return d;
}

// The id only ever moves up by 4, also after deletions, which is what keeps an old handle from
// naming a new object.
std::uintptr_t insert(State& s, Object object) {
  std::uintptr_t key = s.next;
  s.next += 4;
  s.objects.emplace(key, std::move(object));
  ++s.live;
  return key;
}

// The key must be that of an existing dynamic object: the live count drops without a check whether
// anything was erased.
void erase(State& s, std::uintptr_t key) {
  s.objects.erase(key);
  --s.live;
}

// The face of the context's font, opened now for a stock font.
FontFace* dc_face(State& s, const DcObject& dc) {
  // The opened face is stored in the font object, so every context using that font shares it. A
  // failed open stores nothing and is tried again at the next use. The pointer returned is
  // borrowed from the font object.
  FontObject* f = find<FontObject>(s, handle<void*>(dc.font));
  if (!f) return nullptr;
  if (!f->face) f->face = FontFace::Open(f->log);
  return f->face.get();
}

// Null for a screen context. Callers take that to mean 32 bits a pixel, or nothing to draw on.
BitmapObject* dc_bitmap(State& s, const DcObject& dc) {
  return dc.memory ? find<BitmapObject>(s, handle<void*>(dc.bitmap)) : nullptr;
}

std::uintptr_t new_bitmap(State& s, int width, int height, int bpp, const void* bits) {
  if (width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A zero in either dimension gives a 1x1 monochrome bitmap, whatever depth was asked for, and
  // the caller's bits are not read.
  if (width == 0 || height == 0) {
    width = height = 1;
    bpp = 1;
    bits = nullptr;
  }
  BitmapObject b;
  b.width = width;
  b.height = height;
  b.bpp = bpp;
  // Monochrome rows round up to 16 bits: a width of 16 takes 2 bytes, 17 takes (17 + 15) / 16 * 2
  // = 4. The 64-bit product cannot overflow for any two positive ints, so the limit is tested on
  // the true size before the stride is narrowed.
  const std::uint64_t stride = bpp == 1 ? (static_cast<std::uint64_t>(width) + 15) / 16 * 2
                                        : static_cast<std::uint64_t>(width) * 4;
  const std::uint64_t bytes = stride * static_cast<std::uint64_t>(height);
  if (bytes > kMaxBitmapBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  b.stride = static_cast<int>(stride);
  // The pixels are copied, so the caller keeps its buffer, which must hold stride * height bytes
  // with rows padded as above. A failed allocation becomes an error code instead of an exception
  // leaving the C interface.
  try {
    if (bits)
      b.bits.assign(static_cast<const std::uint8_t*>(bits), static_cast<const std::uint8_t*>(bits) + bytes);
    else
      b.bits.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return insert(s, {std::move(b), false});
}

// The coordinates are 64-bit so that a text position plus its width cannot overflow where an int
// would.
struct Box {
  std::int64_t left, top, right, bottom;  // right and bottom exclusive
  // Boxes that do not overlap give an inverted result, which empty() reports and which the drawing
  // loops run over zero times.
  Box intersect(const Box& o) const {
    return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
  }
  bool empty() const { return left >= right || top >= bottom; }
};

void fill(BitmapObject& b, Box box, COLORREF color) {
  // This clipping is what makes the unchecked set() and memset below stay inside the buffer.
  box = box.intersect({0, 0, b.width, b.height});
  if (box.empty()) return;
  for (std::int64_t y = box.top; y < box.bottom; ++y) {
    if (b.bpp != 1) {
      for (std::int64_t x = box.left; x < box.right; ++x) b.set(x, y, color);
      continue;
    }
    // Whole bytes at once, the partial bytes at both ends bit by bit.
    std::int64_t x = box.left;
    // For left = 3 and right = 29, this loop sets pixels 3 to 7, the memset covers 8 to 23 as two
    // bytes, and the last loop sets 24 to 28. A box inside one byte, such as 3 to 6, ends here
    // with no whole bytes left.
    for (; x < box.right && (x & 7) != 0; ++x) b.set(x, y, color);
    const std::int64_t whole = (box.right - x) / 8;
    if (whole > 0) {
      std::memset(&b.bits[static_cast<std::size_t>(y) * b.stride + static_cast<std::size_t>(x >> 3)],
                  BitmapObject::white(color) ? 0xFF : 0x00, static_cast<std::size_t>(whole));
      x += whole * 8;
    }
    for (; x < box.right; ++x) b.set(x, y, color);
  }
}

HFONT create_font(State& s, const LOGFONTA& in) {
  FontObject f;
  f.log = in;
  // The face name is a field of its own: cut it on a character boundary.
  w32::CopyToField(f.log.lfFaceName, sizeof f.log.lfFaceName,
                   std::string_view(in.lfFaceName, strnlen(in.lfFaceName, LF_FACESIZE)));
  // The face is opened at creation, so a font that cannot be loaded or has a height out of range
  // fails here and leaves no object behind.
  f.face = FontFace::Open(f.log);
  if (!f.face) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return handle<HFONT>(insert(s, {std::move(f), false}));
}

}  // namespace

extern "C" {

HDC WINAPI GetDC(HWND window) {
  // The window is checked before the mutex is taken, so no window code runs while the object table
  // is locked.
  const bool live = window == nullptr || IsWindow(window);  // the desktop is one
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (injected(s, "GetDC")) return nullptr;
  if (!live) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return handle<HDC>(insert(s, {DcObject{}, false}));
}

int WINAPI ReleaseDC(HWND, HDC dc) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (injected(s, "ReleaseDC")) return 0;
  DcObject* d = find_dc(s, dc);
  // A memory context is refused and stays alive; it has to go through DeleteDC, which also frees
  // its bitmap.
  if (!d || d->memory) return 0;
  erase(s, id(dc));
  return 1;
}

HDC WINAPI CreateCompatibleDC(HDC dc) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (injected(s, "CreateCompatibleDC")) return nullptr;
  // A null handle stands for the screen. The given context is only checked: its colours, font and
  // modes are not carried over.
  if (dc != nullptr && !find_dc(s, dc)) return nullptr;
  DcObject d;
  d.memory = true;
  // Until another bitmap is selected the context is monochrome, so CreateCompatibleBitmap on it
  // yields 1 bit a pixel, not 32.
  d.bitmap = kStockBitmap;
  return handle<HDC>(insert(s, {d, false}));
}

BOOL WINAPI DeleteDC(HDC dc) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (injected(s, "DeleteDC")) return FALSE;
  DcObject* d = find_dc(s, dc);
  if (!d || !d->memory) return FALSE;
  // The mark has to go before the context does; otherwise the bitmap would name a context that no
  // longer exists, and DeleteObject would refuse it for good.
  if (BitmapObject* b = find<BitmapObject>(s, handle<void*>(d->bitmap)); b && b->selected_in == id(dc))
    b->selected_in = 0;
  erase(s, id(dc));
  return TRUE;
}

int WINAPI SetMapMode(HDC dc, int mode) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (injected(s, "SetMapMode")) return 0;
  DcObject* d = find_dc(s, dc);
  if (!d) return 0;
  // Only pixel coordinates are supported, so the drawing code can use x and y without any mapping.
  if (mode != MM_TEXT) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  int previous = d->map_mode;
  d->map_mode = mode;
  return previous;
}

int WINAPI GetMapMode(HDC dc) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  DcObject* d = find_dc(s, dc);
  return d ? d->map_mode : 0;
}

int WINAPI GetDeviceCaps(HDC dc, int index) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  DcObject* d = find_dc(s, dc);
  if (!d) return 0;
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return kScreenLogPixels;
    case HORZRES: return kScreenWidth;
    case VERTRES: return kScreenHeight;
    case PLANES: return 1;
    case TECHNOLOGY: return DT_RASDISPLAY;
    case BITSPIXEL: {
      if (BitmapObject* b = dc_bitmap(s, *d)) return b->bpp;
      return 32;
    }
    default: return 0;
  }
}

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* font) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (injected(s, "CreateFontIndirectA")) return nullptr;
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return create_font(s, *font);
}

HFONT WINAPI CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                         DWORD quality, DWORD pitchAndFamily, LPCSTR faceName) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (injected(s, "CreateFontA")) return nullptr;
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
  lf.lfCharSet = static_cast<BYTE>(charSet);
  lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  w32::CopyToField(lf.lfFaceName, sizeof lf.lfFaceName, faceName ? faceName : "");
  return create_font(s, lf);
}

HGDIOBJ WINAPI GetStockObject(int index) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::uintptr_t key = kStockBase + static_cast<std::uintptr_t>(index) * 4;
  // Only the two stock fonts are handed out. The test on the index also rejects negative values
  // and the index whose id would be that of the stock bitmap.
  if ((index != SYSTEM_FONT && index != DEFAULT_GUI_FONT) || !s.objects.count(key)) return nullptr;
  return handle<HGDIOBJ>(key);
}

HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (injected(s, "SelectObject")) return nullptr;
  DcObject* d = find_dc(s, dc);
  if (!d) return nullptr;
  auto it = s.objects.find(id(object));
  if (it == s.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A font carries no mark of its users, so several contexts can share one; DeleteObject searches
  // the contexts instead.
  if (std::holds_alternative<FontObject>(it->second.value)) {
    std::uintptr_t previous = d->font;
    d->font = id(object);
    return handle<HGDIOBJ>(previous);
  }
  if (auto* b = std::get_if<BitmapObject>(&it->second.value)) {
    const bool stock = it->second.stock;
    // A bitmap goes only into a memory context, and an ordinary one into a single context at a
    // time. Selecting it again into the context that already holds it is allowed.
    if (!d->memory || (!stock && b->selected_in != 0 && b->selected_in != id(dc))) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    std::uintptr_t previous = d->bitmap;
    // The old bitmap is released before the new one is marked. When both are the same object, the
    // reverse order would leave it unmarked, and it could be deleted while selected.
    if (BitmapObject* old = find<BitmapObject>(s, handle<void*>(previous)); old && old->selected_in == id(dc))
      old->selected_in = 0;
    if (!stock) b->selected_in = id(dc);
    d->bitmap = id(object);
    return handle<HGDIOBJ>(previous);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

BOOL WINAPI DeleteObject(HGDIOBJ object) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (injected(s, "DeleteObject")) return FALSE;
  auto it = s.objects.find(id(object));
  if (it == s.objects.end() || std::holds_alternative<DcObject>(it->second.value)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (it->second.stock) return TRUE;
  if (auto* b = std::get_if<BitmapObject>(&it->second.value); b && b->selected_in != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (std::holds_alternative<FontObject>(it->second.value)) {
    // This walks the whole table, so deleting a font costs time in proportion to the number of
    // live objects.
    for (const auto& [key, other] : s.objects) {
      if (auto* d = std::get_if<DcObject>(&other.value); d && d->font == id(object)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
    }
  }
  erase(s, id(object));
  return TRUE;
}

int WINAPI GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (injected(s, "GetObjectA")) return 0;
  auto it = s.objects.find(id(object));
  if (it == s.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (auto* f = std::get_if<FontObject>(&it->second.value)) {
    // A null buffer asks for the size needed. The record copied below is the one requested, with
    // its name cut to fit, not the face that was found for it; GetTextFaceA tells that.
    if (!buffer) return sizeof(LOGFONTA);
    if (size < static_cast<int>(sizeof(LOGFONTA))) return 0;
    std::memcpy(buffer, &f->log, sizeof(LOGFONTA));
    return sizeof(LOGFONTA);
  }
  if (auto* b = std::get_if<BitmapObject>(&it->second.value)) {
    if (!buffer) return sizeof(BITMAP);
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP bm{};
    bm.bmType = 0;
    bm.bmWidth = b->width;
    bm.bmHeight = b->height;
    bm.bmWidthBytes = b->stride;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = static_cast<WORD>(b->bpp);
    // The pixels are not exposed by address; GetBitmapBits copies them out.
    bm.bmBits = nullptr;
    std::memcpy(buffer, &bm, sizeof bm);
    return sizeof(BITMAP);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

DWORD WINAPI GetObjectType(HGDIOBJ object) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.objects.find(id(object));
  if (it == s.objects.end()) return 0;
  if (std::holds_alternative<FontObject>(it->second.value)) return OBJ_FONT;
  if (std::holds_alternative<BitmapObject>(it->second.value)) return OBJ_BITMAP;
  return std::get<DcObject>(it->second.value).memory ? OBJ_MEMDC : OBJ_DC;
}

COLORREF WINAPI SetBkColor(HDC dc, COLORREF color) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  DcObject* d = find_dc(s, dc);
  if (!d) return CLR_INVALID;
  COLORREF previous = d->background;
  // Keeping the low 24 bits means a stored colour can never be mistaken for CLR_INVALID when it is
  // returned as the previous one.
  d->background = color & 0xFFFFFF;
  return previous;
}

COLORREF WINAPI GetBkColor(HDC dc) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  DcObject* d = find_dc(s, dc);
  return d ? d->background : CLR_INVALID;
}

COLORREF WINAPI SetTextColor(HDC dc, COLORREF color) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  DcObject* d = find_dc(s, dc);
  if (!d) return CLR_INVALID;
  COLORREF previous = d->text;
  d->text = color & 0xFFFFFF;
  return previous;
}

COLORREF WINAPI GetTextColor(HDC dc) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  DcObject* d = find_dc(s, dc);
  return d ? d->text : CLR_INVALID;
}

int WINAPI SetBkMode(HDC dc, int mode) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  DcObject* d = find_dc(s, dc);
  if (!d || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
  int previous = d->background_mode;
  d->background_mode = mode;
  return previous;
}

int WINAPI GetBkMode(HDC dc) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  DcObject* d = find_dc(s, dc);
  return d ? d->background_mode : 0;
}

BOOL WINAPI GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, LPSIZE size) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (injected(s, "GetTextExtentPoint32A")) return FALSE;
  DcObject* d = find_dc(s, dc);
  if (!d) return FALSE;
  if (!size || count < 0 || (count > 0 && !text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FontFace* face = dc_face(s, *d);
  if (!face) return FALSE;
  std::int64_t width = 0;
  // The count is in bytes, while the width adds up one advance for each decoded character; a
  // malformed byte is measured as U+FFFD. Empty text gives width 0 but still the full font height.
  for (char32_t cp : gdi::detail::DecodeUtf8(text, static_cast<std::size_t>(count))) width += face->glyph(cp).advance;
  size->cx = static_cast<LONG>(std::min<std::int64_t>(width, 0x7FFFFFFF));
  size->cy = face->height();
  return TRUE;
}

BOOL WINAPI GetTextMetricsA(HDC dc, TEXTMETRICA* metrics) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  DcObject* d = find_dc(s, dc);
  if (!d) return FALSE;
  if (!metrics) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FontFace* face = dc_face(s, *d);
  if (!face) return FALSE;
  TEXTMETRICA tm{};
  tm.tmHeight = face->height();
  tm.tmAscent = face->ascent();
  tm.tmDescent = face->descent();
  // The part of the cell beyond the em height: a cell of 19 pixels with an em of 16 gives 3. It is
  // held at zero for faces whose cell is smaller than the em.
  tm.tmInternalLeading = std::max(0, face->height() - face->em_height());
  tm.tmAveCharWidth = face->average_width();
  tm.tmMaxCharWidth = face->max_width();
  tm.tmWeight = face->weight();
  tm.tmDigitizedAspectX = kScreenLogPixels;
  tm.tmDigitizedAspectY = kScreenLogPixels;
  tm.tmFirstChar = 0x20;
  tm.tmLastChar = 0xFF;
  tm.tmDefaultChar = 0x1F;
  tm.tmBreakChar = 0x20;
  tm.tmItalic = face->italic() ? 1 : 0;
  // The low bit set means variable pitch, as the original platform has it.
  tm.tmPitchAndFamily = face->fixed_pitch() ? 0 : 1;
  tm.tmCharSet = DEFAULT_CHARSET;
  *metrics = tm;
  return TRUE;
}

int WINAPI GetTextFaceA(HDC dc, int size, LPSTR face_name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  DcObject* d = find_dc(s, dc);
  if (!d) return 0;
  FontFace* face = dc_face(s, *d);
  if (!face) return 0;
  const std::string& family = face->family();
  if (!face_name) return static_cast<int>(family.size() + 1);
  if (size <= 0) return 0;
  w32::CopyToField(face_name, static_cast<std::size_t>(size), family);
  // Measured from the buffer, because a short one holds only part of the name; the count includes
  // the terminator.
  return static_cast<int>(std::strlen(face_name) + 1);
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (injected(s, "CreateCompatibleBitmap")) return nullptr;
  DcObject* d = find_dc(s, dc);
  if (!d) return nullptr;
  int bpp = 32;
  if (BitmapObject* b = dc_bitmap(s, *d)) bpp = b->bpp;
  return handle<HBITMAP>(new_bitmap(s, width, height, bpp, nullptr));
}

HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (injected(s, "CreateBitmap")) return nullptr;
  if (planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return handle<HBITMAP>(new_bitmap(s, width, height, static_cast<int>(bitsPerPixel), bits));
}

LONG WINAPI GetBitmapBits(HBITMAP bitmap, LONG size, LPVOID bits) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (injected(s, "GetBitmapBits")) return 0;
  BitmapObject* b = find<BitmapObject>(s, bitmap);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Rows come as stored, including their padding. A smaller buffer gets the leading bytes only,
  // and the answer tells how many.
  const auto total = static_cast<LONG>(b->bits.size());
  if (!bits) return total;
  if (size <= 0) return 0;
  const LONG n = std::min(size, total);
  std::memcpy(bits, b->bits.data(), static_cast<std::size_t>(n));
  return n;
}

BOOL WINAPI ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count,
                        const INT* dx) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (injected(s, "ExtTextOutA")) return FALSE;
  DcObject* d = find_dc(s, dc);
  if (!d) return FALSE;
  if (count > 0 && !text) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FontFace* face = dc_face(s, *d);
  if (!face) return FALSE;
  BitmapObject* surface = dc_bitmap(s, *d);
  if (!surface) return TRUE;  // the screen shows nothing here

  std::vector<std::size_t> first_byte;
  std::u32string cps = gdi::detail::DecodeUtf8(text, count, &first_byte);
  std::vector<std::int64_t> advances(cps.size());
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (dx) {
      // The spacing array has one entry for each byte of text, not for each character, so a
      // character takes the sum over its bytes. With a two-byte character, then a one-byte one,
      // and dx = {5, 3, 7}, the advances are 8 and 7.
      const std::size_t end = i + 1 < cps.size() ? first_byte[i + 1] : count;
      std::int64_t a = 0;
      for (std::size_t k = first_byte[i]; k < end; ++k) a += dx[k];
      advances[i] = a;
    } else {
      advances[i] = face->glyph(cps[i]).advance;
    }
  }
  std::int64_t total = 0;
  for (auto a : advances) total += a;

  Box clip{0, 0, surface->width, surface->height};
  Box box{};
  if (rect) box = {rect->left, rect->top, rect->right, rect->bottom};
  // The rectangle narrows the clip only with ETO_CLIPPED; with ETO_OPAQUE alone it is filled, but
  // the text may run past it. Both background fills come before the glyphs, which they would
  // otherwise paint over.
  if (rect && (options & ETO_CLIPPED)) clip = clip.intersect(box);
  if (rect && (options & ETO_OPAQUE)) fill(*surface, box.intersect(clip), d->background);
  if (d->background_mode == OPAQUE)
    fill(*surface, Box{x, y, x + total, static_cast<std::int64_t>(y) + face->height()}.intersect(clip), d->background);

  // The given y is the top of the character cell, so the baseline lies one ascent below it.
  const std::int64_t baseline = static_cast<std::int64_t>(y) + face->ascent();
  std::int64_t pen = x;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const gdi::detail::Glyph& g = face->glyph(cps[i]);
    const std::int64_t gx = pen + g.left, gy = baseline - g.top;
    // Clipping the glyph's box first keeps both the glyph bits read and the pixels written in
    // range. With the pen at 10, left 1, baseline 20 and top 12, the glyph starts at (11, 8). A
    // blank glyph has an empty box, and its bits are never touched.
    Box area = Box{gx, gy, gx + g.width, gy + g.rows}.intersect(clip);
    for (std::int64_t py = area.top; py < area.bottom; ++py)
      for (std::int64_t px = area.left; px < area.right; ++px)
        if (g.ink(static_cast<int>(px - gx), static_cast<int>(py - gy))) surface->set(px, py, d->text);
    // Moves by the advance worked out above, so the caller's spacing replaces the glyph's own.
    pen += advances[i];
  }
  return TRUE;
}

BOOL WINAPI TextOutA(HDC dc, int x, int y, LPCSTR text, int count) {
  // Tested before the cast, which would turn -1 into a count of over four billion. No lock is
  // taken here, because ExtTextOutA takes the same non-recursive mutex; a fault set for
  // ExtTextOutA therefore hits this call too.
  if (count < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ExtTextOutA(dc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

COLORREF WINAPI GetPixel(HDC dc, int x, int y) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  DcObject* d = find_dc(s, dc);
  if (!d) return CLR_INVALID;
  BitmapObject* b = dc_bitmap(s, *d);
  // A screen context has no pixels to read, so it gets the same answer as a point outside the
  // bitmap.
  if (!b || x < 0 || y < 0 || x >= b->width || y >= b->height) return CLR_INVALID;
  return b->get(x, y);
}

}  // extern "C"

namespace w32test {
std::size_t GdiLiveObjectCount() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.live;
}

// Here n = 1 means the very next call, n = 0 withdraws the request, and a new request replaces the
// count left from an earlier one. The name must match exactly the one the function passes to
// injected(); functions that do not call it cannot be made to fail.
void FailNthGdiCall(std::string_view function, unsigned n) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (n == 0)
    s.faults.erase(std::string(function));
  else
    s.faults[std::string(function)] = n;
}

// Drops only the pending failures; objects and the live count stay as they are.
void ResetGdiFaults() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.faults.clear();
}
}  // namespace w32test
