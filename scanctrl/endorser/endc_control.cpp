#include "endc_control.h"

#include <status_words.h>
#include <win32/text.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace {

constexpr END_STATUS kEndorser = static_cast<END_STATUS>(status::kModuleEndorser) << 16;
constexpr std::size_t kTextField = sizeof(LIB_ENDORSER_DATA::szText);
constexpr std::size_t kFaceField = sizeof(LIB_ENDORSER_FONT::szFaceName);

std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Width rounded up to whole 32-pixel units.
std::int64_t round_up_32(std::int64_t width) { return (width + 31) / 32 * 32; }

// The contexts and objects of one rendering, released in reverse order on
// every way out.
struct DrawingScope {
  HDC screen = nullptr;
  HDC memory = nullptr;
  HFONT font = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old_font = nullptr;
  HGDIOBJ old_bitmap = nullptr;
  COLORREF old_background = CLR_INVALID;
  COLORREF old_text = CLR_INVALID;
  int old_map_mode = 0;

  // Restores the context and deletes what was made; false when deleting the
  // memory context failed.
  bool Release() {
    bool ok = true;
    if (memory) {
      if (old_bitmap) SelectObject(memory, old_bitmap);
      if (old_font) SelectObject(memory, old_font);
      if (old_map_mode) SetMapMode(memory, old_map_mode);
      if (old_text != CLR_INVALID) SetTextColor(memory, old_text);
      if (old_background != CLR_INVALID) SetBkColor(memory, old_background);
    }
    if (bitmap) DeleteObject(bitmap);
    if (font) DeleteObject(font);
    if (memory) ok = DeleteDC(memory) != FALSE;
    if (screen) ReleaseDC(GetDesktopWindow(), screen);
    screen = memory = nullptr;
    font = nullptr;
    bitmap = nullptr;
    old_font = old_bitmap = nullptr;
    old_background = old_text = CLR_INVALID;
    old_map_mode = 0;
    return ok;
  }
  ~DrawingScope() { Release(); }
};

std::string text_of(const char* field) { return field ? std::string(field, strnlen(field, kTextField)) : std::string(); }

// Drops the last character (a whole UTF-8 sequence).
void drop_last_character(std::string& text) {
  if (text.empty()) return;
  std::size_t n = text.size() - 1;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
}

}  // namespace

const CENDCControl::ColorRow CENDCControl::kColorTable[16] = {
    {0, 0, 0, "11111111"},       {255, 255, 255, "11111111"}, {153, 153, 153, "00100111"}, {204, 204, 204, "00100111"},
    {153, 0, 0, "00000111"},     {255, 0, 0, "00011111"},     {153, 153, 0, "00000111"},   {255, 255, 0, "00011111"},
    {0, 153, 0, "00000111"},     {0, 255, 0, "00011111"},     {0, 153, 153, "00000111"},   {0, 255, 255, "00011111"},
    {0, 0, 153, "00000111"},     {0, 0, 255, "00011111"},     {153, 0, 153, "00000111"},   {255, 0, 255, "00011111"},
};

CENDCControl::CENDCControl()
    : m_nXOffset(0), m_nYOffset(0), m_dwColor(0), m_PageInfo{}, m_TextInfo{}, m_hPageData(0), m_hTextBits(0) {}

CENDCControl::~CENDCControl() { FreeTextBits(); }

void CENDCControl::FreeTextBits() {
  if (m_hTextBits) GlobalFree(m_hTextBits);
  m_hTextBits = 0;
}

END_STATUS CENDCControl::InitEndorser() {
  FreeTextBits();
  m_nXOffset = m_nYOffset = 0;
  m_dwColor = 0;
  m_PageInfo = IMAGE_INFO{};
  m_TextInfo = IMAGE_INFO{};
  m_hPageData = 0;
  return kEndorser;
}

END_STATUS CENDCControl::DiscardEndorser() { return InitEndorser(); }

HFONT CENDCControl::CreatePageFont(HDC dc, const LIB_ENDORSER_FONT& font, std::int32_t xResolution) {
  const int per_inch_x = GetDeviceCaps(dc, LOGPIXELSX);
  const int per_inch_y = GetDeviceCaps(dc, LOGPIXELSY);
  if (per_inch_x <= 0 || per_inch_y <= 0) return nullptr;
  const std::int64_t tenths = static_cast<std::int64_t>(font.nPoints) * xResolution * 10 / per_inch_x;
  std::int64_t pixels = per_inch_y * tenths / 720;
  if (pixels < 0) pixels = -pixels;
  if (pixels > INT32_MAX) return nullptr;
  LOGFONTA lf{};
  lf.lfHeight = -static_cast<LONG>(pixels);
  lf.lfCharSet = DEFAULT_CHARSET;
  w32::CopyToField(lf.lfFaceName, sizeof lf.lfFaceName,
                   std::string_view(font.szFaceName, strnlen(font.szFaceName, kFaceField)));
  return CreateFontIndirect(&lf);
}

END_STRING_PIXEL CENDCControl::GetImagePixel(LIB_IMAGE* image, LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font) {
  END_STRING_PIXEL out{0, 0};
  if (!image || !data || !font) return out;
  DrawingScope d;
  d.screen = GetDC(GetDesktopWindow());
  if (!d.screen) return out;
  d.memory = CreateCompatibleDC(d.screen);
  if (!d.memory) return out;
  d.old_map_mode = SetMapMode(d.memory, MM_TEXT);
  // A font that cannot be made leaves the context's own for the measurement.
  d.font = CreatePageFont(d.memory, *font, image->nXResolution);
  if (d.font) d.old_font = SelectObject(d.memory, d.font);
  const std::string text = text_of(data->szText);
  SIZE size{0, 0};
  if (GetTextExtentPoint32(d.memory, text.data(), static_cast<int>(text.size()), &size)) {
    out.nWidth = size.cx;
    out.nHeight = size.cy;
  }
  return out;
}

END_STATUS CENDCControl::RunEndorser(LIB_IMAGE* image, LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font) {
  if (!image || !data || !font) return kEndorser | status::kMissing;
  if (DWORD code = SetOriginalImage(image, data, font)) return kEndorser | code;
  if (DWORD code = MakeCompoundImage(font, data->szText)) return kEndorser | code;
  return kEndorser | ComposeImage();
}

DWORD CENDCControl::SetOriginalImage(LIB_IMAGE* image, LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font) {
  if (image->hImageData == 0) return libstatus::kEndBadPage;
  m_hPageData = image->hImageData;
  m_PageInfo.nImageComposition = image->nImageComposition;
  m_PageInfo.nFlag = 1;
  m_PageInfo.nXResolution = image->nXResolution;
  m_PageInfo.nYResolution = image->nYResolution;
  m_PageInfo.nPixelsPerLine = image->nPixelsPerLine;
  m_PageInfo.nLines = image->nLines;
  m_PageInfo.nBitsPerPixel = image->nBitsPerPixel;
  m_PageInfo.nBytesPerLine = image->nBytesPerLine;
  m_nPagePolarity = image->bPolarity;
  if (DWORD code = EndCheckImage()) return code;
  if (DWORD code = EndCheckColor(font)) return code;
  // The imprint may lie partly or wholly off the page; the merges clip it.
  m_nXOffset = saturate(static_cast<std::int64_t>(data->nImprintX) - data->nWindowX);
  m_nYOffset = saturate(static_cast<std::int64_t>(data->nImprintY) - data->nWindowY);
  return 0;
}

DWORD CENDCControl::EndCheckImage() {
  const IMAGE_INFO& p = m_PageInfo;
  switch (p.nImageComposition) {
    case LIB_COMP_BINARY:
    case LIB_COMP_BINARY2:
      if (p.nBitsPerPixel != 1) return libstatus::kEndBadPage;
      break;
    case LIB_COMP_GREY:
    case LIB_COMP_COLOR8:
    case LIB_COMP_COLOR8B:
      if (p.nBitsPerPixel != 8) return libstatus::kEndBadPage;
      break;
    case LIB_COMP_COLOR:
      if (p.nBitsPerPixel != 24) return libstatus::kEndBadPage;
      break;
    default: break;
  }
  // The pages the text is merged into must hold the lines their record names.
  if (p.nImageComposition == LIB_COMP_BINARY || p.nImageComposition == LIB_COMP_BINARY2 ||
      p.nImageComposition == LIB_COMP_GREY) {
    const std::int64_t needed = static_cast<std::int64_t>(p.nBytesPerLine) * p.nLines;
    const std::int64_t least_line = p.nImageComposition == LIB_COMP_GREY ? p.nPixelsPerLine : 0;
    if (p.nBytesPerLine < 0 || p.nLines < 0 || p.nBytesPerLine < least_line ||
        static_cast<std::uint64_t>(needed) > GlobalSize(m_hPageData))
      return libstatus::kEndBadPage;
  }
  return 0;
}

DWORD CENDCControl::EndCheckColor(const LIB_ENDORSER_FONT* font) {
  m_dwColor = LibEndorserColor(*font);
  const std::int32_t composition = m_PageInfo.nImageComposition;
  if (composition < 0 || composition > 7) return libstatus::kEndBadColor;
  for (const ColorRow& row : kColorTable) {
    if (row.red == font->red && row.green == font->green && row.blue == font->blue)
      return row.allowed[composition] == '1' ? 0 : libstatus::kEndBadColor;
  }
  return libstatus::kEndBadColor;
}

DWORD CENDCControl::MakeCompoundImage(const LIB_ENDORSER_FONT* font, const char* text_field) {
  FreeTextBits();
  DrawingScope d;
  d.screen = GetDC(GetDesktopWindow());
  if (!d.screen) return libstatus::kEndDrawFailed;
  d.memory = CreateCompatibleDC(d.screen);
  if (!d.memory) return libstatus::kEndDrawFailed;
  d.old_background = SetBkColor(d.memory, RGB(255, 255, 255));
  d.old_text = SetTextColor(d.memory, RGB(0, 0, 0));
  d.old_map_mode = SetMapMode(d.memory, MM_TEXT);
  d.font = CreatePageFont(d.memory, *font, m_PageInfo.nXResolution);
  if (!d.font) return libstatus::kEndFontFailed;
  d.old_font = SelectObject(d.memory, d.font);
  if (!d.old_font) return libstatus::kEndFontFailed;

  std::string text = text_of(text_field);
  SIZE size{0, 0};
  if (!GetTextExtentPoint32(d.memory, text.data(), static_cast<int>(text.size()), &size))
    return libstatus::kEndDrawFailed;
  std::int64_t width = round_up_32(size.cx);
  while (width >= kMaxTextWidth && !text.empty()) {
    drop_last_character(text);
    if (!GetTextExtentPoint32(d.memory, text.data(), static_cast<int>(text.size()), &size))
      return libstatus::kEndDrawFailed;
    width = round_up_32(size.cx);
  }

  d.bitmap = CreateCompatibleBitmap(d.memory, static_cast<int>(width), size.cy);
  if (!d.bitmap) return libstatus::kEndDrawFailed;
  d.old_bitmap = SelectObject(d.memory, d.bitmap);
  if (!d.old_bitmap) return libstatus::kEndDrawFailed;
  RECT all{0, 0, static_cast<LONG>(width), size.cy};
  if (!ExtTextOut(d.memory, 0, 0, ETO_CLIPPED | ETO_OPAQUE, &all, text.data(), static_cast<UINT>(text.size()),
                  nullptr))
    return libstatus::kEndDrawFailed;

  BITMAP bm{};
  if (GetObject(d.bitmap, sizeof bm, &bm) != static_cast<int>(sizeof bm)) return libstatus::kEndDrawFailed;
  const std::int64_t bytes = static_cast<std::int64_t>(bm.bmWidthBytes) * bm.bmHeight;
  if (bytes <= 0 || bytes > INT32_MAX) return libstatus::kEndDrawFailed;
  HGLOBAL bits = GlobalAlloc(GPTR, static_cast<SIZE_T>(bytes));
  if (!bits) return libstatus::kEndDrawFailed;
  void* p = GlobalLock(bits);
  if (!p || GetBitmapBits(d.bitmap, static_cast<LONG>(bytes), p) != bytes) {
    GlobalFree(bits);
    return libstatus::kEndDrawFailed;
  }
  GlobalUnlock(bits);

  m_TextInfo.nImageComposition = LIB_COMP_BINARY;
  m_TextInfo.nFlag = 1;
  m_TextInfo.nXResolution = m_PageInfo.nXResolution;
  m_TextInfo.nYResolution = m_PageInfo.nYResolution;
  // The bitmap's own size bounds the text (an empty text gets a 1-by-1 bitmap).
  m_TextInfo.nPixelsPerLine = static_cast<std::int32_t>(std::min<std::int64_t>(width, bm.bmWidth));
  m_TextInfo.nLines = std::min<std::int32_t>(size.cy, bm.bmHeight);
  m_TextInfo.nBitsPerPixel = 1;
  m_TextInfo.nBytesPerLine = bm.bmWidthBytes;

  if (!d.Release()) {
    GlobalFree(bits);
    return libstatus::kEndDrawFailed;
  }
  m_hTextBits = bits;
  return 0;
}

DWORD CENDCControl::ComposeImage() {
  auto* page = static_cast<BYTE*>(m_hPageData ? GlobalLock(m_hPageData) : nullptr);
  auto* text = static_cast<const BYTE*>(m_hTextBits ? GlobalLock(m_hTextBits) : nullptr);
  DWORD code = 0;
  if (!page || !text) {
    code = status::kNoMemory;
  } else {
    switch (m_PageInfo.nImageComposition) {
      case LIB_COMP_BINARY:
      case LIB_COMP_BINARY2:
        code = ComposeBinaryImage(page, m_PageInfo, text, m_TextInfo, (static_cast<std::int64_t>(m_nXOffset) + 4) / 8);
        break;
      case LIB_COMP_GREY: code = ComposeGrayImage(page, m_PageInfo, text, m_TextInfo, m_nXOffset); break;
      default: break;  // other compositions are left as they are
    }
  }
  if (page) GlobalUnlock(m_hPageData);
  if (text) GlobalUnlock(m_hTextBits);
  FreeTextBits();
  return code;
}

DWORD CENDCControl::ComposeBinaryImage(BYTE* page, const IMAGE_INFO& pageInfo, const BYTE* text,
                                       const IMAGE_INFO& textInfo, std::int64_t byteOffset) {
  const std::int64_t line_bytes = pageInfo.nBytesPerLine;
  HGLOBAL scratch_block = GlobalAlloc(GHND, static_cast<SIZE_T>(std::max<std::int64_t>(line_bytes, 1)));
  BYTE* scratch = scratch_block ? static_cast<BYTE*>(GlobalLock(scratch_block)) : nullptr;
  if (!scratch) {
    if (scratch_block) GlobalFree(scratch_block);
    return status::kNoMemory;
  }
  const std::int64_t text_bytes = textInfo.nPixelsPerLine / 8;
  const std::int64_t skip = byteOffset < 0 ? -byteOffset : 0;
  const std::int64_t start = byteOffset < 0 ? 0 : byteOffset;
  // Bounded by the page line and by the text row.
  const std::int64_t count = std::min(byteOffset < 0 ? line_bytes : line_bytes - byteOffset, text_bytes - skip);
  // The colour byte is white 1 bits, black 0 bits; a page of polarity 0 has
  // its paper in 0 bits and its ink in 1 bits, so the colour is turned over
  // for it, and black stays ink on either page.
  const BYTE color = static_cast<BYTE>(m_nPagePolarity == 0 ? ~m_dwColor & 0xFF : m_dwColor & 0xFF);
  const std::int64_t y = m_nYOffset;
  const std::int64_t first = std::max<std::int64_t>(0, -y);
  const std::int64_t end = std::min<std::int64_t>(textInfo.nLines, pageInfo.nLines - std::max<std::int64_t>(y, 0));
  for (std::int64_t j = first; count > 0 && j < end; ++j) {
    BYTE* line = page + (y + j) * line_bytes;
    const BYTE* row = text + j * textInfo.nBytesPerLine + skip;
    std::memcpy(scratch, line, static_cast<std::size_t>(line_bytes));
    for (std::int64_t k = 0; k < count; ++k) {
      const BYTE t = row[k];
      scratch[start + k] = static_cast<BYTE>((t & scratch[start + k]) | (color & ~t));
    }
    std::memcpy(line, scratch, static_cast<std::size_t>(line_bytes));
  }
  GlobalUnlock(scratch_block);
  GlobalFree(scratch_block);
  return 0;
}

DWORD CENDCControl::ComposeGrayImage(BYTE* page, const IMAGE_INFO& pageInfo, const BYTE* text,
                                     const IMAGE_INFO& textInfo, std::int64_t pixelOffset) {
  const std::int64_t line_bytes = pageInfo.nBytesPerLine;
  HGLOBAL scratch_block = GlobalAlloc(GHND, static_cast<SIZE_T>(std::max<std::int64_t>(line_bytes, 1)));
  BYTE* scratch = scratch_block ? static_cast<BYTE*>(GlobalLock(scratch_block)) : nullptr;
  if (!scratch) {
    if (scratch_block) GlobalFree(scratch_block);
    return status::kNoMemory;
  }
  const std::int64_t x = pixelOffset;
  const std::int64_t skip = x < 0 ? -x / 8 : 0;
  const std::int64_t start = x < 0 ? 0 : x;
  const std::int64_t text_bytes = textInfo.nPixelsPerLine / 8;
  const std::int64_t count = std::min(x < 0 ? line_bytes / 8 : (line_bytes - x) / 8, text_bytes - skip);
  const BYTE color = static_cast<BYTE>(m_dwColor & 0xFF);
  const std::int64_t y = m_nYOffset;
  const std::int64_t first = std::max<std::int64_t>(0, -y);
  const std::int64_t end = std::min<std::int64_t>(textInfo.nLines, pageInfo.nLines - y);
  for (std::int64_t j = first; count > 0 && j < end; ++j) {
    BYTE* line = page + (y + j) * line_bytes;
    const BYTE* row = text + j * textInfo.nBytesPerLine + skip;
    std::memcpy(scratch, line, static_cast<std::size_t>(line_bytes));
    for (std::int64_t k = 0; k < count; ++k) {
      const BYTE t = row[k];
      if (t == 0xFF) continue;
      BYTE* pixels = scratch + start + k * 8;
      for (int bit = 0; bit < 8; ++bit)
        if (!(t & (0x80 >> bit))) pixels[bit] = color;
    }
    std::memcpy(line, scratch, static_cast<std::size_t>(line_bytes));
  }
  GlobalUnlock(scratch_block);
  GlobalFree(scratch_block);
  return 0;
}
