// Step tables: the next step, the answers of results, progress and the
// expansion of the processing step.
#include "job_fixture.h"

namespace {

using jobtest::TestTable;

constexpr STEP_PAIR kReadPairs[] = {{0, -2}, {1, -3}, {2, -2}, {3, -2}, {-1, 0x2FFF}};
constexpr STEP_PAIR kDonePairs[] = {{0, 0}, {-1, 0x2FFF}};
constexpr STEP_PAIR kSubPairs[] = {{0, -2}, {-1, 0x2FFF}};

// Set-up, image read (advances on 3), processing, size answer.
constexpr STEP_RECORD kSteps[] = {
    {0x002, 0, 0, 0, 10, -1},
    {0x202, 3, 1, 11, 680, -1},
    {0x300, 0, 3, 681, 990, -1},
    {0x406, 0, 4, 991, 1000, -1},
};
constexpr STEP_TRANSITION kRows[] = {
    {0x002, 2, kDonePairs}, {0x202, 5, kReadPairs}, {0x302, 2, kSubPairs},
    {0x306, 2, kSubPairs},  {0x406, 2, kDonePairs},
};
constexpr STEP_TABLE_SET kSet = {4, kSteps, 5, kRows};

// The processing record of the worked example: 686 to 696 after a record ending at 685.
constexpr STEP_RECORD kExample[] = {
    {0x209, 0, 0, 600, 685, -1},
    {0x300, 0, 3, 686, 696, -1},
    {0x401, 0, 0, 697, 700, -1},
};
constexpr STEP_TABLE_SET kExampleSet = {3, kExample, 0, nullptr};

std::unique_ptr<TestTable> Loaded(const STEP_TABLE_SET& set, std::vector<LIBC_STEP> steps) {
  auto t = std::make_unique<TestTable>(set);
  LIBC_SEQUENCE s{static_cast<std::int32_t>(steps.size()), steps.empty() ? nullptr : steps.data()};
  EXPECT_EQ(t->LoadTables(&s, 0, 0, 0, 0), 0u);
  return t;
}

using jobtest::Codes;

TEST(StepTable, NextStepRepeatsOnOneAndTwoAdvancesOnTheRecordsResultAndWraps) {
  auto t = Loaded(kSet, {});
  int code = -1;
  ASSERT_EQ(t->NextStep(&code), 0u);
  EXPECT_EQ(code, 0x002) << "nothing run yet: the first record";
  struct Case {
    int code, result, next;
  } cases[] = {
      {0x002, 0, 0x202},   // advance result 0
      {0x202, 0, 0x202},   // the read step advances on 3 only
      {0x202, 1, 0x202},   // device not finished
      {0x202, 2, 0x202},   // more data
      {0x202, 3, 0x406},   // the empty processing step is gone
      {0x406, 0, 0x002},   // after the last record, the first
      {0x406, -1, 0x406},  // a failure is not the advance result
  };
  for (const Case& c : cases) {
    t->SetState(c.code, c.result);
    ASSERT_EQ(t->NextStep(&code), 0u);
    EXPECT_EQ(code, c.next) << std::hex << c.code << " result " << c.result;
  }
  // Results 1 and 2 repeat even a step whose advance result they are.
  constexpr STEP_RECORD odd[] = {{0x501, 1, 0, 0, 0, -1}, {0x502, 2, 0, 0, 0, -1}};
  auto u = Loaded(STEP_TABLE_SET{2, odd, 0, nullptr}, {});
  for (int c : {0x501, 0x502}) {
    u->SetState(c, c - 0x500);
    ASSERT_EQ(u->NextStep(&code), 0u);
    EXPECT_EQ(code, c);
  }
  t->SetState(0x777, 0);
  EXPECT_EQ(t->NextStep(&code), 0x2103u);
  EXPECT_EQ(t->NextStep(nullptr), 0x1000u);
}

TEST(StepTable, TransitionsKindsAndValues) {
  auto t = Loaded(kSet, {{LIB_STEP_ROTATE, 1}});
  int answer = 0;
  struct Case {
    int code, result;
    std::uint32_t rc;
    int answer;
  } cases[] = {
      {0x202, 1, 0, -3}, {0x202, 3, 0, -2}, {0x202, -1, 0, 0x2FFF}, {0x406, 0, 0, 0},
      {0x202, 7, 0x2104, 0}, {0x999, 0, 0x2103, 0}, {0x303, 0, 0x2103, 0},  // a sub-step without a row
  };
  for (const Case& c : cases) {
    answer = 0;
    EXPECT_EQ(t->Transition(c.code, c.result, &answer), c.rc) << std::hex << c.code << " " << c.result;
    EXPECT_EQ(answer, c.answer);
  }
  EXPECT_EQ(t->Transition(0x202, 0, nullptr), 0x1000u);
  int kind = -1, value = 0;
  EXPECT_EQ(t->GetStepKind(0x302, &kind), 0u);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(t->GetStepValue(0x302, &value), 0u);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(t->GetStepKind(0x300, &kind), 0x2103u) << "expanded away";
  EXPECT_EQ(t->GetStepValue(0x202, nullptr), 0x1000u);
}

TEST(StepTable, ProgressInterpolatesInSixtyFourBits) {
  auto t = Loaded(kSet, {});
  EXPECT_EQ(t->Progress(0x202, 2, 50000, 100000), 345) << "the worked example";
  EXPECT_EQ(t->Progress(0x202, 3, 1, 100000), 680) << "the advance result gives the end";
  EXPECT_EQ(t->Progress(0x202, 2, 5, 0), 11) << "no total: the start";
  EXPECT_EQ(t->Progress(0x999, 0, 1, 2), -1);
  // 60 MB of 120 MB: a 32-bit product would wrap and answer far below half.
  EXPECT_EQ(t->Progress(0x202, 2, 60000000u, 120000000u), 345);
  EXPECT_EQ(t->Progress(0x202, 2, 0xFFFFFFFFu, 0xFFFFFFFFu), 680);
}

TEST(StepTable, ProcessingExpandsIntoTheLibrarysOrder) {
  auto t = Loaded(kExampleSet, {{LIB_STEP_ROTATE, 1}, {LIB_STEP_COMPRESS, 3}});
  ASSERT_EQ(Codes(*t), (std::vector<int>{0x209, 0x302, 0x306, 0x401}));
  const STEP_RECORD* s = t->Steps();
  EXPECT_EQ(s[1].nProgressStart, 686);
  EXPECT_EQ(s[1].nProgressEnd, 691);
  EXPECT_EQ(s[2].nProgressStart, 692);
  EXPECT_EQ(s[2].nProgressEnd, 696);
  EXPECT_EQ(s[1].nValue, 1);
  EXPECT_EQ(s[2].nValue, 3);
  for (int i : {1, 2}) {
    EXPECT_EQ(s[i].nKind, 3);
    EXPECT_EQ(s[i].nAdvanceResult, 0);
  }

  // Every step of the library, and one it does not know (skipped).
  auto all = Loaded(kExampleSet, {{LIB_STEP_ROTATE, 0}, {LIB_STEP_SKEW, 0}, {LIB_STEP_ENDORSER, 0}, {LIB_STEP_COLOR_DEPTH, 8},
                                  {LIB_STEP_COMPRESS, 0}, {LIB_STEP_DIB, 0}, {LIB_STEP_SAVE, 0}, {42, 0}});
  EXPECT_EQ(Codes(*all), (std::vector<int>{0x209, 0x302, 0x303, 0x304, 0x305, 0x306, 0x307, 0x308, 0x401}));

  // One sub-step over a span of 0 ends at the span's end.
  constexpr STEP_RECORD narrow[] = {{0x209, 0, 0, 0, 685, -1}, {0x300, 0, 3, 686, 686, -1}};
  auto n = Loaded(STEP_TABLE_SET{2, narrow, 0, nullptr}, {{LIB_STEP_SKEW, 0}});
  EXPECT_EQ(n->Steps()[1].nProgressEnd, 686);

  auto none = Loaded(kExampleSet, {});
  EXPECT_EQ(Codes(*none), (std::vector<int>{0x209, 0x401}));
  int code = 0;
  none->SetState(0x209, 0);
  ASSERT_EQ(none->NextStep(&code), 0u);
  EXPECT_EQ(code, 0x401) << "the step after the processing step follows the one before";

  constexpr STEP_RECORD plain[] = {{0x201, 0, 0, 0, 5, -1}, {0x202, 3, 0, 6, 9, -1}};
  auto p = Loaded(STEP_TABLE_SET{2, plain, 0, nullptr}, {{LIB_STEP_ROTATE, 1}});
  EXPECT_EQ(Codes(*p), (std::vector<int>{0x201, 0x202})) << "no processing step: unchanged";

  CStepTable base;
  LIBC_SEQUENCE empty{};
  EXPECT_EQ(base.LoadTables(&empty, 0, 0, 0, 0), 0x2109u);
  EXPECT_EQ(base.LoadTables(nullptr, 0, 0, 0, 0), 0x1000u);
}

// Build asks the real image library for its order and frees the library's pairs.
class StepTableBuild : public jobtest::SequenceRoot {};

TEST_F(StepTableBuild, BuildUsesTheLibrarysFastestSequence) {
  TestTable t(kExampleSet);
  LIB_MOTION motion{};
  motion.bRotate = 1;
  motion.nRotation = LIB_ROTATE_CW90;
  motion.bCompress = 1;
  motion.nCompression = LIB_COMPRESS_G4;
  t.SetState(0x209, 2);
  ASSERT_EQ(t.Build(&library_, &motion, 0, 0, 0, 0), 0u);
  EXPECT_EQ(t.GetCurrentStep(), 0) << "state cleared";
  const std::vector<int> codes = Codes(t);
  ASSERT_EQ(codes.size(), 4u);
  EXPECT_EQ(codes.front(), 0x209);
  EXPECT_EQ(codes.back(), 0x401);
  EXPECT_TRUE(std::count(codes.begin(), codes.end(), 0x302) == 1 && std::count(codes.begin(), codes.end(), 0x306) == 1);
  EXPECT_EQ(t.Build(nullptr, &motion, 0, 0, 0, 0), 0x1000u);
  EXPECT_EQ(t.Build(&library_, nullptr, 0, 0, 0, 0), 0x1000u);
  CLBLoader unloaded;
  EXPECT_EQ(t.Build(&unloaded, &motion, 0, 0, 0, 0), 0x1040u) << "the loader's word, low 16 bits";
}

}  // namespace
