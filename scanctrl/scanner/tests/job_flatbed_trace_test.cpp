// A flatbed job over the scripted device module and the real image library:
// the device calls of each page in order, the answers and progress of every
// call, the feeder settings sent only when they changed, a device that is not
// ready, short pages, a cancel, and the feed codes the job refuses.
#include "job_fixture.h"
#include "sc_job.h"
#include "scan_sequence0.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kLines = 100;
constexpr int kLineBytes = 100;  // 800 line-art pixels
constexpr std::uint32_t kPage = kLines * kLineBytes;

class FlatbedJob : public jobtest::SequenceRoot {
 protected:
  void SetUp() override {
    SequenceRoot::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    auto* flatbed = new CScanSequence0;
    job_.m_pSequence = flatbed;
    ASSERT_EQ(flatbed->Init(&loader_, &library_, &profile_, &job_.m_ScanParam, &job_.m_ProcessParam), 0u);
    SCN_WINDOW_IMAGE& w = job_.m_ScanParam.Window.Image;
    w.nXResolution = w.nYResolution = 200;
    w.lWidth = kLineBytes * 8;
    w.lLength = kLines;
    w.nImageComposition = 0;
    LIB_IMAGE& im = job_.m_ProcessParam.Image;
    im.nImageComposition = LIB_COMP_BINARY;
    im.nXResolution = im.nYResolution = 200;
    im.nPixelsPerLine = kLineBytes * 8;
    im.nLines = kLines;
    im.nLineBoundary = 8;
    im.nBitsPerPixel = 1;
    im.nBytesPerLine = kLineBytes;
    im.dwDataSize = kPage;
    fake_->log.clear();
  }
  void TearDown() override {
    job_.End();
    SequenceRoot::TearDown();
  }
  CScanSequence0* Flatbed() { return static_cast<CScanSequence0*>(job_.m_pSequence); }

  // The answers and progress values of the calls of one operation, until
  // it answers a value that is not negative.
  struct Run {
    std::vector<int> answers;
    std::vector<int> progress;
  };
  template <class Call>
  Run Drive(Call call) {
    Run r;
    for (int calls = 0; calls < 100; ++calls) {
      int progress = -7;
      const int answer = static_cast<int>(call(&progress));
      r.answers.push_back(answer);
      r.progress.push_back(progress);
      if (answer >= 0) break;
    }
    return r;
  }
  Run Size() {
    return Drive([&](int* p) { return job_.GetImageSize(&size_, p); });
  }
  Run Dib() {
    return Drive([&](int* p) { return job_.GetImageDIB(0x8000, &dib_, p); });
  }
  void ReleaseDib() {
    if (dib_ != 0) GlobalFree(dib_);
    dib_ = 0;
  }

  CSCJob job_;
  SCN_PAPER_SIZE size_{};
  HGLOBAL dib_ = 0;
};

// One page: the scan phase calls the device in order and answers -2 until its
// size answer, with the progress of each step in thousandths; the DIB delivery
// then runs without the device. The next page sends the same feeder settings
// no more, a change sends them once, and leaving the wait mode after the
// first page read updates the copy so that nothing is sent again.
TEST_F(FlatbedJob, DeviceCallsAnswersAndProgressOfAPage) {
  fake_->imageBytes = {kPage};
  Run scan = Size();
  EXPECT_EQ(scan.answers, (std::vector<int>{-2, -2, -2, -2, -2, -2, -2, -2, -2, 0}));
  EXPECT_EQ(scan.progress, (std::vector<int>{2, 4, 6, 10, 680, 682, 683, 685, 698, 700}));
  EXPECT_EQ(fake_->log, (std::vector<std::string>{"ifSetADFMode(0,0,0)", "ifSetParam(stamp=0)", "ifSetWindow(1,200)",
                                                  "ifGetImage(32700,100)"}));
  EXPECT_EQ(size_.Width.Whole, 800);
  EXPECT_EQ(size_.Length.Whole, kLines);
  EXPECT_EQ(size_.nBasicXResolution, 200);
  fake_->log.clear();
  Run dib = Dib();
  EXPECT_EQ(dib.answers, (std::vector<int>{-2, -2, -2, -2, 0}));
  EXPECT_EQ(dib.progress, (std::vector<int>{702, 994, 996, 998, 1000}));
  EXPECT_TRUE(fake_->log.empty()) << "the delivery needs no device";
  ASSERT_NE(dib_, 0u);
  ReleaseDib();

  // The same settings again: not sent.
  fake_->imageBytes = {kPage};
  fake_->log.clear();
  EXPECT_EQ(Size().answers.back(), 0);
  EXPECT_EQ(jobtest::Calls(fake_, "ifSetADFMode"), 0);
  EXPECT_EQ(Dib().answers.back(), 0);
  ReleaseDib();

  // Wait mode on: sent once, and switched off after the page is read.
  job_.m_ScanParam.AdfMotion.nWaitMode = 1;
  fake_->imageBytes = {kPage};
  fake_->log.clear();
  EXPECT_EQ(Size().answers.back(), 0);
  EXPECT_EQ(fake_->log, (std::vector<std::string>{"ifSetADFMode(0,0,0)", "ifSetParam(stamp=0)", "ifSetWindow(1,200)",
                                                  "ifGetImage(32700,100)", "ifScanWaitMode(0)"}));
  EXPECT_EQ(job_.m_ScanParam.AdfMotion.nWaitMode, 0);
  EXPECT_EQ(Dib().answers.back(), 0);
  ReleaseDib();
  fake_->imageBytes = {kPage};
  fake_->log.clear();
  EXPECT_EQ(Size().answers.back(), 0);
  EXPECT_EQ(jobtest::Calls(fake_, "ifSetADFMode") + jobtest::Calls(fake_, "ifScanWaitMode"), 0)
      << "the copy of the settings sent follows the wait mode";
  EXPECT_EQ(Dib().answers.back(), 0);
  ReleaseDib();
}

// Memory delivery in blocks of whole lines: -2 for the preparing steps with
// nothing written, -1 for each block that leaves more, 0 with the last one.
TEST_F(FlatbedJob, MemoryBlocksAnswerMinusOneUntilTheLast) {
  fake_->imageBytes = {kPage};
  ASSERT_EQ(Size().answers.back(), 0);
  std::vector<std::uint8_t> buffer(4050);
  std::vector<std::uint32_t> written;
  Run run = Drive([&](int* p) {
    std::uint32_t n = 99;
    const std::uint32_t rc = job_.GetImageMemory(buffer.data(), 4050, 0, &n, p);
    written.push_back(n);
    return rc;
  });
  EXPECT_EQ(run.answers, (std::vector<int>{-2, -2, -2, -2, -1, -1, 0}));
  EXPECT_EQ(written, (std::vector<std::uint32_t>{0, 0, 0, 0, 4000, 4000, 2000}));
  EXPECT_EQ(run.progress, (std::vector<int>{750, 752, 802, 804, 883, 961, 1000}));
  EXPECT_EQ(buffer[0], fake_->imageFill);
}

// A device that is not ready yet (0x8FF2) repeats the read: -3 with the
// progress held at the start of the reading, then the page goes on.
TEST_F(FlatbedJob, NotReadyRepeatsTheRead) {
  fake_->answers["ifGetImage"] = {0x58FF2, 0x58FF2, 0x50000};
  fake_->imageBytes = {0, 0, kPage};
  Run scan = Size();
  ASSERT_EQ(scan.answers.size(), 12u);
  EXPECT_EQ((std::vector<int>(scan.answers.begin() + 4, scan.answers.begin() + 7)), (std::vector<int>{-3, -3, -2}));
  EXPECT_EQ((std::vector<int>(scan.progress.begin() + 4, scan.progress.begin() + 7)), (std::vector<int>{11, 11, 680}));
  EXPECT_EQ(scan.answers.back(), 0);
  EXPECT_EQ(jobtest::Calls(fake_, "ifGetImage"), 3);
  EXPECT_EQ(jobtest::Calls(fake_, "ifStopImage"), 0) << "not ready is no failure";
}

// A page the device ends early (0x8005 or 0x8002) is complete with the lines
// received; the rest of the page is white (0xFF in the inverted bit order).
TEST_F(FlatbedJob, ShortPagesEndAtTheDevicesWord) {
  for (const std::uint32_t end : {0x58005u, 0x58002u}) {
    fake_->answers["ifGetImage"] = {end};
    fake_->imageBytes = {kPage / 2};
    job_.m_ProcessParam.Image.bPolarity = 1;
    job_.m_ScanParam.Window.Image.bOnBitOrder = 1;
    ASSERT_EQ(Size().answers.back(), 0) << std::hex << end;
    EXPECT_EQ(size_.Length.Whole, kLines);
    EXPECT_EQ(jobtest::Calls(fake_, "ifGetImage"), 1);
    ASSERT_EQ(Dib().answers.back(), 0);
    const std::vector<std::uint8_t> bytes = Bytes(dib_);
    ReleaseDib();
    ASSERT_GE(bytes.size(), 40u + 8u + kPage);
    // Bottom line first: the device's last 50 lines come first.
    const std::uint8_t* bits = bytes.data() + 40 + 8;
    const std::uint8_t pad = bits[0], data = bits[kPage - 1];
    EXPECT_TRUE((pad == 0xFF && data == fake_->imageFill) ||
                (pad == 0x00 && data == static_cast<std::uint8_t>(~fake_->imageFill)))
        << std::hex << int(pad) << " " << int(data);
    EXPECT_EQ(std::count(bits, bits + kPage / 2, pad), static_cast<long>(kPage / 2));
    fake_->log.clear();
  }
  // A block that comes short with success (an underrun) does not end the
  // flatbed's page: the rest is lost, and the page fails with 0x240C.
  fake_->imageBytes = {kPage / 2};
  EXPECT_EQ(Size().answers.back(), 0x240C);
  EXPECT_EQ(jobtest::Calls(fake_, "ifStopImage"), 1) << "the job stops the transfer";
}

// A cancel stops the device and gives the page back, wherever the page is:
// during the reading, with the image library holding it, or during its
// delivery; the next call starts a new page. Between the scan and the
// delivery no table runs: the page then waits for the next page or the job's
// end, which free it.
TEST_F(FlatbedJob, CancelThroughStopImageTransfer) {
  struct Case {
    const char* where;
    int sizeCalls;  // calls of the size operation before the stop
    int dibCalls;   // then of the DIB delivery
    bool table;     // a table runs at the stop
  };
  const Case cases[] = {{"reading", 5, 0, true},
                        {"in the library", 9, 0, true},
                        {"scanned", 11, 0, false},
                        {"delivering", 11, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    // The page in two reads: the device not ready at the first.
    fake_->answers["ifGetImage"] = {0x58FF2};
    fake_->imageBytes = {0, kPage};
    fake_->log.clear();
    int progress = 0;
    for (int i = 0; i < c.sizeCalls; ++i) job_.GetImageSize(&size_, &progress);
    for (int i = 0; i < c.dibCalls; ++i) EXPECT_EQ(static_cast<int>(job_.GetImageDIB(0x8000, &dib_, &progress)), -2);
    EXPECT_EQ(Flatbed()->m_pStepTable != nullptr, c.table);
    EXPECT_EQ(job_.StopImageTransfer(), 0u);
    EXPECT_EQ(Flatbed()->m_pStepTable, nullptr);
    EXPECT_EQ(jobtest::Calls(fake_, "ifStopImage"), c.table ? 1 : 0);
    if (c.table) {
      EXPECT_EQ(Flatbed()->m_Image.hImageData, 0u) << "the page memory is freed";
      EXPECT_EQ(w32test::GlobalLiveCount(), live_);
    }
    // The next size call begins a new page.
    fake_->imageBytes = {kPage};
    fake_->log.clear();
    Run again = Size();
    EXPECT_EQ(again.answers.back(), 0);
    EXPECT_EQ(fake_->log.at(0), "ifSetParam(stamp=0)");
    ASSERT_EQ(Dib().answers.back(), 0);
    ReleaseDib();
    EXPECT_EQ(w32test::GlobalLiveCount(), live_);
  }
}

// The feed codes without a sequence class are refused and leave none; the
// codes with one are made (their Init refuses a factory without context).
TEST(FlatbedFeedCodes, CodesWithoutAClassAreRefused) {
  struct Case {
    int control, side, dfType, detect;
    int code;
    std::uint32_t rc;  // 0x1000: made; 0x1010: refused
  };
  const Case cases[] = {{0, 0, 0, 0, 0, 0x1000},  {1, 0, 0, 0, 1, 0x1000},  {1, 1, 0, 0, 2, 0x1000},
                        {2, 1, 0, 0, 3, 0x1000},  {4, 1, 0, 0, 4, 0x1010},  {2, 0, 0, 1, 11, 0x1000},
                        {1, 1, 0, 1, 12, 0x1000}, {2, 1, 0, 1, 13, 0x1010}, {4, 1, 0, 1, 14, 0x1000},
                        {1, 0, 1, 0, 21, 0x1010}, {1, 1, 1, 0, 22, 0x1010}, {2, 1, 1, 0, 23, 0x1010},
                        {4, 1, 1, 0, 24, 0x1010}, {1, 0, 1, 1, 31, 0x1000}, {1, 1, 1, 1, 32, 0x1010},
                        {2, 1, 1, 1, 33, 0x1010}, {4, 1, 1, 1, 34, 0x1000}, {3, 0, 0, 0, 41, 0x1010}};
  CScanSequenceFactory factory;
  for (const Case& c : cases) {
    SCN_PARAM scan{};
    LIB_PARAM process{};
    scan.AdfMotion.nADFControl = c.control;
    scan.AdfMotion.nSide = c.side;
    scan.AdfMotion.nDFType = c.dfType;
    scan.AdfMotion.nDetectType = c.detect;
    int code = -1;
    ASSERT_EQ(CScanSequenceFactory::FeedCode(&scan, &code), 0u);
    EXPECT_EQ(code, c.code);
    CScanSequence* seq = nullptr;
    EXPECT_EQ(factory.Create(&seq, &scan, &process), c.rc) << "code " << c.code;
    EXPECT_EQ(seq, nullptr);
  }
}

// The detection mode is latched by the first table of the job: a window
// switched to detection later still scans without the detection steps.
TEST_F(FlatbedJob, TheDetectionModeIsLatchedByTheFirstTable) {
  fake_->imageBytes = {kPage};
  ASSERT_EQ(Size().answers.back(), 0);
  EXPECT_EQ(Flatbed()->m_nDetectModeLatch, 0);
  ASSERT_EQ(Dib().answers.back(), 0);
  ReleaseDib();
  job_.m_ScanParam.Window.Image.nDetectMode = 1;
  fake_->imageBytes = {kPage};
  fake_->log.clear();
  ASSERT_EQ(Size().answers.back(), 0);
  EXPECT_EQ(jobtest::Calls(fake_, "ifDetectWidth") + jobtest::Calls(fake_, "ifGetPaperSize"), 0);
  EXPECT_EQ(Flatbed()->m_nDetectModeLatch, 0);
  ASSERT_EQ(Dib().answers.back(), 0);
  ReleaseDib();
}

}  // namespace
