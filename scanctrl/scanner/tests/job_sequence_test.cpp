// The scan sequence base on a reserved unit of the scripted module: feeder and
// imprinter operations, stopping a running table, palettes, block reads, the
// page's data block and the memory and size answers.
#include "job_fixture.h"

namespace {

using jobtest::Calls;
using jobtest::SequenceRoot;
using jobtest::TestTable;

// The third value of a record is the kind that the cases of the Stop test name: 1 for 0x202, 3 for
// 0x301 and 4 for 0x406. The fourth and fifth values join without a gap from 0 to 1000. Code 0x777
// has to stay out of this list, because the Stop test uses it as a step the table does not have.
constexpr STEP_RECORD kSteps[] = {
    {0x201, 0, 0, 0, 10, -1},
    {0x202, 3, 1, 11, 680, -1},
    {0x301, 0, 3, 681, 700, -1},
    {0x406, 0, 4, 701, 1000, -1},
};
// The leading 4 is the number of records in kSteps and has to change together with them.
constexpr STEP_TABLE_SET kSet = {4, kSteps, 0, nullptr};

// Adds to the shared fixture a way to put the sequence in the middle of a job without scanning: a
// loaded table whose current step is set by hand.
class Sequence : public SequenceRoot {
 protected:
  // A running table whose current step is `code` (0: none run yet).
  void Running(int code) {
    auto* t = new TestTable(kSet);
    LIBC_SEQUENCE none{};
    ASSERT_EQ(t->LoadTables(&none, 0, 0, 0, 0), 0u);
    t->SetState(code, 2);
    // The table from before is deleted here because the next line overwrites the pointer, and
    // several tests call Running more than once.
    delete seq_->m_pStepTable;
    seq_->m_pStepTable = t;
  }
};

// Operations 1 and 2 drive the device, while 3 and 4 change only the job's feeder record. All four
// are refused with 0x210D while a step table is attached, whereas the imprinter switch still
// works.
TEST_F(Sequence, FeederOperationsWaitForNoRunningTable) {
  scan_.AdfMotion = SCN_ADF_MOTION{1, 0, 1, 0, 1, 1, 0, 0};
  EXPECT_EQ(seq_->OperateScanner(1, 0, nullptr), 0u);
  EXPECT_EQ(seq_->OperateScanner(2, 0, nullptr), 0u);
  EXPECT_EQ(fake_->log, (std::vector<std::string>{"ifSetADFMode(1,1,0)", "ifSetPaperPos(1)", "ifSetADFMode(1,1,0)",
                                                   "ifSetPaperPos(0)"}));
  EXPECT_EQ(scan_.AdfMotion.nWaitMode, 1) << "the job's record keeps its wait mode";
  // The high word 5 stands in the device's answers, whether good or bad. OperateScanner gives back
  // only the low word, so 0x58892 becomes 0x8892.
  fake_->answers["ifSetADFMode"] = {0x58892};
  EXPECT_EQ(seq_->OperateScanner(1, 0, nullptr), 0x8892u) << "the first failure's low word";
  // The count is still the 2 of the calls above: when setting the feeder mode fails, the operation
  // ends before the paper position is sent.
  EXPECT_EQ(Calls(fake_, "ifSetPaperPos"), 2);

  // Any nonzero argument is stored as 1, so 5 does not reach the record as 5.
  EXPECT_EQ(seq_->OperateScanner(3, 5, nullptr), 0u);
  EXPECT_EQ(scan_.AdfMotion.nPreFeed, 1);
  EXPECT_EQ(seq_->OperateScanner(3, 0, nullptr), 0u);
  EXPECT_EQ(scan_.AdfMotion.nPreFeed, 0);
  // Set again so that the clearing by operation 4 can be seen. That operation stores the reverse
  // of its argument in nFeedMode: 0 gives 1, and 1 gives 0.
  scan_.AdfMotion.nPreFeed = 1;
  EXPECT_EQ(seq_->OperateScanner(4, 0, nullptr), 0u);
  EXPECT_EQ(scan_.AdfMotion.nPreFeed, 0);
  EXPECT_EQ(scan_.AdfMotion.nFeedMode, 1);
  EXPECT_EQ(seq_->OperateScanner(4, 1, nullptr), 0u);
  EXPECT_EQ(scan_.AdfMotion.nFeedMode, 0);

  Running(0x202);
  fake_->log.clear();
  // The copy proves that the refusal comes before the record is touched, and the empty log proves
  // that it comes before the device is called.
  const SCN_ADF_MOTION before = scan_.AdfMotion;
  for (int op : {1, 2, 3, 4}) EXPECT_EQ(seq_->OperateScanner(op, 0, nullptr), 0x210Du) << op;
  EXPECT_EQ(std::memcmp(&before, &scan_.AdfMotion, sizeof before), 0) << "nothing changed";
  EXPECT_TRUE(fake_->log.empty());
  // An operation number that is not known answers 0x1010 even though a table is attached, so
  // callers can tell it from the 0x210D of a busy sequence.
  EXPECT_EQ(seq_->OperateScanner(5, 0, nullptr), 0x1010u);
  EXPECT_EQ(seq_->OperateScanner(16, 0, nullptr), 0u) << "imprinter switches run during a page";
}

TEST_F(Sequence, ImprinterSwitchAndTexts) {
  EXPECT_EQ(seq_->OperateScanner(16, 0, nullptr), 0u);
  EXPECT_EQ(scan_.Motion.nStamp, 1);
  // The two answers are used up in order: the switch off takes 0x50000 and succeeds, the next
  // switch on takes 0x58890 and fails. With the first call of the test, operation 16 has then
  // reached the device twice.
  fake_->answers["ifSetHardEndorser"] = {0x50000, 0x58890};
  EXPECT_EQ(seq_->OperateScanner(17, 0, nullptr), 0u);
  EXPECT_EQ(scan_.Motion.nStamp, 0);
  EXPECT_EQ(seq_->OperateScanner(16, 0, nullptr), 0x8890u);
  EXPECT_EQ(Calls(fake_, "ifSetHardEndorser(16)"), 2);

  // Reading the text back: the caller's size bounds the copy, and the copy is terminated.
  fake_->endorserText = "PAGE-0001";
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // A size of 1 has room for the terminator alone. The call still succeeds, but it does not write
  // even that, so a caller must not expect an empty string.
  EXPECT_EQ(seq_->OperateScanner(32, 1, buffer), 0u);
  EXPECT_EQ(buffer[0], '#') << "a size of 1 leaves the buffer untouched";
  // Six bytes hold the five characters PAGE- and the terminator at index 5. Index 6 keeps its #
  // and shows where the copy stopped.
  EXPECT_EQ(seq_->OperateScanner(32, 6, buffer), 0u);
  EXPECT_STREQ(buffer, "PAGE-");
  EXPECT_EQ(buffer[6], '#') << "nothing beyond the given size";
  EXPECT_EQ(seq_->OperateScanner(32, 6, nullptr), 0x1000u);
  fake_->answers["ifOperateHardEndorser"] = {0x58890};
  EXPECT_EQ(seq_->OperateScanner(32, 6, buffer), 0x8890u);

  // Writing a text: the accepted characters of the mode file decide.
  WriteMode("ABC0123456789");
  const std::string forty(40, 'a');
  fake_->log.clear();
  EXPECT_EQ(seq_->OperateScanner(33, 0, const_cast<char*>(forty.c_str())), 0u);
  EXPECT_EQ(scan_.Motion.Endorser.nDataSize, 40);
  // The two text fields of the record each keep the first 31 characters, while the recorded size
  // and the text sent to the device stay at the full 40.
  EXPECT_EQ(std::string(scan_.Motion.Endorser.EndorserData.szText), std::string(31, 'a'));
  EXPECT_EQ(std::string(scan_.Motion.Endorser.EndorserData.szText2), std::string(31, 'a'));
  EXPECT_EQ(fake_->log, std::vector<std::string>{"ifOperateHardEndorser(33," + forty + ")"});

  // Case is forgiven in one direction only: the list ABC takes the text abc, but the list abc
  // refuses ABC.
  WriteMode("abc");
  char upper[] = "ABC";
  EXPECT_EQ(seq_->OperateScanner(33, 0, upper), 0x2110u) << "upper case is not accepted for lower case";
  WriteMode("ABC");
  char lower[] = "abc";
  EXPECT_EQ(seq_->OperateScanner(33, 0, lower), 0u) << "lower case is accepted for upper case";
  char empty[] = "";
  EXPECT_EQ(seq_->OperateScanner(33, 0, empty), 0x2110u);
  EXPECT_EQ(seq_->OperateScanner(33, 0, nullptr), 0x2110u);
  WriteMode("");
  char any[] = "x?";
  // CheckHardEndorserText answers nonzero for a text it accepts, the reverse of the status words
  // around it, where 0 is success.
  EXPECT_NE(seq_->CheckHardEndorserText(any), 0u) << "no accepted list: the device decides";
  EXPECT_EQ(seq_->OperateScanner(33, 0, any), 0u);
}

// Without a table Stop answers 0 and leaves the device alone. With one it sends ifStopImage,
// switches the stamp off and drops the table. What happens to the page's block depends on whether
// a step has run and on the device's answer.
TEST_F(Sequence, StopTakesThePageBackOnlyFromKindThreeSteps) {
  EXPECT_EQ(seq_->Stop(), 0u) << "nothing running";
  EXPECT_EQ(Calls(fake_, "ifStopImage"), 0);

  struct Case {
    const char* what;
    int code;
    bool loaded;  // the library holds the page
  } cases[] = {
      {"no step run yet", 0, false},
      {"device read (kind 1)", 0x202, false},
      {"library step (kind 3), page held", 0x301, true},
      {"library step (kind 3), nothing held", 0x301, false},
      {"size answer (kind 4)", 0x406, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new page is needed for each case, because Stop frees the block in the cases where a step
    // has run.
    Page(100, 100, 10000);
    if (c.loaded) {
      std::memset(&seq_->m_Image.Palette, 0, sizeof seq_->m_Image.Palette);
      // The library's success word is 0x40000 and not 0. Only its low word is zero, which is why
      // other checks mask with 0xFFFF.
      ASSERT_EQ(library_.lbLoadImage(&seq_->m_Image, 0, &seq_->m_BinaryPalette), 0x40000u);
    }
    Running(c.code);
    // Preset to 1 so that the zero expected after Stop is the work of Stop.
    scan_.Motion.nStamp = 1;
    fake_->log.clear();
    EXPECT_EQ(seq_->Stop(), 0u);
    EXPECT_EQ(seq_->m_pStepTable, nullptr);
    EXPECT_EQ(scan_.Motion.nStamp, 0);
    EXPECT_EQ(Calls(fake_, "ifStopImage"), 1);
    if (c.code == 0) {
      EXPECT_NE(seq_->m_Image.hImageData, 0u) << "before any step the page stays with the sequence";
    } else {
      EXPECT_EQ(seq_->m_Image.hImageData, 0u) << "the page's block is freed";
    }
    // Unloading is used as a question here: the low word 0x2302 is the library's answer when it
    // has no page to give back. It has to come in the case that loaded a page as well as in those
    // that did not.
    LIB_IMAGE probe{};
    EXPECT_EQ(library_.lbUnloadImage(&probe) & 0xFFFF, 0x2302u) << "the library holds no page afterwards";
  }

  // A device failure is answered and the page is kept for the caller's clean-up.
  Page(10, 10, 100);
  Running(0x202);
  // The same step 0x202 loses its block in the cases above, so it is the device's failure that
  // keeps the page here.
  fake_->answers["ifStopImage"] = {0x58892};
  EXPECT_EQ(seq_->Stop(), 0x8892u);
  EXPECT_NE(seq_->m_Image.hImageData, 0u);
  // A current step missing from the table.
  Running(0x777);
  // A step code that the table does not list is answered with 0x2103, yet the table is dropped all
  // the same, so the sequence does not stay blocked by it.
  EXPECT_EQ(seq_->Stop(), 0x2103u);
  EXPECT_EQ(seq_->m_pStepTable, nullptr);
}

TEST_F(Sequence, PalettesAndTheKeptCopy) {
  // In the entries checked, red is the index and blue is 255 less the index: entry 100 has red 100
  // and blue 155, entry 200 has red 200 and blue 55. Green follows no single ramp: it is 200 at
  // entry 100, 0 at entry 200 and 255 at entry 255.
  const SCN_PALETTE& c = seq_->m_ColorPalette;
  EXPECT_EQ(c.dwCount, 256u);
  EXPECT_EQ((std::vector<int>{c.Entry[100].index, c.Entry[100].red, c.Entry[100].green, c.Entry[100].blue}),
            (std::vector<int>{100, 100, 200, 155}));
  EXPECT_EQ((std::vector<int>{c.Entry[200].red, c.Entry[200].green, c.Entry[200].blue}), (std::vector<int>{200, 0, 55}));
  EXPECT_EQ((std::vector<int>{c.Entry[0].red, c.Entry[255].green}), (std::vector<int>{0, 255}));
  // The entry number is a set of colour bits, 4 for red, 2 for green and 1 for blue. Entry 4 is
  // therefore red without green, and entry 3 has green and blue. MergePlanes builds its pixel
  // values with the same bits.
  EXPECT_EQ(seq_->m_EightColorPalette.dwCount, 8u);
  EXPECT_EQ((std::vector<int>{seq_->m_EightColorPalette.Entry[4].red, seq_->m_EightColorPalette.Entry[4].green,
                              seq_->m_EightColorPalette.Entry[3].green, seq_->m_EightColorPalette.Entry[3].blue}),
            (std::vector<int>{255, 0, 255, 255}));
  EXPECT_EQ(seq_->m_GrayPalette.dwKind, 1u);
  EXPECT_EQ(seq_->m_BinaryPalette.Entry[1].blue, 255);

  SCN_PALETTE out;
  // Six compositions share four palettes: 0 and 1 use the binary one, 3 and 4 the eight-colour
  // one.
  struct Case {
    int composition;
    const SCN_PALETTE* expected;
  } cases[] = {{0, &seq_->m_BinaryPalette}, {1, &seq_->m_BinaryPalette}, {2, &seq_->m_GrayPalette},
               {3, &seq_->m_EightColorPalette}, {4, &seq_->m_EightColorPalette}, {5, &seq_->m_ColorPalette}};
  for (const Case& k : cases) {
    seq_->m_Image.nImageComposition = k.composition;
    ASSERT_EQ(seq_->GetPaletteData(&out), 0u);
    EXPECT_EQ(std::memcmp(&out, k.expected, sizeof out), 0) << k.composition;
  }
  seq_->m_Image.nImageComposition = 7;
  // The fill with 0x77 makes sure that the 2056 zero bytes counted below were written by the call.
  // A composition without a palette is answered with zeros and success, not with an error.
  std::memset(&out, 0x77, sizeof out);
  ASSERT_EQ(seq_->GetPaletteData(&out), 0u);
  EXPECT_EQ(std::count(reinterpret_cast<char*>(&out), reinterpret_cast<char*>(&out + 1), 0), 2056);
  EXPECT_EQ(seq_->KeepPalette(), 0u);
  EXPECT_EQ(seq_->m_pKeptPalette, nullptr) << "composition 7 keeps nothing";

  // The page's own palette wins over the standard one and outlives the page.
  seq_->m_Image.nImageComposition = 2;
  seq_->m_Image.Palette.dwCount = 1;
  seq_->m_Image.Palette.Entry[0].red = 9;
  ASSERT_EQ(seq_->KeepPalette(), 0u);
  // The cleared image has composition 0, for which the table above gives the binary palette.
  // Getting the single entry with red 9 therefore shows that the kept copy is asked first.
  seq_->m_Image = LIB_IMAGE{};
  ASSERT_EQ(seq_->GetPaletteData(&out), 0u);
  EXPECT_EQ(out.dwCount, 1u);
  EXPECT_EQ(out.Entry[0].red, 9);
  EXPECT_EQ(seq_->GetPaletteData(nullptr), 0x1000u);
}

// A block is the largest number of whole lines that fits: 0x7FFF is 32767 bytes, so 327 lines of
// 100 bytes, or 32700. Three blocks make 98100 bytes, and of the fourth only the missing 1900 are
// taken. ReadImageBlock answers 2 while the page goes on and 3 when it is complete.
TEST_F(Sequence, BlocksOfWholeLinesUntilThePageIsComplete) {
  Page(1000, 100, 100000);
  seq_->m_dwBlockSize = 0x7FFF;
  fake_->imageBytes = {32700, 32700, 32700, 32700};
  std::uint32_t total = 0, done = 0;
  std::vector<int> results;
  for (int i = 0; i < 4; ++i) results.push_back(seq_->ReadImageBlock(&seq_->m_Image, &seq_->m_dwReceived, &total, &done));
  EXPECT_EQ(results, (std::vector<int>{2, 2, 2, 3}));
  EXPECT_EQ(fake_->log, std::vector<std::string>(4, "ifGetImage(32700,100)")) << "327 lines a block";
  EXPECT_EQ(seq_->m_dwReceived, 100000u) << "only the bytes that complete the page";
  EXPECT_EQ(total, 100000u);
  EXPECT_EQ(done, 100000u);
  EXPECT_EQ(seq_->m_nPlaneMode, -1);
  const std::vector<std::uint8_t> data = Bytes(seq_->m_Image.hImageData);
  EXPECT_EQ(std::count(data.begin(), data.end(), 0x5A), 100000);
}

// A block read straight into a page block that has room for it leaves the
// page as a read through a block of its own does, whatever the device writes
// beside what it says it sent.
TEST_F(Sequence, ReadsIntoThePageKeepWhatABlockOfItsOwnWouldGive) {
  // The bytes the device puts into the buffer and the number it reports are scripted apart, so
  // that they can disagree. In the fourth case it reports 40000 for a request of 32700.
  struct Case {
    const char* what;
    std::vector<std::uint32_t> written, claimed, answers;
  } cases[] = {
      {"whole blocks", {32700, 32700}, {}, {0x50000, 0x50000}},
      {"fewer bytes said than written", {32700, 32700}, {32000, 100}, {0x50000, 0x50000}},
      {"more bytes said than written", {100, 32700}, {32700, 200}, {0x50000, 0x50000}},
      {"more said than asked for", {32700}, {40000}, {0x50000}},
      {"a failed read after writing", {32700, 32700}, {}, {0x50000, 0x58892}},
      {"still working, then the end of the page", {32700, 5000}, {0, 5000}, {0x58FF2, 0x58005}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<std::uint8_t>> pages;
    std::vector<std::uint32_t> received;
    // Each script runs twice. With 0 bytes allocated the read cannot go into the page and needs
    // its own buffer; with 100000 the page has room for the whole block.
    for (std::uint32_t allocated : {0u, 100000u}) {  // a block of its own, then the page's room
      Page(1000, 100, allocated);
      seq_->m_dwReceived = 0;
      seq_->m_dwBlockSize = 0x7FFF;
      fake_->imageBytes.assign(c.written.begin(), c.written.end());
      fake_->imageClaims.assign(c.claimed.begin(), c.claimed.end());
      fake_->answers["ifGetImage"].assign(c.answers.begin(), c.answers.end());
      std::uint32_t total = 0, done = 0;
      for (std::size_t i = 0; i < c.written.size(); ++i)
        seq_->ReadImageBlock(&seq_->m_Image, &seq_->m_dwReceived, &total, &done);
      // The case with the failed read leaves an error in the process state, which must not reach
      // the next run.
      ScProcessState().lastError.TakeAndClear();
      received.push_back(seq_->m_dwReceived);
      // The two runs may end with blocks of different sizes. Bringing both to the full page lets
      // the comparison below cover the bytes after the received count too, where a stray write
      // into the page would show.
      ASSERT_EQ(seq_->ResizeImageData(&seq_->m_Image, 100000), 0u);
      pages.push_back(Bytes(seq_->m_Image.hImageData));
    }
    EXPECT_EQ(received[0], received[1]);
    EXPECT_TRUE(pages[0] == pages[1]);
    EXPECT_GT(std::count(pages[1].begin(), pages[1].end(), 0x5A), 0);
  }
}

// The device sends 32700 and 17300 bytes, half of the page, and ends with 0x8005. ReadImageBlock
// takes that as the end and answers 3, unlike ReadLimitedBlock of CScanSequence3, which reads on
// after the same word.
TEST_F(Sequence, AShortPageEndsAtTheDevicesWordAndIsPadded) {
  for (int polarity : {1, 0}) {
    SCOPED_TRACE(polarity);
    Page(1000, 100, 50000, polarity);
    seq_->m_dwReceived = 0;
    seq_->m_dwBlockSize = 0x7FFF;
    fake_->imageBytes = {32700, 17300};
    fake_->answers["ifGetImage"] = {0x50000, 0x58005};
    std::uint32_t total = 0, done = 0;
    EXPECT_EQ(seq_->ReadImageBlock(&seq_->m_Image, &seq_->m_dwReceived, &total, &done), 2);
    EXPECT_EQ(seq_->ReadImageBlock(&seq_->m_Image, &seq_->m_dwReceived, &total, &done), 3);
    EXPECT_EQ(seq_->m_dwReceived, 50000u);
    // The two counters report the complete page, while m_dwReceived keeps the 50000 bytes that
    // arrived. PadImageData needs that true count to know where the filling begins.
    EXPECT_EQ(done, 100000u);
    EXPECT_EQ(total, 100000u);
    ASSERT_EQ(seq_->PadImageData(&seq_->m_Image, &seq_->m_dwReceived), 0u);
    EXPECT_EQ(seq_->m_dwReceived, 100000u);
    const std::vector<std::uint8_t> data = Bytes(seq_->m_Image.hImageData);
    ASSERT_EQ(data.size(), 100000u) << "grown to the page";
    EXPECT_EQ(std::count(data.begin(), data.begin() + 50000, 0x5A), 50000);
    // The missing half is filled according to the polarity, 0xFF for 1 and 0x00 for 0.
    EXPECT_EQ(std::count(data.begin() + 50000, data.end(), polarity == 1 ? 0xFF : 0x00), 50000);
    FreeGlobal(seq_->m_Image.hImageData);
  }
}

TEST_F(Sequence, BlockReadFailuresAndRetries) {
  Page(1000, 100, 100000);
  seq_->m_dwBlockSize = 0x7FFF;
  std::uint32_t total = 0, done = 0;
  // The low word 0x8FF2 means that the device is not ready yet. The answer 1 asks the caller to
  // try again, and the 32700 scripted bytes are not counted.
  fake_->answers["ifGetImage"] = {0x58FF2};
  fake_->imageBytes = {32700};
  EXPECT_EQ(seq_->ReadImageBlock(&seq_->m_Image, &seq_->m_dwReceived, &total, &done), 1) << "device still working";
  EXPECT_EQ(seq_->m_dwReceived, 0u);
  fake_->answers["ifGetImage"] = {0x58892};
  // The result can only say -1, so the reason travels through the last error of the process state
  // and has to be taken from there.
  EXPECT_EQ(seq_->ReadImageBlock(&seq_->m_Image, &seq_->m_dwReceived, &total, &done), -1);
  EXPECT_EQ(ScProcessState().lastError.TakeAndClear(), 0x8892u);

  // Each of these geometries leaves no whole line to ask for, and all three end with the same
  // error 0x2108.
  struct Case {
    const char* what;
    std::int32_t bytesPerLine, bits;
    std::uint32_t block;
  } cases[] = {
      {"no line size", 0, 1, 0x7FFF},
      {"a block smaller than a line", 100, 1, 99},
      {"a geometry without line bytes (24 bits on a 32-bit boundary)", 100, 24, 0x7FFF},
  };
  for (const Case& c : cases) {
    seq_->m_Image.nBytesPerLine = c.bytesPerLine;
    seq_->m_Image.nBitsPerPixel = c.bits;
    seq_->m_Image.nLineBoundary = c.bits == 24 ? 32 : 8;
    seq_->m_dwBlockSize = c.block;
    EXPECT_EQ(seq_->ReadImageBlock(&seq_->m_Image, &seq_->m_dwReceived, &total, &done), -1) << c.what;
    EXPECT_EQ(ScProcessState().lastError.TakeAndClear(), 0x2108u) << c.what;
  }
  EXPECT_EQ(seq_->ReadImageBlock(nullptr, &seq_->m_dwReceived, &total, &done), -1);
  EXPECT_EQ(ScProcessState().lastError.TakeAndClear(), 0x1000u);
  // Without a page block to read into, the read's own block is allocated.
  Page(1000, 100, 0);
  seq_->m_dwBlockSize = 0x7FFF;
  // Armed after Page, so that the allocation that fails belongs to the read. The 0 further down
  // switches the failure off again for whatever follows.
  w32test::FailNthGlobalAlloc(1);
  EXPECT_EQ(seq_->ReadImageBlock(&seq_->m_Image, &seq_->m_dwReceived, &total, &done), -1);
  EXPECT_EQ(ScProcessState().lastError.TakeAndClear(), 0x1020u);
  w32test::FailNthGlobalAlloc(0);
}

// Mode 1 takes three byte planes per line and weaves them into pixels of three bytes; mode 2 takes
// three bit planes and gives one byte per pixel. The result comes in a new block that the caller
// releases with delete[].
TEST_F(Sequence, ColourPlanesMergeIntoPixels) {
  // Two lines of 4 pixels, 24-bit: planes red, green, blue of 4 bytes each.
  std::vector<std::uint8_t> lines = {1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24,
                                     5, 6, 7, 8, 15, 16, 17, 18, 25, 26, 27, 28};
  std::uint32_t size = 0;
  std::uint8_t* block = nullptr;
  ASSERT_EQ(seq_->MergePlanes(1, 12, 24, lines.data(), &size, &block), 0u);
  ASSERT_EQ(size, 24u);
  // The first pixel takes byte 0 of each plane, 1, 11 and 21, and the second takes byte 1, which
  // is 2, 12 and 22.
  EXPECT_EQ(std::vector<std::uint8_t>(block, block + 6), (std::vector<std::uint8_t>{1, 11, 21, 2, 12, 22}));
  EXPECT_EQ(std::vector<std::uint8_t>(block + 21, block + 24), (std::vector<std::uint8_t>{8, 18, 28}));
  delete[] block;

  // Eight colours: one line of 8 pixels, one byte per plane.
  std::vector<std::uint8_t> eight = {0b10100000, 0b11000000, 0b10010000};
  // The first bits of the three planes are 1, 1, 1 and give 4 + 2 + 1 = 7. The second bits 0, 1, 0
  // give 2, the third 1, 0, 0 give 4 and the fourth 0, 0, 1 give 1. Three bytes of input so become
  // eight of output.
  ASSERT_EQ(seq_->MergePlanes(2, 3, 3, eight.data(), &size, &block), 0u);
  ASSERT_EQ(size, 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(block, block + 8), (std::vector<std::uint8_t>{7, 2, 4, 1, 0, 0, 0, 0}));
  delete[] block;

  // 20 bytes are one line of 12 and a rest of 8, which is refused. No bytes at all count as
  // success with a size of 0.
  EXPECT_EQ(seq_->MergePlanes(1, 12, 20, lines.data(), &size, &block), 0x2108u) << "not whole lines";
  EXPECT_EQ(seq_->MergePlanes(1, 12, 0, lines.data(), &size, &block), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(seq_->MergePlanes(1, 12, 24, nullptr, &size, &block), 0x1000u);
}

// AppendImageData enlarges the block as data arrives, and dwCarried[0] holds the allocated size,
// which can be larger than m_dwReceived.
TEST_F(Sequence, GrowingShrinkingAndLineBookkeeping) {
  Page(10, 100, 0);
  std::vector<std::uint8_t> data(600, 0x11);
  ASSERT_EQ(seq_->AppendImageData(&seq_->m_Image, &seq_->m_dwReceived, data.data(), 400), 0u);
  EXPECT_EQ(seq_->m_Image.dwCarried[0], 400u);
  // 500 bytes are needed and 400 are there. The block grows by half to 600 and not to the bare
  // 500, which leaves room for 100 more.
  ASSERT_EQ(seq_->AppendImageData(&seq_->m_Image, &seq_->m_dwReceived, data.data(), 100), 0u);
  EXPECT_EQ(seq_->m_Image.dwCarried[0], 600u) << "grown by half when the excess is small";
  // 500 and 600 bytes would be 1100, but the page is 10 lines of 100, so the last 100 are dropped.
  ASSERT_EQ(seq_->AppendImageData(&seq_->m_Image, &seq_->m_dwReceived, data.data(), 600), 0u);
  EXPECT_EQ(seq_->m_dwReceived, 1000u) << "cut to the page";
  EXPECT_EQ(seq_->m_Image.dwCarried[0], 1000u);
  EXPECT_EQ(seq_->AppendImageData(&seq_->m_Image, &seq_->m_dwReceived, data.data(), 0), 0u);
  EXPECT_EQ(seq_->AppendImageData(nullptr, &seq_->m_dwReceived, data.data(), 1), 0x1000u);

  // 750 bytes hold seven whole lines. The 50 bytes of the eighth are left out of the data size.
  ASSERT_EQ(seq_->SetLinesFromData(&seq_->m_Image, 750), 0u);
  EXPECT_EQ(seq_->m_Image.nLines, 7);
  EXPECT_EQ(seq_->m_Image.dwDataSize, 700u);
  EXPECT_EQ(process_.Image.nLines, 7) << "the job's record follows";
  // No bytes means no page: the block is freed and the line size is cleared as well. The following
  // call then has nothing to divide by and answers 0x2108.
  ASSERT_EQ(seq_->SetLinesFromBytes(&seq_->m_Image, 0), 0u);
  EXPECT_EQ(seq_->m_Image.hImageData, 0u);
  EXPECT_EQ(seq_->m_Image.nBytesPerLine, 0);
  EXPECT_EQ(seq_->SetLinesFromBytes(&seq_->m_Image, 10), 0x2108u);

  // Armed before Page, which allocates nothing for a size of 0, so the failure falls on
  // ResizeImageData. Afterwards the handle and the recorded size are both 0 and still agree.
  w32test::FailNthGlobalAlloc(1);
  Page(10, 100, 0);
  EXPECT_EQ(seq_->ResizeImageData(&seq_->m_Image, 500), 0x1020u);
  EXPECT_EQ(seq_->m_Image.hImageData, 0u);
  EXPECT_EQ(seq_->m_Image.dwCarried[0], 0u);
  w32test::FailNthGlobalAlloc(0);
}

// CopyOutBlock answers -1 while more is to come and 0 with the last block. A 4096-byte buffer
// takes 40 lines, 4000 bytes, so 25 blocks carry the page. Compressed data is cut without regard
// to lines: 24 full buffers are 98304 bytes, and 1696 remain.
TEST_F(Sequence, MemoryBlocksAreWholeLinesUnlessCompressed) {
  struct Case {
    const char* what;
    std::uint32_t buffer;
    int compression;
    int blocks;             // answers of -1 before the 0
    std::uint32_t lastOut;  // bytes of the last block
  } cases[] = {
      {"4,096-byte buffer", 4096, 0, 24, 4000},
      {"compressed", 4096, 1, 24, 1696},
      {"one line a block", 100, 0, 999, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Page(1000, 100, 100000);
    FillGlobal(seq_->m_Image.hImageData, 0x33);
    std::vector<std::uint8_t> buffer(c.buffer);
    std::uint32_t written = 0, total = 0;
    seq_->m_dwBlockSize = c.buffer;
    seq_->m_pMemoryBuffer = buffer.data();
    seq_->m_pWritten = &written;
    seq_->m_nCompression = c.compression;
    int minusOnes = 0, answer = 0;
    // The limit of 5000 ends the loop should the answer never change; the longest case needs 999
    // rounds.
    while ((answer = seq_->CopyOutBlock()) == -1 && minusOnes < 5000) {
      ++minusOnes;
      total += written;
      if (c.compression == 0) {
        EXPECT_EQ(written % 100, 0u);
      }
    }
    // The last block comes with the answer 0, which leaves the loop before its bytes are added.
    total += written;
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(minusOnes, c.blocks);
    EXPECT_EQ(written, c.lastOut);
    EXPECT_EQ(total, 100000u);
    EXPECT_EQ(seq_->m_Image.hImageData, 0u) << "the page is cleared after the last block";
    EXPECT_EQ(seq_->m_dwCopied, 0u);
  }
  // Buffers that can never finish the page end the call.
  for (int compression : {0, 1}) {
    Page(10, 100, 1000);
    // 99 bytes cannot take a line of 100, and a compressed copy into 0 bytes would not advance
    // either. The error 0x2107 keeps a caller that loops on -1 from running forever.
    seq_->m_dwBlockSize = compression == 0 ? 99 : 0;
    seq_->m_nCompression = compression;
    EXPECT_EQ(seq_->CopyOutBlock(), 0x2107) << compression;
    seq_->ClearImage();
  }
  Page(10, 0, 1000);
  seq_->m_dwBlockSize = 100;
  seq_->m_nCompression = 0;
  EXPECT_EQ(seq_->CopyOutBlock(), 0x1000) << "no line size";
  seq_->ClearImage();
  EXPECT_EQ(seq_->CopyOutBlock(), 0x1000) << "no page";
}

// A line is rounded up to 32 bits. 1001 pixels of 1 bit become 1024 pixels or 128 bytes, and 5
// pixels of 4 bits are 20 bits, which become 32: 8 pixels in 4 bytes. Depths 3 and 24 are refused
// with 0x1010, a depth of 0 with 0x1000.
TEST_F(Sequence, DIBLineSizesAndTheSizeAnswer) {
  struct Case {
    std::uint32_t pixels, lines;
    int bits;
    std::uint32_t rc, pixelsOut, lineBytes, imageBytes;
  } cases[] = {
      {1001, 10, 1, 0, 1024, 128, 1280}, {101, 3, 8, 0, 104, 104, 312}, {8, 1, 1, 0, 32, 4, 4},
      {5, 2, 4, 0, 8, 4, 8},             {0, 5, 8, 0, 0, 0, 0},         {100, 1, 24, 0x1010, 0, 0, 0},
      {100, 1, 3, 0x1010, 0, 0, 0},      {100, 1, 0, 0x1000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t p = 0, b = 0, l = 0, i = 0;
    EXPECT_EQ(seq_->GetDIBLineSize(c.pixels, c.lines, c.bits, &p, &b, &l, &i), c.rc) << c.pixels << " " << c.bits;
    if (c.rc != 0) continue;
    EXPECT_EQ(p, c.pixelsOut);
    EXPECT_EQ(b, 32u);
    EXPECT_EQ(l, c.lineBytes);
    EXPECT_EQ(i, c.imageBytes);
  }
  EXPECT_EQ(seq_->GetDIBLineSize(8, 1, 1, nullptr, nullptr, nullptr, nullptr), 0x1000u);
  std::uint32_t only = 0;
  // One place for an answer is enough, and the others may be null; the call is refused when all
  // four are.
  EXPECT_EQ(seq_->GetDIBLineSize(9, 1, 1, nullptr, nullptr, &only, nullptr), 0u);
  EXPECT_EQ(only, 4u);

  LIB_IMAGE im{};
  im.nPixelsPerLine = 1001;
  im.nLines = 500;
  im.nBitsPerPixel = 1;
  im.nXResolution = 300;
  im.nYResolution = 200;
  SCN_PAPER_SIZE answer;
  // The pattern shows that the zeros expected for the unit, the fraction and the offset are
  // written by the call. The width answered is the padded 1024, not the page's 1001.
  std::memset(&answer, 0x55, sizeof answer);
  ASSERT_EQ(seq_->MakeSizeAnswer(&im, &answer), 0u);
  EXPECT_EQ((std::vector<int>{answer.Width.Whole, answer.Length.Whole, answer.nBasicXResolution,
                              answer.nBasicYResolution, answer.nUnit, answer.Width.Frac, answer.XOffset.Whole}),
            (std::vector<int>{1024, 500, 300, 200, 0, 0, 0}));
  im.nBitsPerPixel = 24;
  EXPECT_EQ(seq_->MakeSizeAnswer(&im, &answer), 0x1010u) << "24-bit pages are refused";
  EXPECT_EQ(seq_->MakeSizeAnswer(nullptr, &answer), 0x1000u);
}

// 1001 pixels of 1 bit take 126 bytes, and padding makes that 128 bytes or 1024 pixels. The two
// new bytes get the polarity's fill, 0xFF or 0, and the geometry fields change together with the
// data.
TEST_F(Sequence, LinesPaddedToFourBytes) {
  for (int polarity : {1, 0}) {
    Page(3, 126, 378, polarity);
    seq_->m_Image.nPixelsPerLine = 1001;
    FillGlobal(seq_->m_Image.hImageData, 0x42);
    ASSERT_EQ(seq_->PadLinesTo4Bytes(&seq_->m_Image), 0u);
    EXPECT_EQ(seq_->m_Image.nBytesPerLine, 128);
    EXPECT_EQ(seq_->m_Image.nPixelsPerLine, 1024);
    EXPECT_EQ(seq_->m_Image.nLineBoundary, 32);
    EXPECT_EQ(seq_->m_Image.dwDataSize, 384u);
    const std::vector<std::uint8_t> d = Bytes(seq_->m_Image.hImageData);
    ASSERT_EQ(d.size(), 384u);
    const std::uint8_t pad = polarity == 1 ? 0xFF : 0;
    for (int y = 0; y < 3; ++y) {
      EXPECT_EQ(std::count(d.begin() + y * 128, d.begin() + y * 128 + 126, 0x42), 126);
      EXPECT_EQ(d[y * 128 + 126], pad);
      EXPECT_EQ(d[y * 128 + 127], pad);
    }
    seq_->ClearImage();
  }
}

// A page of megabytes padded after a block of its size was freed with all
// its bytes set, its own block ending before its last lines or holding more
// than its lines: the padded page is exactly its padded lines, the old
// block's bytes, zeros where it had none and the polarity's pad, as a freshly
// cleared block would hold them.
TEST_F(Sequence, LargeLinesPaddedOverFreedMemoryHoldNothingOld) {
  constexpr std::uint32_t kLines = 1100, kLine = 1001, kPadded = 1004;
  // The three sizes are 1099599, 1101100 and 1109400 bytes. The first lacks the whole last line
  // and 500 bytes of the one before, the second fits exactly and the third has bytes beyond the
  // padded page.
  for (std::uint32_t have : {kLines * kLine - kLine - 500, kLines * kLine, kLines * kPadded + 5000}) {
    for (int polarity : {1, 0}) {
      SCOPED_TRACE(testing::Message() << have << " bytes, polarity " << polarity);
      // This block has the size of the padded page, so its memory may be handed out again for it.
      // Bytes of 0xAB left standing there would be counted as wrong below.
      HGLOBAL old = GlobalAlloc(GMEM_MOVEABLE, kLines * kPadded);
      ASSERT_NE(old, 0u);
      FillGlobal(old, 0xAB);
      FreeGlobal(old);
      Page(kLines, kLine, have, polarity);
      FillGlobal(seq_->m_Image.hImageData, 0x42);
      ASSERT_EQ(seq_->PadLinesTo4Bytes(&seq_->m_Image), 0u);
      EXPECT_EQ(seq_->m_Image.dwDataSize, kLines * kPadded);
      const std::vector<std::uint8_t> d = Bytes(seq_->m_Image.hImageData);
      ASSERT_EQ(d.size(), std::size_t{kLines} * kPadded);
      const std::uint8_t pad = polarity == 1 ? 0xFF : 0;
      std::size_t wrong = 0;
      for (std::uint32_t y = 0; y < kLines; ++y)
        for (std::uint32_t x = 0; x < kPadded; ++x) {
          // The source is addressed in lines of 1001 bytes and the result in lines of 1004. The
          // pad columns are tested first, because they hold the pad even in lines for which the
          // old block had no data.
          const std::size_t from = std::size_t{y} * kLine + x;
          const std::uint8_t want = x >= kLine ? pad : from < have ? 0x42 : 0;
          // The differences are counted and checked once, as one expectation for each of over a
          // million bytes would flood the log.
          wrong += d[std::size_t{y} * kPadded + x] != want;
        }
      EXPECT_EQ(wrong, 0u);
      seq_->ClearImage();
    }
  }
  // No memory for the padded lines: 0x1020, and the page stays as it was.
  Page(kLines, kLine, kLines * kLine);
  FillGlobal(seq_->m_Image.hImageData, 0x42);
  // Armed only after the page has its block, so that the padded copy is what cannot be allocated.
  // The page must then keep its old line size and bytes.
  w32test::FailNthGlobalAlloc(1);
  EXPECT_EQ(seq_->PadLinesTo4Bytes(&seq_->m_Image), 0x1020u);
  w32test::FailNthGlobalAlloc(0);
  EXPECT_EQ(seq_->m_Image.nBytesPerLine, static_cast<std::int32_t>(kLine));
  const std::vector<std::uint8_t> d = Bytes(seq_->m_Image.hImageData);
  EXPECT_EQ(std::count(d.begin(), d.end(), 0x42), static_cast<std::ptrdiff_t>(kLines * kLine));
  seq_->ClearImage();
}

// The same device word weighs differently by step. 0x8FF2 means try again for all three, and
// 0x2403, 0x2702 and 0x88C0 are warnings throughout. 0x88CF fails DetectWidth but only warns in
// DetectDocumentWidth, and 0x8892 fails both, while DetectLength turns it into a warning.
TEST_F(Sequence, DeviceStepsSortWarningsFromFailures) {
  struct Case {
    std::uint32_t device;
    int width, documentWidth, length;
    std::uint32_t warning, error;  // for the width steps
  } cases[] = {
      {0x50000, 0, 0, 0, 0, 0},       {0x58FF2, 1, 1, 1, 0, 0},     {0x52403, 0, 0, 0, 0x2403, 0},
      {0x52702, 0, 0, 0, 0x2702, 0},  {0x588C0, 0, 0, 0, 0x88C0, 0}, {0x588CF, -1, 0, 0, 0, 0x88CF},
      {0x58892, -1, -1, 0, 0, 0x8892},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    ScProcessState().lastError.Set(0);
    ScProcessState().pendingWarning.Set(0);
    // Two answers are queued because DetectWidth and DetectDocumentWidth both call ifDetectWidth
    // and each takes one.
    fake_->answers["ifDetectWidth"] = {c.device, c.device};
    fake_->answers["ifDetectLength"] = {c.device};
    EXPECT_EQ(seq_->DetectWidth(), c.width);
    const std::uint32_t w1 = ScProcessState().pendingWarning.TakeAndClear();
    const std::uint32_t e1 = ScProcessState().lastError.TakeAndClear();
    EXPECT_EQ(w1, c.warning);
    EXPECT_EQ(e1, c.width == -1 ? c.error : 0u);
    EXPECT_EQ(seq_->DetectDocumentWidth(), c.documentWidth);
    const std::uint32_t w2 = ScProcessState().pendingWarning.TakeAndClear();
    EXPECT_EQ(w2, c.device == 0x588CF ? 0x88CFu : c.warning);
    // DetectDocumentWidth leaves an error for 0x8892. It is removed here so that the last check of
    // the loop speaks for DetectLength alone.
    ScProcessState().lastError.TakeAndClear();
    EXPECT_EQ(seq_->DetectLength(), c.length);
    const std::uint32_t w3 = ScProcessState().pendingWarning.TakeAndClear();
    EXPECT_EQ(w3, (c.device & 0xFFFF) == 0 || c.device == 0x58FF2 ? 0u : (c.device & 0xFFFF))
        << "every length failure becomes a warning";
    EXPECT_EQ(ScProcessState().lastError.TakeAndClear(), 0u);
  }
}

// The horizontal offset of the scan window, 321, is copied to the enabled entries of the front and
// of the back. The -5 in a disabled entry is a marker that must survive.
TEST_F(Sequence, EndorserWindowFollowsTheScanWindow) {
  process_.Front.Endorser[0].bEnable = 1;
  process_.Back.Endorser[4].bEnable = 1;
  process_.Front.Endorser[1].Data.nWindowX = -5;
  scan_.Window.Image.lXOffset = 321;
  ASSERT_EQ(seq_->SetEndorserWindow(&process_, &scan_.Window), 0u);
  EXPECT_EQ(process_.Front.Endorser[0].Data.nWindowX, 321);
  EXPECT_EQ(process_.Back.Endorser[4].Data.nWindowX, 321);
  EXPECT_EQ(process_.Front.Endorser[1].Data.nWindowX, -5) << "disabled entries keep theirs";
  EXPECT_EQ(seq_->SetEndorserWindow(nullptr, &scan_.Window), 0x1000u);
}

// HandOverDIB passes the page's block to the caller, who then has to free it, and forgets both the
// handle and the place for the answer. That is why a second call finds nothing and answers 0x1000.
TEST_F(Sequence, DeliveryHandsTheBlockOverOrClearsIt) {
  Page(10, 100, 1000);
  HGLOBAL dib = 0;
  seq_->m_pDIBAnswer = &dib;
  seq_->m_dwBlockSize = 4096;
  const HGLOBAL block = seq_->m_Image.hImageData;
  GlobalLock(block);  // a lock left by an earlier step is undone
  ASSERT_EQ(seq_->HandOverDIB(), 0u);
  EXPECT_EQ(dib, block);
  EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);
  EXPECT_EQ(seq_->m_Image.hImageData, 0u);
  EXPECT_EQ(seq_->m_pDIBAnswer, nullptr);
  EXPECT_EQ(seq_->HandOverDIB(), 0x1000u);
  GlobalFree(dib);

  Page(10, 100, 1000);
  // The job's record gets a block of its own, so that the zero handle below shows
  // FinishFileTransfer clearing the record too.
  process_.Image.hImageData = GlobalAlloc(GHND, 10);
  seq_->m_strFilePath = "C:\\page.tif";
  seq_->m_nFileType = 1;
  ASSERT_EQ(seq_->FinishFileTransfer(), 0u);
  EXPECT_TRUE(seq_->m_strFilePath.empty());
  EXPECT_EQ(process_.Image.hImageData, 0u);
}

}  // namespace

namespace {

using jobtest::SequenceRoot;

// Scripts the paper that the device reports, for the tests of how a detected size reaches the
// window, the page and the job's record.
class PaperSize : public SequenceRoot {
 protected:
  void Detected(int x, int y, int width, int length) {
    // Without this flag the device leaves the caller's size record as it was preset.
    fake_->paperSet = true;
    fake_->paper = SCN_PAPER_SIZE{};
    fake_->paper.XOffset.Whole = x;
    fake_->paper.YOffset.Whole = y;
    fake_->paper.Width.Whole = width;
    fake_->paper.Length.Whole = length;
  }
};

// The width is cut down to the line boundary, where the DIB sizes round up: 1001 pixels of 1 bit
// on a boundary of 8 become 1000, or 125 bytes, and 500 lines make 62500. The paper size is asked
// before the window is sent, because the window is made from it.
TEST_F(PaperSize, TheDetectedSizeSetsWindowPageAndImprintWindow) {
  Detected(10, 20, 1001, 500);
  process_.Image.nLineBoundary = 8;
  process_.Image.nBitsPerPixel = 1;
  process_.Front.Endorser[2].bEnable = 1;
  ASSERT_EQ(seq_->SetPaperWindow(), 0u);
  const SCN_WINDOW_IMAGE& w = scan_.Window.Image;
  EXPECT_EQ((std::vector<int>{w.lXOffset, w.lYOffset, w.lWidth, w.lLength}), (std::vector<int>{10, 20, 1000, 500}))
      << "the window keeps to the page's whole bytes, so that the device's lines are the page's";
  const LIB_IMAGE& job = process_.Image;
  EXPECT_EQ((std::vector<int>{job.nPixelsPerLine, job.nLines, static_cast<int>(job.dwDataSize), job.nBytesPerLine}),
            (std::vector<int>{1000, 500, 62500, 125}))
      << "the width cut to whole bytes";
  EXPECT_EQ(seq_->m_Image.nPixelsPerLine, 1000) << "the current image takes the geometry";
  EXPECT_EQ(seq_->m_Image.dwDataSize, 62500u);
  EXPECT_EQ(process_.Front.Endorser[2].Data.nWindowX, 10);
  EXPECT_EQ(fake_->log, (std::vector<std::string>{"ifGetPaperSize", "ifSetWindow(1,0)"}));

  // Without line boundary or depth the page keeps its geometry.
  process_.Image.nBitsPerPixel = 0;
  // 7 is a marker: with a depth of 0 no line size can be worked out, so the page keeps its fields
  // while the scan window still takes the 64.
  process_.Image.nPixelsPerLine = 7;
  Detected(0, 0, 64, 64);
  ASSERT_EQ(seq_->ApplyPaperSize(), 0u);
  EXPECT_EQ(process_.Image.nPixelsPerLine, 7);
  EXPECT_EQ(scan_.Window.Image.lWidth, 64);

  fake_->answers["ifGetPaperSize"] = {0x58892};
  EXPECT_EQ(seq_->ApplyPaperSize(), 0x8892u);
  // The failure queued for ifGetPaperSize was used up by the call above, so SetPaperWindow gets
  // past the size and fails at the window.
  fake_->answers["ifSetWindow"] = {0x58890};
  EXPECT_EQ(seq_->SetPaperWindow(), 0x8890u);
}

// DetectPaperSize answers 1 while the device is busy, 0 when the size has been applied and -1 with
// the reason in the last error. The paper size is not asked for until the length detection has
// finished.
TEST_F(PaperSize, LengthDetectionRetriesThenApplies) {
  process_.Image.nLineBoundary = 8;
  process_.Image.nBitsPerPixel = 1;
  Detected(0, 0, 800, 300);
  fake_->answers["ifDetectLength"] = {0x58FF2, 0x50000};
  EXPECT_EQ(seq_->DetectPaperSize(), 1);
  EXPECT_EQ(Calls(fake_, "ifGetPaperSize"), 0);
  EXPECT_EQ(seq_->DetectPaperSize(), 0);
  EXPECT_EQ(seq_->m_Image.nLines, 300);
  // Both answers for ifDetectLength are used up by now, so the detection succeeds and the failure
  // comes from asking for the size.
  fake_->answers["ifGetPaperSize"] = {0x58892};
  EXPECT_EQ(seq_->DetectPaperSize(), -1);
  EXPECT_EQ(ScProcessState().lastError.TakeAndClear(), 0x8892u);
}

TEST_F(PaperSize, MaximumWindowAndPageBufferFollowTheModeFile) {
  scan_.Window.Image.lXOffset = 5;
  // SetMaxWindow passes on the whole word of the device, so success is 0x50000 here; callers have
  // to test the low word and not compare with 0.
  ASSERT_EQ(seq_->SetMaxWindow(), 0x50000u) << "the device's word";
  EXPECT_EQ(scan_.Window.Image.lXOffset, 0);
  EXPECT_EQ(Calls(fake_, "ifSetWindow(1,"), 1);
  SCN_PAPER_SIZE size;
  EXPECT_EQ(seq_->GetPaperSize(nullptr), 0x1000u);
  EXPECT_EQ(seq_->GetPaperSize(&size) & 0xFFFF, 0u);

  // A page within the maximum length gets a block of its data size.
  process_.Image = LIB_IMAGE{};
  process_.Image.nLines = 0;
  process_.Image.dwDataSize = 4000;
  process_.Image.nBytesPerLine = 100;
  // PrepareImageBuffer allocates the 4000 bytes of the job's data size, records them in
  // dwCarried[0] and starts the received count at 0.
  ASSERT_EQ(seq_->PrepareImageBuffer(), 0u);
  EXPECT_EQ(seq_->m_Image.dwCarried[0], 4000u);
  EXPECT_EQ(GlobalSize(seq_->m_Image.hImageData), 4000u);
  EXPECT_EQ(seq_->m_dwReceived, 0u);
  const HGLOBAL first = seq_->m_Image.hImageData;
  ASSERT_EQ(seq_->PrepareImageBuffer(), 0u) << "the page before is freed";
  EXPECT_NE(seq_->m_Image.hImageData, first);
  w32test::FailNthGlobalAlloc(1);
  EXPECT_EQ(seq_->PrepareImageBuffer(), 0x1020u);
  w32test::FailNthGlobalAlloc(0);

  // No window limits in the mode file: the profile manager's word.
  withArea_ = false;
  WriteMode("");
  EXPECT_NE(seq_->PrepareImageBuffer() & 0xFFFF, 0u);
  EXPECT_EQ(seq_->m_Image.hImageData, 0u);
  EXPECT_NE(seq_->SetMaxWindow() & 0xFFFF, 0u);
}

}  // namespace

namespace {

namespace fs = std::filesystem;

class Collaborators : public jobtest::SequenceRoot {};

// Goes through the life of a bare sequence: the values of its constructor, the refusal to work
// before Init, and the answers of the base where a derived sequence has its own operations.
TEST_F(Collaborators, InitAndTheBaseJobOperations) {
  jobtest::TestSequence fresh;
  EXPECT_EQ(fresh.m_nPage, 1);
  EXPECT_EQ(fresh.m_nPlaneMode, -1);
  EXPECT_EQ(fresh.m_bCountersInUse, 1);
  EXPECT_EQ(fresh.OperateScanner(3, 1, nullptr), 0x1000u) << "not initialised";
  EXPECT_EQ(fresh.Init(&loader_, &library_, &profile_, &scan_, nullptr), 0x1000u);
  // Both words are filled first, so that the zeros after Init show that a new job does not inherit
  // the errors and warnings of an earlier one.
  ScProcessState().lastError.Set(0x1234);
  ScProcessState().pendingWarning.Set(0x2403);
  ASSERT_EQ(fresh.Init(&loader_, &library_, &profile_, &scan_, &process_), 0u);
  EXPECT_EQ(ScProcessState().lastError.TakeAndClear(), 0u);
  EXPECT_EQ(ScProcessState().pendingWarning.TakeAndClear(), 0u);

  SCN_PAPER_SIZE size{};
  HGLOBAL dib = 0;
  int progress = 0, page = 1, side = 0;
  char buffer[16];
  char path[] = "C:\\page.bmp";
  std::uint32_t written = 0;
  // The base has no steps for these operations and answers 0x2102. A null pointer is noticed
  // before that and gives 0x1000. GetImageMemory and EndSequence differ: they succeed without
  // doing a scan.
  EXPECT_EQ(fresh.GetImageSize(&size, &progress, &page, &side), 0x2102u);
  EXPECT_EQ(fresh.GetImageSize(&size, &progress, nullptr, &side), 0x1000u);
  EXPECT_EQ(fresh.DetectDocumentSize(&size, &progress, &page, &side), 0x2102u);
  EXPECT_EQ(fresh.GetImageDIB(0, &dib, &progress, &page, &side), 0x2102u);
  EXPECT_EQ(fresh.GetImagePreview(0, nullptr, &progress, &page, &side), 0x1000u);
  EXPECT_EQ(fresh.GetImageFile(path, 1, 0, &progress, &page, &side), 0x2102u);
  EXPECT_EQ(fresh.GetImageFile(nullptr, 1, 0, &progress, &page, &side), 0x1000u);
  EXPECT_EQ(fresh.GetImageMemory(buffer, sizeof buffer, 0, &written, &progress, &page, &side), 0u);
  EXPECT_EQ(fresh.GetImageMemory(buffer, sizeof buffer, 0, nullptr, &progress, &page, &side), 0x1000u);
  EXPECT_EQ(fresh.EndSequence(), 0u);
}

// The image library loader on libraries that are missing or lack functions.
TEST_F(Collaborators, ImageLibraryLoaderWords) {
  // The loader tells three states apart: 0x41040 after a discard, 0x41030 when the file is missing
  // and 0x41000 when the file loads but lacks the functions.
  library_.Discard();
  EXPECT_EQ(library_.lbDoSkew(), 0x41040u) << "after the discard";
  LIB_IMAGE image{};
  EXPECT_EQ(library_.lbUnloadImage(&image), 0x41040u);

  // The library is renamed rather than deleted, because it has to be back in place for the load at
  // the end of the test.
  const fs::path lib = fs::path(scanctrl_) / "Library.so";
  const fs::path kept = fs::path(scanctrl_) / "Library.kept";
  fs::rename(lib, kept);
  CLBLoader missing;
  EXPECT_EQ(missing.Load(), 0x41030u);
  EXPECT_FALSE(missing.Loaded());

  // A library without any lb function: loaded, but every call is missing.
  fs::copy_file(fs::path(KESTO_FAKE_MODULES) / "full" / "fakeif.so", lib);
  // A failed Load does not always mean that nothing is held: here the module stays loaded, so
  // Discard is still needed to let it go.
  CLBLoader other;
  EXPECT_EQ(other.Load(), 0x41000u);
  EXPECT_TRUE(other.Loaded()) << "kept until the discard";
  EXPECT_EQ(other.lbDoSkew(), 0x41000u);
  char name[] = "x";
  EXPECT_EQ(other.lbDeleteFile(name), 0x41000u);
  other.Discard();
  EXPECT_FALSE(other.Loaded());
  fs::remove(lib);
  fs::rename(kept, lib);
  // The discard at the start emptied this loader, so it is loaded again from the restored file.
  // The path it reports ends in Library.dll although the file on disk is Library.so.
  ASSERT_EQ(library_.Load(), 0x40000u);
  EXPECT_NE(library_.Path().find("Library.dll"), std::string::npos);
}

}  // namespace
