// The compression kit, loaded by its bare name as its clients load it: the
// order of its operations, its argument checks, and streams and files that
// libtiff reads back.
#include <gtest/gtest.h>

#include <kits/cdir.h>
#include <win32.h>
#include <win32/library.h>
#include <win32/paths.h>
#include <win32/testing.h>

#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace {

struct Kit {
  PFN_CdOpenImageFile open = nullptr;
  PFN_CdNewImageFile newFile = nullptr;
  PFN_CdNewImagePage newPage = nullptr;
  PFN_CdSetImageParm parm = nullptr;
  PFN_CdSetImagePalette palette = nullptr;
  PFN_CdStartCompression start = nullptr;
  PFN_CdWriteImageData write = nullptr;
  PFN_CdFinishCompression finish = nullptr;
  PFN_CdCloseImagePage closePage = nullptr;
  PFN_CdCloseImageFile closeFile = nullptr;
};

// A client's output: bytes in a vector, the callbacks' requests checked.
struct Output {
  std::vector<std::uint8_t> bytes;
  std::size_t capacity = 1 << 20;
  int opens = 0, closes = 0, seeks = 0;
};
Output* g_out = nullptr;

std::int32_t OnOpen(CD_REQUEST*) {
  ++g_out->opens;
  return CD_OK;
}
std::int32_t OnClose(CD_REQUEST*) {
  ++g_out->closes;
  return CD_OK;
}
std::int32_t OnSeek(CD_SEEK_REQUEST* r) {
  ++g_out->seeks;
  r->lResult = r->lPosition;
  return r->nOrigin == CD_SEEK_BEGIN ? CD_OK : CD_ERR_SEEK;
}
std::int32_t OnSize(CD_SIZE_REQUEST* r) {
  if (r->pdwResult) *r->pdwResult = static_cast<std::uint32_t>(g_out->bytes.size());
  return CD_OK;
}
std::int32_t OnWrite(CD_WRITE_REQUEST* r) {
  if (r->dwPosition + r->dwLength > g_out->capacity) return CD_ERR_OUTPUT_FULL;
  if (g_out->bytes.size() < r->dwPosition + r->dwLength) g_out->bytes.resize(r->dwPosition + r->dwLength);
  std::memcpy(g_out->bytes.data() + r->dwPosition, r->pSource, r->dwLength);
  r->dwCount = r->dwLength;
  return CD_OK;
}

class CompressKit : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = w32test::UseTemporaryRoot();
    module_ = LoadLibraryA("cdirw32d.dll");
    ASSERT_NE(module_, nullptr) << w32::LastLoadError();
    bind(k.open, "CdOpenImageFile");
    bind(k.newFile, "CdNewImageFile");
    bind(k.newPage, "CdNewImagePage");
    bind(k.parm, "CdSetImageParm");
    bind(k.palette, "CdSetImagePalette");
    bind(k.start, "CdStartCompression");
    bind(k.write, "CdWriteImageData");
    bind(k.finish, "CdFinishCompression");
    bind(k.closePage, "CdCloseImagePage");
    bind(k.closeFile, "CdCloseImageFile");
    callbacks_.pfnOpen = OnOpen;
    callbacks_.pfnSeek = OnSeek;
    callbacks_.pfnClose = OnClose;
    callbacks_.pfnSize = OnSize;
    callbacks_.pfnWrite = OnWrite;
    g_out = &out_;
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
    g_out = nullptr;
    w32test::ResetSettings();
  }
  template <class F>
  void bind(F& f, const char* name) {
    f = reinterpret_cast<F>(GetProcAddress(module_, name));
    ASSERT_NE(f, nullptr) << name;
  }
  // A bilevel page of width x lines, lines of stride bytes.
  void SetPage(CDHANDLE h, int width, int lines, std::int32_t coding, std::int32_t in, std::int32_t out) {
    ASSERT_EQ(k.newPage(h, 0), CD_OK);
    const std::int32_t parms[][2] = {{CD_PARM_CODING, coding}, {CD_PARM_OUT_FILLORDER, 1}, {CD_PARM_IN_FILLORDER, 1},
                                     {CD_PARM_OUT_BITS, 1},    {CD_PARM_IN_BITS, 1},       {CD_PARM_OUT_PHOTOMETRIC, out},
                                     {CD_PARM_IN_PHOTOMETRIC, in}, {CD_PARM_WIDTH, width}, {CD_PARM_LINES, lines},
                                     {CD_PARM_X_RESOLUTION, 200}, {CD_PARM_Y_RESOLUTION, 200}};
    for (const auto& p : parms) ASSERT_EQ(k.parm(h, p[0], p[1]), CD_OK) << p[0];
  }

  Kit k;
  Output out_;
  CD_CALLBACKS callbacks_{};
  std::string root_;
  HMODULE module_ = nullptr;
};

std::vector<std::uint8_t> Lines(int width, int lines, int stride) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(stride) * lines, 0);
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < width; ++x)
      if ((x / 7 + y / 3) % 4 == 0 || x == y) data[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
  return data;
}

TEST_F(CompressKit, OperationsRefuseTheWrongOrderAndBadArguments) {
  CDHANDLE h = 0;
  EXPECT_EQ(k.open(nullptr, 0, CD_ACCESS_CREATE, CD_FILE_STREAM, &h), CD_ERR_PARAMETER);
  EXPECT_EQ(k.open(&callbacks_, 0, 3, CD_FILE_STREAM, &h), CD_ERR_PARAMETER);
  EXPECT_EQ(k.open(&callbacks_, 0, CD_ACCESS_CREATE, CD_FILE_TIFF, &h), CD_ERR_FORMAT);
  EXPECT_EQ(k.newFile(nullptr, nullptr, 10, CD_FILE_TIFF, &h), CD_ERR_PATH);
  EXPECT_EQ(k.newFile(nullptr, "abc", 3, CD_FILE_TIFF, &h), CD_ERR_PATH) << "not terminated within its size";
  EXPECT_EQ(k.newFile(nullptr, "", 1, CD_FILE_TIFF, &h), CD_ERR_PATH);
  EXPECT_EQ(k.newFile(nullptr, (root_ + "/no/such/folder/x.tif").c_str(), 200, CD_FILE_TIFF, &h), CD_ERR_FILE);
  EXPECT_EQ(k.newPage(12345, 0), CD_ERR_HANDLE);
  EXPECT_EQ(k.closeFile(0), CD_ERR_HANDLE);

  ASSERT_EQ(k.open(&callbacks_, 0, CD_ACCESS_CREATE, CD_FILE_STREAM, &h), CD_OK);
  EXPECT_EQ(out_.opens, 1);
  EXPECT_EQ(out_.seeks, 1);
  EXPECT_EQ(k.parm(h, CD_PARM_WIDTH, 8), CD_ERR_SEQUENCE) << "no page yet";
  EXPECT_EQ(k.start(h), CD_ERR_SEQUENCE);
  ASSERT_EQ(k.newPage(h, 0), CD_OK);
  EXPECT_EQ(k.newPage(h, 0), CD_ERR_SEQUENCE);
  EXPECT_EQ(k.parm(h, 999, 1), CD_ERR_PARAMETER);
  EXPECT_EQ(k.parm(h, CD_PARM_IN_BITS, 4), CD_ERR_PARAMETER);
  EXPECT_EQ(k.parm(h, CD_PARM_CODING, 1091), CD_ERR_PARAMETER);
  EXPECT_EQ(k.parm(h, CD_PARM_IN_PHOTOMETRIC, 1012), CD_ERR_PARAMETER);
  EXPECT_EQ(k.parm(h, CD_PARM_WIDTH, 0), CD_ERR_PARAMETER);
  EXPECT_EQ(k.start(h), CD_ERR_FORMAT) << "no width, lines or depth";
  ASSERT_EQ(k.parm(h, CD_PARM_IN_BITS, 8), CD_OK);
  ASSERT_EQ(k.parm(h, CD_PARM_WIDTH, 8), CD_OK);
  ASSERT_EQ(k.parm(h, CD_PARM_LINES, 2), CD_OK);
  ASSERT_EQ(k.parm(h, CD_PARM_CODING, CD_CODE_G4), CD_OK);
  EXPECT_EQ(k.start(h), CD_ERR_FORMAT) << "CCITT codes bilevel pages only";
  ASSERT_EQ(k.parm(h, CD_PARM_CODING, CD_CODE_NONE), CD_OK);
  ASSERT_EQ(k.start(h), CD_OK);
  std::uint8_t line[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(k.write(h, line, 0, 1, 0, 0, 8, 1, 8), CD_ERR_LINE) << "line 1 before line 0";
  EXPECT_EQ(k.write(h, line, 0, 0, 0, 0, 8, 1, 7), CD_ERR_LINE) << "stride shorter than a line";
  EXPECT_EQ(k.write(h, line, 0, 0, 0, 0, 8, 3, 8), CD_ERR_LINE) << "more lines than the page";
  EXPECT_EQ(k.write(h, nullptr, 0, 0, 0, 0, 8, 1, 8), CD_ERR_PARAMETER);
  EXPECT_EQ(k.finish(h), CD_ERR_LINE) << "lines missing";
  ASSERT_EQ(k.write(h, line, 0, 0, 0, 0, 8, 2, 8), CD_OK);
  ASSERT_EQ(k.finish(h), CD_OK);
  EXPECT_EQ(k.write(h, line, 0, 0, 0, 0, 8, 1, 8), CD_ERR_SEQUENCE);
  ASSERT_EQ(k.closePage(h), CD_OK);
  ASSERT_EQ(k.closeFile(h), CD_OK);
  EXPECT_EQ(out_.closes, 1);
  EXPECT_EQ(k.closeFile(h), CD_ERR_HANDLE) << "a closed handle is gone";
  // An uncoded stream is the lines, packed.
  EXPECT_EQ(out_.bytes, std::vector<std::uint8_t>(line, line + 16));
}

TEST_F(CompressKit, StreamsAreTheStripOfATiffWithTheSameTags) {
  const int width = 203, lines = 57, stride = 28;
  std::vector<std::uint8_t> data = Lines(width, lines, stride);
  struct Case {
    std::int32_t coding;
    std::uint16_t compression;
    std::uint32_t t4options;
  } cases[] = {{CD_CODE_G3_1D, COMPRESSION_CCITTFAX3, 0},
               {CD_CODE_G3_2D, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING},
               {CD_CODE_MH, COMPRESSION_CCITTRLE, 0},
               {CD_CODE_G4, COMPRESSION_CCITTFAX4, 0}};
  for (const auto& c : cases) {
    out_.bytes.clear();
    CDHANDLE h = 0;
    ASSERT_EQ(k.open(&callbacks_, 0, CD_ACCESS_CREATE, CD_FILE_STREAM, &h), CD_OK);
    SetPage(h, width, lines, c.coding, CD_PHOTOMETRIC_ZERO_IS_WHITE, CD_PHOTOMETRIC_ZERO_IS_WHITE);
    ASSERT_EQ(k.start(h), CD_OK);
    for (int y = 0; y < lines; ++y) ASSERT_EQ(k.write(h, data.data() + y * stride, 0, y, 0, 0, width, 1, stride), CD_OK);
    ASSERT_EQ(k.finish(h), CD_OK);
    ASSERT_EQ(k.closePage(h), CD_OK);
    ASSERT_EQ(k.closeFile(h), CD_OK);
    ASSERT_FALSE(out_.bytes.empty());

    // Wrapped into a TIFF by hand and decoded by libtiff: the same bits.
    std::string path = root_ + "/wrapped.tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, lines);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
    if (c.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, c.t4options);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, lines);
    ASSERT_EQ(TIFFWriteRawStrip(t, 0, out_.bytes.data(), static_cast<tmsize_t>(out_.bytes.size())),
              static_cast<tmsize_t>(out_.bytes.size()));
    TIFFClose(t);
    t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::vector<std::uint8_t> row(TIFFScanlineSize(t));
    for (int y = 0; y < lines; ++y) {
      ASSERT_EQ(TIFFReadScanline(t, row.data(), y, 0), 1) << c.coding << " line " << y;
      for (int x = 0; x < width; ++x) {
        int want = (data[y * stride + x / 8] >> (7 - x % 8)) & 1;
        int got = (row[x / 8] >> (7 - x % 8)) & 1;
        ASSERT_EQ(got, want) << "coding " << c.coding << " at " << x << "," << y;
      }
    }
    TIFFClose(t);
  }
}

TEST_F(CompressKit, ARefusedWriteCallbackEndsTheCodingAndStillCloses) {
  out_.capacity = 10;  // far too small for the stream
  const int width = 300, lines = 40, stride = 40;
  std::vector<std::uint8_t> data = Lines(width, lines, stride);
  CDHANDLE h = 0;
  ASSERT_EQ(k.open(&callbacks_, 0, CD_ACCESS_CREATE, CD_FILE_STREAM, &h), CD_OK);
  SetPage(h, width, lines, CD_CODE_G3_1D, CD_PHOTOMETRIC_ONE_IS_WHITE, CD_PHOTOMETRIC_ZERO_IS_WHITE);
  ASSERT_EQ(k.start(h), CD_OK);
  ASSERT_EQ(k.write(h, data.data(), 0, 0, 0, 0, width, lines, stride), CD_OK);
  EXPECT_EQ(k.finish(h), CD_ERR_OUTPUT_FULL);
  EXPECT_EQ(k.closePage(h), CD_OK);
  EXPECT_EQ(k.closeFile(h), CD_OK);
  EXPECT_EQ(out_.closes, 1);
}

TEST_F(CompressKit, AnAbandonedTiffPageStillClosesAndTheFileCanGo) {
  std::string path = root_ + "/abandoned.tif";
  CDHANDLE h = 0;
  ASSERT_EQ(k.newFile(nullptr, path.c_str(), static_cast<std::int32_t>(path.size() + 1), CD_FILE_TIFF, &h), CD_OK);
  SetPage(h, 64, 10, CD_CODE_NONE, CD_PHOTOMETRIC_ONE_IS_WHITE, CD_PHOTOMETRIC_ZERO_IS_WHITE);
  ASSERT_EQ(k.start(h), CD_OK);
  std::uint8_t line[8] = {};
  ASSERT_EQ(k.write(h, line, 0, 0, 0, 0, 64, 1, 8), CD_OK);
  EXPECT_EQ(k.closePage(h), CD_OK);
  EXPECT_EQ(k.closeFile(h), CD_OK);
  EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
