// The paper-positioning (31, 34) and size-detecting (11, 14) feeder
// sequences over the scripted device module: their table sets by kind,
// detection mode, page and side; which set each image of a job runs, read from
// the device calls; the paper positions and their busy answer; the feeder
// settings with the kept pre-feed; the page, side and counter words.
#include "job_fixture.h"
#include "sc_job.h"
#include "scan_sequence11.h"
#include "scan_sequence31.h"
#include "step_tables11.h"
#include "step_tables31.h"

#include <functional>
#include <typeinfo>

namespace {

using jobtest::Codes;

// The sets of each table with an empty processing order (no 0x300 record).
const std::vector<int> kSet31[8] = {
    {0x001, 0x002, 0x003, 0x004, 0x201, 0x202, 0x1FF, 0x207, 0x301, 0x309, 0x406},
    {0x001, 0x002, 0x201, 0x202, 0x207, 0x301, 0x309, 0x406},
    {0x001, 0x002, 0x201, 0x202, 0x207, 0x301, 0x309, 0x406},
    {0x001, 0x009, 0x003, 0x109, 0x005, 0x1FF, 0x101, 0x102, 0x201, 0x202, 0x007, 0x207, 0x301, 0x309, 0x406},
    {0x001, 0x009, 0x109, 0x005, 0x101, 0x102, 0x201, 0x202, 0x007, 0x207, 0x301, 0x309, 0x406},
    {0x009, 0x003, 0x10A, 0x005, 0x1FF, 0x10C, 0x201, 0x202, 0x007, 0x207, 0x301, 0x309, 0x401, 0x402},
    {0x008, 0x003, 0x10A, 0x201, 0x202, 0x207, 0x301, 0x309, 0x401, 0x402},
    {0x001, 0x009, 0x005, 0x201, 0x202, 0x007, 0x207, 0x301, 0x309, 0x406},
};
const std::vector<int> kSet11[7] = {
    {0x001, 0x002, 0x003, 0x004, 0x201, 0x202, 0x207, 0x301, 0x309, 0x406},
    {0x001, 0x002, 0x1FF, 0x201, 0x202, 0x207, 0x301, 0x309, 0x406},
    {0x001, 0x002, 0x003, 0x004, 0x101, 0x1FF, 0x102, 0x201, 0x202, 0x207, 0x301, 0x309, 0x406},
    {0x001, 0x002, 0x201, 0x202, 0x207, 0x301, 0x309, 0x406},
    {0x001, 0x002, 0x101, 0x102, 0x201, 0x202, 0x207, 0x301, 0x309, 0x406},
    {0x008, 0x003, 0x10A, 0x10C, 0x1FF, 0x201, 0x202, 0x208, 0x301, 0x309, 0x401, 0x402},
    {0x008, 0x003, 0x10A, 0x201, 0x202, 0x208, 0x301, 0x309, 0x401, 0x402},
};

struct TableCase {
  const char* name;
  std::function<std::unique_ptr<CStepTable>()> make;
  int index[2][3][3][2];  // [kind][detection mode][page 1..3][side]
  const std::vector<int>* sets;
};

const TableCase kTables[] = {
    {"31",
     [] { return std::make_unique<CStepTableScan31>(); },
     {{{{0, 1}, {2, 1}, {2, 1}}, {{3, 1}, {2, 1}, {2, 1}}, {{3, 7}, {4, 7}, {4, 7}}},
      {{{6, -1}, {-1, -1}, {-1, -1}}, {{5, -1}, {-1, -1}, {-1, -1}}, {{5, -1}, {-1, -1}, {-1, -1}}}},
     kSet31},
    {"11",
     [] { return std::make_unique<CStepTableScan11>(); },
     {{{{0, 1}, {1, 3}, {3, 3}}, {{2, 3}, {3, 3}, {3, 3}}, {{2, 3}, {4, 3}, {4, 3}}},
      {{{6, -1}, {-1, -1}, {-1, -1}}, {{5, -1}, {-1, -1}, {-1, -1}}, {{5, -1}, {-1, -1}, {-1, -1}}}},
     kSet11},
};

TEST(PositioningAndDetectingTables, EverySetOfTheIndexAndItsRefusals) {
  LIBC_SEQUENCE none{0, nullptr};
  for (const TableCase& tc : kTables) {
    for (int kind = 0; kind < 2; ++kind)
      for (int mode = 0; mode < 3; ++mode)
        for (int page = 1; page <= 3; ++page)
          for (int side = 0; side < 2; ++side) {
            auto t = tc.make();
            const int set = tc.index[kind][mode][page - 1][side];
            const std::string what = std::string("table ") + tc.name + " kind " + std::to_string(kind) + " mode " +
                                     std::to_string(mode) + " page " + std::to_string(page) + " side " +
                                     std::to_string(side);
            if (set < 0) {
              EXPECT_EQ(t->LoadTables(&none, kind, mode, page, side), 0x2109u) << what;
              EXPECT_EQ(t->StepCount(), 0) << what;
            } else {
              ASSERT_EQ(t->LoadTables(&none, kind, mode, page, side), 0u) << what;
              EXPECT_EQ(Codes(*t), tc.sets[set]) << what << " loads set " << set;
            }
          }
    const int refused[][4] = {{2, 0, 1, 0}, {-1, 0, 1, 0}, {0, 3, 1, 0}, {0, -1, 1, 0},
                              {0, 0, 0, 0}, {0, 0, 4, 0}, {0, 0, 1, 2}, {0, 0, 1, -1}};
    for (const auto& r : refused) {
      auto t = tc.make();
      EXPECT_EQ(t->LoadTables(&none, r[0], r[1], r[2], r[3]), 0x2109u)
          << tc.name << ": " << r[0] << r[1] << r[2] << r[3];
    }
  }
}

// A few rows of each table, checked by hand: progress ranges with their gaps,
// the processing steps in place of 0x300, and the answers that differ from
// the plain feeder's tables.
TEST(PositioningAndDetectingTables, RecordsRowsAndTheProcessingOfScanAndPreviewSets) {
  LIBC_STEP order[] = {{LIB_STEP_ROTATE, 1}, {LIB_STEP_ENDORSER, 0}};
  LIBC_SEQUENCE seq{2, order};

  CStepTableScan31 preview31;  // set 5
  ASSERT_EQ(preview31.LoadTables(&seq, 1, 1, 1, 0), 0u);
  const STEP_RECORD* r = preview31.Steps();
  EXPECT_EQ(r[2].nCode, 0x10A);
  EXPECT_EQ(r[2].nProgressEnd, 6);
  EXPECT_EQ(r[3].nCode, 0x005);
  EXPECT_EQ(r[3].nProgressStart, 9) << "7 and 8 are left out";
  EXPECT_EQ(r[3].nKind, 0);
  EXPECT_EQ(r[7].nCode, 0x202);
  EXPECT_EQ(r[7].nAdvanceResult, 3);
  EXPECT_EQ(r[7].nProgressEnd, 980);
  EXPECT_EQ(r[8].nCode, 0x007);
  EXPECT_EQ(r[8].nKind, 2);
  EXPECT_EQ(r[11].nCode, 0x302);
  EXPECT_EQ(r[11].nProgressStart, 987);
  EXPECT_EQ(r[12].nCode, 0x304);
  EXPECT_EQ(r[12].nProgressEnd, 994);
  jobtest::ExpectTransitions(preview31, {
      {0x005, 1, 0, -3}, {0x005, 0, 0, -2}, {0x007, 1, 0, -3}, {0x10C, 1, 0, -3}, {0x202, 3, 0, -2},
      {0x202, 1, 0, -3}, {0x307, 0, 0, -2}, {0x402, 0, 0, 0},  {0x009, 0, 0, -2}, {0x009, -1, 0, 0x2FFF},
      {0x009, 1, 0x2104, 0}, {0x101, 0, 0x2103, 0},
  });
  CStepTableScan31 first31;  // set 0: 0x1FF after the reading, one progress shared
  ASSERT_EQ(first31.LoadTables(&seq, 0, 0, 1, 0), 0u);
  EXPECT_EQ(first31.Steps()[6].nCode, 0x1FF);
  EXPECT_EQ(first31.Steps()[6].nProgressEnd, 682);
  EXPECT_EQ(first31.Steps()[7].nProgressStart, 682);
  EXPECT_EQ(first31.Steps()[9].nCode, 0x302);
  EXPECT_EQ(first31.Steps()[9].nProgressStart, 686);
  int answer = 0;
  EXPECT_EQ(first31.Transition(0x307, 0, &answer), 0x2103u) << "a scan set has no DIB conversion row";
  CStepTableScan31 back31;  // set 7
  ASSERT_EQ(back31.LoadTables(&seq, 0, 2, 2, 1), 0u);
  EXPECT_EQ(back31.Steps()[3].nProgressStart, 7);
  EXPECT_EQ(back31.Steps()[3].nProgressEnd, 10);
  jobtest::ExpectTransitions(back31, {{0x005, 1, 0, -3}, {0x007, 0, 0, -2}, {0x406, 0, 0, 0}});

  CStepTableScan11 first11;  // set 2: 0x207 ends at 682, 0x301 starts at 685
  ASSERT_EQ(first11.LoadTables(&seq, 0, 1, 1, 0), 0u);
  const STEP_RECORD* s = first11.Steps();
  EXPECT_EQ(s[4].nCode, 0x101);
  EXPECT_EQ(s[4].nKind, 1);
  EXPECT_EQ(s[9].nCode, 0x207);
  EXPECT_EQ(s[9].nProgressEnd, 682);
  EXPECT_EQ(s[10].nCode, 0x301);
  EXPECT_EQ(s[10].nProgressStart, 685);
  EXPECT_EQ(s[11].nCode, 0x302);
  EXPECT_EQ(s[11].nProgressStart, 687);
  jobtest::ExpectTransitions(first11, {
      {0x101, 1, 0, -3}, {0x101, 0, 0, -2}, {0x1FF, 0, 0, -2}, {0x102, 1, 0x2104, 0},
      {0x202, 2, 0, -2}, {0x406, 0, 0, 0},  {0x005, 0, 0x2103, 0},
  });
  CStepTableScan11 later11;  // set 4: its progress starts again at 9
  ASSERT_EQ(later11.LoadTables(&seq, 0, 2, 3, 0), 0u);
  EXPECT_EQ(later11.Steps()[2].nCode, 0x101);
  EXPECT_EQ(later11.Steps()[2].nProgressStart, 9);
  CStepTableScan11 preview11;  // set 5
  ASSERT_EQ(preview11.LoadTables(&seq, 1, 2, 1, 0), 0u);
  EXPECT_EQ(preview11.Steps()[7].nCode, 0x208);
  EXPECT_EQ(preview11.Steps()[7].nProgressStart, 983);
  jobtest::ExpectTransitions(preview11, {{0x10C, 1, 0, -3}, {0x307, 0, 0, -2}, {0x208, 0, 0, -2}, {0x402, 0, 0, 0}});
}

// The feeder job of one feed code over the scripted module, made by the
// factory from the job's feeder settings.
class FeedCodes : public jobtest::SequenceRoot {
 protected:
  void SetUp() override {
    SequenceRoot::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_EQ(factory_.SetContext(&loader_, &library_, &profile_), 0u);
  }
  void TearDown() override {
    factory_.DeleteSequence(&made_);
    SequenceRoot::TearDown();
  }
  // The sequence of a feed code: 31 and 34 with DFType and DetectType set,
  // 11 and 14 with DetectType alone; the two-sided ones on feeder kind 4.
  CScanSequence0* Make(int code, int detectMode = 0, int nSide = -1) {
    SCN_ADF_MOTION& adf = scan_.AdfMotion;
    adf = SCN_ADF_MOTION{};
    const bool both = code == 34 || code == 14;
    adf.nSide = nSide >= 0 ? nSide : (both ? 1 : 0);
    // One side of feeder kind 4 may be the back alone (nSide 3).
    adf.nADFControl = both || adf.nSide == 3 ? 4 : 1;
    adf.nDFType = code >= 30 ? 1 : 0;
    adf.nDetectType = 1;
    adf.nPreFeed = 1;
    scan_.Window.Image.nDetectMode = detectMode;
    scan_.Window.Image.nXResolution = scan_.Window.Image.nYResolution = 100;
    JobPage(10);
    Sheet(10);
    factory_.DeleteSequence(&made_);
    EXPECT_EQ(factory_.Create(&made_, &scan_, &process_), 0u) << code;
    return dynamic_cast<CScanSequence0*>(made_);
  }
  // One image: its scan to the end, then its DIB delivery.
  Image Scan(CScanSequence0* s, int* page, int* side) {
    fake_->imageBytes = {1000};
    return SequenceRoot::Scan(s, page, side, 1000);
  }
  // The calls that tell the sets apart: feeder settings, parameters,
  // windows, paper positions, detection and the wait mode.
  static std::vector<std::string> Device(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const std::string& l : log)
      for (const char* p : {"ifSetADFMode", "ifSetParam", "ifSetWindow", "ifSetPaperPos", "ifDetect",
                            "ifGetPaperSize", "ifScanWaitMode"})
        if (l.rfind(p, 0) == 0) out.push_back(l);
    return out;
  }

  CScanSequenceFactory factory_;
  CScanSequence* made_ = nullptr;
};

TEST_F(FeedCodes, TheFactoryMakesTheClassOfEachCode) {
  struct Case {
    int code;
    const std::type_info& type;
  } cases[] = {{31, typeid(CScanSequence31)},
               {34, typeid(CScanSequence34)},
               {11, typeid(CScanSequence11)},
               {14, typeid(CScanSequence14)}};
  for (const Case& c : cases) {
    CScanSequence0* s = Make(c.code);
    ASSERT_NE(s, nullptr) << c.code;
    EXPECT_EQ(typeid(*s), c.type) << c.code;
  }
  auto* s31 = dynamic_cast<CScanSequence31*>(Make(31));
  ASSERT_NE(s31, nullptr);
  EXPECT_EQ(s31->m_nKeptPreFeed, 1) << "the job's pre-feed at the start";
}

// The sets that the images of a job run, by feed code and detection mode,
// with the device calls that show them.
TEST_F(FeedCodes, EachImageRunsTheSetOfItsPageAndSide) {
  const std::vector<std::string> none;
  struct Step {
    int page, side;  // the words the image is asked with
    int set;
    std::vector<std::string> device;
  };
  struct Case {
    int code, mode;
    std::vector<Step> images;
  };
  const std::vector<std::string> firstPlain = {"ifSetADFMode(0,1,0)", "ifSetParam(stamp=0)", "ifSetWindow(1,100)"};
  const std::vector<std::string> positioned = {"ifSetPaperPos(1)", "ifDetectWidth", "ifDetectLength",
                                               "ifGetPaperSize", "ifSetWindow(1,100)", "ifSetPaperPos(0)"};
  const Case cases[] = {
      // 31 without detection: set 0, then set 2 (nothing sent again).
      {31, 0, {{1, 0, 0, firstPlain}, {2, 0, 2, none}, {3, 0, 2, none}}},
      // 31 with detection 1: set 3 positions and measures, then set 2.
      {31,
       1,
       {{1, 0, 3,
         {"ifSetADFMode(0,1,0)", "ifSetParam(stamp=0)", "ifSetWindow(1,100)", "ifSetPaperPos(1)", "ifDetectWidth",
          "ifDetectLength", "ifGetPaperSize", "ifSetWindow(1,100)", "ifSetPaperPos(0)"}},
        {2, 0, 2, {"ifSetADFMode(0,1,0)"}}}},
      // 34 with detection 2: 3, 7, 4, 7, then the page-3 entries.
      {34,
       2,
       {{1, 0, 3,
         {"ifSetADFMode(0,4,1)", "ifSetParam(stamp=0)", "ifSetWindow(1,100)", "ifSetPaperPos(1)", "ifDetectWidth",
          "ifDetectLength", "ifGetPaperSize", "ifSetWindow(1,100)"}},
        {1, 1, 7, {"ifSetPaperPos(1)"}},
        {2, 0, 4, {"ifSetWindow(1,100)", "ifSetPaperPos(1)", "ifDetectWidth", "ifDetectLength", "ifGetPaperSize",
                   "ifSetWindow(1,100)"}},
        {2, 1, 7, {"ifSetPaperPos(1)"}},
        {3, 0, 4, {"ifSetWindow(1,100)", "ifSetPaperPos(1)", "ifDetectWidth", "ifDetectLength", "ifGetPaperSize",
                   "ifSetWindow(1,100)"}},
        {3, 1, 7, {"ifSetPaperPos(1)"}}}},
      // 34 without detection: the back reads without new parameters.
      {34, 0, {{1, 0, 0, {"ifSetADFMode(0,4,1)", "ifSetParam(stamp=0)", "ifSetWindow(1,100)"}}, {1, 1, 1, none},
               {2, 0, 2, none}}},
      // 11 without detection: 0, 1 (the wait mode left), 3.
      {11, 0, {{1, 0, 0, {"ifSetADFMode(1,1,0)", "ifSetParam(stamp=0)", "ifSetWindow(1,100)"}}, {2, 0, 1, none},
               {3, 0, 3, none}, {4, 0, 3, none}}},
      // 14 without detection: 0, 1, 1, 3.
      {14, 0, {{1, 0, 0, {"ifSetADFMode(1,4,1)", "ifSetParam(stamp=0)", "ifSetWindow(1,100)"}}, {1, 1, 1, none},
               {2, 0, 1, none}, {2, 1, 3, none}, {3, 0, 3, none}}},
      // 14 with detection 2: 2, 3, 4, 3.
      {14, 2, {{1, 0, 2, {"ifSetADFMode(1,4,1)", "ifSetParam(stamp=0)", "ifSetWindow(1,100)", "ifDetectWidth",
                          "ifDetectLength", "ifGetPaperSize", "ifSetWindow(1,100)"}},
               {1, 1, 3, none},
               {2, 0, 4, {"ifDetectWidth", "ifDetectLength", "ifGetPaperSize", "ifSetWindow(1,100)"}},
               {2, 1, 3, none}}},
  };
  for (const Case& c : cases) {
    CScanSequence0* s = Make(c.code, c.mode);
    ASSERT_NE(s, nullptr);
    const std::vector<int>* sets = (c.code == 31 || c.code == 34) ? kSet31 : kSet11;
    int page = 1, side = 0;
    for (const Step& st : c.images) {
      const std::string what = "code " + std::to_string(c.code) + " mode " + std::to_string(c.mode) + " image (" +
                               std::to_string(st.page) + ", " + std::to_string(st.side) + ")";
      ASSERT_EQ(page, st.page) << what;
      ASSERT_EQ(side, st.side) << what;
      const Image im = Scan(s, &page, &side);
      ASSERT_EQ(im.rc, 0u) << what;
      EXPECT_EQ(im.set, sets[st.set]) << what << ": set " << st.set;
      EXPECT_EQ(Device(im.log), st.device) << what;
    }
  }
}
}  // namespace

namespace {

// A preview exists only for the first front; the refusal keeps no table.
TEST_F(FeedCodes, APreviewOfALaterPageOrTheBackIsRefused) {
  for (int code : {31, 34, 11, 14}) {
    CScanSequence0* s = Make(code);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->BuildStepTable(1, 0, 2, 0), 0x2109u) << code;
    EXPECT_EQ(s->BuildStepTable(1, 1, 1, 1), code == 34 || code == 14 ? 0x2109u : 0u)
        << code << ": the one-sided codes build every table for the front";
  }
}

// The device is not ready at a paper position: the call answers -3 and the
// step runs again at the next call; a failure ends the image with its word.
TEST_F(FeedCodes, ABusyPaperPositionRepeatsTheStep) {
  for (int code : {31, 34}) {
    CScanSequence0* s = Make(code, 2);
    ASSERT_NE(s, nullptr);
    fake_->answers["ifSetPaperPos"] = {0x58FF2, 0x58FF2};
    int page = 1, side = 0;
    const Image im = Scan(s, &page, &side);
    ASSERT_EQ(im.rc, 0u) << code;
    EXPECT_EQ(std::count(im.answers.begin(), im.answers.end(), -3), 2) << code;
    EXPECT_EQ(jobtest::Calls(fake_, "ifSetPaperPos(1)"), 3) << code << ": the step ran again";
    EXPECT_EQ(jobtest::Calls(fake_, "ifSetPaperPos(0)"), code == 31 ? 1 : 0) << code;
  }
  CScanSequence0* s = Make(31, 1);
  fake_->answers["ifSetPaperPos"] = {0x58892};
  int page = 1, side = 0;
  const Image im = Scan(s, &page, &side);
  EXPECT_EQ(im.rc, 0x8892u) << "a jam at the paper position ends the image";
  EXPECT_EQ(s->Stop(), 0u);
  EXPECT_EQ(s->m_pStepTable, nullptr);
  EXPECT_EQ(jobtest::Calls(fake_, "ifGetImage"), 0);
}

// Page and side words, software endorser counter steps and the side records.
TEST_F(FeedCodes, CountingPagesSidesAndTheSideRecords) {
  struct Count {
    int code, page, side, steps;
    std::uint32_t rc;
  } counts[] = {
      {34, 1, 0, 0, 0},      {34, 1, 1, 1, 0},  {34, 2, 0, 2, 0}, {34, 3, 1, 5, 0},      {14, 1, 0, 0, 0},
      {14, 1, 1, 1, 0},      {14, 2, 0, 2, 0},  {31, 1, 0, 0, 0}, {31, 5, 1, 4, 0},      {11, 5, 1, 4, 0},
      {34, -1, 0, 0, 0x2110}, {34, 1, -1, 0, 0x2110}, {14, 1, -1, 0, 0x2110}, {31, -1, 0, 0, 0x2110},
      {31, 1, -1, 0, 0},
  };
  for (const Count& c : counts) {
    CScanSequence0* s = Make(c.code);
    int steps = -7;
    EXPECT_EQ(s->GetCounterSteps(c.page, c.side, &steps), c.rc) << c.code << " " << c.page << "," << c.side;
    if (c.rc == 0) {
      EXPECT_EQ(steps, c.steps) << c.code << " " << c.page << "," << c.side;
    }
    EXPECT_EQ(s->GetCounterSteps(1, 0, nullptr), 0x1000u);
  }

  struct Next {
    int code, kind, page, side, nextPage, nextSide;
  } nexts[] = {
      {31, 2, 1, 0, 2, 0}, {31, 3, 4, 1, 5, 0}, {31, 0, 4, 0, 4, 0}, {34, 2, 1, 0, 1, 1}, {34, 4, 1, 1, 2, 0},
      {34, 0, 1, 0, 1, 0}, {14, 3, 2, 0, 2, 1}, {14, 2, 2, 1, 3, 0}, {11, 2, 2, 0, 3, 0}, {34, 2, 1, 5, 1, 1},
  };
  for (const Next& n : nexts) {
    CScanSequence0* s = Make(n.code);
    int page = n.page, side = n.side;
    s->EndImage(n.kind, &page, &side);
    EXPECT_EQ(page, n.nextPage) << n.code << " kind " << n.kind;
    EXPECT_EQ(side, n.nextSide) << n.code << " kind " << n.kind;
  }

  // nSide 3 and 4 ask for the back alone: the side records swap.
  process_.Front.Motion.nRotation = 1;
  process_.Back.Motion.nRotation = 2;
  struct Side {
    int code, nSide, side, rotation;
  } sides[] = {{31, 0, 0, 1}, {31, 0, 1, 2}, {31, 3, 0, 2}, {31, 4, 0, 2}, {31, 3, 1, 1}, {34, 1, 1, 2},
               {11, 3, 0, 2}, {14, 1, 0, 1}};
  for (const Side& c : sides) {
    CScanSequence0* s = Make(c.code);
    scan_.AdfMotion.nSide = c.nSide;
    LIB_SIDE_PARAM out{};
    ASSERT_EQ(s->GetSideMotion(c.side, &out), 0u);
    EXPECT_EQ(out.Motion.nRotation, c.rotation) << c.code << " nSide " << c.nSide << " side " << c.side;
    EXPECT_EQ(s->GetSideMotion(0, nullptr), 0x1000u);
  }
}

// With nSide 3 every image of feed code 31 is processed with the back
// side's record: the back's rotation puts the rotation step into the table
// that the image library orders, the front's none.
TEST_F(FeedCodes, OneSideAskedForTheBackProcessesWithTheBackRecord) {
  for (int nSide : {0, 3}) {
    CScanSequence0* s = Make(31, 0, nSide);
    process_.Front.Motion = LIB_MOTION{};
    process_.Back.Motion = LIB_MOTION{};
    process_.Back.Motion.bRotate = 1;
    process_.Back.Motion.nRotation = 2;
    for (int page = 1; page <= 2; ++page) {
      ASSERT_EQ(s->BuildStepTable(0, 0, page, 0), 0u);
      const std::vector<int> codes = Codes(*s->m_pStepTable);
      EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x302), nSide == 3 ? 1 : 0) << "nSide " << nSide;
    }
  }
}

// OperateScanner of feed code 31: the paper positions with the feeder
// settings they send, the pre-feed kept for the next image, and the rest
// as in every sequence.
TEST_F(FeedCodes, OperationsOfThePositioningSequence) {
  auto* s = dynamic_cast<CScanSequence31*>(Make(31));
  ASSERT_NE(s, nullptr);
  scan_.AdfMotion.nWaitMode = 1;
  fake_->log.clear();
  ASSERT_EQ(s->OperateScanner(1, 0, nullptr), 0u);
  EXPECT_EQ(fake_->log, (std::vector<std::string>{"ifSetADFMode(0,1,0)", "ifSetPaperPos(1)"}));
  ASSERT_EQ(fake_->adfSent.size(), 1u);
  EXPECT_EQ(fake_->adfSent[0].nPreFeed, 0);
  EXPECT_EQ(fake_->adfSent[0].nWaitMode, 0);
  EXPECT_EQ(fake_->adfSent[0].nFeedMode, 1);
  EXPECT_EQ(scan_.AdfMotion.nWaitMode, 1) << "the job's settings stay";
  EXPECT_EQ(scan_.AdfMotion.nPreFeed, 1);

  // The next image's feeder step sends again: its settings differ from the copy.
  scan_.AdfMotion.nWaitMode = 0;
  int page = 1, side = 0;
  Image im = Scan(s, &page, &side);
  ASSERT_EQ(im.rc, 0u);
  ASSERT_EQ(fake_->adfSent.size(), 2u);
  EXPECT_EQ(fake_->adfSent[1].nPreFeed, 1) << "the kept pre-feed";
  EXPECT_EQ(fake_->adfSent[1].nFeedMode, 0);
  EXPECT_EQ(fake_->adfSent[1].bEnable, 0);

  fake_->log.clear();
  ASSERT_EQ(s->OperateScanner(2, 0, nullptr), 0u);
  EXPECT_EQ(fake_->log, (std::vector<std::string>{"ifSetADFMode(0,1,0)", "ifSetPaperPos(0)"}));

  // Operation 3 keeps the pre-feed for the next image's feeder step.
  EXPECT_EQ(s->OperateScanner(3, 0, nullptr), 0u);
  EXPECT_EQ(s->m_nKeptPreFeed, 0);
  EXPECT_EQ(scan_.AdfMotion.nPreFeed, 0);
  fake_->adfSent.clear();
  im = Scan(s, &page, &side);
  ASSERT_EQ(im.rc, 0u);
  ASSERT_EQ(fake_->adfSent.size(), 1u);
  EXPECT_EQ(fake_->adfSent[0].nPreFeed, 0);
  EXPECT_EQ(s->OperateScanner(3, 5, nullptr), 0u);
  EXPECT_EQ(s->m_nKeptPreFeed, 1);
  EXPECT_EQ(scan_.AdfMotion.nPreFeed, 1);

  // Operation 4 as in every sequence: feed mode 1 clears the job's pre-feed,
  // and the next feeder step puts the kept one back.
  EXPECT_EQ(s->OperateScanner(4, 0, nullptr), 0u);
  EXPECT_EQ(scan_.AdfMotion.nFeedMode, 1);
  EXPECT_EQ(scan_.AdfMotion.nPreFeed, 0);
  fake_->adfSent.clear();
  im = Scan(s, &page, &side);
  ASSERT_EQ(im.rc, 0u);
  ASSERT_EQ(fake_->adfSent.size(), 1u);
  EXPECT_EQ(fake_->adfSent[0].nPreFeed, 1);
  EXPECT_EQ(fake_->adfSent[0].nFeedMode, 0);

  // Device failures are answered; nothing while a table is open.
  fake_->answers["ifSetADFMode"] = {0x58890};
  EXPECT_EQ(s->OperateScanner(1, 0, nullptr), 0x8890u);
  fake_->answers["ifSetPaperPos"] = {0x58892};
  EXPECT_EQ(s->OperateScanner(2, 0, nullptr), 0x8892u);
  ASSERT_EQ(s->BuildStepTable(0, 0, 3, 0), 0u);
  fake_->log.clear();
  for (int op : {1, 2, 3}) EXPECT_EQ(s->OperateScanner(op, 1, nullptr), 0x210Du) << op;
  EXPECT_TRUE(fake_->log.empty());
  EXPECT_EQ(s->OperateScanner(16, 0, nullptr), 0u) << "the hard endorser as in the base";
  EXPECT_EQ(fake_->log, (std::vector<std::string>{"ifSetHardEndorser(16)"}));
  CScanSequence31 bare;
  EXPECT_EQ(bare.OperateScanner(1, 0, nullptr), 0x1000u);
}

// Width detection of feed codes 11 and 14 goes on to the length; a length
// failure other than "runs on" waits in the pending-warning holder, and the
// plain feeder measures the width alone.
TEST_F(FeedCodes, WidthDetectionGoesOnToTheLength) {
  struct Case {
    int code;
    std::deque<std::uint32_t> length;
    int result;
    std::vector<std::string> calls;
    std::uint32_t pending;
  } cases[] = {
      {11, {}, 0, {"ifDetectWidth", "ifDetectLength"}, 0},
      {14, {}, 0, {"ifDetectWidth", "ifDetectLength"}, 0},
      {11, {0x58FF2}, 1, {"ifDetectWidth", "ifDetectLength"}, 0},
      {11, {0x5A007}, 0, {"ifDetectWidth", "ifDetectLength"}, 0xA007},
      {1, {}, 0, {"ifDetectWidth"}, 0},
  };
  for (const Case& c : cases) {
    CScanSequence0* s = nullptr;
    std::unique_ptr<CScanSequence1> plain;
    if (c.code == 1) {
      scan_.AdfMotion = SCN_ADF_MOTION{};
      scan_.AdfMotion.nADFControl = 1;
      plain = std::make_unique<CScanSequence1>();
      ASSERT_EQ(plain->Init(&loader_, &library_, &profile_, &scan_, &process_), 0u);
      s = plain.get();
    } else {
      s = Make(c.code, 1);
    }
    ASSERT_EQ(s->BuildStepTable(0, 1, 1, 0), 0u);
    ScProcessState().pendingWarning.Set(0);
    fake_->answers["ifDetectLength"] = c.length;
    fake_->log.clear();
    int progress = 0;
    EXPECT_EQ(s->RunStep(0x101, &progress), c.result) << c.code;
    EXPECT_EQ(fake_->log, c.calls) << c.code;
    EXPECT_EQ(ScProcessState().pendingWarning.TakeAndClear(), c.pending) << c.code;
    if (c.code == 11 && c.result == 0) {
      EXPECT_EQ(progress, 10) << "the table's progress of the step";
    }
  }
}

}  // namespace
