// The endorser's control object: renders a line of imprint text into a 1-bit
// bitmap at the page's resolution and merges it into a binary or grey page in
// a colour of the fixed colour table.
//
// Members that an export calls answer an END_STATUS (0x90000 | code); the
// steps answer a bare code (0 success).
#pragma once

#include <gdi/wingdi.h>
#include <lib_records.h>
#include <mfc/afx.h>
#include <win32.h>

#include <cstdint>

using END_STATUS = std::uint32_t;

// A page's or the text bitmap's geometry.
struct IMAGE_INFO {
  std::int32_t nImageComposition;
  std::int32_t nFlag;  // always 1
  std::int32_t nXResolution;
  std::int32_t nYResolution;
  std::int32_t nPixelsPerLine;
  std::int32_t nLines;
  std::int32_t nBitsPerPixel;
  std::int32_t nBytesPerLine;
};
static_assert(sizeof(IMAGE_INFO) == 32);

class W32_EXPORT CENDCControl : public CObject {
 public:
  // The colour table: a colour and, for each image composition 0 to 7,
  // whether the colour may be imprinted on it.
  struct ColorRow {
    std::uint8_t red, green, blue;
    const char* allowed;
  };
  static const ColorRow kColorTable[16];
  // Rendered text is at most this wide; longer texts lose characters at the end.
  static constexpr std::int32_t kMaxTextWidth = 32767;

  CENDCControl();
  ~CENDCControl() override;
  CENDCControl(const CENDCControl&) = delete;
  CENDCControl& operator=(const CENDCControl&) = delete;

  END_STATUS InitEndorser();
  END_STATUS RunEndorser(LIB_IMAGE* image, LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font);
  END_STATUS DiscardEndorser();
  // The text's width and height in pixels of the page; 0 by 0 when nothing
  // can be measured.
  END_STRING_PIXEL GetImagePixel(LIB_IMAGE* image, LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font);

 protected:
  DWORD SetOriginalImage(LIB_IMAGE* image, LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font);
  DWORD EndCheckImage();
  DWORD EndCheckColor(const LIB_ENDORSER_FONT* font);
  // Renders text (at most the 264 bytes of the record's field) into the text
  // bitmap, a fixed block owned by this object until ComposeImage.
  DWORD MakeCompoundImage(const LIB_ENDORSER_FONT* font, const char* text);
  DWORD ComposeImage();
  DWORD ComposeBinaryImage(BYTE* page, const IMAGE_INFO& pageInfo, const BYTE* text, const IMAGE_INFO& textInfo,
                           std::int64_t byteOffset);
  DWORD ComposeGrayImage(BYTE* page, const IMAGE_INFO& pageInfo, const BYTE* text, const IMAGE_INFO& textInfo,
                         std::int64_t pixelOffset);
  // The face at the height the point size gives at the page's x resolution:
  // (points x resolution x 10) / the context's logical pixels per inch tenths
  // of a point, which the context's logical pixels per inch make an em height.
  static HFONT CreatePageFont(HDC dc, const LIB_ENDORSER_FONT& font, std::int32_t xResolution);
  void FreeTextBits();

  std::int32_t m_nXOffset;
  std::int32_t m_nYOffset;
  DWORD m_dwColor;
  IMAGE_INFO m_PageInfo;
  std::int32_t m_nPagePolarity = 1;  // of the page merged into: 1 when its paper is 1 bits
  IMAGE_INFO m_TextInfo;
  HGLOBAL m_hPageData;
  HGLOBAL m_hTextBits;
};

extern "C" {
W32_EXPORT END_STATUS WINAPI edInitEndorser();
W32_EXPORT END_STATUS WINAPI edRunEndorser(LIB_IMAGE* image, LIB_ENDORSER_DATA* data, LIB_ENDORSER_FONT* font);
W32_EXPORT END_STATUS WINAPI edDiscardEndorser();
W32_EXPORT END_STRING_PIXEL WINAPI edGetImagePixel(LIB_IMAGE* image, LIB_ENDORSER_DATA* data,
                                                   LIB_ENDORSER_FONT* font);
}
