// The page-file duplex sequences (feed codes 2 and 12) over the scripted
// device module: the sets of the sub-tables and of the page-file table, the
// composite table's answers at the end of a pass, the sets each page of a
// scan-ahead runs (read from the tables and the device calls), the
// imprinter settings, the counters in the delivery order and the sizes kept
// with the page files.
#include "job_fixture.h"
#include "sc_job.h"
#include "scan_sequence12.h"
#include "scan_sequence2.h"
#include "step_tables1.h"
#include "step_tables11.h"
#include "step_tables2.h"

#include <status_words.h>

#include "child_process.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include <tuple>
#include <typeinfo>

namespace {

namespace fs = std::filesystem;
using jobtest::Codes;

// The sets of the sub-tables with an empty processing order (no 0x300).
const std::vector<int> kSub2[8] = {
    {0x002, 0x003, 0x004, 0x201, 0x505, 0x207, 0x301, 0x309, 0x500},
    {0x1FF, 0x201, 0x505, 0x207, 0x301, 0x309, 0x500},
    {0x002, 0x003, 0x109, 0x507, 0x1FF, 0x102, 0x201, 0x505, 0x104, 0x209, 0x105, 0x301, 0x309, 0x500},
    {0x103, 0x1FF, 0x201, 0x505, 0x207, 0x301, 0x309, 0x500},
    {0x109, 0x507, 0x1FF, 0x102, 0x201, 0x505, 0x104, 0x209, 0x105, 0x301, 0x309, 0x500},
    {0x201, 0x505, 0x207, 0x301, 0x309, 0x501, 0x500},
    {0x109, 0x507, 0x501, 0x102, 0x201, 0x505, 0x104, 0x209, 0x105, 0x301, 0x309, 0x500},
    {0x506},
};
const std::vector<int> kSub12[7] = {
    kSub2[0],
    kSub2[1],
    {0x002, 0x003, 0x004, 0x507, 0x1FF, 0x102, 0x201, 0x505, 0x207, 0x105, 0x301, 0x309, 0x500},
    {0x507, 0x1FF, 0x102, 0x201, 0x505, 0x207, 0x105, 0x301, 0x309, 0x500},
    kSub2[5],
    {0x507, 0x501, 0x102, 0x201, 0x505, 0x207, 0x105, 0x301, 0x309, 0x500},
    kSub2[7],
};

TEST(PageFileTables, EverySubTableSetOfTheIndexAndItsRefusals) {
  LIBC_SEQUENCE none{0, nullptr};
  struct Case {
    const char* name;
    bool twelve;
    int index[2][3][4];
    const std::vector<int>* sets;
  } cases[] = {
      {"2", false, {{{0, 1, 1, -1}, {2, 3, 1, -1}, {2, 4, 4, -1}}, {{5, 1, 1, 7}, {5, 1, 1, 7}, {6, 4, 4, 7}}}, kSub2},
      {"12", true, {{{0, 1, 1, -1}, {2, 1, 1, -1}, {2, 3, 3, -1}}, {{4, 1, 1, 6}, {4, 1, 1, 6}, {5, 3, 3, 6}}}, kSub12},
  };
  for (const Case& c : cases) {
    auto make = [&]() -> std::unique_ptr<CStepTableSub> {
      if (c.twelve) return std::make_unique<CStepTableSub12>();
      return std::make_unique<CStepTableSub>();
    };
    for (int pass = 0; pass < 2; ++pass)
      for (int mode = 0; mode < 3; ++mode)
        for (int phase = 1; phase <= 4; ++phase) {
          auto t = make();
          const int set = c.index[pass][mode][phase - 1];
          const std::string what = std::string("code ") + c.name + " pass " + std::to_string(pass) + " mode " +
                                   std::to_string(mode) + " phase " + std::to_string(phase);
          if (set < 0) {
            EXPECT_EQ(t->LoadPhaseTables(&none, 0, mode, 1, phase, pass), 0x2109u) << what;
          } else {
            ASSERT_EQ(t->LoadPhaseTables(&none, 0, mode, 1, phase, pass), 0u) << what;
            EXPECT_EQ(Codes(*t), c.sets[set]) << what << " loads set " << set;
          }
        }
    const int refused[][3] = {{2, 0, 1}, {-1, 0, 1}, {0, 3, 1}, {0, -1, 1}, {0, 0, 0}, {0, 0, 5}};
    for (const auto& r : refused) {
      auto t = make();
      EXPECT_EQ(t->LoadPhaseTables(&none, 0, r[1], 1, r[2], r[0]), 0x2109u) << c.name << ": " << r[0] << r[1] << r[2];
    }
  }
  // The page-file table by kind; a preview has none.
  const std::vector<int> kinds[5] = {{0x506}, {}, {0x502, 0x309, 0x402}, {0x502, 0x309, 0x500},
                                     {0x502, 0x407, 0x309, 0x404}};
  for (int kind = -1; kind <= 5; ++kind) {
    CStepTablePageFile t;
    if (kind < 0 || kind > 4 || kind == 1) {
      EXPECT_EQ(t.LoadTables(&none, kind, 0, 1, 0), 0x2109u) << kind;
    } else {
      ASSERT_EQ(t.LoadTables(&none, kind, 0, 1, 0), 0u) << kind;
      EXPECT_EQ(Codes(t), kinds[kind]) << kind;
    }
  }
}

// The answers of the rows that differ: the read and the width detection of
// the first back page wait (-4), the last record finishes the page (0), the
// memory blocks; and the processing steps in place of 0x300.
TEST(PageFileTables, RowsAndTheProcessingOfTheSets) {
  LIBC_STEP order[] = {{LIB_STEP_ENDORSER, 0}, {LIB_STEP_SAVE, 0}};
  LIBC_SEQUENCE seq{2, order};
  CStepTableSub front;  // set 0
  ASSERT_EQ(front.LoadPhaseTables(&seq, 0, 0, 1, 1, 0), 0u);
  EXPECT_EQ(Codes(front), (std::vector<int>{0x002, 0x003, 0x004, 0x201, 0x505, 0x207, 0x301, 0x304, 0x308, 0x309,
                                            0x500}));
  EXPECT_EQ(front.Steps()[4].nAdvanceResult, 3);
  EXPECT_EQ(front.Steps()[9].nKind, 5) << "a page-file step";
  for (int i = 0; i < front.StepCount(); ++i) {
    const int code = front.Steps()[i].nCode;
    if (code >= 0x302 && code <= 0x308) continue;  // the expansion numbers its sub-steps
    EXPECT_EQ(front.Steps()[i].nProgressStart, 0) << std::hex << code;
    EXPECT_EQ(front.Steps()[i].nProgressEnd, 0) << std::hex << code << ": the composite answers the progress itself";
  }
  jobtest::ExpectTransitions(front, {{0x505, 3, 0, -2}, {0x505, 2, 0, -2}, {0x505, 1, 0, -3}, {0x505, -1, 0, 0x2FFF},
                                     {0x304, 0, 0, -2}, {0x308, 0, 0, -2}, {0x500, 0, 0, 0}, {0x505, -2, 0x2104, 0}});
  CStepTableSub back;  // set 5: the read waits for the turned-over stack
  ASSERT_EQ(back.LoadPhaseTables(&seq, 0, 1, 1, 1, 1), 0u);
  jobtest::ExpectTransitions(back, {{0x505, 1, 0, -4}, {0x501, 0, 0, -2}, {0x500, 0, 0, 0}});
  CStepTableSub backDetect;  // set 6: the width detection waits
  ASSERT_EQ(backDetect.LoadPhaseTables(&seq, 0, 2, 1, 1, 1), 0u);
  jobtest::ExpectTransitions(backDetect, {{0x507, 1, 0, -4}, {0x507, 0, 0, -2}, {0x505, 1, 0, -3}});
  CStepTableSub later;  // set 4
  ASSERT_EQ(later.LoadPhaseTables(&seq, 0, 2, 1, 2, 0), 0u);
  jobtest::ExpectTransitions(later, {{0x507, 1, 0, -3}, {0x105, 0, 0, -2}, {0x104, 0, 0, -2}});
  CStepTableSub after;  // set 7
  ASSERT_EQ(after.LoadPhaseTables(&seq, 0, 0, 1, 4, 1), 0u);
  jobtest::ExpectTransitions(after, {{0x506, 0, 0, 0}, {0x506, -1, 0, 0x2FFF}});
  CStepTableSub12 detect12;  // set 5 of feed code 12
  ASSERT_EQ(detect12.LoadPhaseTables(&seq, 0, 2, 1, 1, 1), 0u);
  jobtest::ExpectTransitions(detect12, {{0x507, 1, 0, -4}, {0x207, 0, 0, -2}});
  CStepTableSub12 read12;  // set 4 of feed code 12
  ASSERT_EQ(read12.LoadPhaseTables(&seq, 0, 1, 1, 1, 1), 0u);
  jobtest::ExpectTransitions(read12, {{0x505, 1, 0, -4}});

  CStepTablePageFile memory;
  ASSERT_EQ(memory.LoadTables(&seq, 4, 0, 1, 0), 0u);
  jobtest::ExpectTransitions(memory, {{0x502, 0, 0, -2}, {0x407, 0, 0, -2}, {0x404, 2, 0, -1}, {0x404, 3, 0, 0},
                                      {0x502, -2, 0x2104, 0}});
  CStepTablePageFile size;
  ASSERT_EQ(size.LoadTables(&seq, 0, 0, 1, 0), 0u);
  jobtest::ExpectTransitions(size, {{0x506, 0, 0, 0}});
}

// A composite table put into a pass and phase.
class OpenComposite : public CStepTableComposite {
 public:
  void Put(int pass, int phase, int pagesDone, int backPages) {
    m_nPass = pass;
    m_nPhase = phase;
    m_nPagesDone = pagesDone;
    m_nBackPages = backPages;
  }
  int PagesDone() const { return m_nPagesDone; }
};

// The end of the stack (result -2) in every pass and phase: the word, where
// the table goes, and the progress and sheet count it leaves.
TEST(CompositeTable, TheEndOfAPassInEveryPassAndPhase) {
  struct Case {
    int pass, phase, pagesDone, backPages, sheets;
    std::uint32_t word;
    int passAfter, phaseAfter;
    int progress, sheetsAfter, pagesDoneAfter;
  } cases[] = {
      {0, 1, 0, 0, 0, 0x83A0, 0, 1, 0, 0, 0},            // no paper for the first page
      {0, 2, 1, 0, 0, 0xFFFFFFFE, 1, 1, 500, 1, 0},      // one sheet: the turn to the backs
      {0, 3, 3, 0, 0, 0xFFFFFFFE, 1, 1, 500, 3, 0},      // three sheets
      {0, 4, 0, 0, 3, 0x2104, 0, 4, 77, 3, 0},           // cannot end a pass
      {1, 1, 0, 0, 3, 0x83A0, 1, 1, 500, 3, 0},          // no back at all
      {1, 2, 1, 1, 1, 0xFFFFFFFE, 1, 4, 1000, 1, 0},     // one back for one sheet: phase 4
      {1, 3, 3, 3, 3, 0xFFFFFFFE, 1, 4, 1000, 3, 0},     // every back
      {1, 3, 2, 2, 3, 0x2150, 1, 3, 77, 3, 0},           // two backs for three sheets
      {1, 4, 0, 3, 3, 0x83A0, 1, 4, 0, 3, 0},
  };
  CLBLoader library;  // never asked: no sub-table is made
  LIB_PARAM param{};
  for (const Case& c : cases) {
    const std::string what = "pass " + std::to_string(c.pass) + " phase " + std::to_string(c.phase) + " backs " +
                             std::to_string(c.backPages);
    int sheets = c.sheets, holder = 77;
    OpenComposite t;
    ASSERT_EQ(t.BuildComposite(&library, &param, 0, 0, 1, 0, &sheets, &holder), 0u);
    t.Put(c.pass, c.phase, c.pagesDone, c.backPages);
    EXPECT_EQ(t.Progress(0x505, -2, 0, 0), c.progress) << what;
    EXPECT_EQ(holder, c.progress) << what;
    EXPECT_EQ(sheets, c.sheetsAfter) << what;
    EXPECT_EQ(t.PagesDone(), c.pagesDoneAfter) << what;
    int answer = 0;
    EXPECT_EQ(t.Transition(0x505, -2, &answer), c.word) << what;
    EXPECT_EQ(answer, 0) << what << ": the answer variable is left alone";
    EXPECT_EQ(t.Pass(), c.passAfter) << what;
    EXPECT_EQ(t.Phase(), c.phaseAfter) << what;
  }
  // Without a sub-table.
  OpenComposite t;
  int sheets = 0, holder = 0;
  EXPECT_EQ(t.BuildComposite(nullptr, &param, 0, 0, 1, 0, &sheets, &holder), 0x1000u);
  EXPECT_EQ(t.BuildComposite(&library, nullptr, 0, 0, 1, 0, &sheets, &holder), 0x1000u);
  EXPECT_EQ(t.BuildComposite(&library, &param, 0, 0, 1, 0, nullptr, &holder), 0x1000u);
  EXPECT_EQ(t.BuildComposite(&library, &param, 0, 0, 1, 0, &sheets, nullptr), 0x1000u);
  ASSERT_EQ(t.BuildComposite(&library, &param, 0, 0, 1, 0, &sheets, &holder), 0u);
  EXPECT_EQ(t.GetCurrentStep(), 0);
  int kind = 0, value = 0;
  EXPECT_EQ(t.GetStepKind(0x505, &kind), 0x2103u);
  EXPECT_EQ(t.GetStepValue(0x505, &value), 0x2103u);
  t.SetState(0x505, 3);
  EXPECT_EQ(t.GetCurrentStep(), 0);
  int answer = 0;
  EXPECT_EQ(t.Transition(0x505, 3, &answer), 0x2103u) << "no sub-table to answer";
  int code = 0;
  EXPECT_NE(t.NextStep(&code), 0u) << "the unloaded image library cannot give the processing order";
}

// One sub-table made by a composite: pass, phase and its records.
using Seen = std::tuple<int, int, std::vector<int>>;

// A composite table that notes every sub-table it makes.
template <class Base>
class Recorder : public Base {
 public:
  explicit Recorder(std::vector<Seen>* log) : m_pLog(log) {}
  std::uint32_t NextStep(int* code) override {
    const bool fresh = this->Sub() == nullptr;
    const std::uint32_t rc = Base::NextStep(code);
    if (fresh && this->Sub() != nullptr) m_pLog->emplace_back(this->Pass(), this->Phase(), Codes(*this->Sub()));
    return rc;
  }

 private:
  std::vector<Seen>* m_pLog;
};

template <class Sequence, class Composite>
class Recording : public Sequence {
 public:
  explicit Recording(std::vector<Seen>* log) : m_pLog(log) {}

 protected:
  CStepTableComposite* NewComposite() override { return new (std::nothrow) Recorder<Composite>(m_pLog); }

 private:
  std::vector<Seen>* m_pLog;
};

// A scan-ahead over the scripted module, from the factory.
class PageFileSequences : public jobtest::SequenceRoot {
 protected:
  void SetUp() override {
    SequenceRoot::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_EQ(factory_.SetContext(&loader_, &library_, &profile_), 0u);
    // A child job of the two-process test shares its parent's temporary
    // folder.
    const char* shared = std::getenv("KESTO_PAGE_FILE_TEMP");
    temp_ = shared != nullptr ? shared : root_ + "/tmp";
    fs::create_directories(temp_);
    w32test::SetSetting("temp_dir", temp_);
  }
  void TearDown() override {
    factory_.DeleteSequence(&made_);
    SequenceRoot::TearDown();
  }
  CScanSequence2* Make(int code, int detectMode) {
    SCN_ADF_MOTION& adf = scan_.AdfMotion;
    adf = SCN_ADF_MOTION{};
    adf.nADFControl = 1;
    adf.nSide = 2;
    adf.nDetectType = code == 12 ? 1 : 0;
    scan_.Window.Image.nDetectMode = detectMode;
    scan_.Window.Image.nXResolution = scan_.Window.Image.nYResolution = 100;
    scan_.Motion.nStamp = 1;
    scan_.Motion.Endorser.bCounter = 1;
    JobPage(10);
    Sheet(10);
    factory_.DeleteSequence(&made_);
    EXPECT_EQ(factory_.Create(&made_, &scan_, &process_), 0u) << code;
    return dynamic_cast<CScanSequence2*>(made_);
  }
  static constexpr std::uint32_t kOk = 5u << 16;
  // A stack of `sheets`: each read gives a whole page; the read (mode 0, 1)
  // or the width detection (mode 2) after the last one finds no paper, the
  // first back waits once, then the backs and the empty feeder again.
  void Script(int sheets, bool detectEach, bool detectFirst) {
    auto& image = fake_->answers["ifGetImage"];
    auto& width = fake_->answers["ifDetectWidth"];
    for (int pass = 0; pass < 2; ++pass) {
      if (detectEach) {
        if (pass == 1) width.push_back(kOk | status::kPending);
        for (int s = 0; s < sheets; ++s) width.push_back(kOk);
        width.push_back(kOk | status::kNoPaper);
      } else {
        if (detectFirst && pass == 0) width.push_back(kOk);
        if (pass == 1) {
          image.push_back(kOk | status::kPending);
          fake_->imageBytes.push_back(0);
        }
      }
      for (int s = 0; s < sheets; ++s) {
        image.push_back(kOk);
        fake_->imageBytes.push_back(1000);
      }
      if (!detectEach) {
        image.push_back(kOk | status::kNoPaper);
        fake_->imageBytes.push_back(0);
      }
    }
  }
  struct Run {
    std::uint32_t rc = 0;
    std::vector<std::int32_t> answers;
    int firstStamp = -1, firstCounter = -1;  // SCN_MOTION after the first call
  };
  Run ScanAhead(CScanSequence2* s, int* page, int* side) {
    Run out;
    SCN_PAPER_SIZE size{};
    int progress = 0, calls = 0;
    do {
      out.rc = s->GetImageSize(&size, &progress, page, side);
      out.answers.push_back(static_cast<std::int32_t>(out.rc));
      if (calls == 0) {
        out.firstStamp = scan_.Motion.nStamp;
        out.firstCounter = scan_.Motion.Endorser.bCounter;
      }
    } while (static_cast<std::int32_t>(out.rc) < 0 && ++calls < 1000);
    return out;
  }
  // One DIB delivery to its end: its answer; the DIB goes into *dib (freed
  // when null).
  static std::uint32_t DeliverDib(CScanSequence2* s, int* progress, int* page, int* side, HGLOBAL* dib = nullptr) {
    HGLOBAL h = 0;
    std::uint32_t rc = 0;
    int calls = 0;
    do rc = s->GetImageDIB(0x8000, &h, progress, page, side);
    while (static_cast<std::int32_t>(rc) < 0 && ++calls < 100);
    if (dib != nullptr)
      *dib = h;
    else if (h != 0)
      GlobalFree(h);
    return rc;
  }
  // The set numbers the sub-tables of a run were, with the save in place of
  // the processing step.
  static std::vector<int> SetsOf(const std::vector<Seen>& subs, const std::vector<int>* sets, int count) {
    std::vector<int> out;
    for (const Seen& seen : subs) {
      std::vector<int> codes = std::get<2>(seen);
      codes.erase(std::remove(codes.begin(), codes.end(), 0x308), codes.end());
      int found = -1;
      for (int i = 0; i < count; ++i)
        if (sets[i] == codes) found = i;
      out.push_back(found);
    }
    return out;
  }

  std::string temp_;
  CScanSequenceFactory factory_;
  CScanSequence* made_ = nullptr;
};

TEST_F(PageFileSequences, TheFactoryMakesTheClassOfEachCode) {
  EXPECT_EQ(typeid(*Make(2, 0)), typeid(CScanSequence2));
  EXPECT_EQ(typeid(*Make(12, 0)), typeid(CScanSequence12));
}

// The sets each page of a three-sheet scan-ahead runs, by feed code and
// detection mode, and the imprinter settings the scan-ahead leaves.
TEST_F(PageFileSequences, EachPageRunsTheSetOfItsPassAndPhase) {
  struct Case {
    int code, mode;
    std::vector<int> sets;  // fronts, backs, then phase 4
    int stamp;              // nStamp and the counter flag after the first call
  } cases[] = {
      // Each pass ends in a sub-table of the next page that meets the empty
      // feeder.
      {2, 0, {0, 1, 1, 1, 5, 1, 1, 1, 7}, 0},  {2, 1, {2, 3, 1, 1, 5, 1, 1, 1, 7}, 0},
      {2, 2, {2, 4, 4, 4, 6, 4, 4, 4, 7}, 0},  {12, 0, {0, 1, 1, 1, 4, 1, 1, 1, 6}, 1},
      {12, 1, {2, 1, 1, 1, 4, 1, 1, 1, 6}, 1}, {12, 2, {2, 3, 3, 3, 5, 3, 3, 3, 6}, 1},
  };
  std::vector<Seen> subs;
  factory_.m_fnMakeForTest = [&](int code) -> CScanSequence* {
    if (code == 2) return new Recording<CScanSequence2, CStepTableComposite>(&subs);
    if (code == 12) return new Recording<CScanSequence12, CStepTableComposite12>(&subs);
    return nullptr;
  };
  for (const Case& c : cases) {
    const std::string what = "code " + std::to_string(c.code) + " mode " + std::to_string(c.mode);
    subs.clear();
    fake_->answers.clear();
    fake_->imageBytes.clear();
    CScanSequence2* s = Make(c.code, c.mode);
    ASSERT_NE(s, nullptr) << what;
    Script(3, c.mode == 2, c.mode == 1);
    fake_->log.clear();
    int page = 1, side = 0;
    const Run run = ScanAhead(s, &page, &side);
    ASSERT_EQ(run.rc, 0u) << what;
    EXPECT_EQ(SetsOf(subs, c.code == 2 ? kSub2 : kSub12, c.code == 2 ? 8 : 7), c.sets) << what;
    std::vector<int> passes, phases;
    for (const Seen& seen : subs) {
      passes.push_back(std::get<0>(seen));
      phases.push_back(std::get<1>(seen));
    }
    EXPECT_EQ(passes, (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 1})) << what;
    EXPECT_EQ(phases, (std::vector<int>{1, 2, 3, 3, 1, 2, 3, 3, 4})) << what;
    EXPECT_NE(std::find(run.answers.begin(), run.answers.end(), -4), run.answers.end())
        << what << ": -4 while the device waits for the turned-over stack";
    EXPECT_EQ(run.firstStamp, c.stamp) << what;
    EXPECT_EQ(run.firstCounter, c.stamp) << what;
    EXPECT_EQ(s->m_nSheetCount, 3) << what;
    // The wait mode: on for the turned-over stack, off at the first back.
    std::vector<std::string> waits;
    for (const std::string& l : fake_->log)
      if (l.rfind("ifScanWaitMode", 0) == 0) waits.push_back(l);
    EXPECT_EQ(waits, (std::vector<std::string>{"ifScanWaitMode(1)", "ifScanWaitMode(0)"})) << what;
    const std::string stamp = "ifSetParam(stamp=" + std::to_string(c.stamp) + ")";
    EXPECT_NE(std::find(fake_->log.begin(), fake_->log.end(), stamp), fake_->log.end()) << what;
    for (int key = 1; key <= 6; ++key) EXPECT_NE(s->FindPageFile(key), nullptr) << what << " key " << key;
    EXPECT_EQ(s->FindPageFile(7), nullptr) << what;
    factory_.DeleteSequence(&made_);
    EXPECT_TRUE(fs::is_empty(temp_)) << what << ": the sequence's end removes its folder";
  }
}

// The counters follow the delivery order: the page of a counter is the page
// file's key of the page being scanned (front 1, front 2, back 2, back 1 of
// two sheets print 1, 3, 4, 2).
TEST_F(PageFileSequences, CountersFollowTheDeliveryOrder) {
  CScanSequence2* s = Make(2, 0);
  ASSERT_NE(s, nullptr);
  s->m_nSheetCount = 2;
  CLBLoader library;
  LIB_PARAM param{};
  int sheets = 2, holder = 0;
  auto* table = new OpenComposite;
  ASSERT_EQ(table->BuildComposite(&library, &param, 0, 0, 1, 0, &sheets, &holder), 0u);
  s->m_pStepTable = table;
  LIB_ENDORSER_ENTRY e{};
  e.bEnable = 1;
  e.nKind = LIB_ENDORSE_COUNT_UP;
  e.nCounterStart = 1;
  e.nCounterStep = 1;
  const struct {
    int pass, pagesDone;
    const char* text;
  } scanned[] = {{0, 0, "1"}, {0, 1, "3"}, {1, 0, "4"}, {1, 1, "2"}};
  for (const auto& c : scanned) {
    table->Put(c.pass, c.pass == 0 ? c.pagesDone + 1 : 2, c.pagesDone, c.pagesDone);
    ASSERT_EQ(s->MakeEndorserText(&e), 0u);
    EXPECT_STREQ(e.Data.szText, c.text) << c.pass << " " << c.pagesDone;
  }
  EXPECT_EQ(s->m_nPage, 1) << "the page word is left as it was";
}

// The sizes kept with the page files: each later image size answers its
// page's, the document size its page's detected size, a page without entry
// 0x83A0; after a preview the document size is the flatbed's detection.
TEST_F(PageFileSequences, SizesComeFromThePageFiles) {
  CScanSequence2* s = Make(2, 0);
  ASSERT_NE(s, nullptr);
  Script(2, false, false);
  int page = 1, side = 0;
  ASSERT_EQ(ScanAhead(s, &page, &side).rc, 0u);
  for (int key = 1; key <= 4; ++key) {
    PAGE_FILE_ENTRY* e = s->FindPageFile(key);
    ASSERT_NE(e, nullptr);
    e->DetectedSize.Width.Whole = 100 + key;
    e->SizeAnswer.Length.Whole = 200 + key;
  }
  SCN_PAPER_SIZE size{};
  int progress = 0;
  for (int p = 1; p <= 4; ++p) {
    if (p > 1) {
      ASSERT_EQ(s->GetImageSize(&size, &progress, &page, &side), 0u) << p;
      EXPECT_EQ(size.Length.Whole, 200 + p);
    }
    ASSERT_EQ(s->DetectDocumentSize(&size, &progress, &page, &side), 0u) << p;
    EXPECT_EQ(size.Width.Whole, 100 + p) << "page " << p << "'s detected size";
    ASSERT_EQ(DeliverDib(s, &progress, &page, &side), 0u) << p;
    EXPECT_EQ(progress, 250 * p) << "1000 / (2 x sheets) x page";
    EXPECT_EQ(page, p + 1);
  }
  EXPECT_EQ(s->GetImageSize(&size, &progress, &page, &side), 0x83A0u);
  EXPECT_EQ(progress, 1000);
  EXPECT_EQ(s->DetectDocumentSize(&size, &progress, &page, &side), 0x83A0u) << "page 5 has no entry";
  EXPECT_EQ(s->DetectDocumentSize(nullptr, &progress, &page, &side), 0x1000u);
}

// A failed paper-size request ends the operation with its word: the pass
// goes on with the fronts, and no front is kept as a back.
TEST_F(PageFileSequences, AFailedPaperSizeRequestEndsTheScanWithItsWord) {
  CScanSequence2* s = Make(2, 2);
  ASSERT_NE(s, nullptr);
  Script(2, true, false);
  // Three requests a page (the window, the measured size, the detected
  // size): the sixth is page 2's detected size.
  fake_->answers["ifGetPaperSize"] = {kOk, kOk, kOk, kOk, kOk, kOk | 0x2777};
  int page = 1, side = 0;
  const Run run = ScanAhead(s, &page, &side);
  EXPECT_EQ(run.rc, 0x2777u);
  EXPECT_EQ(s->m_nSheetCount, 0) << "the front pass did not end";
  EXPECT_NE(s->FindPageFile(1), nullptr);
  EXPECT_EQ(s->FindPageFile(2), nullptr);
  EXPECT_EQ(s->Stop(), 0u);
  EXPECT_EQ(s->FindPageFile(1), nullptr);
  EXPECT_TRUE(fs::is_empty(temp_));
}

// The file delivery frees the page and leaves the entries' sizes alone.
TEST_F(PageFileSequences, AFileDeliveryKeepsTheEntriesSizes) {
  CScanSequence2* s = Make(2, 0);
  ASSERT_NE(s, nullptr);
  Script(1, false, false);
  int page = 1, side = 0;
  ASSERT_EQ(ScanAhead(s, &page, &side).rc, 0u);
  const SCN_PAPER_SIZE second = s->FindPageFile(2)->SizeAnswer;
  const SCN_PAPER_SIZE first = s->FindPageFile(1)->SizeAnswer;
  s->FindPageFile(2)->SizeAnswer.Length.Whole = 4321;
  std::string path = root_ + "/page1.bmp";
  int progress = 0, calls = 0;
  std::uint32_t rc = 0;
  do rc = s->GetImageFile(path.data(), 1, 0x8000, &progress, &page, &side);
  while (static_cast<std::int32_t>(rc) < 0 && ++calls < 100);
  ASSERT_EQ(rc, 0u);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(s->FindPageFile(2)->SizeAnswer.Length.Whole, 4321) << "page 2's entry is its own";
  EXPECT_EQ(std::memcmp(&s->FindPageFile(1)->SizeAnswer, &first, sizeof first), 0);
  (void)second;
  SCN_PAPER_SIZE size{};
  ASSERT_EQ(s->GetImageSize(&size, &progress, &page, &side), 0u);
  EXPECT_EQ(size.Length.Whole, 4321);
}

// A page file gone before its delivery ends the delivery as a failure, not
// as the end of the scan.
TEST_F(PageFileSequences, AMissingPageFileFailsItsDelivery) {
  CScanSequence2* s = Make(2, 0);
  ASSERT_NE(s, nullptr);
  Script(1, false, false);
  int page = 1, side = 0;
  ASSERT_EQ(ScanAhead(s, &page, &side).rc, 0u);
  ASSERT_TRUE(DeleteFileA(s->FindPageFile(1)->szPath));
  HGLOBAL dib = 0;
  int progress = 0;
  const std::uint32_t rc = DeliverDib(s, &progress, &page, &side, &dib);
  EXPECT_EQ(rc, 0x2104u);
  EXPECT_NE(rc, 0x83A0u);
  EXPECT_EQ(dib, 0u);
  EXPECT_EQ(progress, 1000);
  EXPECT_EQ(s->Stop(), 0u);
}

// The preview of feed code 12 runs the size-detecting feeder's preview set.
TEST_F(PageFileSequences, PreviewsOfFeedCode12RunTheSizeDetectingSet) {
  CScanSequence2* s = Make(12, 1);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->BuildStepTable(1, 1, 1, 0), 0u);
  ASSERT_NE(s->m_pStepTable, nullptr);
  EXPECT_EQ(typeid(*s->m_pStepTable), typeid(CStepTableScan11));
  CStepTableScan11 reference;
  LIB_SIDE_PARAM record{};
  record.Motion.bDIB = 1;
  ASSERT_EQ(reference.Build(&library_, &record.Motion, 1, 1, 1, 0), 0u);
  EXPECT_EQ(Codes(*s->m_pStepTable), Codes(reference)) << "set 5";
  EXPECT_EQ(scan_.Motion.nStamp, 1);
  // After a preview the document size is the device's detection, as on the
  // contact glass.
  SCN_PAPER_SIZE size{};
  int progress = 0, page = 1, side = 0;
  fake_->log.clear();
  ASSERT_EQ(s->DetectDocumentSize(&size, &progress, &page, &side), 0u);
  EXPECT_EQ(size.Width.Whole, 800);
  EXPECT_EQ(jobtest::Calls(fake_, "ifGetPaperSize"), 1);
  CScanSequence2* s2 = Make(2, 1);
  ASSERT_EQ(s2->BuildStepTable(1, 1, 1, 0), 0u);
  EXPECT_EQ(typeid(*s2->m_pStepTable), typeid(CStepTableScan1));
  EXPECT_EQ(s2->BuildStepTable(7, 1, 1, 0), 0x2109u);
}

// Two jobs at the same time in two processes keep their pages apart: the
// parent's pages stay as they were while a child scans and delivers its own
// through the same temporary folder.
TEST_F(PageFileSequences, TwoJobsInTwoProcessesKeepTheirPagesApart) {
  const bool child = std::getenv("KESTO_PAGE_FILE_CHILD") != nullptr;
  std::vector<fs::path> before;
  for (const auto& e : fs::directory_iterator(temp_)) before.push_back(e.path());
  CScanSequence2* s = Make(2, 0);
  ASSERT_NE(s, nullptr);
  fake_->imageFill = child ? 0x33 : 0x5A;
  Script(child ? 1 : 2, false, false);
  int page = 1, side = 0;
  ASSERT_EQ(ScanAhead(s, &page, &side).rc, 0u);
  const fs::path mine = s->PageFolder();
  EXPECT_EQ(std::find(before.begin(), before.end(), mine), before.end()) << "a folder of this job's own";
  auto contents = [](const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
      std::ifstream in(e.path(), std::ios::binary);
      out[e.path().filename().string()] = std::string((std::istreambuf_iterator<char>(in)), {});
    }
    return out;
  };
  const auto pages = contents(mine);
  EXPECT_EQ(pages.size(), child ? 2u : 4u);
  if (!child) {
    const w32test::ChildResult r =
        w32test::RunChild({"/proc/self/exe", "--gtest_filter=PageFileSequences.TwoJobsInTwoProcessesKeepTheirPagesApart"},
                          {"KESTO_PAGE_FILE_CHILD=1", "KESTO_PAGE_FILE_TEMP=" + temp_});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
    EXPECT_EQ(contents(mine), pages) << "the child's job changed none of the parent's pages";
    std::size_t folders = 0;
    for (const auto& e : fs::directory_iterator(temp_)) folders += e.path() != mine;
    EXPECT_EQ(folders, 0u) << "the child's folder went with its job";
  }
  // Every page delivered from this job's own files.
  for (int p = 1; p <= (child ? 2 : 4); ++p) {
    SCN_PAPER_SIZE size{};
    int progress = 0;
    if (p > 1) {
      ASSERT_EQ(s->GetImageSize(&size, &progress, &page, &side), 0u);
    }
    ASSERT_EQ(DeliverDib(s, &progress, &page, &side), 0u) << p;
  }
  factory_.DeleteSequence(&made_);
  EXPECT_FALSE(fs::exists(mine));
}

}  // namespace
