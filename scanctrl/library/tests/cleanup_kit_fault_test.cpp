// The library against clean-up test kits put in the system folder: when a
// binary page goes to the kit and when it comes back, the kit's errors as the
// library's words, kits that lack an entry point (the binding names it in a
// message box), no kit at all, a missing endorser, and the release of the
// kit and of the page it holds at lbDiscard, lbInit and a new page.
#include "library_test_support.h"

#include <sfkit/sf_kit.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace libtest {
namespace {

class TestKit : public LibraryTest {
  std::string CleanUpKitVariant() const override { return "full"; }

 protected:
  LIB_IMAGE BinaryPage(std::int32_t pixels = 120, std::int32_t lines = 50) {
    return MakePage({LIB_COMP_BINARY, pixels, lines, 8, 1, 300}, BinaryText());
  }
  // The kit's traffic since the last reset, as read, flip, deskew, write and free counts.
  std::vector<std::int32_t> Traffic() {
    return {CleanUpCalls("ReadImage"), CleanUpCalls("ImageFlip"), CleanUpCalls("ImageDeskew"),
            CleanUpCalls("WriteImage"), CleanUpCalls("FreeImage")};
  }
  using Counts = std::vector<std::int32_t>;
};

// Each operation that needs the pixels takes the page back first, once.
TEST_F(TestKit, ABinaryPageStaysWithTheKitUntilAnOperationNeedsItsPixels) {
  struct Operation {
    const char* what;
    std::function<LIB_STATUS()> run;
  };
  LIB_ENDORSER_DATA data{};
  std::strcpy(data.szText, "0001");
  LIB_ENDORSER_FONT font{};
  std::strcpy(font.szFaceName, "Arial");
  font.nPoints = 8;
  LIB_ENDORSER_DATA sample = data;
  const std::string path = WinPath("held.cst");
  const Operation operations[] = {
      {"unload", [&] {
         LIB_IMAGE out{};
         LIB_STATUS w = lb.lbUnloadImage(&out);
         FreePage(out);
         return w;
       }},
      {"imprint", [&] { return lb.lbDoEndorser(&data, &font); }},
      {"right alignment", [&] { return lb.lbFittingRightEndorser(&data, &font, &sample, &font); }},
      {"colour depth", [&] { return lb.lbDoChangeColorDepth(1); }},
      {"compression", [&] { return lb.lbDoCompress(LIB_COMPRESS_G4); }},
      {"format change", [&] { return lb.lbChangeFormat(LIB_FORMAT_DIB); }},
      {"custom file", [&] { return lb.lbSaveImageFile(LIB_FILE_CUSTOM, const_cast<char*>(path.c_str())); }},
      {"BMP file", [&] { return lb.lbSaveImageFile(LIB_FILE_BMP, const_cast<char*>(path.c_str())); }},
      {"TIFF file", [&] { return lb.lbSaveImageFile(LIB_FILE_TIFF, const_cast<char*>(path.c_str())); }},
  };
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.what);
    CleanUpReset();
    LIB_IMAGE page = BinaryPage();
    const std::vector<std::uint8_t> source = BlockBytes(page.hImageData);
    const LIB_IMAGE before = page;
    ASSERT_EQ(Load(page), kLibOk);
    ASSERT_EQ(lb.lbDoRotate(LIB_ROTATE_180), kLibOk);
    ASSERT_EQ(lb.lbDoRotate(LIB_ROTATE_180), kLibOk);
    ASSERT_EQ(lb.lbDoSkew(), kLibOk);
    EXPECT_EQ(Traffic(), (Counts{1, 2, 1, 0, 0})) << "handed over once, not yet back";
    EXPECT_EQ(op.run(), kLibOk);
    EXPECT_EQ(Traffic(), (Counts{1, 2, 1, 1, 1})) << "back once, the kit image released";
    EXPECT_EQ(lb.lbDoChangeColorDepth(0), kLibOk);
    EXPECT_EQ(CleanUpCalls("WriteImage"), 1) << "nothing is left with the kit";
    LIB_IMAGE out{};
    if (std::strcmp(op.what, "unload") != 0) {
      out = Unload();
      if (std::strcmp(op.what, "colour depth") == 0) {
        // Two half turns and a deskew that finds nothing to do: the page as it was.
        EXPECT_EQ(out.nPixelsPerLine, before.nPixelsPerLine);
        EXPECT_EQ(out.nLines, before.nLines);
        const std::vector<std::uint8_t> back = BlockBytes(out.hImageData);
        for (int y = 0; y < before.nLines; ++y)
          for (int x = 0; x < before.nPixelsPerLine; ++x)
            ASSERT_EQ(PagePixel(out, back.data(), x, y).v[0], PagePixel(before, source.data(), x, y).v[0]);
      }
    }
    FreePage(out);
    lb.lbDeleteFile(const_cast<char*>(path.c_str()));
  }
}

TEST_F(TestKit, GreyPagesNeverGoToTheKit) {
  LIB_IMAGE page = MakePage({LIB_COMP_GREY, 30, 20, 8, 1, 300}, GreyRamp());
  ASSERT_EQ(Load(page), kLibOk);
  ASSERT_EQ(lb.lbDoRotate(LIB_ROTATE_CW90), kLibOk);
  EXPECT_EQ(lb.lbDoSkew(), Lib(libstatus::kCompositionNotAllowed));
  LIB_IMAGE out = Unload();
  EXPECT_EQ(Traffic(), (Counts{0, 0, 0, 0, 0}));
  FreePage(out);
}

TEST_F(TestKit, KitErrorsReachTheCallerAsLibraryWords) {
  enum Stage { kHandOver, kWhileHeld, kTakeBack };
  struct Case {
    const char* what;
    const char* function;
    std::int32_t error;
    Stage stage;
    bool skew;  // the failing step: skew correction, else a quarter turn
    LIB_STATUS expected;
  } cases[] = {
      {"option refused at the hand-over", "StringOpt", SF_ERR_OPTION, kHandOver, false, Lib(libstatus::kCleanUpFailed)},
      {"no memory to read the page", "ReadImage", SF_ERR_MEMORY, kHandOver, false, Lib(status::kNoMemory)},
      {"a short read", "ReadImage", SF_ERR_SHORT_READ, kHandOver, true, Lib(libstatus::kCleanUpFailed)},
      {"no memory to read the page for deskew", "ReadImage", SF_ERR_MEMORY, kHandOver, true, Lib(status::kNoMemory)},
      {"no memory to turn", "ImageFlip", SF_ERR_MEMORY, kWhileHeld, false, Lib(status::kNoMemory)},
      {"a turn refused", "ImageFlip", SF_ERR_ARGUMENT, kWhileHeld, false, Lib(libstatus::kCleanUpFailed)},
      {"no memory to deskew", "ImageDeskew", SF_ERR_MEMORY, kWhileHeld, true, Lib(status::kNoMemory)},
      {"deskew lost its image", "ImageDeskew", SF_ERR_HANDLE, kWhileHeld, true, Lib(libstatus::kCleanUpFailed)},
      {"option refused at the take-back", "StringOpt", SF_ERR_ARGUMENT, kTakeBack, false, Lib(libstatus::kCleanUpFailed)},
      {"no memory to write the page", "WriteImage", SF_ERR_MEMORY, kTakeBack, false, Lib(status::kNoMemory)},
      {"the write failed", "WriteImage", SF_ERR_WRITE, kTakeBack, false, Lib(libstatus::kCleanUpFailed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CleanUpReset();
    LIB_IMAGE page = BinaryPage(45, 17);
    const LIB_IMAGE before = page;
    const std::vector<std::uint8_t> bytes = BlockBytes(page.hImageData);
    ASSERT_EQ(Load(page), kLibOk);
    auto step = [&] { return c.skew ? lb.lbDoSkew() : lb.lbDoRotate(LIB_ROTATE_CW90); };

    if (c.stage == kHandOver) {
      CleanUpFailNext(c.function, c.error);
      EXPECT_EQ(step(), c.expected);
      // The page stays in the record: given back as it was, the kit never wrote.
      LIB_IMAGE out = Unload();
      EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
      EXPECT_EQ(BlockBytes(out.hImageData), bytes);
      EXPECT_EQ(CleanUpCalls("WriteImage"), 0);
      FreePage(out);
      continue;
    }
    if (c.stage == kWhileHeld) {
      ASSERT_EQ(lb.lbDoRotate(LIB_ROTATE_180), kLibOk);
      CleanUpFailNext(c.function, c.error);
      EXPECT_EQ(step(), c.expected);
      // The page stays with the kit as the half turn left it; a second half turn restores it.
      ASSERT_EQ(lb.lbDoRotate(LIB_ROTATE_180), kLibOk);
      LIB_IMAGE out = Unload();
      EXPECT_EQ(Traffic()[0], 1) << "handed over once";
      EXPECT_EQ(out.nPixelsPerLine, before.nPixelsPerLine);
      const std::vector<std::uint8_t> back = BlockBytes(out.hImageData);
      for (int y = 0; y < before.nLines; ++y)
        for (int x = 0; x < before.nPixelsPerLine; ++x)
          ASSERT_EQ(PagePixel(out, back.data(), x, y).v[0], PagePixel(before, bytes.data(), x, y).v[0]);
      FreePage(out);
      continue;
    }
    // A failed take-back loses the pixels: the operation that needed them
    // answers the kit's error, the page keeps its geometry without a block.
    ASSERT_EQ(lb.lbDoRotate(LIB_ROTATE_CW90), kLibOk);
    CleanUpFailNext(c.function, c.error);
    LIB_IMAGE out{};
    EXPECT_EQ(lb.lbUnloadImage(&out), c.expected);
    EXPECT_EQ(CleanUpCalls("FreeImage"), 1) << "the kit image is released either way";
    LIB_ENDORSER_DATA data{};
    LIB_ENDORSER_FONT font{};
    EXPECT_EQ(lb.lbDoEndorser(&data, &font), 0x92506u) << "no pixel data to imprint";
    EXPECT_EQ(lb.lbDoRotate(LIB_ROTATE_CW90), Lib(status::kMissing)) << "nothing to hand over";
    out = Unload();
    EXPECT_EQ(out.hImageData, 0u);
    // The record never learnt the kit's turn.
    EXPECT_EQ(out.nPixelsPerLine, before.nPixelsPerLine);
    EXPECT_EQ(out.nLines, before.nLines);
  }
}

TEST_F(TestKit, ATakeBackThatFailsInAnOperationWritesNoFile) {
  const std::string path = WinPath("lost.bmp");
  LIB_IMAGE page = BinaryPage();
  ASSERT_EQ(Load(page), kLibOk);
  ASSERT_EQ(lb.lbDoSkew(), kLibOk);
  CleanUpFailNext("WriteImage", SF_ERR_MEMORY);
  EXPECT_EQ(lb.lbSaveImageFile(LIB_FILE_BMP, const_cast<char*>(path.c_str())), Lib(status::kNoMemory));
  EXPECT_FALSE(FileExists(HostOf(path)));
  LIB_IMAGE out = Unload();
  EXPECT_EQ(out.hImageData, 0u);
}

TEST_F(TestKit, ANewPageOverOneWithTheKitIsNotMixedUpWithIt) {
  // lbLoadImage over a page the kit holds.
  LIB_IMAGE first = BinaryPage();
  ASSERT_EQ(Load(first), kLibOk);
  ASSERT_EQ(lb.lbDoRotate(LIB_ROTATE_CW90), kLibOk);
  LIB_IMAGE second = MakePage({LIB_COMP_BINARY, 64, 30, 8, 1, 300}, BinaryNoise(7));
  const LIB_IMAGE second_record = second;
  const std::vector<std::uint8_t> second_bytes = BlockBytes(second.hImageData);
  ASSERT_EQ(Load(second), kLibOk);
  EXPECT_EQ(CleanUpCalls("FreeImage"), 1) << "the earlier page left the kit";
  LIB_IMAGE out = Unload();
  EXPECT_EQ(std::memcmp(&out, &second_record, sizeof out), 0);
  EXPECT_EQ(BlockBytes(out.hImageData), second_bytes);
  FreePage(out);

  // lbLoadFile over a page the kit holds.
  const std::string path = WinPath("next.cst");
  LIB_IMAGE stored = MakePage({LIB_COMP_GREY, 20, 10, 8, 1, 300}, GreyRamp());
  const std::vector<std::uint8_t> stored_bytes = BlockBytes(stored.hImageData);
  ASSERT_EQ(Load(stored), kLibOk);
  ASSERT_EQ(lb.lbSaveImageFile(LIB_FILE_CUSTOM, const_cast<char*>(path.c_str())), kLibOk);
  out = Unload();
  FreePage(out);
  LIB_IMAGE third = BinaryPage();
  ASSERT_EQ(Load(third), kLibOk);
  ASSERT_EQ(lb.lbDoSkew(), kLibOk);
  ASSERT_EQ(lb.lbLoadFile(const_cast<char*>(path.c_str()), LIB_FILE_CUSTOM), kLibOk);
  EXPECT_EQ(CleanUpCalls("FreeImage"), 2);
  out = Unload();
  EXPECT_EQ(out.nImageComposition, LIB_COMP_GREY);
  EXPECT_EQ(BlockBytes(out.hImageData), stored_bytes);
  FreePage(out);
  EXPECT_EQ(lb.lbDeleteFile(const_cast<char*>(path.c_str())), kLibOk);
}

TEST_F(TestKit, DiscardAndInitLetTheKitAndItsPageGo) {
  LIB_IMAGE page = BinaryPage();
  ASSERT_EQ(Load(page), kLibOk);
  ASSERT_EQ(lb.lbDoRotate(LIB_ROTATE_CW90), kLibOk);
  lb.lbDiscard();
  EXPECT_EQ(CleanUpCalls("FfDone"), 1) << "the kit was ended";
  EXPECT_EQ(CleanUpCalls("WriteImage"), 0) << "the page went with it";

  // A job that ends without lbDiscard: the next lbInit ends the kit and binds it anew.
  ASSERT_EQ(lb.lbInit(), kLibOk);
  page = BinaryPage();
  ASSERT_EQ(Load(page), kLibOk);
  ASSERT_EQ(lb.lbDoSkew(), kLibOk);
  ASSERT_EQ(lb.lbInit(), kLibOk);
  EXPECT_EQ(CleanUpCalls("FfDone"), 2);
  LIB_IMAGE out{};
  EXPECT_EQ(lb.lbUnloadImage(&out), Lib(libstatus::kNoImage));
  page = BinaryPage();
  ASSERT_EQ(Load(page), kLibOk);
  ASSERT_EQ(lb.lbDoRotate(LIB_ROTATE_180), kLibOk) << "the new binding serves the next job";
  out = Unload();
  EXPECT_EQ(CleanUpCalls("WriteImage"), 1);
  FreePage(out);
}

// Kits that lack one entry point each: the binding shows the name and fails,
// and lbInit goes no further.
class KitLacking : public LibraryTest, public ::testing::WithParamInterface<const char*> {
  std::string CleanUpKitVariant() const override { return GetParam(); }
  LIB_STATUS ExpectedInit() const override { return Lib(libstatus::kCleanUpFailed); }
};

TEST_P(KitLacking, TheBindingNamesTheMissingFunctionAndLbInitStops) {
  const std::string name = GetParam();
  auto boxes = w32test::MessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, name);
  EXPECT_EQ(boxes[0].caption, name);
  EXPECT_EQ(boxes[0].flags, MB_OK);

  // Neither the compression kit nor the endorser was loaded.
  LIB_IMAGE page = MakePage({LIB_COMP_BINARY, 640, 20, 8, 1, 200}, BinaryText());
  ASSERT_EQ(Load(page), kLibOk);
  EXPECT_EQ(lb.lbDoCompress(LIB_COMPRESS_G4), Lib(status::kMissing));
  LIB_ENDORSER_DATA data{};
  LIB_ENDORSER_FONT font{};
  EXPECT_EQ(lb.lbDoEndorser(&data, &font), Lib(status::kMissing));
  EXPECT_EQ(lb.lbFittingRightEndorser(&data, &font, &data, &font), Lib(status::kMissing));
  LIB_IMAGE out = Unload();
  FreePage(out);
  // Grey pages turn without the kit.
  page = MakePage({LIB_COMP_GREY, 30, 20, 8, 1, 200}, GreyRamp());
  ASSERT_EQ(Load(page), kLibOk);
  EXPECT_EQ(lb.lbDoRotate(LIB_ROTATE_CCW90), kLibOk);
  out = Unload();
  FreePage(out);

  // Every binding reports its failure: a second lbInit shows the box again.
  EXPECT_EQ(lb.lbInit(), Lib(libstatus::kCleanUpFailed));
  EXPECT_EQ(w32test::MessageBoxLog().size(), 2u);
  lb.lbDiscard();
  EXPECT_EQ(CleanUpCalls("FfDone"), 0) << "FfDone is called only when it was bound";
}

INSTANTIATE_TEST_SUITE_P(EachEntryPoint, KitLacking,
                         ::testing::Values("StringOpt", "ReadImage", "WriteImage", "FreeImage", "ImageFlip",
                                           "ImageDeskew", "FfError", "FfDone"));

class NoKit : public LibraryTest {
  std::string CleanUpKitVariant() const override { return "none"; }
  LIB_STATUS ExpectedInit() const override { return Lib(libstatus::kCleanUpFailed); }
};

TEST_F(NoKit, BinaryPagesCannotBeTurnedOrDeskewedAndNothingIsShown) {
  EXPECT_TRUE(w32test::MessageBoxLog().empty());
  LIB_IMAGE page = MakePage({LIB_COMP_BINARY, 64, 20, 8, 1, 200}, BinaryText());
  const std::vector<std::uint8_t> bytes = BlockBytes(page.hImageData);
  ASSERT_EQ(Load(page), kLibOk);
  EXPECT_EQ(lb.lbDoRotate(LIB_ROTATE_CW90), Lib(libstatus::kCleanUpFailed));
  EXPECT_EQ(lb.lbDoSkew(), Lib(libstatus::kCleanUpFailed));
  LIB_ENDORSER_DATA data{};
  LIB_ENDORSER_FONT font{};
  EXPECT_EQ(lb.lbDoEndorser(&data, &font), Lib(status::kMissing)) << "lbInit went no further";
  LIB_IMAGE out = Unload();
  EXPECT_EQ(BlockBytes(out.hImageData), bytes);
  FreePage(out);
}

// The Windows directory's endorser taken away, or replaced by a library that
// is no endorser.
class EndorserMissing : public LibraryTest {
  void BeforeInit() override { std::filesystem::remove(ScanctrlFile("Endorser.so")); }
  LIB_STATUS ExpectedInit() const override { return Lib(status::kLoadFailed); }
};

TEST_F(EndorserMissing, TheKitsServeAndImprintsAnswerMissing) {
  LIB_IMAGE page = MakePage({LIB_COMP_BINARY, 640, 20, 8, 1, 200}, BinaryText());
  ASSERT_EQ(Load(page), kLibOk);
  EXPECT_EQ(lb.lbDoRotate(LIB_ROTATE_180), kLibOk) << "the clean-up kit was bound before";
  LIB_ENDORSER_DATA data{};
  LIB_ENDORSER_FONT font{};
  EXPECT_EQ(lb.lbDoEndorser(&data, &font), Lib(status::kMissing));
  EXPECT_EQ(lb.lbFittingRightEndorser(&data, &font, &data, &font), Lib(status::kMissing));
  EXPECT_EQ(lb.lbDoCompress(LIB_COMPRESS_G4), kLibOk) << "the compression kit was loaded before";
  LIB_IMAGE out = Unload();
  FreePage(out);
}

class EndorserWithoutInit : public LibraryTest {
  void BeforeInit() override {
    const std::string link = ScanctrlFile("Endorser.so");
    std::filesystem::remove(link);
    std::filesystem::create_symlink(std::string(std::getenv("KESTO_STAGE")) + "/lib/cdirw32d.so", link);
  }
  LIB_STATUS ExpectedInit() const override { return Lib(status::kMissing); }
};

TEST_F(EndorserWithoutInit, LbInitAnswersMissingAndImprintsToo) {
  LIB_IMAGE page = MakePage({LIB_COMP_GREY, 64, 20, 8, 1, 200}, GreyRamp());
  ASSERT_EQ(Load(page), kLibOk);
  LIB_ENDORSER_DATA data{};
  LIB_ENDORSER_FONT font{};
  EXPECT_EQ(lb.lbDoEndorser(&data, &font), Lib(status::kMissing));
  LIB_IMAGE out = Unload();
  FreePage(out);
}

}  // namespace
}  // namespace libtest
