// What the drawing library loads: a program that links it (and neither
// FreeType nor fontconfig, as this one) has them in its process only once a
// font is made, and then measures and draws with them.

#include <gtest/gtest.h>

#include <gdi/wingdi.h>

#include <dlfcn.h>

#include <cstring>

namespace {

bool Loaded(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

TEST(LibraryLoading, FontLibrariesComeWithTheFirstFontInUse) {
  HDC screen = GetDC(GetDesktopWindow());
  ASSERT_NE(screen, nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ASSERT_NE(dc, nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 64, 32);
  ASSERT_NE(bitmap, nullptr);
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  SetTextColor(dc, RGB(0, 0, 0));
  const COLORREF paper = GetPixel(dc, 10, 10);
  EXPECT_FALSE(Loaded(KESTO_FREETYPE_SONAME)) << "contexts and bitmaps need no face";
  EXPECT_FALSE(Loaded(KESTO_FONTCONFIG_SONAME));

  LOGFONTA lf{};
  lf.lfHeight = -20;
  std::strncpy(lf.lfFaceName, "Arial", LF_FACESIZE - 1);
  HFONT font = CreateFontIndirect(&lf);
  ASSERT_NE(font, nullptr);
  EXPECT_TRUE(Loaded(KESTO_FREETYPE_SONAME)) << "a font opens its face";
  EXPECT_TRUE(Loaded(KESTO_FONTCONFIG_SONAME));
  HGDIOBJ old_font = SelectObject(dc, font);
  SIZE size{};
  ASSERT_TRUE(GetTextExtentPoint32(dc, "Wide text", 9, &size));
  EXPECT_GT(size.cx, 40) << "measured with a real face";
  EXPECT_GE(size.cy, 20);
  ASSERT_TRUE(TextOutA(dc, 2, 2, "W", 1));
  int ink = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) ink += GetPixel(dc, x, y) != paper;
  EXPECT_GT(ink, 20) << "the glyph is drawn";

  SelectObject(dc, old_font);
  SelectObject(dc, old_bitmap);
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_TRUE(DeleteDC(dc));
  ReleaseDC(GetDesktopWindow(), screen);
}

}  // namespace
