// The control object through the real library: processing order, taking a
// page over and giving it back, format changes, the steps' argument checks,
// and the per-job reset.
#include "library_test_support.h"

#include <cstring>

namespace libtest {
namespace {

using Library = LibraryTest;

TEST_F(Library, FastestSequenceKeepsItsFixedOrderWhateverTheFlags) {
  LIB_MOTION all{};
  all.bColorDepth = all.bRotate = all.bSkew = all.bEndorser = all.bCompress = all.bDIB = all.bSave = 1;
  all.nColorDepth = 8;
  all.nRotation = LIB_ROTATE_180;
  all.nSkew = 5;
  all.nCompression = LIB_COMPRESS_G4;
  LIBC_SEQUENCE seq{};
  ASSERT_EQ(lb.lbGetFastestSequence(&all, &seq), kLibOk);
  ASSERT_EQ(seq.nCount, 7);
  const LIBC_STEP want[] = {{LIB_STEP_ROTATE, LIB_ROTATE_180}, {LIB_STEP_SKEW, 5},      {LIB_STEP_ENDORSER, 0},
                            {LIB_STEP_COLOR_DEPTH, 8},          {LIB_STEP_DIB, 0},       {LIB_STEP_SAVE, 0},
                            {LIB_STEP_COMPRESS, LIB_COMPRESS_G4}};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(seq.pSteps[i].nStep, want[i].nStep) << i;
    EXPECT_EQ(seq.pSteps[i].nValue, want[i].nValue) << i;
  }

  // Handing the record back frees the earlier array (checked by ASan) and
  // answers the new order; flags are "set" when non-zero.
  LIB_MOTION some{};
  some.bCompress = -1;
  some.nCompression = LIB_COMPRESS_MH;
  some.bEndorser = 7;
  ASSERT_EQ(lb.lbGetFastestSequence(&some, &seq), kLibOk);
  ASSERT_EQ(seq.nCount, 2);
  EXPECT_EQ(seq.pSteps[0].nStep, LIB_STEP_ENDORSER);
  EXPECT_EQ(seq.pSteps[1].nStep, LIB_STEP_COMPRESS);
  EXPECT_EQ(seq.pSteps[1].nValue, LIB_COMPRESS_MH);

  LIB_MOTION none{};
  none.nRotation = 2;  // values without their flags ask for nothing
  ASSERT_EQ(lb.lbGetFastestSequence(&none, &seq), kLibOk);
  EXPECT_EQ(seq.nCount, 0);
  EXPECT_EQ(seq.pSteps, nullptr);

  EXPECT_EQ(lb.lbGetFastestSequence(nullptr, &seq), Lib(status::kMissing));
  EXPECT_EQ(lb.lbGetFastestSequence(&all, nullptr), Lib(status::kMissing));
}

TEST_F(Library, LoadImageRefusesWhatItCannotHold) {
  SCN_PALETTE palette{};
  LIB_IMAGE page = MakePage({}, BinaryText());
  HGLOBAL block = page.hImageData;
  struct Case {
    const char* what;
    std::function<void(LIB_IMAGE&, int&)> change;
    bool null_palette;
    LIB_STATUS want;
  } cases[] = {
      {"no palette", [](LIB_IMAGE&, int&) {}, true, Lib(status::kMissing)},
      {"no data", [](LIB_IMAGE& p, int&) { p.hImageData = 0; }, false, Lib(libstatus::kNoPixelData)},
      {"format 2", [](LIB_IMAGE&, int& f) { f = 2; }, false, Lib(libstatus::kBadLoadFormat)},
      {"format -1", [](LIB_IMAGE&, int& f) { f = -1; }, false, Lib(libstatus::kBadLoadFormat)},
      {"composition 6", [](LIB_IMAGE& p, int&) { p.nImageComposition = 6; }, false,
       Lib(libstatus::kCompositionNotAllowed)},
      {"composition 8", [](LIB_IMAGE& p, int&) { p.nImageComposition = 8; }, false,
       Lib(libstatus::kCompositionNotAllowed)},
  };
  for (const auto& c : cases) {
    LIB_IMAGE copy = page;
    int format = LIB_FORMAT_CHUNKY;
    c.change(copy, format);
    EXPECT_EQ(lb.lbLoadImage(&copy, format, c.null_palette ? nullptr : &palette), c.want) << c.what;
    EXPECT_EQ(copy.hImageData, c.what == std::string("no data") ? 0u : block) << c.what << ": block kept by caller";
  }
  EXPECT_EQ(lb.lbLoadImage(nullptr, 0, &palette), Lib(status::kMissing));
  LIB_IMAGE out{};
  EXPECT_EQ(lb.lbUnloadImage(&out), Lib(libstatus::kNoImage));
  FreePage(page);
}

TEST_F(Library, APageIsTakenOverAndGivenBackWithItsBlock) {
  LIB_IMAGE page = MakePage({LIB_COMP_GREY, 33, 7, 32, 0, 300}, GreyRamp());
  const LIB_IMAGE original = page;
  const std::vector<std::uint8_t> pixels = BlockBytes(page.hImageData);
  ASSERT_EQ(Load(page), kLibOk);
  EXPECT_EQ(page.hImageData, 0u) << "the caller's handle is cleared";

  // The out record's own block is freed before the held record is copied in.
  LIB_IMAGE out{};
  out.hImageData = GlobalAlloc(GHND, 16);
  ASSERT_EQ(lb.lbUnloadImage(&out), kLibOk);
  EXPECT_EQ(out.hImageData, original.hImageData);
  EXPECT_EQ(std::memcmp(&out.Palette, &original.Palette, sizeof out.Palette), 0);
  EXPECT_EQ(std::memcmp(out.dwCarried, original.dwCarried, sizeof out.dwCarried), 0);
  EXPECT_EQ(out.nBytesPerLine, original.nBytesPerLine);
  EXPECT_EQ(BlockBytes(out.hImageData), pixels);
  EXPECT_EQ(lb.lbUnloadImage(&out), Lib(libstatus::kNoImage)) << "nothing is held any more";
  EXPECT_EQ(lb.lbUnloadImage(nullptr), Lib(libstatus::kNoRecord));
  FreePage(out);
}

// A page loaded over a held one (without an unload between) replaces it, and
// the earlier page's block, the library's, is freed: held plainly, coded, or
// lying with the clean-up kit after a turn.
TEST_F(Library, ALoadOverAHeldPageFreesTheEarlierBlock) {
  const std::function<void()> held[] = {
      [] {},
      [this] { ASSERT_EQ(lb.lbDoCompress(LIB_COMPRESS_G4), kLibOk); },
      [this] { ASSERT_EQ(lb.lbDoRotate(LIB_ROTATE_CW90), kLibOk); },
  };
  int n = 0;
  for (const auto& make : held) {
    SCOPED_TRACE(::testing::Message() << "held page " << n++);
    const std::size_t live = w32test::GlobalLiveCount();
    LIB_IMAGE first = MakePage({LIB_COMP_BINARY, 200, 40, 8, 1, 200}, BinaryText());
    ASSERT_EQ(Load(first), kLibOk);
    make();
    LIB_IMAGE second = MakePage({LIB_COMP_GREY, 64, 20, 32, 1, 200}, GreyRamp());
    const HGLOBAL block = second.hImageData;
    ASSERT_EQ(Load(second), kLibOk);
    EXPECT_EQ(w32test::GlobalLiveCount(), live + 1) << "only the second page's block is left";
    LIB_IMAGE out = Unload();
    EXPECT_EQ(out.hImageData, block);
    EXPECT_EQ(out.nImageComposition, LIB_COMP_GREY);
    FreePage(out);
    EXPECT_EQ(w32test::GlobalLiveCount(), live);
  }
}

TEST_F(Library, TheRecordsOwnPaletteWinsOverTheArgument) {
  SCN_PALETTE argument{};
  argument.dwCount = 256;
  argument.dwKind = SCN_PALETTE_KIND_GREY256;
  for (int i = 0; i < 256; ++i) argument.Entry[i] = {static_cast<std::uint8_t>(i), 9, 9, 9, {}};

  LIB_IMAGE page = MakePage({LIB_COMP_BINARY, 16, 2, 8, 1, 200}, BinaryText());
  ASSERT_EQ(page.Palette.dwCount, 2u);
  ASSERT_EQ(lb.lbLoadImage(&page, LIB_FORMAT_CHUNKY, &argument), kLibOk);
  LIB_IMAGE out = Unload();
  EXPECT_EQ(out.Palette.dwCount, 2u);
  EXPECT_EQ(out.Palette.Entry[1].red, 255);
  FreePage(out);

  page = MakePage({LIB_COMP_GREY, 16, 2, 8, 1, 200}, GreyRamp());
  page.Palette = SCN_PALETTE{};
  ASSERT_EQ(lb.lbLoadImage(&page, LIB_FORMAT_CHUNKY, &argument), kLibOk);
  out = Unload();
  EXPECT_EQ(out.Palette.dwCount, 256u);
  EXPECT_EQ(out.Palette.Entry[200].red, 9) << "an empty palette takes the argument";
  FreePage(out);
}

TEST_F(Library, ChangeFormatConvertsOnceAndNeverBack) {
  EXPECT_EQ(lb.lbChangeFormat(LIB_FORMAT_DIB), Lib(libstatus::kNoImage));
  LIB_IMAGE page = MakePage({LIB_COMP_BINARY, 100, 10, 8, 1, 200}, BinaryText());
  ASSERT_EQ(Load(page), kLibOk);
  EXPECT_EQ(lb.lbChangeFormat(2), Lib(libstatus::kBadFormat));
  EXPECT_EQ(lb.lbChangeFormat(LIB_FORMAT_CHUNKY), kLibOk) << "already chunky: nothing to do";
  ASSERT_EQ(lb.lbChangeFormat(LIB_FORMAT_DIB), kLibOk);
  LIB_IMAGE once = Unload();
  std::vector<std::uint8_t> dib = BlockBytes(once.hImageData);

  ASSERT_EQ(lb.lbLoadImage(&once, LIB_FORMAT_DIB, &once.Palette), kLibOk);
  EXPECT_EQ(lb.lbChangeFormat(LIB_FORMAT_DIB), kLibOk);
  EXPECT_EQ(lb.lbChangeFormat(LIB_FORMAT_CHUNKY), Lib(libstatus::kDibNotChunky));
  LIB_IMAGE twice = Unload();
  EXPECT_EQ(BlockBytes(twice.hImageData), dib) << "the second request changed nothing";
  FreePage(twice);
}

TEST_F(Library, StepsCheckTheirArgumentsAndTheHeldPage) {
  // No image: every pixel step refuses, the colour depth step does not.
  EXPECT_EQ(lb.lbDoRotate(LIB_ROTATE_CW90), Lib(libstatus::kNoImage));
  EXPECT_EQ(lb.lbDoSkew(), Lib(libstatus::kNoImage));
  LIB_ENDORSER_DATA data{};
  LIB_ENDORSER_FONT font{};
  EXPECT_EQ(lb.lbDoEndorser(&data, &font), Lib(libstatus::kNoImage));
  EXPECT_EQ(lb.lbFittingRightEndorser(&data, &font, &data, &font), Lib(libstatus::kNoImage));
  EXPECT_EQ(lb.lbDoChangeColorDepth(8), kLibOk);
  EXPECT_EQ(lb.lbDoCompress(LIB_COMPRESS_G4), Lib(libstatus::kNoImage));
  EXPECT_EQ(lb.lbSaveImageFile(LIB_FILE_BMP, nullptr), Lib(libstatus::kNoImage));

  LIB_IMAGE grey = MakePage({LIB_COMP_GREY, 20, 5, 8, 1, 200}, GreyRamp());
  ASSERT_EQ(Load(grey), kLibOk);
  EXPECT_EQ(lb.lbDoRotate(4), Lib(libstatus::kBadRotation));
  EXPECT_EQ(lb.lbDoRotate(0), Lib(libstatus::kBadRotation));
  EXPECT_EQ(lb.lbDoSkew(), Lib(libstatus::kCompositionNotAllowed));
  EXPECT_EQ(lb.lbDoEndorser(nullptr, &font), Lib(status::kMissing));
  EXPECT_EQ(lb.lbFittingRightEndorser(&data, &font, nullptr, &font), Lib(status::kMissing));
  EXPECT_EQ(lb.lbDoChangeColorDepth(1), kLibOk);
  // The colour of an all-zero font record is black, allowed on every page.
  EXPECT_EQ(lb.lbDoEndorser(&data, &font), kLibOk);
  LIB_IMAGE out = Unload();
  FreePage(out);

  // A refused rotation hands nothing to the kit: the page comes back as it was.
  LIB_IMAGE binary = MakePage({}, BinaryText());
  const std::vector<std::uint8_t> bits = BlockBytes(binary.hImageData);
  const HGLOBAL block = binary.hImageData;
  ASSERT_EQ(Load(binary), kLibOk);
  EXPECT_EQ(lb.lbDoRotate(4), Lib(libstatus::kBadRotation));
  EXPECT_EQ(lb.lbDoRotate(-1), Lib(libstatus::kBadRotation));
  out = Unload();
  EXPECT_EQ(out.hImageData, block);
  EXPECT_EQ(BlockBytes(out.hImageData), bits);
  FreePage(out);
}

TEST_F(Library, FileCallsCheckTheirArguments) {
  std::string path = WinPath("x.bmp");
  EXPECT_EQ(lb.lbLoadFile(nullptr, LIB_FILE_BMP), Lib(libstatus::kNullPath));
  EXPECT_EQ(lb.lbLoadFile(path.data(), LIB_FILE_TIFF), Lib(libstatus::kBadFileType));
  EXPECT_EQ(lb.lbLoadFile(path.data(), 3), Lib(libstatus::kBadFileType));
  EXPECT_EQ(lb.lbLoadFile(path.data(), LIB_FILE_BMP), Lib(libstatus::kOpenFailed));
  EXPECT_FALSE(FileExists(HostOf(path))) << "a failed read creates no file";
  EXPECT_EQ(lb.lbDeleteFile(path.data()), Lib(libstatus::kRemoveFailed));

  LIB_IMAGE page = MakePage({}, BinaryText());
  ASSERT_EQ(Load(page), kLibOk);
  EXPECT_EQ(lb.lbSaveImageFile(LIB_FILE_BMP, nullptr), Lib(libstatus::kNullPath));
  EXPECT_EQ(lb.lbSaveImageFile(3, path.data()), Lib(libstatus::kBadFileType));
  EXPECT_EQ(lb.lbSaveImageFile(-1, path.data()), Lib(libstatus::kBadFileType));
  EXPECT_FALSE(FileExists(HostOf(path)));
  ASSERT_EQ(lb.lbSaveImageFile(LIB_FILE_CUSTOM, path.data()), kLibOk);
  EXPECT_TRUE(FileExists(HostOf(path)));
  EXPECT_EQ(lb.lbDeleteFile(path.data()), kLibOk);
  EXPECT_FALSE(FileExists(HostOf(path)));
}

TEST_F(Library, DiscardFreesTheHeldPageAndInitStartsClean) {
  LIB_IMAGE page = MakePage({LIB_COMP_COLOR, 50, 20, 32, 1, 150}, ColourField());
  ASSERT_EQ(Load(page), kLibOk);
  lb.lbDiscard();  // the held block goes; TearDown checks the count
  LIB_IMAGE out{};
  EXPECT_EQ(lb.lbUnloadImage(&out), Lib(libstatus::kNoImage));

  // A job that ended without lbDiscard leaves nothing to the next one.
  EXPECT_EQ(lb.lbInit(), kLibOk);
  page = MakePage({LIB_COMP_BINARY, 400, 60, 8, 1, 200}, BinaryText());
  ASSERT_EQ(Load(page), kLibOk);
  ASSERT_EQ(lb.lbDoCompress(LIB_COMPRESS_G4), kLibOk);
  EXPECT_EQ(lb.lbInit(), kLibOk);
  EXPECT_EQ(lb.lbUnloadImage(&out), Lib(libstatus::kNoImage));
  page = MakePage({LIB_COMP_BINARY, 400, 60, 8, 1, 200}, BinaryText());
  ASSERT_EQ(Load(page), kLibOk);
  EXPECT_EQ(lb.lbDoCompress(LIB_COMPRESS_G4), kLibOk) << "the compressed flag did not survive lbInit";
  out = Unload();
  FreePage(out);
}

}  // namespace
}  // namespace libtest
