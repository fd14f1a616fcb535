#include <gtest/gtest.h>

#include "byte_order.h"
#include "fake_aspi.h"
#include "scsi_command.h"

#include <win32.h>
#include <win32/testing.h>

#include <functional>
#include <memory>
#include <numeric>
#include <thread>

namespace {

using Bytes = std::vector<BYTE>;
using Completion = FakeAnswer::Completion;

constexpr SENSE_TABLE_ROW kTable[] = {
    {0x0000, 0x0000}, {0x0002, 0x8002}, {0x0005, 0x8005}, {0x0401, 0x8041}, {0x2900, 0x8029}, {0x3A00, 0x83A0},
};

class CommandLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline = w32test::GlobalLiveCount();
    cmd = std::make_unique<CSCSICommand>(1, 3, 0, 65536, aspi.Binding());
    cmd->SetTable(kTable, 6);
  }
  void TearDown() override {
    cmd.reset();
    CSCSICommand::CancelPosted();
    EXPECT_EQ(w32test::GlobalLiveCount(), baseline) << "every block of the layer is freed";
    w32test::UseRealClock();
  }
  FakeAnswer check(BYTE key, BYTE asc, BYTE ascq, DWORD info = 0, Bytes data = {}) {
    FakeAnswer a;
    a.request_status = SS_ERR;
    a.target_status = STATUS_CHKCOND;
    a.sense = SenseBytes(key, asc, ascq, info);
    a.data = std::move(data);
    return a;
  }
  const FakeRequest& last() { return aspi.requests.back(); }

  FakeAspi aspi;
  std::unique_ptr<CSCSICommand> cmd;
  std::size_t baseline = 0;
};

TEST_F(CommandLayer, EveryBuilderFillsItsRequestBlock) {
  BYTE buf[64] = {};  // REQUEST SENSE translates what it holds: no sense
  const BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes window(0x010203, 0x07);  // a window list as long as its length field says
  DWORD got = 0;
  struct Case {
    const char* name;
    std::function<DWORD(CSCSICommand&)> call;
    Bytes cdb;
    BYTE flags;
    DWORD length;
  } cases[] = {
      {"TEST UNIT READY", [&](CSCSICommand& c) { return c.ScsiTestUnitReady(); }, {0x00, 0, 0, 0, 0, 0}, 0x50, 0},
      {"INQUIRY", [&](CSCSICommand& c) { return c.ScsiInquiry(0, 0, 36, buf); }, {0x12, 0, 0, 0, 36, 0}, 0x48, 36},
      {"INQUIRY vital product data", [&](CSCSICommand& c) { return c.ScsiInquiry(1, 0xC0, 16, buf); },
       {0x12, 0x01, 0xC0, 0, 16, 0}, 0x48, 16},
      {"REQUEST SENSE", [&](CSCSICommand& c) { return c.ScsiRequestSense(18, buf); }, {0x03, 0, 0, 0, 18, 0}, 0x48,
       18},
      {"MODE SELECT", [&](CSCSICommand& c) { return c.ScsiModeSelect(8, data); }, {0x15, 0x10, 0, 0, 8, 0}, 0x50, 8},
      {"MODE SENSE", [&](CSCSICommand& c) { return c.ScsiModeSense(0x7E, 12, buf); }, {0x1A, 0, 0x3E, 0, 12, 0},
       0x48, 12},
      {"RESERVE UNIT", [&](CSCSICommand& c) { return c.ScsiReserveUnit(); }, {0x16, 0, 0, 0, 0, 0}, 0x50, 0},
      {"RELEASE UNIT", [&](CSCSICommand& c) { return c.ScsiReleaseUnit(); }, {0x17, 0, 0, 0, 0, 0}, 0x50, 0},
      {"SCAN", [&](CSCSICommand& c) { return c.ScsiScan(2, data); }, {0x1B, 0, 0, 0, 2, 0}, 0x50, 2},
      {"RECEIVE DIAGNOSTIC RESULTS", [&](CSCSICommand& c) { return c.ScsiReceiveDiagnostic(0x0102, buf); },
       {0x1C, 0, 0, 0x01, 0x02, 0}, 0x48, 0x0102},
      {"SEND DIAGNOSTIC", [&](CSCSICommand& c) { return c.ScsiSendDiagnostic(4, data); }, {0x1D, 0x04, 0, 0, 4, 0},
       0x50, 4},
      {"SET WINDOW", [&](CSCSICommand& c) { return c.ScsiSetWindow(0x010203, window.data()); },
       {0x24, 0, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0}, 0x50, 0x010203},
      {"GET WINDOW", [&](CSCSICommand& c) { return c.ScsiGetWindow(5, 40, buf); },
       {0x25, 0, 0, 0, 0, 5, 0, 0, 40, 0}, 0x48, 40},
      {"READ", [&](CSCSICommand& c) { return c.ScsiRead(0x00, 0x0102, 74565, buf, &got); },
       {0x28, 0, 0x00, 0, 0x01, 0x02, 0x01, 0x23, 0x45, 0}, 0x4C, 74565},  // the residual asked for
      {"SEND", [&](CSCSICommand& c) { return c.ScsiSend(0x80, 0x0304, 8, data); },
       {0x2A, 0, 0x80, 0, 0x03, 0x04, 0, 0, 8, 0}, 0x50, 8},
      {"OBJECT POSITION", [&](CSCSICommand& c) { return c.ScsiObjectPosition(1, 0x0A0B0C); },
       {0x31, 0x01, 0x0A, 0x0B, 0x0C, 0, 0, 0, 0, 0}, 0x50, 0},
      {"GET DATA BUFFER STATUS", [&](CSCSICommand& c) { return c.ScsiGetDataBufferStatus(0x0120, buf); },
       {0x34, 0, 0, 0, 0, 0, 0, 0x01, 0x20, 0}, 0x48, 0x0120},
  };
  for (BYTE lun : {0, 2}) {
    CSCSICommand c(1, 3, lun, 65536, aspi.Binding());
    c.SetTable(kTable, 6);
    for (const auto& k : cases) {
      aspi.requests.clear();
      // The READ asks for more than the buffer: the fake copies nothing in.
      EXPECT_EQ(k.call(c), 0u) << k.name;
      ASSERT_EQ(aspi.requests.size(), 1u) << k.name;
      const FakeRequest& r = aspi.requests[0];
      Bytes cdb = k.cdb;
      cdb[1] = static_cast<BYTE>(cdb[1] | (lun << 5));
      EXPECT_EQ(r.cdb, cdb) << k.name << " LUN " << int(lun);
      EXPECT_EQ(r.flags, k.flags) << k.name;
      EXPECT_EQ(r.length, k.length) << k.name;
      EXPECT_EQ(r.adapter, 1) << k.name;
      EXPECT_EQ(r.target, 3) << k.name;
      EXPECT_EQ(r.lun, lun) << k.name;
      EXPECT_EQ(r.sense_length, 14) << k.name;
      EXPECT_EQ(r.srb->SRB_Cmd, SC_EXEC_SCSI_CMD) << k.name;
      if (k.length == 0) {
        EXPECT_EQ(r.srb->SRB_BufPointer, nullptr) << k.name;
      }
    }
  }
  aspi.requests.clear();
  cmd->ScsiModeSelect(8, data);
  EXPECT_EQ(last().data_out, Bytes(data, data + 8)) << "data out reaches ASPI unchanged";
}

TEST_F(CommandLayer, RequestStatusHostAndTargetStatus) {
  const Bytes not_ready = SenseBytes(2, 0x04, 0x01);
  auto cut = [&](std::size_t n) { return Bytes(not_ready.begin(), not_ready.begin() + static_cast<long>(n)); };
  struct Case {
    const char* what;
    BYTE request, host, target;
    Bytes sense;
    DWORD result;
  } cases[] = {
      {"complete", SS_COMP, HASTAT_OK, STATUS_GOOD, {}, 0},
      {"error without a target status", SS_ERR, HASTAT_OK, STATUS_GOOD, {}, 0},
      {"underrun accepted", SS_COMP, HASTAT_DO_DU, STATUS_GOOD, {}, 0},
      {"aborted", SS_ABORTED, HASTAT_OK, STATUS_GOOD, {}, 0x240A},
      {"abort failed", SS_ABORT_FAIL, HASTAT_OK, STATUS_GOOD, {}, 0x240A},
      {"invalid adapter", SS_INVALID_HA, HASTAT_OK, STATUS_GOOD, {}, 0x240A},
      {"no device", SS_NO_DEVICE, HASTAT_OK, STATUS_GOOD, {}, 0x240A},
      {"selection time-out", SS_ERR, HASTAT_SEL_TO, STATUS_GOOD, {}, 0x240A},
      {"bus reset", SS_ERR, HASTAT_BUS_RESET, STATUS_CHKCOND, SenseBytes(6, 0x29, 0), 0x240A},
      {"busy", SS_ERR, HASTAT_OK, STATUS_BUSY, {}, 0x240A},
      {"reservation conflict", SS_ERR, HASTAT_OK, STATUS_RESCONF, {}, 0x240A},
      {"check condition in the table", SS_ERR, HASTAT_OK, STATUS_CHKCOND, SenseBytes(2, 0x04, 0x01), 0x8041},
      {"check condition with an underrun", SS_ERR, HASTAT_DO_DU, STATUS_CHKCOND, SenseBytes(6, 0x29, 0), 0x8029},
      {"check condition not in the table", SS_ERR, HASTAT_OK, STATUS_CHKCOND, SenseBytes(5, 0x24, 0), 0x2408},
      // A CHECK CONDITION whose sense the adapter could not get (none, or too
      // short to hold code and qualifier) is a device error, whatever part
      // of the sense area was written.
      {"check condition without sense", SS_ERR, HASTAT_REQUEST_SENSE_FAILED, STATUS_CHKCOND, {}, 0x2408},
      {"check condition with 8 bytes of sense", SS_ERR, HASTAT_REQUEST_SENSE_FAILED, STATUS_CHKCOND,
       cut(8), 0x2408},
      {"check condition with 13 bytes of sense", SS_ERR, HASTAT_REQUEST_SENSE_FAILED, STATUS_CHKCOND,
       cut(13), 0x2408},
      {"sense failed without a check condition", SS_ERR, HASTAT_REQUEST_SENSE_FAILED, STATUS_GOOD, {}, 0x240A},
  };
  for (const auto& c : cases) {
    FakeAnswer a;
    a.request_status = c.request;
    a.host_status = c.host;
    a.target_status = c.target;
    a.sense = c.sense;
    aspi.script.push_back(a);
    EXPECT_EQ(cmd->ScsiTestUnitReady(), c.result) << c.what;
  }
}

TEST_F(CommandLayer, SenseTranslationAndTheLastSense) {
  aspi.script.push_back(check(2, 0x04, 0x01));
  EXPECT_EQ(cmd->ScsiReserveUnit(), 0x8041u);
  EXPECT_EQ(cmd->LastSense().ErrorCode, 0x8041u);
  EXPECT_EQ(cmd->LastSense().SenseKey, 2);
  EXPECT_EQ(cmd->LastSense().SenseCode, 0x04);
  EXPECT_EQ(cmd->LastSense().SenseQualifier, 0x01);

  aspi.script.push_back(check(0x15, 0x24, 0x00));  // only the low four bits are the sense key
  EXPECT_EQ(cmd->ScsiReserveUnit(), 0x2408u);
  SCN_IFC_LASTSENSE s;
  EXPECT_EQ(cmd->GetSenseData(&s), 0u);
  EXPECT_EQ(s.ErrorCode, 0xFFFFFFFFu) << "absent from the table";
  EXPECT_EQ(s.SenseKey, 5);
  EXPECT_EQ(s.SenseCode, 0x24);
  EXPECT_EQ(cmd->GetSenseData(&s), 0u);
  EXPECT_EQ(s.ErrorCode, 0u) << "copied out and cleared";
  EXPECT_EQ(s.SenseKey, 0);
  EXPECT_EQ(cmd->GetSenseData(nullptr), 0x1000u);

  // The sense key takes no part in the search: code and qualifier 0 find the
  // first row whatever the key, except for the keys that tell of a failure
  // by themselves.
  struct KeyCase {
    BYTE key;
    DWORD result;
  } keys[] = {{0x0, 0}, {0x1, 0}, {0x2, 0}, {0x3, 0x2408}, {0x4, 0x2408}, {0x5, 0},
              {0x6, 0}, {0xB, 0x2408}, {0x13, 0x2408}};
  for (const auto& k : keys) {
    aspi.script.push_back(check(k.key, 0, 0));
    EXPECT_EQ(cmd->ScsiReserveUnit(), k.result) << "key " << int(k.key);
    EXPECT_EQ(cmd->LastSense().ErrorCode, k.result ? 0xFFFFFFFFu : 0u) << "key " << int(k.key);
    EXPECT_EQ(cmd->LastSense().SenseKey, k.key & 0x0F);
  }
  // A missing sense leaves no earlier sense behind.
  FakeAnswer missing = check(2, 0x04, 0x01);
  missing.host_status = HASTAT_REQUEST_SENSE_FAILED;
  aspi.script.push_back(missing);
  EXPECT_EQ(cmd->ScsiReserveUnit(), 0x2408u);
  EXPECT_EQ(cmd->LastSense().ErrorCode, 0xFFFFFFFFu);
  EXPECT_EQ(cmd->LastSense().SenseCode, 0) << "the bytes the adapter could not vouch for are not taken";

  // With no table every sense is unknown and the last sense is left alone.
  cmd->SetTable(nullptr, 0);
  aspi.script.push_back(check(2, 0x04, 0x01));
  EXPECT_EQ(cmd->ScsiReserveUnit(), 0x2408u);
  EXPECT_EQ(cmd->LastSense().SenseCode, 0);
}

TEST(SenseTable, HalvingSearchFindsEveryRowOfEverySize) {
  for (int n = 1; n <= 40; ++n) {
    std::vector<SENSE_TABLE_ROW> rows;
    for (int i = 0; i < n; ++i) rows.push_back({static_cast<DWORD>(0x0100 + 3 * i), static_cast<DWORD>(0x8000 + i)});
    CSenseTable t;
    t.SetTable(rows.data(), n);
    for (int i = 0; i < n; ++i) {
      const DWORD key = 0x0100 + 3 * i;
      ASSERT_EQ(t.Lookup(1, static_cast<BYTE>(key >> 8), static_cast<BYTE>(key)), 0u) << n << " rows, row " << i;
      EXPECT_EQ(t.LookupStatus(), static_cast<DWORD>(0x8000 + i));
      const DWORD gap = key + 1;  // between two rows
      EXPECT_EQ(t.Lookup(1, static_cast<BYTE>(gap >> 8), static_cast<BYTE>(gap)), 0x2408u);
      EXPECT_EQ(t.LookupStatus(), 0xFFFFFFFFu);
    }
    EXPECT_EQ(t.Lookup(1, 0x00, 0x00), 0x2408u) << "below the first row";
    EXPECT_EQ(t.Lookup(1, 0xFF, 0xFF), 0x2408u) << "above the last row";
  }
}

TEST_F(CommandLayer, ShortReadReportsWhatArrived) {
  struct Case {
    const char* what;
    FakeAnswer answer;
    DWORD result, bytes;
  } cases[] = {
      {"the whole block", FakeAnswer{}, 0, 1000},
      {"GOOD with a residual", [] {
         FakeAnswer a;
         a.host_status = HASTAT_DO_DU;
         a.data = Bytes(100, 0x22);
         a.residual = 900;
         return a;
       }(), 0, 100},
      {"end of page after 700", check(0, 0x00, 0x02, 300, Bytes(700, 0x11)), 0x8002, 700},
      {"end of data after 1", check(0, 0x00, 0x05, 999, Bytes(1, 0x11)), 0x8005, 1},
      // A device that ends the transfer and says it sent more than the
      // adapter received: the read did not give what the device ended there.
      {"end of page after 700, 5 of them arrived", [&] {
         FakeAnswer a = check(0, 0x00, 0x02, 300, Bytes(5, 0x11));
         a.residual = 995;
         return a;
       }(), 0x240C, 0},
      {"end of data after 999, none arrived", [&] {
         FakeAnswer a = check(0, 0x00, 0x05, 1);
         a.residual = 1000;
         return a;
       }(), 0x240C, 0},
      {"a residual as large as the request", check(0, 0x00, 0x05, 1000), 0x8005, 0},
      {"a residual beyond the request", check(0, 0x00, 0x05, 0xFFFFFF00), 0x8005, 0},
      {"another condition", check(2, 0x3A, 0x00, 300), 0x83A0, 0},
      {"a sense not in the table", check(5, 0x24, 0x00, 300), 0x2408, 0},
  };
  for (const auto& c : cases) {
    Bytes buf(1000, 0);
    DWORD got = 12345;
    aspi.script.push_back(c.answer);
    EXPECT_EQ(cmd->ScsiRead(0, 0, 1000, buf.data(), &got), c.result) << c.what;
    EXPECT_EQ(got, c.bytes) << c.what;
  }
  EXPECT_EQ(cmd->Residual(), 300u) << "the information field of the last CHECK CONDITION";
}

TEST_F(CommandLayer, RequestSenseTranslatesWhatTheDeviceSent) {
  FakeAnswer a;
  a.data = SenseBytes(2, 0x3A, 0x00, 77);
  aspi.script.push_back(a);
  BYTE sense[18] = {};
  EXPECT_EQ(cmd->ScsiRequestSense(18, sense), 0x83A0u);
  EXPECT_EQ(cmd->Residual(), 77u);
  EXPECT_EQ(cmd->LastSense().SenseCode, 0x3A);
  // A short buffer: the bytes it lacks read as 0, nothing beyond it is read.
  auto tiny = std::make_unique<BYTE[]>(3);
  a.data = {0x70, 0, 0x02};
  aspi.script.push_back(a);
  EXPECT_EQ(cmd->ScsiRequestSense(3, tiny.get()), 0u);
  // A failing REQUEST SENSE is answered as such.
  FakeAnswer bad;
  bad.request_status = SS_ERR;
  bad.host_status = HASTAT_SEL_TO;
  aspi.script.push_back(bad);
  EXPECT_EQ(cmd->ScsiRequestSense(18, sense), 0x240Au);
}

TEST_F(CommandLayer, WaitModePostsReadAndDeliversAtCompletion) {
  cmd->SetWaitMode(TRUE);
  FakeAnswer later;
  later.completion = Completion::later;
  later.data = Bytes(64, 0x5A);
  aspi.script.push_back(later);
  Bytes buf(64, 0);
  DWORD got = 99;
  w32test::UseManualClock(1000, /*auto_advance=*/true);
  EXPECT_EQ(cmd->ScsiRead(0, 0, 64, buf.data(), &got), 0x8FF2u);
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(aspi.requests.size(), 1u);
  EXPECT_EQ(last().flags, 0x0D) << "data in, residual, posted";
  EXPECT_NE(last().srb, cmd->RequestBlock()) << "a copy of the request is posted";
  EXPECT_EQ(CSCSICommand::PostedState(), 1);
  // Still running: answered once the poll has waited for the completion
  // (500 ms on the platform clock), nothing new is sent.
  EXPECT_EQ(cmd->ScsiRead(0, 0, 64, buf.data(), &got), 0x8FF2u);
  EXPECT_EQ(GetTickCount(), 1500u) << "the poll waited before it answered";
  w32test::UseRealClock();
  EXPECT_EQ(aspi.requests.size(), 1u);
  EXPECT_EQ(buf[0], 0) << "no data before the completion";

  aspi.CompleteNext();
  EXPECT_EQ(CSCSICommand::PostedState(), 2);
  EXPECT_EQ(cmd->ScsiRead(0, 0, 64, buf.data(), &got), 0u);
  EXPECT_EQ(got, 64u);
  EXPECT_EQ(buf, Bytes(64, 0x5A));
  EXPECT_EQ(aspi.requests.size(), 1u) << "the delivering call sends nothing";
  EXPECT_FALSE(cmd->WaitMode()) << "back in normal mode";
  EXPECT_EQ(CSCSICommand::PostedState(), 0);

  EXPECT_EQ(cmd->ScsiRead(0, 0, 64, buf.data(), &got), 0u);
  EXPECT_EQ(last().flags, 0x4C) << "the next READ runs in normal mode";
}

TEST_F(CommandLayer, WaitModeObjectPositionAndItsFinalStatus) {
  cmd->SetWaitMode(TRUE);
  FakeAnswer later = check(2, 0x3A, 0x00);
  later.completion = Completion::later;
  aspi.script.push_back(later);
  EXPECT_EQ(cmd->ScsiObjectPosition(1, 0), 0x8FF2u);
  EXPECT_EQ(last().flags, 0x11) << "data out, posted";
  aspi.CompleteNext();
  EXPECT_EQ(cmd->ScsiObjectPosition(1, 0), 0x83A0u) << "the completion's own status";
  EXPECT_EQ(cmd->LastSense().SenseCode, 0x3A);
  // Commands that are never posted run in normal mode meanwhile.
  cmd->SetWaitMode(TRUE);
  EXPECT_EQ(cmd->ScsiTestUnitReady(), 0u);
  EXPECT_EQ(last().flags, 0x50);
}

TEST_F(CommandLayer, APostedCompletionAnswersOnlyItsOwnRequest) {
  // A READ of 300 bytes posted and completed, then left uncollected; the next
  // postable request is sent as itself unless it is the same READ.
  Bytes buf(300, 0);
  DWORD got = 0;
  struct Case {
    const char* what;
    std::function<DWORD()> next;
    bool delivered;
  } cases[] = {
      {"the same READ", [&] { return cmd->ScsiRead(0, 0, 300, buf.data(), &got); }, true},
      {"OBJECT POSITION", [&] { return cmd->ScsiObjectPosition(0, 0); }, false},
      {"a READ into a smaller call", [&] { return cmd->ScsiRead(0, 0, 100, buf.data(), &got); }, false},
      {"a READ of another data type", [&] { return cmd->ScsiRead(0x86, 0, 300, buf.data(), &got); }, false},
  };
  for (const auto& c : cases) {
    aspi.requests.clear();
    std::fill(buf.begin(), buf.end(), 0);
    cmd->SetWaitMode(TRUE);
    FakeAnswer stale;
    stale.completion = Completion::later;
    stale.data = Bytes(300, 0x5A);
    aspi.script.push_back(stale);
    ASSERT_EQ(cmd->ScsiRead(0, 0, 300, buf.data(), &got), 0x8FF2u);
    aspi.CompleteNext();
    FakeAnswer fresh;
    fresh.completion = Completion::later;
    aspi.script.push_back(fresh);
    if (c.delivered) {
      EXPECT_EQ(c.next(), 0u) << c.what;
      EXPECT_EQ(got, 300u);
      EXPECT_EQ(buf, Bytes(300, 0x5A));
      EXPECT_EQ(aspi.requests.size(), 1u) << c.what;
      aspi.script.clear();
      continue;
    }
    EXPECT_EQ(c.next(), 0x8FF2u) << c.what << ": posted as itself";
    ASSERT_EQ(aspi.requests.size(), 2u) << c.what;
    EXPECT_EQ(buf, Bytes(300, 0)) << c.what << ": the stale data reach no one";
    aspi.CompleteNext();
    EXPECT_EQ(c.next(), 0u) << c.what << ": its own completion";
    EXPECT_EQ(CSCSICommand::PostedState(), 0);
  }
  // A request still running when another comes is aborted.
  cmd->SetWaitMode(TRUE);
  FakeAnswer never;
  never.completion = Completion::never;
  aspi.script.push_back(never);
  ASSERT_EQ(cmd->ScsiRead(0, 0, 300, buf.data(), &got), 0x8FF2u);
  SRB_ExecSCSICmd* running = last().srb;
  aspi.script.push_back(FakeAnswer{});
  EXPECT_EQ(cmd->ScsiObjectPosition(0, 0), 0x8FF2u);
  ASSERT_EQ(aspi.aborted.size(), 1u);
  EXPECT_EQ(aspi.aborted[0], running);
  EXPECT_EQ(cmd->ScsiObjectPosition(0, 0), 0u) << "its own completion";
}

TEST_F(CommandLayer, AbandoningAPostedRequestKeepsTheWaitMode) {
  cmd->SetWaitMode(TRUE);
  FakeAnswer never;
  never.completion = Completion::never;
  aspi.script.push_back(never);
  Bytes buf(64, 0);
  DWORD got = 0;
  ASSERT_EQ(cmd->ScsiRead(0, 0, 64, buf.data(), &got), 0x8FF2u);
  SRB_ExecSCSICmd* posted = last().srb;
  CSCSICommand other(1, 3, 0, 65536, aspi.Binding());
  other.AbandonPosted();
  EXPECT_EQ(CSCSICommand::PostedState(), 1) << "another object's request is not this one's to end";
  cmd->AbandonPosted();
  ASSERT_EQ(aspi.aborted.size(), 1u);
  EXPECT_EQ(aspi.aborted[0], posted);
  EXPECT_EQ(CSCSICommand::PostedState(), 0);
  EXPECT_TRUE(cmd->WaitMode());
  cmd->AbandonPosted();  // nothing posted: nothing to do
  EXPECT_EQ(aspi.aborted.size(), 1u);
}

TEST_F(CommandLayer, PostedCompletionBeforeTheSendReturnsIsNotLost) {
  cmd->SetWaitMode(TRUE);
  FakeAnswer racing;
  racing.completion = Completion::complete_inside_send;
  racing.data = Bytes(8, 0x33);
  aspi.script.push_back(racing);
  Bytes buf(8, 0);
  DWORD got = 0;
  EXPECT_EQ(cmd->ScsiRead(0, 0, 8, buf.data(), &got), 0x8FF2u);
  EXPECT_EQ(CSCSICommand::PostedState(), 2) << "the completion routine's state stays";
  EXPECT_EQ(cmd->ScsiRead(0, 0, 8, buf.data(), &got), 0u);
  EXPECT_EQ(buf, Bytes(8, 0x33));
}

TEST_F(CommandLayer, PostedRequestCompleteAtOnceIsDeliveredAtOnce) {
  cmd->SetWaitMode(TRUE);
  FakeAnswer now;
  now.completion = Completion::report_complete;
  now.data = Bytes(16, 0x44);
  aspi.script.push_back(now);
  Bytes buf(16, 0);
  DWORD got = 0;
  EXPECT_EQ(cmd->ScsiRead(0, 0, 16, buf.data(), &got), 0u);
  EXPECT_EQ(got, 16u);
  EXPECT_EQ(buf, Bytes(16, 0x44));
  EXPECT_EQ(CSCSICommand::PostedState(), 0);
  EXPECT_FALSE(cmd->WaitMode());
}

TEST_F(CommandLayer, PostedSendRefusedOrWithoutMemory) {
  cmd->SetWaitMode(TRUE);
  FakeAnswer refused;
  refused.send_result = SS_INVALID_HA;
  aspi.script.push_back(refused);
  Bytes buf(16, 0);
  DWORD got = 0;
  EXPECT_EQ(cmd->ScsiRead(0, 0, 16, buf.data(), &got), 0x240Au);
  EXPECT_EQ(CSCSICommand::PostedState(), 0);
  for (unsigned n : {1u, 2u}) {  // the copy of the request, then its data block
    w32test::FailNthGlobalAlloc(n);
    EXPECT_EQ(cmd->ScsiRead(0, 0, 16, buf.data(), &got), 0x1020u) << n;
    w32test::FailNthGlobalAlloc(0);
    EXPECT_EQ(CSCSICommand::PostedState(), 0);
  }
  EXPECT_EQ(aspi.requests.size(), 1u) << "nothing is sent without the blocks";
}

TEST_F(CommandLayer, DeletingTheObjectCancelsItsPostedRequest) {
  cmd->SetWaitMode(TRUE);
  FakeAnswer never;
  never.completion = Completion::never;
  aspi.script.push_back(never);
  EXPECT_EQ(cmd->ScsiObjectPosition(1, 0), 0x8FF2u);
  SRB_ExecSCSICmd* posted = last().srb;
  cmd.reset();
  ASSERT_EQ(aspi.aborted.size(), 1u);
  EXPECT_EQ(aspi.aborted[0], posted);
  EXPECT_TRUE(aspi.waiting.empty());
  EXPECT_EQ(CSCSICommand::PostedState(), 0);
}

TEST_F(CommandLayer, TimeoutAbortsTheRequestWithoutWaitingForReal) {
  w32test::UseManualClock(1000, /*auto_advance=*/true);
  FakeAnswer never;
  never.completion = Completion::never;
  aspi.script.push_back(never);
  EXPECT_EQ(cmd->ScsiTestUnitReady(), 0x240Au);
  EXPECT_EQ(GetTickCount(), 31000u) << "waited 30000 ms on the platform clock";
  ASSERT_EQ(aspi.aborted.size(), 1u);
  EXPECT_EQ(aspi.aborted[0], cmd->RequestBlock()) << "the request no longer runs into the caller's memory";
  EXPECT_TRUE(aspi.waiting.empty());
}

TEST_F(CommandLayer, CompletionJustInsideTheWait) {
  w32test::UseManualClock(0, /*auto_advance=*/false);
  FakeAnswer later;
  later.completion = Completion::later;
  aspi.script.push_back(later);
  std::thread completer([&] {
    w32test::AwaitWaiters(1);
    w32test::AdvanceClock(29999);
    aspi.CompleteNext();
  });
  EXPECT_EQ(cmd->ScsiTestUnitReady(), 0u);
  completer.join();
  EXPECT_TRUE(aspi.aborted.empty());
}

TEST_F(CommandLayer, NoRequestBlockMeansNoMemory) {
  w32test::FailNthGlobalAlloc(1);
  CSCSICommand c(0, 0, 0, 65536, aspi.Binding());
  w32test::FailNthGlobalAlloc(0);
  EXPECT_FALSE(c.HasRequestBlock());
  BYTE buf[8];
  DWORD got = 5;
  EXPECT_EQ(c.ScsiTestUnitReady(), 0x1020u);
  EXPECT_EQ(c.ScsiInquiry(0, 0, 8, buf), 0x1020u);
  EXPECT_EQ(c.ScsiRead(0, 0, 8, buf, &got), 0x1020u);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(c.ScsiObjectPosition(1, 0), 0x1020u);
  EXPECT_TRUE(aspi.requests.empty());
}

TEST_F(CommandLayer, Win32sGoesThroughTheBridge) {
  CSCSICommand c(0, 2, 0, 1024, aspi.Binding(/*win32s=*/true));
  c.SetTable(kTable, 6);
  EXPECT_EQ(c.ScsiReserveUnit(), 0u);
  EXPECT_EQ(last().code16, ASPI16_EXEC_WAIT);
  c.SetWaitMode(TRUE);
  FakeAnswer later;
  later.completion = Completion::later;
  later.data = Bytes(4, 0x21);
  aspi.script.push_back(later);
  BYTE buf[4] = {};
  DWORD got = 0;
  EXPECT_EQ(c.ScsiRead(0x86, 0, 4, buf, &got), 0x8FF2u);
  EXPECT_EQ(last().code16, ASPI16_EXEC_POST);
  EXPECT_EQ(c.ScsiRead(0x86, 0, 4, buf, &got), 0x8FF2u) << "the bridge answers 1 while it runs";
  aspi.CompleteNext();
  EXPECT_EQ(c.ScsiRead(0x86, 0, 4, buf, &got), 0u);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(buf[3], 0x21);
  EXPECT_EQ(aspi.clear_calls, 1) << "the bridge's flags are cleared after the delivery";
}

TEST(ByteOrder, BigEndianFieldsOfAnyWidth) {
  DWORD v = 0x12345678;
  BYTE out[4] = {};
  CByteOrder::ToBigEndian(&v, sizeof v, out, 3);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x34, 0x56, 0x78, 0}));
  CByteOrder::ToBigEndian(&v, sizeof v, out, 4);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x12, 0x34, 0x56, 0x78}));
  DWORD back = 0;
  CByteOrder::FromBigEndian(out + 1, sizeof back, &back, 3);
  EXPECT_EQ(back, 0x345678u);
  // A count larger than the integer stays within it.
  BYTE wide[8] = {};
  WORD w = 0xABCD;
  EXPECT_EQ(CByteOrder::ToBigEndian(&w, sizeof w, wide, 8), 0);
  EXPECT_EQ(Bytes(wide, wide + 3), (Bytes{0xAB, 0xCD, 0}));
}

}  // namespace
