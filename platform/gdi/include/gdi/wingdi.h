// The platform's text drawing: device contexts, fonts and bitmaps, as far as
// the system draws text into monochrome bitmaps.
//
// Text is laid out and rasterised by FreeType in monochrome mode with fonts
// found through fontconfig, following the rules the system relies on:
//
// - A font's height is in logical units, which are pixels (MM_TEXT only).
//   A negative lfHeight asks for that em height, a positive one for that cell
//   height (ascent + descent), 0 for the default of 16 pixels.
// - A face name that is not installed falls back deterministically: to the
//   family fontconfig's configuration resolves it to by a rule of its own
//   (such as its metric aliases: "Arial" to an installed metric-compatible
//   family), else the metric-compatible Liberation face for "Arial",
//   "Helvetica", "Times New Roman", "Times", "Courier New" and "Courier",
//   else "DejaVu Sans". GetTextFace answers the face actually used.
// - Ascent and descent come from the face's Windows ascent and descent scaled
//   to the em height; the cell height is their sum. Advances are whole pixels
//   (hinted), summed without kerning; a text's extent is that sum by the cell
//   height.
// - The ANSI code page is UTF-8; a malformed sequence draws as U+FFFD.
// - Monochrome bitmaps hold bit 1 for white and 0 for black; colours map to
//   the nearer of the two. Rows lie top row first, the most significant bit
//   leftmost, each row padded to 16 bits (GetBitmapBits, BITMAP::bmWidthBytes).
//   32-bit bitmaps hold blue, green, red, 0.
//
// Handles are ids in a process-wide table, never addresses: a deleted or
// forged handle is refused. Every function is thread-safe. Not provided:
// escapement, underline, strike-out, simulated bold or italic (the nearest
// installed style is used), text alignment other than top-left.
#pragma once

#include "win32/messages.h"
#include "win32/types.h"

struct HDC__;
using HDC = HDC__*;
struct HFONT__;
using HFONT = HFONT__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
// Any drawing object; every object handle converts to it.
using HGDIOBJ = void*;

using COLORREF = DWORD;
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

struct POINT {
  LONG x;
  LONG y;
};
struct SIZE {
  LONG cx;
  LONG cy;
};
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPSIZE = SIZE*;
using LPRECT = RECT*;

// The help request a window gets (WM_HELP, lParam points at it).
constexpr int HELPINFO_WINDOW = 1;
struct HELPINFO {
  UINT cbSize;
  int iContextType;
  int iCtrlId;
  HANDLE hItemHandle;
  ULONG_PTR dwContextId;
  POINT MousePos;
};

// The owner-draw record a dialog gets for a control it draws itself
// (WM_DRAWITEM).
constexpr UINT WM_DRAWITEM = 0x002B;
constexpr UINT ODT_BUTTON = 4;
constexpr UINT ODA_DRAWENTIRE = 0x0001;
constexpr UINT ODA_SELECT = 0x0002;
constexpr UINT ODA_FOCUS = 0x0004;
constexpr UINT ODS_SELECTED = 0x0001;
constexpr UINT ODS_DISABLED = 0x0004;
constexpr UINT ODS_FOCUS = 0x0010;
struct DRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
};

constexpr int LF_FACESIZE = 32;

struct LOGFONTA {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  CHAR lfFaceName[LF_FACESIZE];
};
using LOGFONT = LOGFONTA;
static_assert(sizeof(LOGFONTA) == 60);

struct TEXTMETRICA {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  BYTE tmFirstChar;
  BYTE tmLastChar;
  BYTE tmDefaultChar;
  BYTE tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
using TEXTMETRIC = TEXTMETRICA;
static_assert(sizeof(TEXTMETRICA) == 56);

// A device-dependent bitmap as GetObject describes it; bmBits is always null.
struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};
static_assert(sizeof(BITMAP) == (sizeof(void*) == 8 ? 32 : 24));

// Mapping modes.
constexpr int MM_TEXT = 1;
constexpr int MM_LOMETRIC = 2;
constexpr int MM_ANISOTROPIC = 8;

// GetDeviceCaps indexes.
constexpr int TECHNOLOGY = 2;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int DT_RASDISPLAY = 1;

// ExtTextOut options.
constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;

// Background modes.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Font weights, character sets and the other LOGFONT bytes.
constexpr LONG FW_DONTCARE = 0;
constexpr LONG FW_THIN = 100;
constexpr LONG FW_LIGHT = 300;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_MEDIUM = 500;
constexpr LONG FW_SEMIBOLD = 600;
constexpr LONG FW_BOLD = 700;
constexpr LONG FW_HEAVY = 900;
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE OUT_DEFAULT_PRECIS = 0;
constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
constexpr BYTE DEFAULT_QUALITY = 0;
constexpr BYTE NONANTIALIASED_QUALITY = 3;
constexpr BYTE DEFAULT_PITCH = 0;
constexpr BYTE FF_DONTCARE = 0;

// Object types (GetObjectType) and stock objects.
constexpr DWORD OBJ_DC = 3;
constexpr DWORD OBJ_FONT = 6;
constexpr DWORD OBJ_BITMAP = 7;
constexpr DWORD OBJ_MEMDC = 10;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;

// Font types of the font listing.
constexpr DWORD RASTER_FONTTYPE = 0x0001;
constexpr DWORD DEVICE_FONTTYPE = 0x0002;
constexpr DWORD TRUETYPE_FONTTYPE = 0x0004;
// Answers 0 to stop the listing.
using FONTENUMPROCA = int(CALLBACK*)(const LOGFONTA* font, const TEXTMETRICA* metrics, DWORD type, LPARAM data);

extern "C" {
// The screen's context (96 logical pixels per inch, 32 bits per pixel) for
// null, the desktop window (GetDesktopWindow, win32/messages.h) or any live
// window; null for others. ReleaseDC answers 1 when the context was released.
W32_EXPORT HDC WINAPI GetDC(HWND window);
W32_EXPORT int WINAPI ReleaseDC(HWND window, HDC dc);
// A memory context with a 1-by-1 monochrome bitmap, the system font, white
// background, black text, opaque background mode and MM_TEXT.
W32_EXPORT HDC WINAPI CreateCompatibleDC(HDC dc);
W32_EXPORT BOOL WINAPI DeleteDC(HDC dc);
// Only MM_TEXT is supported; another mode answers 0 and changes nothing.
W32_EXPORT int WINAPI SetMapMode(HDC dc, int mode);
W32_EXPORT int WINAPI GetMapMode(HDC dc);
W32_EXPORT int WINAPI GetDeviceCaps(HDC dc, int index);

W32_EXPORT HFONT WINAPI CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                                    DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                                    DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCSTR faceName);
// Null when no face can be loaded or the height is beyond 16,384 pixels.
W32_EXPORT HFONT WINAPI CreateFontIndirectA(const LOGFONTA* font);
W32_EXPORT HGDIOBJ WINAPI GetStockObject(int index);
// Answers the object of the same kind that was selected before, or null. A
// bitmap goes into one memory context at a time.
W32_EXPORT HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
// Refuses (FALSE) an object that is still selected into a context; stock
// objects are never deleted (TRUE).
W32_EXPORT BOOL WINAPI DeleteObject(HGDIOBJ object);
// LOGFONTA for a font, BITMAP for a bitmap; with a null buffer, the size
// needed. 0 when the object is invalid or the buffer too small.
W32_EXPORT int WINAPI GetObjectA(HGDIOBJ object, int size, LPVOID buffer);
W32_EXPORT DWORD WINAPI GetObjectType(HGDIOBJ object);

W32_EXPORT COLORREF WINAPI SetBkColor(HDC dc, COLORREF color);
W32_EXPORT COLORREF WINAPI GetBkColor(HDC dc);
W32_EXPORT COLORREF WINAPI SetTextColor(HDC dc, COLORREF color);
W32_EXPORT COLORREF WINAPI GetTextColor(HDC dc);
W32_EXPORT int WINAPI SetBkMode(HDC dc, int mode);
W32_EXPORT int WINAPI GetBkMode(HDC dc);

// count is in bytes.
W32_EXPORT BOOL WINAPI GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, LPSIZE size);
W32_EXPORT BOOL WINAPI GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);
W32_EXPORT int WINAPI GetTextFaceA(HDC dc, int size, LPSTR face);

// A bitmap of the format of the one selected into a memory context (the
// screen's: 32 bits per pixel); 0 by 0 gives a 1-by-1 monochrome bitmap.
W32_EXPORT HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height);
// 1 plane of 1 or 32 bits per pixel; bits (may be null) in GetBitmapBits layout.
W32_EXPORT HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
// Copies up to size bytes of the bitmap's rows; answers the bytes copied.
W32_EXPORT LONG WINAPI GetBitmapBits(HBITMAP bitmap, LONG size, LPVOID bits);
// Draws at (x, y), the top left of the text's cell. ETO_OPAQUE fills the
// rectangle with the background colour, ETO_CLIPPED clips to it; dx, when
// given, holds one advance per byte of text.
W32_EXPORT BOOL WINAPI ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count,
                                   const INT* dx);
W32_EXPORT BOOL WINAPI TextOutA(HDC dc, int x, int y, LPCSTR text, int count);
W32_EXPORT COLORREF WINAPI GetPixel(HDC dc, int x, int y);

// The installed font families, one call of proc each, in a fixed order (by
// name, ASCII letters without case), with the family name in lfFaceName as
// fontconfig gives it (a name too long for it is left out). The original
// platform's common face names ("Arial", "Times New Roman", "MS Gothic" and
// the like) that fontconfig's configuration resolves to an installed family
// by a rule of its own, not by the fallback every unknown name gets, are
// listed too, under their own name with that family's type, and draw as that
// family; a name with no such rule is not listed. lfWeight
// FW_NORMAL, lfCharSet DEFAULT_CHARSET and zero metrics but tmWeight and
// tmCharSet. Scalable TrueType and OpenType families carry TRUETYPE_FONTTYPE,
// all others 0. A family name given lists only that family (compared without
// case). The callback runs without any lock held, so it may draw. Answers the
// callback's last answer: 0 when it stopped the listing, 1 when the listing
// ran to its end (also when nothing was listed); 0 for an invalid context or
// a null callback.
W32_EXPORT int WINAPI EnumFontFamiliesA(HDC dc, LPCSTR family, FONTENUMPROCA proc, LPARAM data);
}

#define CreateFont CreateFontA
#define CreateFontIndirect CreateFontIndirectA
#define GetObject GetObjectA
#define GetTextExtentPoint32 GetTextExtentPoint32A
#define GetTextMetrics GetTextMetricsA
#define GetTextFace GetTextFaceA
#define ExtTextOut ExtTextOutA
#define TextOut TextOutA
#define EnumFontFamilies EnumFontFamiliesA
#define FONTENUMPROC FONTENUMPROCA
