// The software endorser's texts: the date template language on a fixed
// clock, counters and their ranges, and right-aligned counters imprinted
// through the real image library.
#include "job_fixture.h"

#include <climits>
#include <cstdlib>

namespace {

using jobtest::SequenceRoot;

class Endorser : public SequenceRoot {
 protected:
  void At(int year, int month, int day, int hour, int minute, int second) {
    w32test::UseManualClock(0, false);
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(minute);
    t.wSecond = static_cast<WORD>(second);
    w32test::SetLocalTime(t);
  }
  void TearDown() override {
    w32test::UseRealClock();
    SequenceRoot::TearDown();
  }
  static LIB_ENDORSER_ENTRY Entry(std::int32_t kind, std::int32_t start = 0, std::int32_t step = 0) {
    LIB_ENDORSER_ENTRY e{};
    e.bEnable = 1;
    e.nKind = kind;
    e.nCounterStart = start;
    e.nCounterStep = step;
    return e;
  }
};

TEST_F(Endorser, DateTemplates) {
  struct Case {
    const char* tmpl;
    std::uint32_t rc;
    const char* text;
  } cases[] = {
      {"yyyy/mm/dd", 0, "2001/ 3/ 5"},
      {"yy.MM.DD", 0, "01. 3. 5"},
      {"hh:uu:ss", 0, "09:05:07"},
      {"HH:UU:SS", 0, "09:05:07"},
      {"y\\y", 0, "1y"},
      {"hh\\h", 0, "09h"},
      {"yyyyyy", 0, "  2001"},
      {"y", 0, "1"},
      {"[yyyy-mm]", 0, "[2001- 3]"},
      {"No. 1-2", 0, "No. 1-2"},
      {"yymy", 0x2110, nullptr},
      {"yy\\yy", 0x2110, nullptr},
      {"y-y", 0x2110, nullptr},
      {"", 0x2110, nullptr},
  };
  At(2001, 3, 5, 9, 5, 7);
  for (const Case& c : cases) {
    std::string text = "unchanged";
    EXPECT_EQ(seq_->FormatDateText(c.tmpl, &text), c.rc) << c.tmpl;
    if (c.text != nullptr) {
      EXPECT_EQ(text, c.text) << c.tmpl;
    }
  }
  At(2026, 12, 19, 23, 59, 58);
  std::string text;
  ASSERT_EQ(seq_->FormatDateText("m/d hh:uu:ss", &text), 0u);
  EXPECT_EQ(text, "2/9 23:59:58") << "a short run keeps the value's last characters";
  EXPECT_EQ(seq_->FormatDateText(nullptr, &text), 0x1000u);
  EXPECT_EQ(seq_->FormatDateText("yy", nullptr), 0x1000u);
}

TEST_F(Endorser, TextsOfEachKind) {
  At(2001, 3, 5, 9, 5, 7);
  LIB_ENDORSER_ENTRY date = Entry(LIB_ENDORSE_DATE);
  std::strcpy(date.szDateFormat, "dd.mm.yyyy");
  LIB_ENDORSER_ENTRY fixed = Entry(LIB_ENDORSE_STRING);
  std::strcpy(fixed.szString, "RECEIVED");
  seq_->m_nPage = 4;
  LIB_ENDORSER_ENTRY up = Entry(LIB_ENDORSE_COUNT_UP, 100, 5);
  LIB_ENDORSER_ENTRY down = Entry(LIB_ENDORSE_COUNT_DOWN, 100, 50);
  LIB_ENDORSER_ENTRY other = Entry(9);
  std::strcpy(other.Data.szText, "old");
  struct Case {
    LIB_ENDORSER_ENTRY* entry;
    const char* text;
  } cases[] = {{&date, " 5. 3.2001"}, {&fixed, "RECEIVED"}, {&up, "115"}, {&down, "-50"}, {&other, ""}};
  for (const Case& c : cases) {
    ASSERT_EQ(seq_->MakeEndorserText(c.entry), 0u);
    EXPECT_STREQ(c.entry->Data.szText, c.text);
  }
  LIB_ENDORSER_ENTRY bad = Entry(LIB_ENDORSE_DATE);
  std::strcpy(bad.szDateFormat, "yymy");
  EXPECT_EQ(seq_->MakeEndorserText(&bad), 0x2110u);
  EXPECT_EQ(seq_->MakeEndorserText(nullptr), 0x1000u);
}

TEST_F(Endorser, CounterRanges) {
  struct Case {
    const char* what;
    bool up;
    std::int32_t start, step;
    int page, side;
    std::uint32_t rc;
    std::int64_t value;
  } cases[] = {
      {"second page", true, 99990, 5, 2, 0, 0, 99995},
      {"third page reaches 100000", true, 99990, 5, 3, 0, 0x2101, 100000},
      {"down below the range", false, -99990, 5, 3, 0, 0x2101, -100000},
      {"step clamped to 99999", false, 100, 250000, 2, 0, 0, -99899},
      {"start clamped to 99999", true, 500000, 0, 1, 0, 0, 99999},
      {"a product beyond 32 bits does not wrap into the range", true, 7, 65536, 65537, 0, 0x2101, 4294967303LL},
      {"a huge page number", false, 0, 99999, INT_MAX, 0, 0x2101, -99999LL * (INT_MAX - 1LL)},
      {"refused page", true, 1, 1, -1, 0, 0x2110, -1},
  };
  for (const Case& c : cases) {
    std::int64_t value = -1;
    EXPECT_EQ(seq_->CounterValue(c.up, c.start, c.step, c.page, c.side, &value), c.rc) << c.what;
    EXPECT_EQ(value, c.value) << c.what;
  }
  EXPECT_EQ(seq_->CounterValue(true, 0, 0, 1, 0, nullptr), 0x1000u);
  CScanSequence base;
  std::int64_t value = 0;
  EXPECT_EQ(base.CounterValue(true, 0, 0, 1, 0, &value), 0x2102u) << "no counter-step count in the base";
}

TEST_F(Endorser, CountersAreCheckedInTheirOwnDirectionOnTheFrontOnly) {
  process_.Front.Motion.bEndorser = 1;
  process_.Front.Endorser[0] = Entry(LIB_ENDORSE_COUNT_DOWN, 99999, 10);  // fails counting up
  process_.Front.Endorser[1] = Entry(LIB_ENDORSE_COUNT_UP, -99999, 10);   // fails counting down
  process_.Front.Endorser[2] = Entry(LIB_ENDORSE_COUNT_UP, 99999, 10);
  process_.Front.Endorser[2].bEnable = 0;
  process_.Back.Endorser[0] = Entry(LIB_ENDORSE_COUNT_UP, 99999, 10);  // the back record is not tested
  EXPECT_EQ(seq_->CheckCounters(3, 1), 0u);
  EXPECT_EQ(seq_->m_bCountersInUse, 1);
  process_.Front.Endorser[1].nCounterStart = 99999;
  EXPECT_EQ(seq_->CheckCounters(3, 0), 0x2101u);
  process_.Front.Motion.bEndorser = 0;
  EXPECT_EQ(seq_->CheckCounters(3, 0), 0u);
  EXPECT_EQ(seq_->m_bCountersInUse, 0);
  process_.Front.Motion.bEndorser = 1;
  process_.Front.Endorser[0] = Entry(LIB_ENDORSE_STRING);
  process_.Front.Endorser[1] = Entry(LIB_ENDORSE_DATE);
  EXPECT_EQ(seq_->CheckCounters(3, 0), 0u);
  EXPECT_EQ(seq_->m_bCountersInUse, 0) << "no counter entry";
}

// Imprints one front entry into a white page held by the real library and
// answers the first and last changed pixel columns.
class Imprint : public Endorser {
 protected:
  void SetUp() override {
    // The text drawing keeps font caches for the life of the process; the
    // job unloads the image library and with it the endorser, so the test
    // holds the drawing library the way a longer-lived user of it would.
    static const HMODULE gdi = LoadLibraryA((std::string(std::getenv("KESTO_STAGE")) + "/lib/libkesto_gdi.so").c_str());
    ASSERT_NE(gdi, nullptr);
    Endorser::SetUp();
  }
  std::pair<int, int> Columns(const LIB_ENDORSER_ENTRY& entry) {
    constexpr int kWidth = 800, kLines = 120, kLine = kWidth / 8;
    LIB_IMAGE page{};
    page.nImageComposition = LIB_COMP_BINARY;
    page.bPolarity = 1;  // paper in 1 bits: the white page below
    page.nXResolution = page.nYResolution = 200;
    page.nPixelsPerLine = kWidth;
    page.nLines = kLines;
    page.nLineBoundary = 8;
    page.nBitsPerPixel = 1;
    page.nBytesPerLine = kLine;
    page.dwDataSize = kLine * kLines;
    page.hImageData = GlobalAlloc(GHND, page.dwDataSize);
    page.dwCarried[0] = page.dwDataSize;
    FillGlobal(page.hImageData, white_);
    const std::vector<std::uint8_t> before = Bytes(page.hImageData);
    EXPECT_EQ(library_.lbLoadImage(&page, LIB_FORMAT_CHUNKY, &seq_->m_BinaryPalette), 0x40000u);
    for (auto& e : process_.Front.Endorser) e = LIB_ENDORSER_ENTRY{};
    process_.Front.Endorser[0] = entry;
    EXPECT_EQ(seq_->DoSoftwareEndorser(), 0u);
    EXPECT_EQ(library_.lbUnloadImage(&page), 0x40000u);
    const std::vector<std::uint8_t> after = Bytes(page.hImageData);
    seq_->FreeGlobal(&page.hImageData);
    int first = INT_MAX, last = -1;
    for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
      const std::uint8_t d = before[i] ^ after[i];
      for (int b = 0; b < 8; ++b)
        if (d & (0x80 >> b)) {
          const int x = static_cast<int>(i % kLine) * 8 + b;
          first = std::min(first, x);
          last = std::max(last, x);
        }
    }
    return {first, last};
  }
  std::uint8_t white_ = 0xFF;
  static LIB_ENDORSER_ENTRY At(LIB_ENDORSER_ENTRY e) {
    e.Data.nImprintX = 40;
    e.Data.nImprintY = 20;
    std::strcpy(e.Font.szFaceName, "DejaVu Sans");
    e.Font.nPoints = 24;
    return e;
  }
};

TEST_F(Imprint, CountersEndWhereFiveDigitsWouldEnd) {
  LIB_ENDORSER_ENTRY sample = At(Entry(LIB_ENDORSE_STRING));
  std::strcpy(sample.szString, "88888");
  const auto [sampleFirst, sampleLast] = Columns(sample);
  ASSERT_GT(sampleLast, sampleFirst) << "the sample text was imprinted";

  seq_->m_nPage = 1;
  const auto [counterFirst, counterLast] = Columns(At(Entry(LIB_ENDORSE_COUNT_UP, 7, 1)));
  ASSERT_GT(counterLast, 0) << "the counter was imprinted";
  EXPECT_NEAR(counterLast, sampleLast, 3) << "right-aligned to the five-digit sample";
  EXPECT_GT(counterFirst, sampleFirst + (sampleLast - sampleFirst) / 2) << "one digit starts far right of five";

  LIB_ENDORSER_ENTRY fixed = At(Entry(LIB_ENDORSE_STRING));
  std::strcpy(fixed.szString, "7");
  const auto [fixedFirst, fixedLast] = Columns(fixed);
  EXPECT_LT(fixedLast, sampleFirst + (sampleLast - sampleFirst) / 2) << "fixed texts stay left-aligned";
  (void)fixedFirst;

  // A library that refuses the imprint: its word's low 16 bits.
  LIB_ENDORSER_ENTRY up = At(Entry(LIB_ENDORSE_COUNT_UP, 7, 1));
  process_.Front.Endorser[0] = up;
  EXPECT_EQ(seq_->DoSoftwareEndorser(), 0x2302u) << "no page held by the library";
}

}  // namespace
