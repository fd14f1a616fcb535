// The flatbed scan tables and the delivery tables: which set each kind,
// detection mode, page and side loads, a few hand-checked records and rows,
// and the flatbed sequence's refusal of a delivery while the scan runs.
#include "job_fixture.h"
#include "scan_sequence0.h"
#include "step_tables0.h"

namespace {

using jobtest::Codes;

TEST(FlatbedTables, SetsByKindModePageAndSide) {
  const std::vector<int> size0 = {0x002, 0x003, 0x004, 0x201, 0x202, 0x1FF, 0x207, 0x301, 0x309, 0x406};
  const std::vector<int> size1 = {0x002, 0x003, 0x109, 0x101, 0x1FF, 0x102, 0x201,
                                  0x202, 0x207, 0x301, 0x309, 0x406};
  const std::vector<int> preview0 = {0x008, 0x003, 0x10A, 0x201, 0x202, 0x1FF, 0x207, 0x301, 0x309, 0x401, 0x402};
  const std::vector<int> preview1 = {0x008, 0x003, 0x10A, 0x10C, 0x1FF, 0x201, 0x202,
                                     0x207, 0x301, 0x309, 0x401, 0x402};
  const std::vector<int> dib = {0x301, 0x307, 0x309, 0x401, 0x402};
  const std::vector<int> file = {0x301, 0x308, 0x309, 0x403};
  const std::vector<int> memory = {0x407, 0x301, 0x309, 0x401, 0x404};
  struct Case {
    bool delivery;
    int kind, mode, page, side;
    std::uint32_t answer;
    const std::vector<int>* codes;
  } cases[] = {
      {false, 0, 0, 1, 0, 0, &size0},   {false, 0, 1, 1, 0, 0, &size1},  {false, 0, 2, 1, 0, 0, &size1},
      {false, 1, 0, 1, 0, 0, &preview0}, {false, 1, 1, 1, 0, 0, &preview1}, {false, 1, 2, 1, 0, 0, &preview1},
      {false, 2, 0, 1, 0, 0x2109, nullptr}, {false, 0, 3, 1, 0, 0x2109, nullptr},
      {false, 0, -1, 1, 0, 0x2109, nullptr}, {false, 0, 0, 2, 0, 0x2109, nullptr},
      {false, 0, 0, 1, 1, 0x2109, nullptr},  {true, 2, 0, 1, 0, 0, &dib},
      {true, 3, 2, 5, 1, 0, &file},          {true, 4, 0, 1, 0, 0, &memory},
      {true, 0, 0, 1, 0, 0x2109, nullptr},   {true, 1, 0, 1, 0, 0x2109, nullptr},
      {true, 5, 0, 1, 0, 0x2109, nullptr},   {true, -1, 0, 1, 0, 0x2109, nullptr},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CStepTable> t;
    if (c.delivery)
      t = std::make_unique<CStepTableDelivery>();
    else
      t = std::make_unique<CStepTableScan0>();
    LIBC_SEQUENCE none{0, nullptr};
    const std::string what = (c.delivery ? "delivery kind " : "scan kind ") + std::to_string(c.kind) + " mode " +
                             std::to_string(c.mode) + " page " + std::to_string(c.page) + " side " +
                             std::to_string(c.side);
    EXPECT_EQ(t->LoadTables(&none, c.kind, c.mode, c.page, c.side), c.answer) << what;
    if (c.codes != nullptr)
      EXPECT_EQ(Codes(*t), *c.codes) << what;
    else
      EXPECT_EQ(t->StepCount(), 0) << what << ": the table stays empty";
  }
}

TEST(FlatbedTables, HandCheckedRecordsRowsAndTheExpandedProcessing) {
  CStepTableScan0 scan;
  LIBC_STEP order[] = {{LIB_STEP_ROTATE, 2}, {LIB_STEP_COLOR_DEPTH, 8}};
  LIBC_SEQUENCE seq{2, order};
  ASSERT_EQ(scan.LoadTables(&seq, 0, 1, 1, 0), 0u);
  // Records 4 and 5 of the detecting size set keep their progress ranges in this order.
  const STEP_RECORD* r = scan.Steps();
  EXPECT_EQ(r[3].nCode, 0x101);
  EXPECT_EQ(r[3].nProgressStart, 11);
  EXPECT_EQ(r[4].nCode, 0x1FF);
  EXPECT_EQ(r[4].nProgressStart, 9);
  EXPECT_EQ(r[7].nCode, 0x202);
  EXPECT_EQ(r[7].nAdvanceResult, 3);
  EXPECT_EQ(r[7].nProgressEnd, 680);
  EXPECT_EQ(r[10].nCode, 0x302);
  EXPECT_EQ(r[10].nValue, 2);
  EXPECT_EQ(r[11].nCode, 0x305);
  EXPECT_EQ(r[11].nValue, 8);
  EXPECT_EQ(r[12].nCode, 0x309);
  jobtest::ExpectTransitions(scan, {
      {0x202, 3, 0, -2},     {0x202, 2, 0, -2},      {0x202, 1, 0, -3},      {0x202, -1, 0, 0x2FFF},
      {0x101, 1, 0, -3},     {0x406, 0, 0, 0},       {0x305, 0, 0, -2},      {0x406, 1, 0x2104, 0},
      {0x306, 0, 0x2103, 0}, {0x307, 0, 0x2103, 0},
  });

  CStepTableDelivery memory;
  LIBC_STEP compress[] = {{LIB_STEP_COMPRESS, 1}};
  LIBC_SEQUENCE packed{1, compress};
  ASSERT_EQ(memory.LoadTables(&packed, 4, 0, 1, 0), 0u);
  EXPECT_EQ(Codes(memory), (std::vector<int>{0x407, 0x301, 0x306, 0x309, 0x401, 0x404}));
  int answer = 0;
  ASSERT_EQ(memory.Transition(0x404, 2, &answer), 0u);
  EXPECT_EQ(answer, -1) << "a block copied, more to come";
  ASSERT_EQ(memory.Transition(0x404, 3, &answer), 0u);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(memory.Steps()[5].nProgressStart, 805);
  EXPECT_EQ(memory.Steps()[5].nProgressEnd, 1000);
}

class FlatbedSequence : public jobtest::SequenceRoot {
 protected:
  void SetUp() override {
    SequenceRoot::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    flatbed_ = std::make_unique<CScanSequence0>();
    ASSERT_EQ(flatbed_->Init(&loader_, &library_, &profile_, &scan_, &process_), 0u);
  }
  void TearDown() override {
    flatbed_.reset();
    SequenceRoot::TearDown();
  }
  std::unique_ptr<CScanSequence0> flatbed_;
};

TEST_F(FlatbedSequence, ADeliveryWhileTheScanTableIsOpenIsRefusedAndLeavesTheTable) {
  SCN_PAPER_SIZE size{};
  int progress = 0, page = 1, side = 0;
  ASSERT_EQ(static_cast<std::int32_t>(flatbed_->GetImageSize(&size, &progress, &page, &side)), -2);
  ASSERT_NE(flatbed_->m_pStepTable, nullptr);
  const CStepTable* table = flatbed_->m_pStepTable;
  const int step = table->Steps() != nullptr ? flatbed_->m_pStepTable->GetCurrentStep() : 0;
  EXPECT_EQ(step, 0x002);
  const std::size_t calls = fake_->log.size();
  HGLOBAL dib = 0;
  char path[] = "page.tif";
  std::uint8_t buffer[64];
  std::uint32_t written = 7;
  EXPECT_EQ(flatbed_->GetImageDIB(0x8000, &dib, &progress, &page, &side), 0x210Du);
  EXPECT_EQ(flatbed_->GetImageFile(path, 0, 0x8000, &progress, &page, &side), 0x210Du);
  EXPECT_EQ(flatbed_->GetImageMemory(buffer, sizeof buffer, 0, &written, &progress, &page, &side), 0x210Du);
  EXPECT_EQ(dib, 0u);
  EXPECT_EQ(written, 7u) << "the refused call touches nothing";
  EXPECT_EQ(flatbed_->m_pStepTable, table);
  EXPECT_EQ(flatbed_->m_pStepTable->GetCurrentStep(), step);
  EXPECT_EQ(fake_->log.size(), calls) << "nothing reached the device";
  EXPECT_EQ(page, 1);
  EXPECT_EQ(side, 0);
  int steps = 5;
  EXPECT_EQ(flatbed_->GetCounterSteps(3, 1, &steps), 0u);
  EXPECT_EQ(steps, 0) << "every flatbed page counts as the first";
  EXPECT_EQ(flatbed_->Stop(), 0u);
  EXPECT_EQ(flatbed_->m_pStepTable, nullptr);
}

}  // namespace
