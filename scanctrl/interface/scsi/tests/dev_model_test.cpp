#include <gtest/gtest.h>

#include "dev_model.h"
#include "fake_aspi.h"
#include "model_table.h"
#include "scsi_command.h"

#include <win32.h>
#include <win32/testing.h>

#include <cstring>
#include <deque>
#include <string>

namespace {

using Bytes = std::vector<BYTE>;

// A transport that records every command the device object sends.
class RecordingTransport : public CDevCommand {
 public:
  // One recorded command. For a command that brings data in, data stays empty and length is the
  // size asked for; for one that sends data, data is a copy of the bytes and length their number.
  // What a and b mean depends on the command: type and qualifier for READ and SEND, evpd and page
  // for INQUIRY, the page or window id in a alone for MODE SENSE and GET WINDOW.
  struct Call {
    std::string op;
    Bytes data;  // data sent
    int a = 0, b = 0;
    DWORD length = 0;
  };
  std::vector<Call> calls;
  std::deque<DWORD> answers;  // one per command; 0 when none is left
  Bytes read_data;            // what a READ delivers
  const SENSE_TABLE_ROW* rows = nullptr;
  // Starts at -1 so that a model which never installed a table differs from one that installed an
  // empty table.
  int count = -1;
  BOOL wait = TRUE;  // the constructor must switch it off

  // Takes one answer per command in the order of sending, so {0, 0x8260} lets the first command
  // succeed and fails the second. Commands beyond the end of the queue succeed.
  DWORD next() {
    if (answers.empty()) return 0;
    DWORD r = answers.front();
    answers.pop_front();
    return r;
  }
  // Copies the sent bytes at once, because the caller's buffer need not outlive the call. The
  // command is noted before its answer is taken, so a failing command still shows up in calls.
  DWORD rec(const char* op, const BYTE* data = nullptr, DWORD length = 0, int a = 0, int b = 0) {
    calls.push_back({op, data ? Bytes(data, data + length) : Bytes{}, a, b, length});
    return next();
  }
  DWORD TestUnitReady() override { return rec("TUR"); }
  // The buffer is ignored here, as in the other overrides that bring data in, except Read. A model
  // method that goes on to interpret such a reply would find its own buffer's old contents.
  DWORD Inquiry(int evpd, int page, DWORD length, BYTE*) override {
    return rec("INQUIRY", nullptr, length, evpd, page);
  }
  DWORD RequestSense(DWORD length, BYTE*) override { return rec("REQUEST SENSE", nullptr, length); }
  DWORD ModeSelect(DWORD length, const BYTE* data) override { return rec("MODE SELECT", data, length); }
  DWORD ModeSense(int page, DWORD length, BYTE*) override { return rec("MODE SENSE", nullptr, length, page); }
  DWORD ReserveUnit() override { return rec("RESERVE"); }
  DWORD ReleaseUnit() override { return rec("RELEASE"); }
  DWORD Scan(DWORD length, const BYTE* data) override { return rec("SCAN", data, length); }
  DWORD ReceiveDiagnostic(DWORD length, BYTE*) override { return rec("RECEIVE DIAGNOSTIC", nullptr, length); }
  DWORD SendDiagnostic(DWORD length, const BYTE* data) override { return rec("SEND DIAGNOSTIC", data, length); }
  DWORD SetWindow(DWORD length, const BYTE* data) override { return rec("SET WINDOW", data, length); }
  DWORD GetWindow(int id, DWORD length, BYTE*) override { return rec("GET WINDOW", nullptr, length, id); }
  // Delivers the smaller of the request and read_data, and only when the queued answer is 0. With
  // four bytes in read_data and a request for 19, four are copied and *got becomes 4; a failed
  // READ leaves the buffer alone and sets *got to 0.
  DWORD Read(int type, int qualifier, DWORD length, BYTE* buffer, DWORD* got) override {
    DWORD r = rec("READ", nullptr, length, type, qualifier);
    DWORD n = std::min<DWORD>(length, static_cast<DWORD>(read_data.size()));
    if (r == 0) std::memcpy(buffer, read_data.data(), n);
    if (got) *got = r == 0 ? n : 0;
    return r;
  }
  DWORD Send(int type, int qualifier, DWORD length, const BYTE* data) override {
    return rec("SEND", data, length, type, qualifier);
  }
  DWORD ObjectPosition(int type, DWORD count_) override { return rec("OBJECT POSITION", nullptr, count_, type); }
  DWORD GetDataBufferStatus(DWORD length, BYTE*) override { return rec("GET DATA BUFFER STATUS", nullptr, length); }
  DWORD UnitStatus() override { return rec("UNIT STATUS"); }
  // Recorded like a command but takes nothing from answers, so asking for the sense does not shift
  // the queue for the commands that follow. Only ErrorCode is written; callers clear the record
  // first.
  DWORD ReadLastSense(SCN_IFC_LASTSENSE* out) override {
    calls.push_back({"LAST SENSE", {}, 0, 0, 0});
    out->ErrorCode = 0x8041;
    return 0;
  }
  // Keeps the pointer itself, not a copy of the rows, so a test can check that the installed table
  // is the very one the model returns from SenseTable().
  void InstallSenseTable(const SENSE_TABLE_ROW* r, int n) override {
    rows = r;
    count = n;
  }
  void SetWaitMode(BOOL on) override { wait = on; }
  BOOL WaitMode() const override { return wait; }
  // Counted apart from calls, because abandoning a posted command sends nothing to the device and
  // must not disturb the tests that count commands.
  void AbandonPosted() override { ++abandoned; }
  int abandoned = 0;
  // The cap behind the block size tests: a request for 200000 bytes at 1000 per line is cut to
  // 65536, which holds 65 whole lines, so 65000.
  DWORD MaxTransfer() const override { return 65536; }
  WORD NoLineStatus() const override { return 0x2401; }
  WORD BadDataStatus() const override { return 0x240A; }
  DWORD SizeCodeReadLength(int) const override { return 18; }
};

// The three fields are filled to exactly 8, 16 and 4 characters, padded with blanks, and no
// terminator is copied.
DEV_IDENTITY identity() {
  DEV_IDENTITY id;
  std::memcpy(id.szVendorID, "KESTO   ", 8);
  std::memcpy(id.szProductID, "Reader 10       ", 16);
  std::memcpy(id.szRevision, "1.00", 4);
  return id;
}

struct Made {
  std::unique_ptr<CDevModel> model;
  RecordingTransport* transport;
};

// The raw pointer is taken before the transport moves into the model. For a class number that
// CreateDevModel does not know, model is null and transport must not be followed, since nothing
// keeps the object alive.
Made make(int class_number) {
  auto t = std::make_unique<RecordingTransport>();
  RecordingTransport* raw = t.get();
  return {std::unique_ptr<CDevModel>(CreateDevModel(class_number, identity(), std::move(t))), raw};
}

// The MODE SELECT parameter list of one page: header, page code, length 6, six bytes.
Bytes page(BYTE code, std::initializer_list<BYTE> bytes) {
  // Four header bytes, two for code and length, six of payload. page(0x26, {1, 6, 10}) gives 00 00
  // 00 00 26 06 01 06 0A 00 00 00; bytes not listed stay 0. The list may hold at most six bytes,
  // as the loop does not check the end.
  Bytes p(12, 0);
  p[4] = code;
  p[5] = 6;
  std::size_t at = 6;
  for (BYTE b : bytes) p[at++] = b;
  return p;
}

TEST(DevModel, ClassesAndTheModelTable) {
  for (int n = 0; n <= 4; ++n) {
    Made m = make(n);
    ASSERT_TRUE(m.model) << n;
    EXPECT_EQ(m.model->ClassNumber(), n);
    EXPECT_EQ(m.transport->rows, m.model->SenseTable().data()) << "the class installs its own table";
    EXPECT_EQ(m.transport->count, static_cast<int>(m.model->SenseTable().size()));
    EXPECT_FALSE(m.transport->wait) << "wait mode off at construction";
    EXPECT_TRUE(m.transport->calls.empty()) << "construction sends nothing";
  }
  EXPECT_EQ(make(5).model, nullptr);
  EXPECT_EQ(make(-1).model, nullptr);
  // The temporary model lives until the end of the full expression, so the cast pointer is still
  // valid when it is compared with null.
  EXPECT_NE(dynamic_cast<CDevModel2*>(make(4).model.get()), nullptr) << "family 4 derives from family 2";

  // Six rows, the second and third sharing family 1; ids blank-padded to 16.
  const int classes[6] = {0, 1, 1, 2, 3, 4};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(kModelTable[i].nClass, classes[i]);
    EXPECT_EQ(std::strlen(kModelTable[i].szInsideProductID), 16u);
    EXPECT_EQ(LookupModelClass(kModelTable[i].szInsideProductID), classes[i]);
  }
  EXPECT_STREQ(kModelTable[0].szInsideProductID, "KSD-1100        ");
  // Also 16 characters long and different only in the last one, so a lookup that stopped at the
  // blanks or compared a prefix would wrongly find class 0.
  EXPECT_EQ(LookupModelClass("KSD-1100       X"), -1);
  EXPECT_EQ(LookupModelClass("                "), -1);
}

// Every row the device families translate, as the sense tables list them:
// {ASC, ASCQ, status of family 0, 1, 2, 3, 4}; 0 marks a key the family
// does not have (answered 0x2408).
struct SenseRow {
  BYTE asc, ascq;
  WORD status[5];
};
constexpr SenseRow kSenseRows[] = {
    {0x00, 0x00, {0x0000, 0x0000, 0x0000, 0x0000, 0x0000}},
    {0x00, 0x02, {0x8002, 0x8002, 0, 0x8002, 0x8002}},
    {0x00, 0x05, {0x8005, 0x8005, 0x8005, 0x8005, 0x8005}},
    {0x04, 0x01, {0x8041, 0x8041, 0x8041, 0x8041, 0x8041}},
    {0x04, 0x03, {0, 0, 0x8043, 0, 0x8043}},
    {0x1A, 0x00, {0x81A0, 0x81A0, 0x81A0, 0x81A0, 0x81A0}},
    {0x20, 0x00, {0x8200, 0x8200, 0x8200, 0x8200, 0x8200}},
    {0x24, 0x00, {0x8224, 0x8224, 0x8224, 0x8224, 0x8224}},
    {0x25, 0x00, {0x8250, 0x8250, 0x8250, 0x8250, 0x8250}},
    {0x26, 0x00, {0x8260, 0x8260, 0x8260, 0x8260, 0x8260}},
    {0x29, 0x00, {0x8029, 0x8029, 0x8029, 0x8029, 0x8029}},
    {0x2C, 0x00, {0x82C0, 0x82C0, 0x82C0, 0x82C0, 0x82C0}},
    {0x3A, 0x00, {0x83A0, 0x83A0, 0x83A0, 0x83A0, 0x83A0}},
    {0x3D, 0x00, {0x83D0, 0x83D0, 0x83D0, 0x83D0, 0x83D0}},
    {0x43, 0x00, {0x8430, 0x8430, 0x8430, 0x8430, 0x8430}},
    {0x45, 0x00, {0x8450, 0x8450, 0x8450, 0x8450, 0x8450}},
    {0x47, 0x00, {0, 0x8470, 0x8470, 0, 0x8470}},
    {0x48, 0x00, {0x8480, 0x8480, 0x8480, 0x8480, 0x8480}},
    {0x49, 0x00, {0x8490, 0x8490, 0, 0x8490, 0x8490}},
    {0x4A, 0x00, {0x84A0, 0x84A0, 0, 0x84A0, 0x84A0}},
    {0x4B, 0x00, {0x84B0, 0x84B0, 0, 0x84B0, 0x84B0}},
    {0x60, 0x00, {0x8600, 0x8600, 0, 0x8600, 0x8600}},
    {0x60, 0x01, {0, 0x8601, 0, 0, 0}},
    {0x60, 0x02, {0x8602, 0, 0, 0x8602, 0x8602}},
    {0x60, 0x10, {0x8610, 0, 0, 0, 0}},
    {0x62, 0x00, {0x8620, 0x8620, 0, 0x8620, 0x8620}},
    {0x63, 0x00, {0x8630, 0, 0x8630, 0, 0}},
    {0x81, 0x06, {0x8816, 0, 0, 0, 0}},
    {0x81, 0x07, {0x8817, 0, 0, 0, 0}},
    {0x81, 0x08, {0x8818, 0, 0, 0, 0}},
    {0x82, 0x00, {0x8820, 0x8820, 0x8820, 0x8820, 0x8820}},
    {0x82, 0x10, {0x8821, 0, 0, 0, 0}},
    {0x83, 0x00, {0, 0, 0, 0, 0x8830}},
    {0x84, 0x00, {0x8840, 0x8840, 0, 0, 0}},
    {0x85, 0x00, {0, 0x8500, 0, 0, 0}},
    {0x86, 0x00, {0x8860, 0x8860, 0, 0, 0}},
    {0x89, 0x00, {0x8890, 0x8890, 0x8890, 0x8890, 0x8890}},
    {0x89, 0x01, {0, 0, 0x8891, 0x8891, 0x8891}},
    {0x89, 0x02, {0x8892, 0x8892, 0x8892, 0x8892, 0x8892}},
    {0x89, 0x03, {0x8893, 0x8893, 0, 0x8893, 0}},
    {0x89, 0x04, {0, 0, 0x8894, 0, 0}},
    {0x8A, 0x00, {0, 0x88A0, 0, 0, 0}},
};

TEST(DevModelSense, EveryRowOfEveryFamilyThroughItsObject) {
  // Declared ahead of the loop so that the fake outlives the command objects that hold its
  // binding.
  FakeAspi aspi;
  // Family 0 has 34 rows and family 1 has 31: the count is the table's own.
  const int rows_of[5] = {34, 31, 23, 27, 29};
  for (int n = 0; n <= 4; ++n) {
    auto command = std::make_unique<CSCSICommand>(0, 1, 0, 65536, aspi.Binding());
    CSCSICommand* sense = command.get();
    std::unique_ptr<CDevModel> model(CreateDevModel(n, identity(), std::move(command)));
    ASSERT_TRUE(model);
    EXPECT_EQ(sense->RowCount(), rows_of[n]) << "family " << n;
    int present = 0;
    for (const SenseRow& row : kSenseRows) {
      // Key 00/00 needs its own test: its status is 0 in every family, the same value that
      // elsewhere marks a missing row.
      const bool has = row.status[n] != 0 || (row.asc == 0 && row.ascq == 0);
      present += has;
      // The sense key stays at 5 throughout, so rows are told apart by ASC and ASCQ alone.
      DWORD r = sense->Lookup(0x05, row.asc, row.ascq);
      if (has) {
        EXPECT_EQ(r, 0u) << "family " << n << " key " << std::hex << (row.asc * 256 + row.ascq);
        EXPECT_EQ(sense->LookupStatus(), row.status[n]) << "family " << n << " key " << std::hex
                                                        << (row.asc * 256 + row.ascq);
      } else {
        EXPECT_EQ(r, 0x2408u) << "family " << n << " key " << std::hex << (row.asc * 256 + row.ascq);
        EXPECT_EQ(sense->LastSense().ErrorCode, 0xFFFFFFFFu);
      }
    }
    // Together with the RowCount check this works both ways: the lookups show that the listed rows
    // are there, and the equal counts show that the family's table holds no row missing from
    // kSenseRows.
    EXPECT_EQ(present, rows_of[n]) << "the listed rows are all the family has";
  }
}

TEST(DevModelSense, ConditionOfACommandTranslatedByTheFamily) {
  FakeAspi aspi;
  struct Case {
    int family;
    BYTE asc, ascq;
    DWORD status;
  } cases[] = {
      {2, 0x04, 0x03, 0x8043}, {4, 0x04, 0x03, 0x8043}, {0, 0x04, 0x03, 0x2408}, {1, 0x04, 0x03, 0x2408},
      {3, 0x04, 0x03, 0x2408}, {0, 0x63, 0x00, 0x8630}, {2, 0x63, 0x00, 0x8630}, {1, 0x63, 0x00, 0x2408},
      {1, 0x85, 0x00, 0x8500}, {4, 0x24, 0x00, 0x8224}, {3, 0x00, 0x00, 0x0000},
  };
  for (const auto& c : cases) {
    std::unique_ptr<CDevModel> model(
        CreateDevModel(c.family, identity(), std::make_unique<CSCSICommand>(0, 1, 0, 65536, aspi.Binding())));
    // The fake fails one command with CHECK CONDITION and sense key 2. ReserveUnit moves no data,
    // so its result comes from the sense translation alone.
    FakeAnswer a;
    a.request_status = SS_ERR;
    a.target_status = STATUS_CHKCOND;
    a.sense = SenseBytes(0x02, c.asc, c.ascq);
    aspi.script.push_back(a);
    EXPECT_EQ(model->ReserveUnit(), c.status) << "family " << c.family;
    SCN_IFC_LASTSENSE s{};
    EXPECT_EQ(model->GetSenseData(&s), 0u);
    // A key the family lacks leaves ErrorCode at 0xFFFFFFFF, but the device's own code stays
    // readable: family 1 with 63/00 returns 0x2408 and still reports SenseCode 0x63.
    EXPECT_EQ(s.ErrorCode, c.status == 0x2408 ? 0xFFFFFFFFu : c.status);
    EXPECT_EQ(s.SenseCode, c.asc);
  }
}

TEST(DevModel, OperationsAFamilyDoesNotOfferTouchNothing) {
  // {family, slot} pairs the family table answers 0x1010 for.
  for (int n = 0; n <= 4; ++n) {
    Made m = make(n);
    BYTE buffer[64];
    // One buffer serves all the calls below and is checked once at the end; a stray write shows up
    // as a byte other than 0xA5.
    std::memset(buffer, 0xA5, sizeof buffer);
    auto untouched = [&] {
      for (BYTE b : buffer)
        if (b != 0xA5) return false;
      return true;
    };
    CDevModel& d = *m.model;
    const bool is0 = n == 0, is1 = n == 1;
    if (!is0) {
      EXPECT_EQ(d.GetSensorData(buffer), 0x1010u) << n;
      EXPECT_EQ(d.GetServiceData(buffer), 0x1010u) << n;
      EXPECT_EQ(d.GetMaintenamceData(buffer), 0x1010u) << n;
      EXPECT_EQ(d.SetMaintenamceData(buffer), 0x1010u) << n;
      EXPECT_EQ(d.GetAutoSeparationData(257, buffer), 0x1010u) << n;
      EXPECT_EQ(d.SetAutoSeparationData(258, buffer), 0x1010u) << n;
      EXPECT_EQ(d.GetAutoBinarizationData(1, buffer), 0x1010u) << n;
      EXPECT_EQ(d.SetAutoBinarizationData(4, buffer), 0x1010u) << n;
      // 32 and 16 are selectors that family 0 accepts once it has an imprinter, so the refusal
      // comes from the family and not from a bad selector.
      EXPECT_EQ(d.OperateHardEndorser(32, reinterpret_cast<char*>(buffer)), 0x1010u) << n;
      EXPECT_EQ(d.SetHardEndorser(16), 0x1010u) << n;
    }
    if (!is1) {
      EXPECT_EQ(d.GetSkewData(buffer), 0x1010u) << n;
    }
    // Family 0 without an imprinter in its device record answers the same.
    if (is0) {
      EXPECT_EQ(d.OperateHardEndorser(32, reinterpret_cast<char*>(buffer)), 0x1010u);
      EXPECT_EQ(d.SetHardEndorser(16), 0x1010u);
    }
    EXPECT_TRUE(untouched()) << n;
    EXPECT_TRUE(m.transport->calls.empty()) << "family " << n << " sent " << m.transport->calls.size();
  }
}

TEST(DevModel, ReserveReleasePositionAndUnitStatus) {
  Made m = make(2);
  m.transport->answers = {0, 0x8029, 0, 0x83A0};
  EXPECT_EQ(m.model->ReserveUnit(), 0u);
  EXPECT_EQ(m.model->ReleaseUnit(), 0x8029u);
  EXPECT_EQ(m.model->GetUnitStatus(), 0u);
  EXPECT_EQ(m.model->SetPaperPos(1), 0x83A0u);
  const auto& c = m.transport->calls;
  // Counted before GetSenseData, which is itself recorded as LAST SENSE and would make it five.
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].op, "RESERVE");
  EXPECT_EQ(c[1].op, "RELEASE");
  EXPECT_EQ(c[2].op, "UNIT STATUS");
  EXPECT_EQ(c[3].op, "OBJECT POSITION");
  EXPECT_EQ(c[3].a, 1);
  EXPECT_EQ(c[3].length, 0u) << "count 0";
  SCN_IFC_LASTSENSE s{};
  EXPECT_EQ(m.model->GetSenseData(&s), 0u);
  EXPECT_EQ(s.ErrorCode, 0x8041u) << "the transport's last sense";
}

SCN_ADF_MOTION adf(int control, int side, int prefeed, int wait, int feed_mode) {
  SCN_ADF_MOTION a{};
  a.bEnable = 1;
  a.nADFControl = control;
  a.nSide = side;
  a.nPreFeed = prefeed;
  a.nWaitMode = wait;
  a.nFeedMode = feed_mode;
  return a;
}

TEST(DevModelFeeder, FeederPageOfEachFamily) {
  // In these rows families 0, 1 and 3 choose the side by a small number (side 1 gives 2, side 2
  // gives 1, feeder off gives 0), while families 2 and 4 use bits: 0x10 for side 1, 0x04 for side
  // 3, 0x08 for side 4, none for side 7. Feed mode 1 adds 0x80 in family 2. Families 1 and 3 carry
  // the wait request in this same page, so no page 0x2B follows.
  struct Case {
    int family;
    SCN_ADF_MOTION settings;
    Bytes feeder;     // page 0x26 as sent
    bool wait_page;   // followed by page 0x2B
  } cases[] = {
      {0, adf(1, 1, 0, 0, 0), page(0x26, {2, 0, 0}), true},
      {0, adf(1, 2, 1, 0, 0), page(0x26, {1, 4, 0}), true},
      {0, adf(0, 1, 1, 0, 0), page(0x26, {0, 4, 0}), true},
      {2, adf(1, 1, 0, 0, 0), page(0x26, {0x10, 0, 0}), true},
      {2, adf(1, 3, 0, 0, 0), page(0x26, {0x04, 0, 0}), true},
      {4, adf(1, 4, 0, 0, 0), page(0x26, {0x08, 0, 0}), true},
      {4, adf(1, 7, 0, 0, 0), page(0x26, {0x00, 0, 0}), true},
      {2, adf(1, 1, 1, 0, 1), page(0x26, {0x90, 0, 0}), true},
      {2, adf(0, 1, 0, 0, 1), page(0x26, {0x80, 0, 0}), true},
      {1, adf(1, 0, 1, 1, 0), page(0x26, {1, 6, 10}), false},
      {3, adf(1, 1, 0, 2, 0), page(0x26, {2, 4, 0}), false},
  };
  for (const auto& c : cases) {
    Made m = make(c.family);
    // A copy, because SetADFMode may change the caller's record: family 2 with feed mode 1 clears
    // nPreFeed, which is also why the second payload byte of that row is 0 and not 4.
    SCN_ADF_MOTION settings = c.settings;
    EXPECT_EQ(m.model->SetADFMode(&settings), 0u);
    const auto& calls = m.transport->calls;
    ASSERT_EQ(calls.size(), c.wait_page ? 2u : 1u) << "family " << c.family;
    EXPECT_EQ(calls[0].data, c.feeder) << "family " << c.family << " side " << c.settings.nSide;
    if (c.wait_page) {
      EXPECT_EQ(calls[1].data, page(0x2B, {static_cast<BYTE>(c.settings.nWaitMode)}));
    }
    if (c.settings.nFeedMode == 1 && c.family == 2) {
      EXPECT_EQ(settings.nPreFeed, 0) << "pre-feed cleared in the caller's record";
    }
    EXPECT_EQ(m.model->FeederSettings().nSide, c.settings.nSide) << "the feeder copy is kept";
  }
}

TEST(DevModelFeeder, FailedFeederPage) {
  for (int family : {0, 2, 4}) {  // nothing kept, no wait page
    Made m = make(family);
    m.transport->answers = {0x8224};
    SCN_ADF_MOTION settings = adf(1, 1, 0, 1, 0);
    EXPECT_EQ(m.model->SetADFMode(&settings), 0x8224u);
    EXPECT_EQ(m.transport->calls.size(), 1u);
    // The request had control 1, so 0 shows that the model still holds its initial settings.
    EXPECT_EQ(m.model->FeederSettings().nADFControl, 0) << family;
    EXPECT_FALSE(m.transport->wait);
  }
  for (int family : {1, 3}) {  // kept whatever the device said
    Made m = make(family);
    m.transport->answers = {0x8224};
    SCN_ADF_MOTION settings = adf(1, 1, 0, 1, 0);
    EXPECT_EQ(m.model->SetADFMode(&settings), 0x8224u);
    EXPECT_EQ(m.model->FeederSettings().nADFControl, 1) << family;
  }
  // Family 0: the wait page's answer is the answer, the copy is kept.
  Made m = make(0);
  // The first answer goes to page 0x26 and the second to page 0x2B. The settings are kept once the
  // feeder page succeeds, so a failing wait page does not undo them.
  m.transport->answers = {0, 0x8260};
  SCN_ADF_MOTION settings = adf(1, 0, 0, 1, 0);
  EXPECT_EQ(m.model->SetADFMode(&settings), 0x8260u);
  EXPECT_EQ(m.model->FeederSettings().nADFControl, 1);
  EXPECT_TRUE(m.transport->wait) << "the wait mode follows the request whatever the device said";
}

TEST(DevModelFeeder, ScanWaitModeByFamily) {
  for (int family : {0, 2, 4}) {
    Made m = make(family);
    EXPECT_EQ(m.model->ScanWaitMode(1), 0u);
    ASSERT_EQ(m.transport->calls.size(), 1u);
    EXPECT_EQ(m.transport->calls[0].data, page(0x2B, {1}));
    EXPECT_TRUE(m.transport->wait) << family;
    EXPECT_EQ(m.transport->abandoned, 0) << "entering the wait mode ends nothing";
    EXPECT_EQ(m.model->ScanWaitMode(0), 0u);
    EXPECT_FALSE(m.transport->wait) << family;
    EXPECT_EQ(m.transport->abandoned, 1) << "leaving it ends a posted command nobody collected";
    EXPECT_EQ(m.model->StopImage(), 0u);
    EXPECT_EQ(m.transport->abandoned, 2) << "so does the stop";
  }
  for (int family : {1, 3}) {
    Made m = make(family);
    SCN_ADF_MOTION settings = adf(1, 0, 1, 0, 0);
    // Families 1 and 3 build the wait request from the feeder settings they kept, so these must be
    // set first; the control and pre-feed given here reappear in the page expected below.
    m.model->SetADFMode(&settings);
    m.transport->calls.clear();
    EXPECT_EQ(m.model->ScanWaitMode(1), 0u);
    ASSERT_EQ(m.transport->calls.size(), 1u);
    EXPECT_EQ(m.transport->calls[0].data, page(0x26, {1, 6, 10})) << "the wait request travels in the feeder page";
    EXPECT_FALSE(m.transport->wait) << "the command layer's wait mode is not touched";
    EXPECT_EQ(m.model->FeederSettings().nWaitMode, 1);
    const int before = m.transport->abandoned;
    EXPECT_EQ(m.model->ScanWaitMode(0), 0u);
    EXPECT_EQ(m.transport->abandoned, before + 1) << family;
  }
}

// Family 0 with an imprinter unit in its device record.
class Imprinting : public CDevModel0 {
 public:
  using CDevModel0::CDevModel0;
  // No device information is read in these tests, so the record names no imprinter until this is
  // called. A derived class is needed to reach m_Spec.
  void GiveImprinter() { m_Spec.nEndorserUnit = 1; }
};

struct MadeImprinting {
  std::unique_ptr<Imprinting> model;
  RecordingTransport* transport;
};

MadeImprinting imprinting() {
  auto t = std::make_unique<RecordingTransport>();
  RecordingTransport* raw = t.get();
  auto m = std::make_unique<Imprinting>(identity(), std::move(t));
  m->GiveImprinter();
  return {std::move(m), raw};
}

// The record starts zeroed and the copy stops one short of the field, so the text stays
// terminated. nDataSize leaves the terminator out: motion(1, "") has size 0, the case of a stamp
// without text.
SCN_MOTION motion(int stamp, const char* text, int white_balance = 0) {
  SCN_MOTION m{};
  m.bWhiteBalance = white_balance;
  m.nStamp = stamp;
  std::strncpy(m.Endorser.EndorserData.szText, text, sizeof m.Endorser.EndorserData.szText - 1);
  m.Endorser.nDataSize = static_cast<int>(std::strlen(text));
  return m;
}

TEST(DevModelMotion, CommonPagesAndTheImprinter) {
  {  // family 1: pages 0x03 and 0x20 only, the copy kept even on failure
    Made m = make(1);
    m.transport->answers = {0, 0x8260};
    SCN_MOTION mo = motion(1, "ABC", 0);
    EXPECT_EQ(m.model->SetParam(&mo), 0x8260u);
    ASSERT_EQ(m.transport->calls.size(), 2u);
    EXPECT_EQ(m.transport->calls[0].data, page(0x03, {2, 0, 0, 1}));
    EXPECT_EQ(m.transport->calls[1].data, page(0x20, {1})) << "white balance 0 sends 1";
    EXPECT_EQ(m.model->Motion().nStamp, 1);
  }
  {  // family 0 without an imprinter: no page 0x27
    Made m = make(0);
    // The low byte of 0x100 is 0, and a white balance of 0 is sent as 1, hence the same page as in
    // the block above.
    SCN_MOTION mo = motion(1, "ABC", 0x100);  // only the low byte counts
    EXPECT_EQ(m.model->SetParam(&mo), 0u);
    ASSERT_EQ(m.transport->calls.size(), 2u);
    EXPECT_EQ(m.transport->calls[1].data, page(0x20, {1}));
  }
  {  // a failing first page ends it; the copy is not kept
    Made m = make(2);
    m.transport->answers = {0x81A0};
    SCN_MOTION mo = motion(1, "ABC", 1);
    EXPECT_EQ(m.model->SetParam(&mo), 0x81A0u);
    EXPECT_EQ(m.transport->calls.size(), 1u);
    EXPECT_EQ(m.model->Motion().nStamp, 0);
  }
  {  // stamp on without text: the imprinter is switched off, nothing sent
    MadeImprinting m = imprinting();
    SCN_MOTION mo = motion(1, "");
    EXPECT_EQ(m.model->SetParam(&mo), 0u);
    ASSERT_EQ(m.transport->calls.size(), 3u);
    EXPECT_EQ(m.transport->calls[1].data, page(0x20, {1}));
    EXPECT_EQ(m.transport->calls[2].data, page(0x27, {0}));
  }
  {  // a text of 25 characters goes as its first 19
    MadeImprinting m = imprinting();
    SCN_MOTION mo = motion(1, "ABCDEFGHIJKLMNOPQRSTUVWXY");
    EXPECT_EQ(m.model->SetParam(&mo), 0u);
    // Pages 0x03 and 0x20, then 0x27 to switch the imprinter on, and last the text in a SEND.
    ASSERT_EQ(m.transport->calls.size(), 4u);
    EXPECT_EQ(m.transport->calls[2].data, page(0x27, {1}));
    const auto& send = m.transport->calls[3];
    EXPECT_EQ(send.op, "SEND");
    EXPECT_EQ(send.a, 0x80);
    EXPECT_EQ(send.b, 0);
    EXPECT_EQ(std::string(send.data.begin(), send.data.end()), "ABCDEFGHIJKLMNOPQRS");
  }
  {  // families 1 and 3 never imprint
    Made m = make(3);
    SCN_MOTION_ENDORSER e = motion(1, "ABC").Endorser;
    EXPECT_EQ(m.model->SetEndorser(1, &e), 0u);
    EXPECT_TRUE(m.transport->calls.empty());
  }
}

TEST(DevModelMotion, HardEndorserOfFamilyZero) {
  MadeImprinting m = imprinting();
  char text[32];
  // The filler makes the end of the copy visible: after a four-byte reply the fifth character must
  // still be '#'.
  std::memset(text, '#', sizeof text);
  m.transport->read_data = Bytes{'N', 'O', '.', '1'};
  EXPECT_EQ(m.model->OperateHardEndorser(32, text), 0u);
  EXPECT_EQ(m.transport->calls.back().op, "READ");
  EXPECT_EQ(m.transport->calls.back().a, 0x80);
  EXPECT_EQ(m.transport->calls.back().length, 19u);
  EXPECT_EQ(std::string(text, 5), "NO.1#") << "no terminator added";

  char longer[] = "0123456789012345678901234";
  // Selector 33 writes the text where 32 reads it; both are limited to 19 bytes, so the 25
  // characters are cut. Selector 34 is refused.
  EXPECT_EQ(m.model->OperateHardEndorser(33, longer), 0u);
  EXPECT_EQ(m.transport->calls.back().length, 19u);
  EXPECT_EQ(m.model->OperateHardEndorser(34, longer), 0x1010u);

  m.transport->calls.clear();
  EXPECT_EQ(m.model->SetHardEndorser(16), 0u);
  EXPECT_EQ(m.transport->calls.back().data, page(0x27, {1}));
  EXPECT_EQ(m.model->Motion().nStamp, 1) << "so the scan's end switches it off again";
  m.transport->answers = {0x8224};
  EXPECT_EQ(m.model->SetHardEndorser(17), 0x8224u);
  EXPECT_EQ(m.model->Motion().nStamp, 1) << "unchanged after a failure";
  EXPECT_EQ(m.model->SetHardEndorser(18), 0x1010u);
  // Selectors 16 and 17 each sent a page, the second one failing at the device; 18 was refused
  // before anything was sent.
  EXPECT_EQ(m.transport->calls.size(), 2u);
}

TEST(DevModel, NoMemoryForAParameterList) {
  Made m = make(0);
  // Armed only after the model exists, so that the allocation that fails is the one for the
  // parameter list. It is switched off again right after the call to keep later allocations
  // working.
  w32test::FailNthGlobalAlloc(1);
  EXPECT_EQ(m.model->ScanWaitMode(1), 0x1020u);
  w32test::FailNthGlobalAlloc(0);
  EXPECT_TRUE(m.transport->calls.empty()) << "nothing is sent without its list";
}

}  // namespace

namespace {

TEST(DevModelImage, CancelledAtTheDeviceStopsFamiliesZeroTwoAndFour) {
  for (int n = 0; n <= 4; ++n) {
    Made m = make(n);
    // Only the READ gets this answer. The TEST UNIT READY of the stop finds the queue empty and
    // succeeds, yet GetImage must still return the READ's 0x8630.
    m.transport->answers = {0x8630};
    BYTE buffer[300];
    DWORD got = 9;
    EXPECT_EQ(m.model->GetImage(300, buffer, &got, 100), 0x8630u) << n;
    const bool stops = n == 0 || n == 2 || n == 4;
    ASSERT_EQ(m.transport->calls.size(), stops ? 2u : 1u) << n;
    EXPECT_EQ(m.transport->calls[0].op, "READ");
    EXPECT_EQ(m.transport->calls[0].a, 0) << "image data";
    EXPECT_EQ(m.transport->calls[0].length, 300u);
    if (stops) {
      EXPECT_EQ(m.transport->calls[1].op, "TUR");
    }
  }
}

TEST(DevModelImage, BlockSizeInWholeLines) {
  // The block is the smaller of wanted and 65536, rounded down to whole lines: 10000 at 3000 per
  // line holds three lines, so 9000. A line longer than the block, or a line length of 0, gives 0.
  struct Case {
    DWORD wanted, per_line, block;
  } cases[] = {
      {10000, 3000, 9000}, {200000, 1000, 65000},  // the maximum transfer of 65536, in whole lines
      {100, 0, 0},         {5, 10, 0},
      {65536, 65537, 0},   {0xFFFFFFFF, 1, 65536},
  };
  Made m = make(2);
  for (const auto& c : cases) EXPECT_EQ(m.model->GetBlockSize(c.wanted, c.per_line), c.block) << c.wanted << "/" << c.per_line;
  BYTE buffer[16];
  // Starts at 9 so that the 0 expected below proves GetImage wrote it, even though no command was
  // sent.
  DWORD got = 9;
  EXPECT_EQ(m.model->GetImage(16, buffer, &got, 0), 0x2401u) << "the transport's code for no line";
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(m.transport->calls.empty());
}

TEST(DevModelImage, MissingRecordsAreAnsweredNotTouched) {
  for (int n = 0; n <= 4; ++n) {
    Made m = make(n);
    EXPECT_EQ(m.model->GetInfomation(nullptr, nullptr, nullptr), 0x1000u);
    EXPECT_EQ(m.model->SetWindow(1, nullptr), 0x1000u);
    EXPECT_EQ(m.model->GetADFStatus(nullptr), 0x1000u);
    EXPECT_EQ(m.model->GetPaperSize(2, nullptr), 0x1000u);
    EXPECT_EQ(m.model->GetGammaData(0, nullptr), 0x1000u);
    EXPECT_EQ(m.model->SetGammaData(0, nullptr), 0x1000u);
    EXPECT_EQ(m.model->GetDitherData(1, nullptr), 0x1000u);
    EXPECT_EQ(m.model->SetDitherData(1, nullptr), 0x1000u);
    // The selector is looked at before the pointer, so an unknown one returns success even with a
    // null record, while selector 2 above reports the missing record.
    EXPECT_EQ(m.model->GetPaperSize(7, nullptr), 0u) << "another selector: nothing to do";
    EXPECT_TRUE(m.transport->calls.empty()) << n;
  }
}

}  // namespace
