// What the emulated scanner loads: a program that links it (and not
// Leptonica, as this one) has Leptonica in its process only once a sheet
// with a picture is read.

#include <gtest/gtest.h>

#include "emuscsi/page.h"
#include "pgm_file.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

bool LeptonicaLoaded() {
  void* handle = ::dlopen(KESTO_LEPT_SONAME, RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

TEST(LibraryLoading, LeptonicaComesWithTheFirstPictureAndReadsIt) {
  ASSERT_FALSE(LeptonicaLoaded()) << "nothing of this process links it";
  emuscsi::ScanSpec s;
  s.x_resolution = s.y_resolution = 100;
  s.width = 40;
  s.length = 20;
  for (const char* text : {"A4", "A4 blank", "letter skew 2"}) {
    const auto sheet = emuscsi::ParseSheet(text);
    ASSERT_TRUE(sheet) << text;
    EXPECT_EQ(emuscsi::RenderPage(*sheet, {}, s).data.size(), 800u) << text;
  }
  EXPECT_FALSE(LeptonicaLoaded()) << "documents and blank sheets need no picture reader";

  char dir[] = "/tmp/emuloadXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string pgm = std::string(dir) + "/page.pgm";
  WritePgm(pgm, 40, 20, [](int x, int y) { return x * 6 + y; });
  const auto sheet = emuscsi::ParseSheet("picture " + pgm + " dpi 100");
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(LeptonicaLoaded());
  EXPECT_EQ(sheet->width, 102) << "its size read from the picture";
  const emuscsi::Page p = emuscsi::RenderPage(*sheet, {}, s);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(p.data[static_cast<std::size_t>(y * 40 + x)], x * 6 + y) << x << "," << y;
  std::remove(pgm.c_str());
  rmdir(dir);
}

}  // namespace
