// The plain feeder sequence over the scripted device module: its table sets
// by kind, detection mode, page and side; the imprinter's counter texts, their
// range and the field they live in; the feeder settings sent with the feeder
// enabled; the fitted preview length; the counter result kept in the mode file.
#include "job_fixture.h"
#include "plain_feeder_sets.h"
#include "scan_sequence1.h"
#include "step_tables0.h"
#include "step_tables1.h"

#include <pfc_paths.h>

#include <climits>

namespace {

namespace fs = std::filesystem;

using jobtest::Codes;

// The nine sets with an empty processing order (no 0x300 record left).
const auto& kSet = jobtest::kPlainFeederSets;

// Walks the whole index of 36 combinations. An entry of -1 means that the combination has no set
// and is refused with 0x2109, leaving the table empty. Previews, kind 1, exist for page 1 and side
// 0 alone.
TEST(FeederTables, EverySetOfTheIndexAndItsRefusals) {
  // [kind][detection mode][page 1..3][side]
  const int index[2][3][3][2] = {
      {{{0, 1}, {2, 1}, {2, 1}}, {{3, 8}, {4, 1}, {2, 1}}, {{3, 8}, {5, 8}, {5, 8}}},
      {{{7, -1}, {-1, -1}, {-1, -1}}, {{6, -1}, {-1, -1}, {-1, -1}}, {{6, -1}, {-1, -1}, {-1, -1}}},
  };
  // Without processing steps the loaded codes can be compared directly with the fixed sets.
  LIBC_SEQUENCE none{0, nullptr};
  for (int kind = 0; kind < 2; ++kind)
    for (int mode = 0; mode < 3; ++mode)
      for (int page = 1; page <= 3; ++page)
        for (int side = 0; side < 2; ++side) {
          // A fresh table for each combination; otherwise the zero step count expected after a
          // refusal could not be told from steps left by an earlier load.
          CStepTableScan1 t;
          // Pages count from 1 and the array from 0. Kind 0, mode 1, page 2, side 0 reads
          // index[0][1][1][0] and so expects set 4.
          const int set = index[kind][mode][page - 1][side];
          const std::string what = "kind " + std::to_string(kind) + " mode " + std::to_string(mode) + " page " +
                                   std::to_string(page) + " side " + std::to_string(side);
          if (set < 0) {
            EXPECT_EQ(t.LoadTables(&none, kind, mode, page, side), 0x2109u) << what;
            EXPECT_EQ(t.StepCount(), 0) << what;
          } else {
            ASSERT_EQ(t.LoadTables(&none, kind, mode, page, side), 0u) << what;
            EXPECT_EQ(Codes(t), kSet[set]) << what << " loads set " << set;
          }
        }
  // Each row pushes one argument just past an end of its range and keeps the others valid. Page 4
  // is refused here, although the sequence accepts a fourth image: choosing the set for later
  // images is its task, not the table's.
  const int refused[][4] = {{2, 0, 1, 0}, {-1, 0, 1, 0}, {0, 3, 1, 0}, {0, -1, 1, 0},
                            {0, 0, 0, 0}, {0, 0, 4, 0}, {0, 0, 1, 2}, {0, 0, 1, -1}};
  for (const auto& r : refused) {
    CStepTableScan1 t;
    EXPECT_EQ(t.LoadTables(&none, r[0], r[1], r[2], r[3]), 0x2109u) << r[0] << r[1] << r[2] << r[3];
  }
}

// Checks what the list of codes does not show: progress ranges, step kinds, the result that
// advances a step, and the answer for each step result. Two processing entries are passed, so that
// the positions checked include processing records.
TEST(FeederTables, RecordsRowsAndTheProcessingOfScanAndPreviewSets) {
  LIBC_STEP order[] = {{LIB_STEP_ROTATE, 1}, {LIB_STEP_ENDORSER, 0}};
  LIBC_SEQUENCE seq{2, order};
  CStepTableScan1 scan;
  // Kind 0, mode 1, page 1, side 0 selects set 3.
  ASSERT_EQ(scan.LoadTables(&seq, 0, 1, 1, 0), 0u);
  const STEP_RECORD* r = scan.Steps();
  EXPECT_EQ(r[10].nCode, 0x203);
  EXPECT_EQ(r[10].nAdvanceResult, 3);
  EXPECT_EQ(r[10].nProgressStart, 21);
  EXPECT_EQ(r[11].nCode, 0x104);
  EXPECT_EQ(r[11].nKind, 1);
  EXPECT_EQ(r[14].nCode, 0x302);
  EXPECT_EQ(r[14].nProgressStart, 687);
  EXPECT_EQ(r[15].nCode, 0x304);
  EXPECT_EQ(r[15].nProgressEnd, 696);
  // A row holds the step code, the step's result, the expected return of Transition and the
  // expected answer. -2 and -3 are negative and make the caller call again; 0 from 0x406 ends the
  // operation; a failed step, -1, gives 0x2FFF. As the back sets below show, 0x2104 means a listed
  // step without a row for that result, and 0x2103 a step that the set does not contain.
  jobtest::ExpectTransitions(scan, {
      {0x001, 0, 0, -2}, {0x00A, 0, 0, -2},  {0x00A, -1, 0, 0x2FFF}, {0x101, 1, 0, -3},      {0x104, 1, 0, -3},
      {0x104, 0, 0, -2}, {0x203, 2, 0, -2},  {0x203, 1, 0, -3},      {0x005, 0, 0, -2},      {0x406, 0, 0, 0},
      {0x302, 0, 0, -2}, {0x109, 1, 0x2104, 0}, {0x307, 0, 0x2103, 0}, {0x108, 0, 0x2103, 0},
  });
  CStepTableScan1 preview;
  // Kind 1 with mode 2 selects set 6.
  ASSERT_EQ(preview.LoadTables(&seq, 1, 2, 1, 0), 0u);
  int answer = 0;
  EXPECT_EQ(preview.Transition(0x307, 0, &answer), 0u) << "a preview set has the DIB conversion row";
  EXPECT_EQ(preview.Transition(0x108, 1, &answer), 0u);
  EXPECT_EQ(answer, -3);
  EXPECT_EQ(preview.Transition(0x402, 0, &answer), 0u);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(preview.Steps()[3].nProgressStart, 9) << "the preview's progress skips 7 and 8";

  // The back-side sets, which only a side of 1 selects: set 1 reads with the
  // window already sent, set 8 opens the back's window and measures.
  struct Record {
    // The expected fields of one STEP_RECORD, in the order in which the loop below compares them.
    int code, kind, start, end, advance;
  };
  struct BackSet {
    int mode;
    std::vector<Record> records;
  };
  // Within each set the ranges join without gap or overlap and run from 1 to 700, so progress
  // never jumps back. The reading step, 0x202 or 0x203, takes nearly all of it, for example 11 to
  // 680, and is the one step with an advance result of 3. A changed range has to be balanced in
  // its neighbours.
  const BackSet backs[] = {
      {0,
       {{0x001, 0, 1, 2, 0}, {0x201, 2, 3, 10, 0}, {0x202, 2, 11, 680, 3}, {0x207, 2, 681, 682, 0},
        {0x301, 3, 683, 684, 0}, {0x302, 3, 685, 690, 0}, {0x304, 3, 691, 696, 0}, {0x309, 4, 697, 698, 0},
        {0x406, 4, 699, 700, 0}}},
      {1,
       {{0x001, 0, 1, 2, 0}, {0x10B, 1, 3, 4, 0}, {0x201, 2, 5, 6, 0}, {0x203, 2, 7, 680, 3},
        {0x104, 1, 681, 682, 0}, {0x209, 2, 683, 684, 0}, {0x301, 3, 685, 686, 0}, {0x302, 3, 687, 691, 0},
        {0x304, 3, 692, 696, 0}, {0x309, 4, 697, 698, 0}, {0x406, 4, 699, 700, 0}}},
  };
  for (const BackSet& b : backs) {
    SCOPED_TRACE(b.mode);
    CStepTableScan1 back;
    ASSERT_EQ(back.LoadTables(&seq, 0, b.mode, 1, 1), 0u);
    // Fatal on purpose: the loop indexes Steps() by the expected count and would read past a
    // shorter table.
    ASSERT_EQ(back.StepCount(), static_cast<int>(b.records.size()));
    for (std::size_t i = 0; i < b.records.size(); ++i) {
      const STEP_RECORD& got = back.Steps()[i];
      const Record& want = b.records[i];
      EXPECT_EQ(got.nCode, want.code) << i;
      EXPECT_EQ(got.nKind, want.kind) << i;
      EXPECT_EQ(got.nProgressStart, want.start) << std::hex << want.code;
      EXPECT_EQ(got.nProgressEnd, want.end) << std::hex << want.code;
      EXPECT_EQ(got.nAdvanceResult, want.advance) << std::hex << want.code;
    }
  }
  CStepTableScan1 plainBack, measuredBack;
  // Set 1 again, this time reached through page 2. It has no 0x10B record, so asking for that step
  // gives 0x2103.
  ASSERT_EQ(plainBack.LoadTables(&seq, 0, 0, 2, 1), 0u);
  jobtest::ExpectTransitions(plainBack, {
      {0x001, 0, 0, -2}, {0x201, 0, 0, -2}, {0x202, 3, 0, -2}, {0x202, 2, 0, -2}, {0x202, 1, 0, -3},
      {0x207, -1, 0, 0x2FFF}, {0x406, 0, 0, 0}, {0x002, 0, 0x2103, 0}, {0x10B, 0, 0x2103, 0},
  });
  // Set 8, reached through mode 2 and page 3. Here 0x10B exists, and result 1 gives 0x2104 because
  // no row covers it.
  ASSERT_EQ(measuredBack.LoadTables(&seq, 0, 2, 3, 1), 0u);
  jobtest::ExpectTransitions(measuredBack, {
      {0x10B, 0, 0, -2}, {0x10B, 1, 0x2104, 0}, {0x10B, -1, 0, 0x2FFF}, {0x203, 3, 0, -2}, {0x203, 2, 0, -2},
      {0x203, 1, 0, -3}, {0x104, 0, 0, -2}, {0x104, 1, 0, -3}, {0x209, 0, 0, -2}, {0x304, 0, 0, -2},
      {0x406, 0, 0, 0}, {0x202, 0, 0x2103, 0},
  });
}

// Holds an initialised feeder sequence over the base fixture's loader, library and profile. The
// sequence works on scan_ and process_ by pointer, so tests change those records after Init and
// the sequence sees the change.
class Feeder : public jobtest::SequenceRoot {
 protected:
  void SetUp() override {
    SequenceRoot::SetUp();
    // The base set-up can fail or skip, and a return from it does not end this function; going on
    // would use members that were never prepared.
    if (HasFatalFailure() || IsSkipped()) return;
    modePath_ = PfcModeFileName(PfcRootProfileName(1001), 0);
    // Flatbed and feeder of different lengths, for the previews.
    for (const char* k : {"MaxBinaryLength", "MaxGrayLength"})
      WritePrivateProfileStringA("AreaRestrictionIMG", k, "0,297,297", modePath_.c_str());
    // The profile manager's kept window: 100 dpi, as after a preview's parameters.
    SCN_PARAM s{};
    // The call is made for what it leaves in the profile manager; the two filled records are
    // dropped.
    LIB_PARAM l{};
    ASSERT_EQ(profile_.MakePreviewParam(&s, &l), 0x20000u);
    // Control 1 is set before Init so that the sequence starts with feeder settings already in
    // place.
    scan_.AdfMotion.nADFControl = 1;
    feeder_ = std::make_unique<CScanSequence1>();
    ASSERT_EQ(feeder_->Init(&loader_, &library_, &profile_, &scan_, &process_), 0u);
  }
  void TearDown() override {
    // The sequence was given pointers to the base fixture's objects, so it has to go before they
    // are taken down.
    feeder_.reset();
    SequenceRoot::TearDown();
  }
  // The imprinter of the job: on, with a counter in the template.
  void Imprinter(const char* tmpl, int width, int position, char fill, int offset, int step, int error) {
    // Clears the whole record first, so nothing from an earlier case remains behind a shorter
    // text. The template goes into both texts: szText is replaced by the composed line, while
    // szText2 keeps the template from which the next image is composed. '#' marks the place of the
    // counter.
    SCN_MOTION_ENDORSER& e = scan_.Motion.Endorser;
    e = SCN_MOTION_ENDORSER{};
    scan_.Motion.nStamp = 1;
    e.bCounter = 1;
    std::strcpy(e.EndorserData.szText, tmpl);
    std::strcpy(e.EndorserData.szText2, tmpl);
    e.nDataSize = static_cast<std::int32_t>(std::strlen(tmpl));
    e.EndorserData.szCounterChar[0] = '#';
    e.EndorserData.nCounterWidth = width;
    e.EndorserData.nCounterPosition = position;
    e.EndorserData.szFillChar[0] = fill;
    e.EndorserData.nCounterOffset = offset;
    e.EndorserData.nCounterStep = step;
    e.EndorserData.nCounterError = error;
  }
  // The texts the device was given, in order.
  std::vector<std::string> Written() const {
    std::vector<std::string> out;
    // The searched prefix is 25 characters long and the entry ends with a bracket, hence 26
    // characters less. "ifOperateHardEndorser(33,No.0001)" has 33 characters and yields the 7 of
    // "No.0001".
    for (const std::string& l : fake_->log)
      if (l.rfind("ifOperateHardEndorser(33,", 0) == 0) out.push_back(l.substr(25, l.size() - 26));
    return out;
  }
  // A binary page of `lines` lines of 100 bytes as the feeder's current image,
  // with a data block of its size (none without lines).
  void FeederPage(std::uint32_t lines, std::uint32_t lineBytes, int polarity) {
    // The old block is freed first, because the assignment of the whole record below overwrites
    // its handle.
    LIB_IMAGE& im = feeder_->m_Image;
    feeder_->FreeGlobal(&im.hImageData);
    JobPage(static_cast<int>(lines));
    process_.Image.nBytesPerLine = static_cast<std::int32_t>(lineBytes);
    process_.Image.dwDataSize = lines * lineBytes;
    process_.Image.bPolarity = polarity;
    im = process_.Image;
    // 2000 lines of 100 bytes allocate 200000 zeroed bytes; 10 lines of 0 bytes allocate nothing.
    // dwCarried[0] is set to match the block.
    if (im.dwDataSize != 0) {
      im.hImageData = GlobalAlloc(GHND, im.dwDataSize);
      im.dwCarried[0] = im.dwDataSize;
    }
  }
  // Runs one image size operation and its DIB delivery; answers the first
  // answer that is not "call again".
  std::uint32_t ScanAndDeliver(int* page, int* side) {
    // The answers are unsigned, and a negative value once cast means call again. Each loop gives
    // up after 1000 calls, so a sequence that never finishes returns a negative answer and fails
    // the test instead of hanging it. A nonzero answer from the size call skips the delivery.
    SCN_PAPER_SIZE size{};
    int progress = 0;
    std::uint32_t rc = 0;
    int calls = 0;
    do rc = feeder_->GetImageSize(&size, &progress, page, side);
    while (static_cast<std::int32_t>(rc) < 0 && ++calls < 1000);
    if (rc != 0) return rc;
    HGLOBAL dib = 0;
    calls = 0;
    do rc = feeder_->GetImageDIB(0x8000, &dib, &progress, page, side);
    while (static_cast<std::int32_t>(rc) < 0 && ++calls < 1000);
    // A delivered DIB belongs to the caller and is freed here, since the tests judge the answer
    // alone.
    if (dib != 0) GlobalFree(dib);
    return rc;
  }
  std::string modePath_;
  std::unique_ptr<CScanSequence1> feeder_;
};

// The detection mode is taken from the first table a sequence builds and kept for the rest of the
// job. The table index ends at page 3, so image 4 has to reuse the set of image 3.
TEST_F(Feeder, TheSetFollowsThePageAndTheDetectionModeLatchedAtTheFirstTable) {
  // Detection mode: the sets of images 1, 2, 3 and 4.
  const int sets[3][4] = {{0, 2, 2, 2}, {3, 4, 2, 2}, {3, 5, 5, 5}};
  for (int mode = 0; mode < 3; ++mode) {
    // A new sequence for each mode, since the kept mode belongs to the object.
    CScanSequence1 s;
    ASSERT_EQ(s.Init(&loader_, &library_, &profile_, &scan_, &process_), 0u);
    for (int page = 1; page <= 4; ++page) {
      // Only the first table's mode counts.
      ASSERT_EQ(s.BuildStepTable(0, page == 1 ? mode : (mode + 1) % 3, page, 0), 0u);
      EXPECT_EQ(Codes(*s.m_pStepTable), kSet[sets[mode][page - 1]]) << "mode " << mode << " image " << page;
    }
    // Passes mode 0 each time, yet the preview follows the kept mode as well: set 7 for mode 0 and
    // set 6 for the other two.
    ASSERT_EQ(s.BuildStepTable(1, 0, 1, 0), 0u);
    std::vector<int> preview = kSet[mode == 0 ? 7 : 6];
    // The sequence adds the DIB conversion 0x307 directly before 0x309, which the bare sets lack.
    preview.insert(std::find(preview.begin(), preview.end(), 0x309), 0x307);
    EXPECT_EQ(Codes(*s.m_pStepTable), preview) << "preview, mode " << mode << ", converted to a DIB";
    EXPECT_EQ(s.BuildStepTable(1, 0, 2, 0), 0x2109u) << "no preview of a second page";
    // Page 7 and side 1 would be refused by the feeder index; kind 2 does not consult it.
    ASSERT_EQ(s.BuildStepTable(2, 0, 7, 1), 0u);
    EXPECT_EQ(Codes(*s.m_pStepTable), (std::vector<int>{0x301, 0x307, 0x309, 0x401, 0x402}))
        << "deliveries use the shared delivery sets";
    EXPECT_EQ(s.BuildStepTable(5, 0, 1, 0), 0x2109u);
    EXPECT_NE(s.m_pStepTable, nullptr) << "a refused build keeps the table held";
  }
}

// Each call composes the text for one image from the template and sends it. The counter starts at
// the offset and moves by the step. With error 0 a value outside the width wraps: width 3 turns
// 1000 into 000, and width 2 with step -5 turns 3 into -2 and then 98. With error 1 the same value
// is refused with 0x210E.
TEST_F(Feeder, HardEndorserCounterTexts) {
  struct Case {
    const char* what;
    const char* tmpl;
    int width, position;
    // Used for right alignment, position 0; position 1 puts the digits first and pads with blanks,
    // whatever character is given here.
    char fill;
    int offset, step, error;
    // In the field-cut case the prefix takes 27 characters, leaving 4 of the 31 for the counter.
    // 42 at width 9 is 000000042, of which 0000 remains, so successive images print the same text.
    std::vector<std::string> texts;  // one per image; a failing image ends the list
    // 0 means that one more image succeeds. Any other value is the refusal expected from the call
    // after the listed texts, even with wrapping on, as in the row with width 1 and step INT_MAX.
    std::uint32_t last;              // the answer of the image after them
  } cases[] = {
      {"right-aligned, filled", "No.#", 4, 0, '0', 1, 1, 0, {"No.0001", "No.0002", "No.0003"}, 0},
      {"left-aligned, blank-filled", "No.#", 4, 1, '0', 1, 1, 0, {"No.1   ", "No.2   "}, 0},
      {"a suffix stays", "A#Z", 2, 0, '*', 7, 2, 0, {"A*7Z", "A*9Z", "A11Z"}, 0},
      {"the wrap into the width", "#", 3, 0, '0', 998, 1, 0, {"998", "999", "000", "001"}, 0},
      {"the wrap refused", "#", 3, 0, '0', 998, 1, 1, {"998", "999"}, 0x210E},
      {"a negative value wraps upwards", "#", 2, 0, '0', 3, -5, 0, {"03", "98"}, 0},
      {"a negative value refused", "#", 2, 0, '0', 3, -5, 1, {"03"}, 0x210E},
      {"an offset out of range", "#", 2, 0, '0', -1, 1, 1, {}, 0x210E},
      {"width ten: every 32-bit value", "#", 10, 0, '0', INT_MAX - 1, 1, 0,
       {"2147483646", "2147483647", "0000000000", "0000000001"}, 0},
      {"width ten refused", "#", 10, 0, '0', INT_MAX, 1, 1, {"2147483647"}, 0x210E},
      {"width twelve", "#", 12, 0, '0', 5, 1, 0, {"000000000005"}, 0},
      {"a step no wrap can bring back", "#", 1, 0, '0', 0, INT_MAX, 0, {"0", "7"}, 0x210E},
      {"cut to the field", "ABCDEFGHIJKLMNOPQRSTUVWXYZ-#.", 9, 0, '0', 42, 1, 0,
       {"ABCDEFGHIJKLMNOPQRSTUVWXYZ-0000", "ABCDEFGHIJKLMNOPQRSTUVWXYZ-0000"}, 0},
  };
  for (const Case& c : cases) {
    // A new sequence per case, because the counter lives in the object and would otherwise go on
    // from the previous case.
    CScanSequence1 s;
    ASSERT_EQ(s.Init(&loader_, &library_, &profile_, &scan_, &process_), 0u);
    Imprinter(c.tmpl, c.width, c.position, c.fill, c.offset, c.step, c.error);
    fake_->log.clear();
    for (const std::string& text : c.texts) {
      // Success is the device's own 0x50000 passed through, not 0.
      ASSERT_EQ(s.MakeHardEndorserText(), 0x50000u) << c.what << ": the device's word";
      EXPECT_EQ(scan_.Motion.Endorser.EndorserData.szText, text) << c.what;
      // The size has to follow the composed text, which is usually longer than the template set by
      // Imprinter.
      EXPECT_EQ(scan_.Motion.Endorser.nDataSize, static_cast<std::int32_t>(text.size())) << c.what;
    }
    // Remembered before the extra call, so a refusal can be shown to have sent nothing.
    const std::size_t sent = fake_->log.size();
    EXPECT_EQ(s.MakeHardEndorserText(), c.last == 0 ? 0x50000u : c.last) << c.what;
    if (c.last != 0) {
      EXPECT_EQ(fake_->log.size(), sent) << c.what << ": nothing sent after the refusal";
    }
    // The last byte of the field stays a terminator even when the text was cut to fill it.
    EXPECT_EQ(scan_.Motion.Endorser.EndorserData.szText[31], '\0') << c.what;
    EXPECT_EQ(std::string(scan_.Motion.Endorser.EndorserData.szText2), c.tmpl) << c.what << ": the template stays";
    std::vector<std::string> all = c.texts;
    // The extra successful image was sent too; its text is read back from the record because the
    // case does not list it.
    if (c.last == 0) all.push_back(scan_.Motion.Endorser.EndorserData.szText);
    EXPECT_EQ(Written(), all) << c.what;
  }

  // Nothing to compose: the imprinter off, no counter, no counter character,
  // no width; the last two clear the counter flag for good.
  struct Quiet {
    const char* what;
    int stamp, counter;
    const char* tmpl;
    int width;
    const char* text;
    // The counter flag expected afterwards. It stays 1 with the imprinter off, since the template
    // is then not examined; a missing counter character or a width of 0 clears it. Width 0 also
    // removes the character, so "No.#-" becomes "No.-".
    int flag;
  } quiet[] = {
      {"imprinter off", 0, 1, "No.#", 4, "No.#", 1},
      {"no counter", 1, 0, "No.#", 4, "No.#", 0},
      {"no counter character", 1, 1, "No.1", 4, "No.1", 0},
      {"width 0", 1, 1, "No.#-", 0, "No.-", 0},
  };
  for (const Quiet& q : quiet) {
    CScanSequence1 s;
    ASSERT_EQ(s.Init(&loader_, &library_, &profile_, &scan_, &process_), 0u);
    Imprinter(q.tmpl, q.width, 0, '0', 1, 1, 0);
    scan_.Motion.nStamp = q.stamp;
    scan_.Motion.Endorser.bCounter = q.counter;
    fake_->log.clear();
    // Called twice, because the first call may rewrite the text and clear the flag; the second
    // must find nothing more to change.
    EXPECT_EQ(s.MakeHardEndorserText(), 0u) << q.what;
    EXPECT_EQ(s.MakeHardEndorserText(), 0u) << q.what;
    EXPECT_STREQ(scan_.Motion.Endorser.EndorserData.szText, q.text) << q.what;
    EXPECT_EQ(scan_.Motion.Endorser.nDataSize, static_cast<std::int32_t>(std::strlen(q.text))) << q.what;
    EXPECT_EQ(scan_.Motion.Endorser.bCounter, q.flag) << q.what;
    EXPECT_TRUE(fake_->log.empty()) << q.what << ": nothing is written to the device";
    // -1 means that no counter value has been produced.
    EXPECT_EQ(s.m_nCounterValue, -1) << q.what;
  }

  CScanSequence1 none;
  EXPECT_EQ(none.MakeHardEndorserText(), 0x1000u) << "no scan parameters";
  Imprinter("#", 2, 0, '0', 1, 1, 0);
  // A failure word from the device is returned whole, with its upper digit.
  fake_->answers["ifOperateHardEndorser"] = {0x58892};
  EXPECT_EQ(feeder_->MakeHardEndorserText(), 0x58892u) << "the device's failure";
}

// A job of three images and an empty feeder over the scripted module: the
// first image sends feeder settings, parameters and window, the later ones
// only read; the counter text goes out before every image; the feeder
// settings go out again after a feed-mode change; the counter of the last
// delivered image is kept in the mode file.
TEST_F(Feeder, ImagesOfAJobUntilTheFeederIsEmpty) {
  Imprinter("No.#", 4, 0, '0', 1, 1, 0);
  JobPage(10);
  // The caller's page words; the sequence advances them at the end of each delivery.
  int page = 1, side = 0;
  fake_->imageBytes = {1000};
  fake_->log.clear();
  ASSERT_EQ(ScanAndDeliver(&page, &side), 0u);
  EXPECT_EQ(page, 2);
  EXPECT_EQ(side, 0);
  // Takes at most n entries, so a log that is too short fails the comparison instead of reading
  // past its end.
  auto prefix = [&](std::size_t n) {
    return std::vector<std::string>(fake_->log.begin(), fake_->log.begin() + std::min(n, fake_->log.size()));
  };
  // The order is part of the contract: feeder settings, counter text, parameters, window, and then
  // the first read.
  EXPECT_EQ(prefix(5), (std::vector<std::string>{"ifSetADFMode(1,1,0)", "ifOperateHardEndorser(33,No.0001)",
                                                  "ifSetParam(stamp=1)", "ifSetWindow(1,0)", "ifGetImage(32700,100)"}));
  ASSERT_EQ(fake_->adfSent.size(), 1u);
  EXPECT_EQ(fake_->adfSent[0].nFeedMode, 0);
  EXPECT_EQ(scan_.AdfMotion.bEnable, 1) << "the job's record is enabled";

  // Provided anew for each image, with the log cleared, so the next comparison starts at that
  // image's first call.
  fake_->imageBytes = {1000};
  fake_->log.clear();
  ASSERT_EQ(ScanAndDeliver(&page, &side), 0u);
  EXPECT_EQ(prefix(2), (std::vector<std::string>{"ifOperateHardEndorser(33,No.0002)", "ifGetImage(32700,100)"}))
      << "unchanged feeder settings are not sent again, nor parameters and window";

  // This call switches the feed mode to 1, so the settings last sent no longer match the record.
  // The next image must send them again, but with feed mode 0.
  ASSERT_EQ(feeder_->OperateScanner(4, 0, nullptr), 0u);
  EXPECT_EQ(scan_.AdfMotion.nFeedMode, 1);
  fake_->imageBytes = {1000};
  fake_->log.clear();
  ASSERT_EQ(ScanAndDeliver(&page, &side), 0u);
  EXPECT_EQ(prefix(3), (std::vector<std::string>{"ifSetADFMode(1,1,0)", "ifOperateHardEndorser(33,No.0003)",
                                                  "ifGetImage(32700,100)"}));
  ASSERT_EQ(fake_->adfSent.size(), 2u);
  EXPECT_EQ(fake_->adfSent[1].nFeedMode, 0) << "sent again with feed mode 0";
  EXPECT_EQ(fake_->adfSent[1].nPreFeed, 0) << "the pre-feed stays as the feed-mode change set it";
  EXPECT_EQ(feeder_->m_nCounterResult, 3);

  // The feeder is empty: the counter moved on for the image that never came,
  // the result stays with the last delivered one.
  fake_->answers["ifGetImage"] = {0x583A0};
  SCN_PAPER_SIZE size{};
  int progress = 0;
  std::uint32_t rc = 0;
  do rc = feeder_->GetImageSize(&size, &progress, &page, &side);
  while (static_cast<std::int32_t>(rc) < 0);
  EXPECT_EQ(rc, 0x83A0u);
  EXPECT_EQ(feeder_->Stop(), 0u);
  // The text for image 4 was sent before the read found no paper, while the page word stays at 4
  // because nothing was delivered.
  EXPECT_EQ(Written().back(), "No.0004");
  EXPECT_EQ(page, 4);
  // Writes the counter result to the mode file. The result is 3, the value on the last delivered
  // image, and not the 4 already sent.
  EXPECT_EQ(feeder_->EndSequence(), 0x20000u);
  EXPECT_EQ(GetPrivateProfileIntA("RealEndorser", "CounterResult", -7, modePath_.c_str()), 3);
}

TEST_F(Feeder, CounterResultWithoutCounterAndTheRefusals) {
  EXPECT_EQ(feeder_->EndSequence(), 0x20000u);
  // The default of -7 tells a missing key from a stored -1.
  EXPECT_EQ(GetPrivateProfileIntA("RealEndorser", "CounterResult", -7, modePath_.c_str()), -1)
      << "no counter text in the job";
  CScanSequence1 none;
  EXPECT_EQ(none.EndSequence(), 0x1000u);
  const fs::path host = w32::HostPath(modePath_);
  // Takes away write permission so that the write of the result fails. The checks here are not
  // fatal, so the line restoring the permission is reached even if the expectation fails.
  fs::permissions(host, fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_EQ(feeder_->EndSequence(), 0x22612u) << "a read-only mode file";
  fs::permissions(host, fs::perms::owner_write, fs::perm_options::add);
}

// Three separate rules: a page number converts to counter steps, a delivery moves the page words
// on, and the scanned side selects the front or back record.
TEST_F(Feeder, CountingPagesAndTheSideRecords) {
  int steps = -7;
  // The steps are the page number less one: page 1 gives 0 and page 5 gives 4. A negative page is
  // refused with 0x2110.
  EXPECT_EQ(feeder_->GetCounterSteps(1, 0, &steps), 0u);
  EXPECT_EQ(steps, 0);
  EXPECT_EQ(feeder_->GetCounterSteps(5, 1, &steps), 0u);
  EXPECT_EQ(steps, 4) << "the side is not used";
  EXPECT_EQ(feeder_->GetCounterSteps(-1, 0, &steps), 0x2110u);
  EXPECT_EQ(feeder_->GetCounterSteps(1, 0, nullptr), 0x1000u);

  int page = 4, side = 1;
  feeder_->m_nCounterValue = 17;
  // Kind 0 is the scan and changes nothing. Kind 3, a delivery, moves the page from 4 to 5, sets
  // the side to 0 and copies the current counter value into the result, which is how the result
  // stays behind when no image arrives.
  feeder_->EndImage(0, &page, &side);
  EXPECT_EQ(page, 4) << "the scan of an image moves nothing";
  EXPECT_EQ(feeder_->m_nCounterResult, -1);
  feeder_->EndImage(3, &page, &side);
  EXPECT_EQ(page, 5);
  EXPECT_EQ(side, 0);
  EXPECT_EQ(feeder_->m_nCounterResult, 17);

  // Different rotations mark the two records, so the copy shows which one was chosen.
  process_.Front.Motion.nRotation = 1;
  process_.Back.Motion.nRotation = 2;
  LIB_SIDE_PARAM out{};
  // With nSide 0, side 0 takes the front record and side 1 the back. With nSide 3 the two are
  // exchanged, and 4 likewise gives the back for side 0. A side of 7 counts like 1.
  struct Case {
    int nSide, side, rotation;
  } cases[] = {{0, 0, 1}, {0, 1, 2}, {3, 0, 2}, {4, 0, 2}, {3, 1, 1}, {3, 7, 1}, {1, 0, 1}};
  for (const Case& c : cases) {
    scan_.AdfMotion.nSide = c.nSide;
    ASSERT_EQ(feeder_->GetSideMotion(c.side, &out), 0u);
    EXPECT_EQ(out.Motion.nRotation, c.rotation) << "nSide " << c.nSide << " side " << c.side;
  }
  EXPECT_EQ(feeder_->GetSideMotion(0, nullptr), 0x1000u);
}

// The lines read are held between the flatbed's and the feeder's largest lengths. Both limits come
// from the mode file at the 100 dpi that the fixture's set-up left in the profile.
TEST_F(Feeder, PreviewLengthFittedToTheLargestLengths) {
  SCN_MAXWINDOW_SIZE flatbed{}, adf{};
  ASSERT_EQ(profile_.GetWindowInfo(0, 0, &flatbed), 0x20000u);
  ASSERT_EQ(profile_.GetWindowInfo(1, 0, &adf), 0x20000u);
  const auto l0 = flatbed.dwMaxLength, l1 = adf.dwMaxLength;
  // Lengths are cut to whole lines: 297 / 25.4 * 100 is 1169.3 and gives 1169; 356 / 25.4 * 100 is
  // 1401.6 and gives 1401.
  ASSERT_EQ(l0, 1169u) << "297 mm at 100 dpi";
  ASSERT_EQ(l1, 1401u) << "356 mm at 100 dpi";
  struct Case {
    // 500 lines read are raised to 1169, 1300 stay as they are and 2000 are cut to 1401. The rows
    // beside each limit catch a comparison that is off by one.
    std::uint32_t read, lines;
  } cases[] = {{500, l0}, {l0, l0}, {l0 + 1, l0 + 1}, {1300, 1300}, {l1, l1}, {l1 + 1, l1}, {2000, l1}};
  for (const Case& c : cases) {
    ASSERT_EQ(feeder_->BuildStepTable(1, 0, 1, 0), 0u);
    // Room for 2000 lines, more than either limit, so the step can lengthen the page within the
    // block.
    FeederPage(2000, 100, 1);
    FillGlobal(feeder_->m_Image.hImageData, 0x11);
    // The extra 40 bytes must not count as a line: for 1169 lines the step gets 116940 bytes and
    // still has to answer 1169.
    feeder_->m_dwReceived = c.read * 100 + 40;  // and part of a line
    int progress = 0;
    ASSERT_EQ(feeder_->RunStep(0x208, &progress), 0) << c.read;
    EXPECT_EQ(static_cast<std::uint32_t>(feeder_->m_Image.nLines), c.lines) << c.read << " lines read";
    // Size, line count, the job's copy and the received count must change together; the later
    // steps would otherwise work with different lengths.
    EXPECT_EQ(feeder_->m_Image.dwDataSize, c.lines * 100) << c.read;
    EXPECT_EQ(static_cast<std::uint32_t>(process_.Image.nLines), c.lines) << c.read << ": the job's image too";
    EXPECT_EQ(feeder_->m_dwReceived, c.lines * 100) << c.read;
    EXPECT_EQ(progress, 982) << "the end of the step in the preview set without detection";
    const std::vector<std::uint8_t> bytes = Bytes(feeder_->m_Image.hImageData);
    ASSERT_GE(bytes.size(), c.lines * 100);
    // Line read is the one partly received, so the check starts one line further on. For 500 that
    // is byte 50100, and the last byte checked is 116899. Cases without lines to fill are skipped.
    if (c.lines > c.read + 1) {
      EXPECT_EQ(bytes[(c.read + 1) * 100], 0xFF) << c.read << ": the lines not read are white";
      EXPECT_EQ(bytes[c.lines * 100 - 1], 0xFF) << c.read;
    }
    EXPECT_EQ(bytes[0], 0x11) << c.read;
  }
  // Without bytes per line no line count can be worked out, and the call answers 0x2108.
  FeederPage(10, 0, 0);
  EXPECT_EQ(feeder_->FitPreviewLength(&feeder_->m_Image, 1000), 0x2108u);
  // Rewrites the mode file without the area limits. The failed lookup has to leave the image's
  // line count at 10.
  withArea_ = false;
  WriteMode("");
  FeederPage(10, 100, 0);
  EXPECT_EQ(feeder_->FitPreviewLength(&feeder_->m_Image, 1000), 0x0009u) << "no window limits in the mode file";
  EXPECT_EQ(feeder_->m_Image.nLines, 10);
}

}  // namespace
