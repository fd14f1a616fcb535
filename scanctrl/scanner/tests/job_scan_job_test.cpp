// The scan job: feed codes, sequence creation, the forwarding of the image
// calls with the job's page words, and what the job's end gives back.
#include "sc_job.h"

#include <gtest/gtest.h>
#include <win32.h>
#include <win32/memory.h>
#include <win32/testing.h>

#include <string>
#include <vector>

namespace {

// One row pairs four feeder settings with the expected answers. rc is what FeedCode returns and
// code is what it writes. A code of -7 equals the value the loop puts in beforehand, so such a row
// asserts that a refused setting leaves the output unwritten.
struct FeedCase {
  int control, side, dfType, detect;
  std::uint32_t rc;
  int code;
  bool made;  // the code has a sequence class
};

// Each row goes through FeedCode and then through Create with the same settings. In the rows with
// control 1 and side 0 the code is 1, 11 or 21, depending on detect and dfType. In the first row
// control 0 gives code 0 although side, dfType and detect are all 1.
TEST(ScanJobFeedCode, TableOfFeederSettings) {
  // The last column: whether the factory makes a class for the code (its
  // Init then refuses a factory without context, 0x1000) or refuses the
  // code with 0x1010.
  const FeedCase cases[] = {
      {0, 1, 1, 1, 0, 0, true},       {1, 0, 0, 0, 0, 1, true},       {1, 1, 0, 0, 0, 2, true},
      {2, 1, 0, 0, 0, 3, true},       {4, 1, 0, 0, 0, 4, false},      {4, 3, 0, 0, 0, 1, true},
      {1, 0, 0, 1, 0, 11, true},      {4, 0, 0, 1, 0, 11, true},      {1, 1, 0, 1, 0, 12, true},
      {2, 1, 0, 1, 0, 13, false},     {4, 2, 0, 1, 0, 14, true},      {1, 0, 1, 0, 0, 21, false},
      {1, 1, 1, 0, 0, 22, false},     {2, 1, 1, 0, 0, 23, false},     {4, 1, 1, 0, 0, 24, false},
      {2, 0, 1, 1, 0, 31, true},      {4, 3, 1, 1, 0, 31, true},      {1, 1, 1, 1, 0, 32, false},
      {2, 1, 1, 1, 0, 33, false},     {4, 2, 1, 1, 0, 34, true},      {4, 4, 1, 1, 0, 34, true},
      {3, 1, 1, 1, 0, 41, false},     {5, 0, 0, 0, 0x1010, -7, false}, {-1, 0, 0, 0, 0x1010, -7, false},
  };
  // This factory is never given a context, so even a code that has a class ends in 0x1000. That
  // makes the two refusals distinguishable without any device behind the test.
  CScanSequenceFactory factory;
  for (const FeedCase& c : cases) {
    SCN_PARAM p{};
    LIB_PARAM process{};
    p.AdfMotion.nADFControl = c.control;
    p.AdfMotion.nSide = c.side;
    p.AdfMotion.nDFType = c.dfType;
    p.AdfMotion.nDetectType = c.detect;
    // A value no feed code uses, so an output left untouched can be told from one written as 0.
    int code = -7;
    EXPECT_EQ(CScanSequenceFactory::FeedCode(&p, &code), c.rc) << c.control << "," << c.side;
    EXPECT_EQ(code, c.code) << c.control << "," << c.side << "," << c.dfType << "," << c.detect;
    CScanSequence* seq = nullptr;
    // A known code without a class and an unknown control look the same from here: both give
    // 0x1010. Neither kind of refusal may leave a pointer in seq.
    EXPECT_EQ(factory.Create(&seq, &p, &process), c.made ? 0x1000u : 0x1010u) << "code " << c.code;
    EXPECT_EQ(seq, nullptr);
  }
  // A missing parameter block is answered with 0x1000, the code for absent arguments, and not with
  // the 0x1010 of an unknown setting.
  int code = 0;
  EXPECT_EQ(CScanSequenceFactory::FeedCode(nullptr, &code), 0x1000u);
}

// A sequence that records its calls and answers from a script.
class StubSequence : public CScanSequence {
 public:
  // The log is borrowed and must outlive the stub, because the destructor still writes to it.
  explicit StubSequence(std::vector<std::string>* log) : m_pLog(log) {}
  // The entry makes deletion visible in the log, so a test can check both that the owner deletes
  // the sequence and when it does so relative to the other calls.
  ~StubSequence() override { m_pLog->push_back("deleted"); }

  // Init has its own scripted answer, separate from the one for image calls, so a test can fail
  // creation without touching the rest.
  std::uint32_t Init(CIFLoader*, CLBLoader*, CPFCControl*, SCN_PARAM*, LIB_PARAM*) override {
    m_pLog->push_back("Init");
    return initAnswer;
  }
  std::uint32_t GetImageSize(SCN_PAPER_SIZE* size, int* progress, int* page, int* side) override {
    return Call("GetImageSize", size, progress, page, side);
  }
  std::uint32_t DetectDocumentSize(SCN_PAPER_SIZE* size, int* progress, int* page, int* side) override {
    return Call("DetectDocumentSize", size, progress, page, side);
  }
  std::uint32_t GetImageDIB(std::uint32_t, HGLOBAL* dib, int* progress, int* page, int* side) override {
    return Call("GetImageDIB", dib, progress, page, side);
  }
  // The count of bytes written is neither filled nor recorded; tests of this call can judge the
  // answer and the page words but not the amount of data.
  std::uint32_t GetImageMemory(void* buffer, std::uint32_t, int, std::uint32_t*, int* progress, int* page,
                               int* side) override {
    return Call("GetImageMemory", buffer, progress, page, side);
  }
  std::uint32_t GetImageFile(char* path, int, std::uint32_t, int* progress, int* page, int* side) override {
    return Call("GetImageFile", path, progress, page, side);
  }
  std::uint32_t GetImagePreview(std::uint32_t, HGLOBAL* dib, int* progress, int* page, int* side) override {
    return Call("GetImagePreview", dib, progress, page, side);
  }
  // Stop and EndSequence always answer 0, so their log entries are the sole evidence that the job
  // called them.
  std::uint32_t Stop() override {
    m_pLog->push_back("Stop");
    return 0;
  }
  std::uint32_t EndSequence() override {
    m_pLog->push_back("EndSequence");
    return 0;
  }

  // Public and read at call time, so a test can change the answer of a live stub between two
  // operations.
  std::uint32_t answer = 0;
  std::uint32_t initAnswer = 0;
  // The page and side as they arrived, taken before Call changes them.
  int seenPage = 0, seenSide = 0;

 private:
  // Common body of the image calls. It notes the incoming page and side, then changes them through
  // the pointers: page 1, side 0 on entry become page 2, side 1 on return. A later call that sees
  // those values proves the job hands over its own words and not copies. The progress word is left
  // alone.
  std::uint32_t Call(const char* name, const void*, int*, int* page, int* side) {
    m_pLog->push_back(name);
    seenPage = *page;
    seenSide = *side;
    ++*page;  // the sequence advances the job's words
    *side = 1;
    return answer;
  }
  std::vector<std::string>* m_pLog;
};

// The first half runs the built-in classes, whose Init fails for lack of a context. The second
// half replaces class creation with the test hook, so that failing, succeeding and replaced
// sequences can be followed through the log.
TEST(ScanJobFactory, ClassesByCodeAndFailedInit) {
  std::vector<std::string> log;
  CScanSequenceFactory factory;
  SCN_PARAM scan{};
  LIB_PARAM process{};
  CScanSequence* seq = nullptr;
  // Without a place to store the sequence the call is refused before the settings matter.
  EXPECT_EQ(factory.Create(nullptr, &scan, &process), 0x1000u);
  EXPECT_EQ(factory.Create(&seq, &scan, &process), 0x1000u)
      << "the flatbed class is made, and its Init refuses a factory without context";
  EXPECT_EQ(seq, nullptr) << "a sequence whose Init fails is deleted";
  scan.AdfMotion.nADFControl = 1;
  EXPECT_EQ(factory.Create(&seq, &scan, &process), 0x1000u) << "the plain feeder class is made too";
  EXPECT_EQ(seq, nullptr);
  scan.AdfMotion.nSide = 1;
  EXPECT_EQ(factory.Create(&seq, &scan, &process), 0x1000u) << "the page-file duplex class (feed code 2) is made too";
  EXPECT_EQ(seq, nullptr);
  // Back to the settings of feed code 0, which the hook below accepts.
  scan.AdfMotion.nADFControl = 0;
  scan.AdfMotion.nSide = 0;

  // The hook captures this by reference, so changing it later alters the Init answer of the next
  // stub without installing the hook again.
  std::uint32_t init = 0x2102;
  std::vector<int> asked;
  // Stands in for the choice of class. A null return means that the code has no class, which
  // Create turns into 0x1010; asked keeps the codes in the order in which they were requested.
  factory.m_fnMakeForTest = [&](int code) -> CScanSequence* {
    asked.push_back(code);
    if (code != 0 && code != 12) return nullptr;
    auto* s = new StubSequence(&log);
    s->initAnswer = init;
    return s;
  };
  // Init's answer 0x2102 comes back unchanged, not replaced by a factory code.
  EXPECT_EQ(factory.Create(&seq, &scan, &process), 0x2102u);
  EXPECT_EQ(seq, nullptr) << "a sequence whose Init fails is deleted";
  EXPECT_EQ(log, (std::vector<std::string>{"Init", "deleted"}));

  init = 0;
  log.clear();
  ASSERT_EQ(factory.Create(&seq, &scan, &process), 0u);
  ASSERT_NE(seq, nullptr);
  // All four settings at 1 give feed code 32, for which the hook returns null.
  scan.AdfMotion.nADFControl = 1;
  scan.AdfMotion.nSide = 1;
  scan.AdfMotion.nDFType = 1;
  scan.AdfMotion.nDetectType = 1;
  EXPECT_EQ(factory.Create(&seq, &scan, &process), 0x1010u) << "code 32 has no class";
  EXPECT_EQ(seq, nullptr) << "the sequence held before was deleted";
  // Control 5 fails in the feed code already, so the hook is not asked: asked holds 0 for the
  // failed Init, 0 for the successful one and 32, with no fourth entry.
  scan.AdfMotion.nADFControl = 5;
  EXPECT_EQ(factory.Create(&seq, &scan, &process), 0x1010u);
  EXPECT_EQ(asked, (std::vector<int>{0, 0, 32})) << "an unknown feeder control creates nothing";
  // seq is null by now, so deletion has to accept an empty holder.
  CScanSequenceFactory::DeleteSequence(&seq);
}

// Places a stub straight into the job instead of going through Start, so the forwarding can be
// tested without device, library or profile. The job owns the stub: End deletes it, and stub_ must
// not be used afterwards.
class ScanJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the test allocates anything; it is the baseline to which TearDown expects the
    // count of global blocks to return.
    live_ = w32test::GlobalLiveCount();
    stub_ = new StubSequence(&log_);
    job_.m_pSequence = stub_;
  }
  void TearDown() override {
    // Runs after each test, including those that have already called End, so End must tolerate
    // being repeated.
    job_.End();
    EXPECT_EQ(job_.m_pSequence, nullptr);
    EXPECT_EQ(w32test::GlobalLiveCount(), live_) << "the job's page image is freed at its end";
  }
  // Declared before job_, hence destroyed after it; a stub deleted late by the job would still
  // find its log.
  std::vector<std::string> log_;
  StubSequence* stub_ = nullptr;
  CSCJob job_;
  int live_ = 0;
};

// A missing scan entry and an entry without its other collaborators are both refused with 0x1000.
// The refused job holds no sequence, and End on it must do no harm.
TEST_F(ScanJob, StartRefusesMissingCollaborators) {
  CSCJob other;
  SCN_INFO entry{};
  EXPECT_EQ(other.Start(nullptr, nullptr, nullptr, 1), 0x1000u);
  EXPECT_EQ(other.Start(&entry, nullptr, nullptr, 1), 0x1000u);
  other.End();
  EXPECT_EQ(other.HasNoSequence(), 1);
  EXPECT_EQ(job_.HasNoSequence(), 0);
}

// Every image operation passes the sequence's answer on unchanged; the
// progress answers (-2, -3, -4 and, for memory blocks, -1) and 0 leave the
// sequence running, anything else stops it.
TEST_F(ScanJob, FailuresStopTheSequenceProgressDoesNot) {
  // The negative values are written as unsigned because that is the return type; -2 travels as
  // 0xFFFFFFFE and is turned back into a signed number below.
  const std::uint32_t answers[] = {0,
                                   static_cast<std::uint32_t>(-1),
                                   static_cast<std::uint32_t>(-2),
                                   static_cast<std::uint32_t>(-3),
                                   static_cast<std::uint32_t>(-4),
                                   0x58041,
                                   0x2102,
                                   0x210D};  // a delivery refused while the scan table runs
  const char* operations[] = {"GetImageSize",   "DetectDocumentSize", "GetImageDIB",
                              "GetImageMemory", "GetImageFile",       "GetImagePreview"};
  SCN_PAPER_SIZE size{};
  HGLOBAL dib = 0;
  int progress = 0;
  char buffer[16];
  char path[] = "page.tif";
  std::uint32_t written = 0;
  // Each operation meets each answer on the same stub. The log is cleared in every round, so an
  // entry left over from the previous answer cannot hide a missing or extra Stop.
  for (int op = 0; op < 6; ++op) {
    for (const std::uint32_t answer : answers) {
      log_.clear();
      stub_->answer = answer;
      std::uint32_t rc = 0;
      switch (op) {
        case 0: rc = job_.GetImageSize(&size, &progress); break;
        case 1: rc = job_.DetectDocumentSize(&size, &progress); break;
        case 2: rc = job_.GetImageDIB(4096, &dib, &progress); break;
        case 3: rc = job_.GetImageMemory(buffer, sizeof buffer, 0, &written, &progress); break;
        case 4: rc = job_.GetImageFile(path, 0, 4096, &progress); break;
        default: rc = job_.GetImagePreview(4096, &dib, &progress); break;
      }
      const auto a = static_cast<std::int32_t>(answer);
      // -1 keeps the sequence running for op 3 alone, the memory transfer; the same -1 from
      // GetImageSize must stop it. 0x210D is the one positive answer in the list that does not
      // stop.
      const bool goesOn = a == 0 || a == -2 || a == -3 || a == -4 || (op == 3 && a == -1) || answer == 0x210D;
      EXPECT_EQ(rc, answer) << operations[op] << " answers unchanged";
      std::vector<std::string> want{operations[op]};
      // Stop has to follow the operation and appear once; comparing whole logs checks order and
      // count together.
      if (!goesOn) want.push_back("Stop");
      EXPECT_EQ(log_, want) << std::hex << answer;
    }
  }
}

// The job starts at page 1 and the stub adds one per call: size leaves 2, file sees 2 and leaves
// 3, detection leaves 4, DIB leaves 5. The preview must put page 1 and side 0 back before it
// forwards, so the stub sees 1 and not 5.
TEST_F(ScanJob, PageWordsBelongToTheJobAndPreviewRestartsThem) {
  SCN_PAPER_SIZE size{};
  HGLOBAL dib = 0;
  int progress = 0;
  char path[] = "C:\\page.tif";
  EXPECT_EQ(job_.m_nPage, 1);
  job_.GetImageSize(&size, &progress);
  job_.GetImageFile(path, 0, 4096, &progress);
  EXPECT_EQ(stub_->seenPage, 2) << "the word the size call advanced";
  EXPECT_EQ(stub_->seenSide, 1);
  job_.DetectDocumentSize(&size, &progress);
  job_.GetImageDIB(4096, &dib, &progress);
  EXPECT_EQ(job_.m_nPage, 5);
  job_.GetImagePreview(4096, &dib, &progress);
  EXPECT_EQ(stub_->seenPage, 1);
  EXPECT_EQ(stub_->seenSide, 0);
}

// For the size and preview calls the resulting order is 1 without inversion and 0 with it,
// whatever bOnBitOrder held before. The DIB call must leave the value as it was.
TEST_F(ScanJob, BitOrderFollowsTheInversionForSizeAndPreviewOnly) {
  struct Case {
    int invers, bitOrder;
    int expected;
  };
  const Case cases[] = {{0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 0}};
  SCN_PAPER_SIZE size{};
  HGLOBAL dib = 0;
  int progress = 0;
  for (const Case& c : cases) {
    for (int preview = 0; preview < 3; ++preview) {
      // Set again in every round, because the call of the previous round may have overwritten the
      // bit order.
      job_.m_ScanParam.Window.Image.bInvers = c.invers;
      job_.m_ScanParam.Window.Image.bOnBitOrder = c.bitOrder;
      job_.m_ProcessParam.Image.bPolarity = c.bitOrder;
      if (preview == 0) job_.GetImageSize(&size, &progress);
      if (preview == 1) job_.GetImagePreview(4096, &dib, &progress);
      if (preview == 2) job_.GetImageDIB(4096, &dib, &progress);
      const int want = preview == 2 ? c.bitOrder : c.expected;
      EXPECT_EQ(job_.BitOrder(), want) << c.invers << c.bitOrder << " call " << preview;
      // BitOrder and the polarity in the processing parameters have to agree after each call.
      EXPECT_EQ(job_.m_ProcessParam.Image.bPolarity, want);
    }
  }
}

TEST_F(ScanJob, StopImageTransferSwitchesOffTheDeliveryRequests) {
  for (LIB_SIDE_PARAM* s : {&job_.m_ProcessParam.Front, &job_.m_ProcessParam.Back}) {
    // All four requests start nonzero on both sides, so the zero sum checked below shows that each
    // was really cleared.
    s->Motion.bCompress = 1;
    s->Motion.bDIB = 1;
    s->Motion.bSave = 1;
    s->Motion.nCompression = 4;
  }
  EXPECT_EQ(job_.StopImageTransfer(), 0u);
  EXPECT_EQ(log_, (std::vector<std::string>{"Stop"}));
  for (LIB_SIDE_PARAM* s : {&job_.m_ProcessParam.Front, &job_.m_ProcessParam.Back}) {
    EXPECT_EQ(s->Motion.bCompress + s->Motion.bDIB + s->Motion.bSave + s->Motion.nCompression, 0);
  }
}

// Two locks are left open on the block. End still has to release it, which the live count shows,
// and to clear the handle so that the second End does not free it again.
TEST_F(ScanJob, EndEndsTheSequenceAndFreesTheLockedPageImage) {
  HGLOBAL image = GlobalAlloc(GMEM_MOVEABLE, 64);
  ASSERT_NE(image, 0u);
  ASSERT_NE(GlobalLock(image), nullptr);
  ASSERT_NE(GlobalLock(image), nullptr);
  job_.m_ProcessParam.Image.hImageData = image;
  job_.End();
  // The sequence is told to end before it is deleted; the reverse order would call into a
  // destroyed object.
  EXPECT_EQ(log_, (std::vector<std::string>{"EndSequence", "deleted"}));
  EXPECT_EQ(job_.m_ProcessParam.Image.hImageData, 0u);
  EXPECT_EQ(w32test::GlobalLiveCount(), live_);
  job_.End();  // a second end finds nothing to give back
  EXPECT_EQ(log_.size(), 2u);
}

}  // namespace
