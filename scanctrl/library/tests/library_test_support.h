// Shared parts of the image library's tests: the real library loaded by path
// in a temporary root, pages made from pixel patterns, and the outside
// readers the tests check files with.
#pragma once

#include <gtest/gtest.h>

#include <library/lb_api.h>
#include <lib_records.h>
#include <status_words.h>
#include <win32.h>
#include <win32/files.h>
#include <win32/library.h>
#include <win32/testing.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace libtest {

// The library's 15 exports, bound by name.
struct LibraryApi {
  LPFN_lbInit lbInit = nullptr;
  LPFN_lbLoadImage lbLoadImage = nullptr;
  LPFN_lbGetFastestSequence lbGetFastestSequence = nullptr;
  LPFN_lbDoRotate lbDoRotate = nullptr;
  LPFN_lbDoSkew lbDoSkew = nullptr;
  LPFN_lbDoEndorser lbDoEndorser = nullptr;
  LPFN_lbDoChangeColorDepth lbDoChangeColorDepth = nullptr;
  LPFN_lbDoCompress lbDoCompress = nullptr;
  LPFN_lbSaveImageFile lbSaveImageFile = nullptr;
  LPFN_lbChangeFormat lbChangeFormat = nullptr;
  LPFN_lbUnloadImage lbUnloadImage = nullptr;
  LPFN_lbDiscard lbDiscard = nullptr;
  LPFN_lbLoadFile lbLoadFile = nullptr;
  LPFN_lbDeleteFile lbDeleteFile = nullptr;
  LPFN_lbFittingRightEndorser lbFittingRightEndorser = nullptr;
};

constexpr LIB_STATUS Lib(std::uint16_t code) { return status::Make(status::kModuleLibrary, code); }
constexpr LIB_STATUS kLibOk = 0x40000;

// One pixel of a page: a bit (1 bit per pixel), a byte (8) or red, green,
// blue (24).
struct Pixel {
  std::uint8_t v[3];
};
using Pattern = std::function<Pixel(int x, int y)>;

struct PageSpec {
  std::int32_t composition = LIB_COMP_BINARY;
  std::int32_t pixels = 100;
  std::int32_t lines = 40;
  std::int32_t boundary = 8;  // line boundary in bits
  std::int32_t polarity = 1;
  std::int32_t dpi = 200;
};

// A page as the controller hands it over: chunky lines in a movable block,
// palette filled for the composition (two levels, 256 greys, eight colours,
// or for composition 5 a 256-entry colour palette).
LIB_IMAGE MakePage(const PageSpec& spec, const Pattern& pattern);
// The pixel at (x, y) of a chunky page.
Pixel PagePixel(const LIB_IMAGE& page, const std::uint8_t* data, int x, int y);
// The colour of the palette entry whose index byte is i (black when none).
Pixel PaletteColour(const LIB_IMAGE& page, unsigned i);
// The colour a pixel value stands for on a page of that record.
Pixel PixelColour(const LIB_IMAGE& page, const Pixel& p);
// A copy of a block's bytes.
std::vector<std::uint8_t> BlockBytes(HGLOBAL block, std::size_t bytes);
std::vector<std::uint8_t> BlockBytes(HGLOBAL block);

// Patterns.
Pattern BinaryText();  // strokes and blocks, compresses well
Pattern BinaryNoise(std::uint32_t seed);  // compresses badly
Pattern GreyRamp();
Pattern EightColours();
Pattern ColourField();

std::vector<std::uint8_t> ReadWholeFile(const std::string& hostPath);
void WriteWholeFile(const std::string& hostPath, const std::vector<std::uint8_t>& bytes);
bool FileExists(const std::string& hostPath);

struct CommandResult {
  int exit_code;
  std::string output;
};
// Runs a shell command, standard error joined to standard output.
CommandResult RunCommand(const std::string& command);

// An image read back by an outside reader, as red, green, blue per pixel.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  Pixel at(int x, int y) const {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return Pixel{{p[0], p[1], p[2]}};
  }
};
// A BMP file through netpbm (bmptopnm | ppmtoppm).
RgbImage ReadBmpWithNetpbm(const std::string& hostPath);
// A TIFF file through libtiff's RGBA reader.
RgbImage ReadTiffWithLibtiff(const std::string& hostPath);

// The library's status word, shown in hex in failures.
std::string Hex(std::uint32_t word);

// The real library in a temporary root: loaded by its Windows path, every
// export bound, lbInit called (it loads the clean-up kit from the system
// folder, the compression kit and the endorser). TearDown discards, unloads
// and checks that no global memory block was left behind.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The test kit this fixture loads instead of the real compression kit: ""
  // for the real kit, "full", or the name of the one operation the kit lacks.
  virtual std::string KitVariant() const { return ""; }
  // The clean-up kit the system folder holds: "" for the real kit, "full" for
  // the test kit with its fault switch and call counts, the name of the one
  // entry point the kit lacks, or "none" for an empty system folder.
  virtual std::string CleanUpKitVariant() const { return ""; }
  // Changes the Windows directory's files before lbInit.
  virtual void BeforeInit() {}
  // What lbInit answers in SetUp.
  virtual LIB_STATUS ExpectedInit() const { return kLibOk; }

  // Makes an install tree whose lib folder holds the test kit of that variant
  // as "cdirw32d.dll" (its "windows" folder is the stage tree's).
  void UseTestKit(const std::string& variant);
  // The test kit's hooks (after Load with UseTestKit).
  void KitReset();
  void KitFail(const char* operation, int nth, std::int32_t error);
  std::vector<std::string> KitLog();

  // The clean-up test kit's hooks (with CleanUpKitVariant): the next call of
  // a function fails with that error; calls of a function since the last
  // reset; the reset.
  void CleanUpFailNext(const char* function, std::int32_t error);
  std::int32_t CleanUpCalls(const char* function);
  void CleanUpReset();
  // The host path of a file in the scanctrl folder of the Windows directory.
  std::string ScanctrlFile(const std::string& name) const;

  // A path in the temporary folder, Windows style, and its host path.
  std::string WinPath(const std::string& name) const;
  std::string HostOf(const std::string& winPath) const { return w32::HostPath(winPath); }

  // Hands a page over (format 0) and forgets its handle on success.
  LIB_STATUS Load(LIB_IMAGE& page);
  // Takes the page back; the caller frees its block with FreePage.
  LIB_IMAGE Unload();
  static void FreePage(LIB_IMAGE& page);

  LibraryApi lb;
  HMODULE module = nullptr;
  HMODULE kit = nullptr;
  // A reference of the test's own to the clean-up test kit, so that its call
  // counts outlive lbDiscard.
  HMODULE cleanup_kit = nullptr;
  LIB_STATUS init_word = 0;
  std::string root;
  std::size_t live_before = 0;
};

}  // namespace libtest
