// The length-limited duplex sequence (feed code 3) over the scripted device
// module: which set of the plain feeder table each side of a job runs, read
// from the device calls; the windows it sends (2 for both sides, 1 for the
// preview's full window); the longest length of the first sheet; the frame
// memory's line limit; reading until the device ends the page.
#include "job_fixture.h"
#include "plain_feeder_sets.h"
#include "sc_job.h"
#include "scan_sequence3.h"

#include <pfc_paths.h>

#include <array>
#include <typeinfo>

namespace {

using jobtest::Codes;

constexpr std::uint32_t kEndOfPage = (5u << 16) | 0x8002;
constexpr std::uint32_t kEndOfData = (5u << 16) | 0x8005;

const auto& kSet1 = jobtest::kPlainFeederSets;

bool Measures(int set) { return set == 3 || set == 5 || set == 8; }

class LengthLimited : public jobtest::SequenceRoot {
 protected:
  void SetUp() override {
    SequenceRoot::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    modePath_ = PfcModeFileName(PfcRootProfileName(1001), 0);
    // Feeder windows up to 216 by 900 mm: 850 by 3,543 lines at 100 dpi.
    for (const char* k : {"MaxBinaryAdfLength", "MaxGrayAdfLength"})
      WritePrivateProfileStringA("AreaRestrictionIMG", k, "0,900,900", modePath_.c_str());
    FrameMemory(0, 0);
    // The profile manager's kept window: 100 dpi.
    SCN_PARAM s{};
    LIB_PARAM l{};
    ASSERT_EQ(profile_.MakePreviewParam(&s, &l), 0x20000u);
    ASSERT_EQ(factory_.SetContext(&loader_, &library_, &profile_), 0u);
  }
  void TearDown() override {
    factory_.DeleteSequence(&made_);
    SequenceRoot::TearDown();
  }
  // The back side's frame memory of the mode file (the front's and the
  // shared one stay 0, as the installed profiles have them).
  void FrameMemory(int bin, int gray) {
    const std::pair<const char*, int> keys[] = {{"FrameMemory", 0},        {"FrameMemoryFrontBin", 0},
                                                {"FrameMemoryFrontGray", 0}, {"FrameMemoryBackBin", bin},
                                                {"FrameMemoryBackGray", gray}};
    for (const auto& [key, value] : keys)
      WritePrivateProfileStringA("AreaRestrictionIMG", key, std::to_string(value).c_str(), modePath_.c_str());
  }
  // The sequence of feed code 3: feeder kind 2, both sides, neither feed key.
  CScanSequence3* Make(int detectMode) {
    SCN_ADF_MOTION& adf = scan_.AdfMotion;
    adf = SCN_ADF_MOTION{};
    adf.nADFControl = 2;
    adf.nSide = 1;
    scan_.Window.Image.nDetectMode = detectMode;
    scan_.Window.Image.nXResolution = scan_.Window.Image.nYResolution = 100;
    scan_.Window.Image.nImageComposition = 0;
    JobPage(10);
    Sheet(10);
    factory_.DeleteSequence(&made_);
    EXPECT_EQ(factory_.Create(&made_, &scan_, &process_), 0u);
    return dynamic_cast<CScanSequence3*>(made_);
  }
  void JobPage(int lines, int bits = 1) {
    LIB_IMAGE& im = process_.Image;
    im = LIB_IMAGE{};
    im.nImageComposition = bits == 1 ? LIB_COMP_BINARY : 2;
    im.nXResolution = im.nYResolution = 100;
    im.nPixelsPerLine = 800;
    im.nLines = lines;
    im.nLineBoundary = 8;
    im.nBitsPerPixel = bits;
    im.nBytesPerLine = 100 * bits;
    im.dwDataSize = static_cast<std::uint32_t>(lines) * 100 * bits;
    scan_.Window.Image.lWidth = 800;
    scan_.Window.Image.lLength = lines;
  }
  // The device's data of a side of `lines` lines of 100 bytes, in blocks of
  // ten lines; the last block answers `last`.
  void Feed(int lines, std::uint32_t last) {
    fake_->imageBytes.clear();
    fake_->answers["ifGetImage"].clear();
    for (int l = 0; l < lines; l += 10) {
      fake_->imageBytes.push_back(static_cast<std::uint32_t>(std::min(10, lines - l)) * 100);
      fake_->answers["ifGetImage"].push_back(l + 10 >= lines ? last : 5u << 16);
    }
  }
  // One side: its scan to the end, then its DIB delivery.
  Image Scan(CScanSequence3* s, int* page, int* side) { return SequenceRoot::Scan(s, page, side, 5000); }
  static std::vector<std::string> Device(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const std::string& l : log)
      for (const char* p : {"ifSetADFMode", "ifSetParam", "ifSetWindow", "ifDetect", "ifGetPaperSize",
                            "ifScanWaitMode"})
        if (l.rfind(p, 0) == 0) out.push_back(l);
    return out;
  }

  std::string modePath_;
  CScanSequenceFactory factory_;
  CScanSequence* made_ = nullptr;
};

TEST_F(LengthLimited, TheFactoryMakesItForFeedCode3AndInitClearsItsFields) {
  CScanSequence3* s = Make(1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(typeid(*made_), typeid(CScanSequence3));
  s->m_nKindLatch = 4;
  s->m_nLongestLength = 77;
  ASSERT_EQ(s->Init(&loader_, &library_, &profile_, &scan_, &process_), 0u);
  EXPECT_EQ(s->m_nKindLatch, 0);
  EXPECT_EQ(s->m_nLongestLength, 0);
}

// Both sides of every sheet by detection mode: the set each side runs and the
// device calls that show it. Every scan window goes out as window 2.
TEST_F(LengthLimited, EachSideRunsTheSetOfItsPageAndSide) {
  const std::vector<std::string> none;
  const std::vector<std::string> measured = {"ifDetectLength", "ifGetPaperSize"};
  struct Step {
    int page, side, set;
    std::vector<std::string> device;
  };
  struct Case {
    int mode;
    std::vector<Step> sides;
  };
  const std::vector<std::string> firstMeasured = {"ifSetADFMode(1,2,1)", "ifSetParam(stamp=0)", "ifSetWindow(2,100)",
                                                  "ifDetectWidth",       "ifGetPaperSize",      "ifSetWindow(2,100)",
                                                  "ifDetectLength",      "ifGetPaperSize"};
  const Case cases[] = {
      {0,
       {{1, 0, 0, {"ifSetADFMode(1,2,1)", "ifSetParam(stamp=0)", "ifSetWindow(2,100)"}},
        {1, 1, 1, none},
        {2, 0, 2, none},
        {2, 1, 1, none}}},
      {1,
       {{1, 0, 3, firstMeasured},
        {1, 1, 8, measured},
        {2, 0, 4, {"ifSetWindow(2,100)"}},
        {2, 1, 1, none},
        {3, 0, 2, none},
        {3, 1, 1, none}}},
      {2,
       {{1, 0, 3, firstMeasured},
        {1, 1, 8, measured},
        {2, 0, 5, {"ifSetWindow(2,100)", "ifDetectWidth", "ifGetPaperSize", "ifSetWindow(2,100)", "ifDetectLength",
                   "ifGetPaperSize"}},
        {2, 1, 8, measured},
        {3, 0, 5, {"ifSetWindow(2,100)", "ifDetectWidth", "ifGetPaperSize", "ifSetWindow(2,100)", "ifDetectLength",
                   "ifGetPaperSize"}},
        {3, 1, 8, measured}}},
  };
  for (const Case& c : cases) {
    CScanSequence3* s = Make(c.mode);
    ASSERT_NE(s, nullptr);
    int page = 1, side = 0;
    for (const Step& st : c.sides) {
      const std::string what = "mode " + std::to_string(c.mode) + " side (" + std::to_string(st.page) + ", " +
                               std::to_string(st.side) + ")";
      ASSERT_EQ(page, st.page) << what;
      ASSERT_EQ(side, st.side) << what;
      // A measured side ends where the device says; the others fill the window.
      Feed(10, Measures(st.set) ? kEndOfPage : 5u << 16);
      const Image im = Scan(s, &page, &side);
      ASSERT_EQ(im.rc, 0u) << what << " last error " << std::hex << ScProcessState().lastError.TakeAndClear();
      EXPECT_EQ(im.set, kSet1[st.set]) << what << ": set " << st.set;
      EXPECT_EQ(Device(im.log), st.device) << what;
    }
  }
}

TEST_F(LengthLimited, PreviewsCountersAndTheFullWindow) {
  CScanSequence3* s = Make(0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->BuildStepTable(1, 0, 2, 0), 0x2109u) << "no preview of page 2";
  EXPECT_EQ(s->BuildStepTable(1, 1, 1, 1), 0x2109u) << "no preview of the back";
  for (auto [page, side, steps] : {std::array{1, 0, 0}, std::array{1, 1, 1}, std::array{2, 0, 2}}) {
    int got = -1;
    EXPECT_EQ(s->GetCounterSteps(page, side, &got), 0u);
    EXPECT_EQ(got, steps) << page << " " << side;
  }
  int got = 0;
  EXPECT_EQ(s->GetCounterSteps(-1, 0, &got), 0x2110u);
  EXPECT_EQ(s->GetCounterSteps(1, -1, &got), 0x2110u);
  // The preview sends its full window as window 1, the maximum of the feeder.
  Feed(10, kEndOfPage);
  fake_->windows.clear();
  fake_->log.clear();
  HGLOBAL dib = 0;
  int progress = 0, page = 1, side = 0, calls = 0;
  std::uint32_t rc = 0;
  do rc = s->GetImagePreview(0x8000, &dib, &progress, &page, &side);
  while (static_cast<std::int32_t>(rc) < 0 && ++calls < 5000);
  if (dib != 0) GlobalFree(dib);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(s->m_nKindLatch, 1);
  ASSERT_EQ(fake_->windows.size(), 1u);
  EXPECT_EQ(Device(fake_->log)[2], "ifSetWindow(1,100)");
  EXPECT_EQ(fake_->windows[0].lXOffset, 0);
  EXPECT_EQ(fake_->windows[0].lWidth, 850);
  EXPECT_EQ(fake_->windows[0].lLength, 3543);
}

// The longest length of detection mode 1: the first sheet's front sets it,
// its back raises it, and the second sheet's front is read with it.
TEST_F(LengthLimited, TheSecondSheetIsReadWithTheFirstSheetsLongestLength) {
  struct Case {
    int front, back, longest;
  };
  for (const Case& c : {Case{3000, 3200, 3200}, Case{3200, 3000, 3200}}) {
    SCOPED_TRACE(c.front);
    CScanSequence3* s = Make(1);
    ASSERT_NE(s, nullptr);
    int page = 1, side = 0;
    for (int lines : {c.front, c.back}) {
      Sheet(lines);
      Feed(lines, kEndOfPage);
      const Image im = Scan(s, &page, &side);
      ASSERT_EQ(im.rc, 0u) << std::hex << ScProcessState().lastError.TakeAndClear();
    }
    EXPECT_EQ(s->m_nLongestLength, c.longest);
    fake_->windows.clear();
    Feed(c.longest, 5u << 16);
    const Image next = Scan(s, &page, &side);
    ASSERT_EQ(next.rc, 0u);
    EXPECT_EQ(next.set, kSet1[4]);
    ASSERT_EQ(fake_->windows.size(), 1u);
    EXPECT_EQ(fake_->windows[0].lLength, c.longest) << "the window of step 0x103";
    EXPECT_EQ(process_.Image.nLines, c.longest);
    EXPECT_EQ(process_.Image.dwDataSize, static_cast<std::uint32_t>(c.longest) * 100);
  }
}

// The back side's frame memory limits the windows: bytes per line rounded up
// at the line boundary, 0 for no limit; what the device measures is cut to it.
TEST_F(LengthLimited, TheFrameMemoryLimitsTheWindowsAndTheMeasuredLength) {
  struct Case {
    const char* name;
    int bits;
    int bin, gray;
    std::uint32_t width;
    std::uint32_t rc, lines;  // lines: what the out holds afterwards (preset 99)
  };
  const Case cases[] = {
      {"1,000,000 bytes at 2,480 bytes per line", 8, 0, 1000000, 2480, 0, 403},
      {"bilevel: 850 pixels are 107 bytes", 1, 40000, 0, 850, 0, 373},
      {"the other memory does not count", 1, 0, 1000000, 850, 0, 99},
      {"no frame memory: no limit", 8, 0, 0, 2480, 0, 99},
      {"not one line fits", 8, 0, 2000, 2480, 0x210B, 99},
      {"no bytes per line", 8, 0, 1000000, 0, 0x210A, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScanSequence3* s = Make(0);
    ASSERT_NE(s, nullptr);
    JobPage(10, c.bits);
    FrameMemory(c.bin, c.gray);
    std::uint32_t lines = 99;
    EXPECT_EQ(s->GetFrameLineLimit(c.width, &lines), c.rc);
    EXPECT_EQ(lines, c.lines);
  }
  CScanSequence3* s = Make(1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetFrameLineLimit(850, nullptr), 0x1000u);
  // The maximum window of a scan: 850 pixels by the limit, or by the maximum
  // length without a frame memory; a limit above the maximum stays at it.
  for (auto [bin, length] : {std::pair{40000, 373}, std::pair{0, 3543}, std::pair{100000000, 3543}}) {
    FrameMemory(bin, 0);
    fake_->windows.clear();
    EXPECT_EQ(s->SetMaxWindow() & 0xFFFF, 0u);
    ASSERT_EQ(fake_->windows.size(), 1u);
    EXPECT_EQ(fake_->windows[0].lWidth, 850);
    EXPECT_EQ(fake_->windows[0].lLength, length) << bin;
    EXPECT_EQ(fake_->log.back(), "ifSetWindow(2,100)");
  }
  FrameMemory(100, 0);
  EXPECT_EQ(s->SetMaxWindow(), 0x210Bu) << "100 bytes hold no line of 107";
  // The measured size: the device's length, cut to the limit at its width.
  for (auto [bin, length] : {std::pair{40000, 400}, std::pair{0, 5000}, std::pair{200000, 2000}}) {
    FrameMemory(bin, 0);
    Sheet(bin == 200000 ? 2000 : bin == 0 ? 5000 : 5000);
    SCN_PAPER_SIZE size{};
    EXPECT_EQ(s->GetPaperSize(&size) & 0xFFFF, 0u);
    EXPECT_EQ(size.Width.Whole, 800);
    // 800 pixels are 100 bytes: 40,000 bytes hold 400 lines.
    EXPECT_EQ(size.Length.Whole, length) << bin;
  }
  EXPECT_EQ(s->GetPaperSize(nullptr), 0x1000u);
}

// DetectDocumentSize after a preview asks the base's way (nothing cut); after
// a scan it presets the maximum and cuts the device's length to the limit.
TEST_F(LengthLimited, DocumentSizeAfterAPreviewAndAfterAScan) {
  CScanSequence3* s = Make(1);
  ASSERT_NE(s, nullptr);
  FrameMemory(40000, 0);
  Sheet(1000);
  SCN_PAPER_SIZE size{};
  int progress = 0, page = 1, side = 0;
  ASSERT_EQ(s->BuildStepTable(1, 1, 1, 0), 0u);
  EXPECT_EQ(s->DetectDocumentSize(&size, &progress, &page, &side), 0u);
  EXPECT_EQ(size.Length.Whole, 1000) << "the base request";
  ASSERT_EQ(s->BuildStepTable(0, 1, 1, 0), 0u);
  EXPECT_EQ(s->DetectDocumentSize(&size, &progress, &page, &side), 0u);
  EXPECT_EQ(size.Length.Whole, 400) << "cut to the frame memory";
  // The preset the device leaves alone is the maximum window, cut at its
  // width (850 pixels are 107 bytes).
  fake_->paperSet = false;
  EXPECT_EQ(s->DetectDocumentSize(&size, &progress, &page, &side), 0u);
  EXPECT_EQ(size.Width.Whole, 850);
  EXPECT_EQ(size.Length.Whole, 373);
}

// Step 0x203 ends the page only on the device's end of the page: a short
// block (0x8005) reads on, a window filled without the end fails with 0x240C,
// and a busy device answers 1.
TEST_F(LengthLimited, OnlyTheDevicesEndOfThePageEndsALimitedRead) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> bytes, answers;
    std::vector<int> results;
    std::uint32_t error;     // the last error after a failure
    std::uint32_t received;  // the bytes of the page that arrived
  };
  const std::uint32_t ok = 5u << 16, busy = (5u << 16) | 0x8FF2;
  const Case cases[] = {
      {"0x8005 reads on, 0x8002 ends", {500, 300}, {kEndOfData, kEndOfPage}, {2, 3}, 0, 800},
      {"the window filled without the end", {500, 500}, {ok, kEndOfData}, {2, -1}, 0x240C, 1000},
      {"a busy device", {0, 700}, {busy, kEndOfPage}, {1, 3}, 0, 700},
      {"a device failure", {0}, {(5u << 16) | 0x2401}, {-1}, 0x2401, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScanSequence3* s = Make(1);
    ASSERT_NE(s, nullptr);
    Page(10, 100, 1000);
    s->m_Image = seq_->m_Image;
    seq_->m_Image.hImageData = 0;
    s->m_dwBlockSize = 0x7FFF;
    fake_->imageBytes.assign(c.bytes.begin(), c.bytes.end());
    fake_->answers["ifGetImage"].assign(c.answers.begin(), c.answers.end());
    ScProcessState().lastError.Set(0);
    std::uint32_t received = 0, total = 0, done = 0;
    for (int want : c.results) EXPECT_EQ(s->ReadLimitedBlock(&s->m_Image, &received, 0, &total, &done), want);
    EXPECT_EQ(received, c.received) << "the lines the device sent";
    if (c.results.back() == 3) {
      EXPECT_EQ(done, 1000u);
      EXPECT_EQ(total, 1000u);
    }
    if (c.results.back() == -1) {
      EXPECT_EQ(ScProcessState().lastError.TakeAndClear(), c.error);
    }
    s->FreeGlobal(&s->m_Image.hImageData);
  }
}

}  // namespace
