/*
 * Checks the ASPI layer against a backend that answers from a script. The layer gets its backend
 * from a factory in the fixture, so each test calls SupportInfo before its first Send, and the
 * fixture's backend pointer is of use only after that. A command then runs either on the caller's
 * thread through ExecuteNow or on a worker through Execute, and the test sees its end through the
 * block's status, an event or a posting routine. The backend's mutex and condition variable let a
 * test hold a command at a known point, and its records show which requests arrived and on which
 * path.
 */
#include <gtest/gtest.h>

#include "layer.h"

#include <win32.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <set>
#include <thread>

namespace {

using aspi::Result;

// A backend with scripted answers by operation code; operation 0xEE blocks
// until its request is stopped.
class ScriptedBackend : public aspi::Backend {
 public:
  // The second adapter's transfer limit has four different bytes, so the inquiry test can tell in
  // which order they are stored.
  std::vector<aspi::AdapterInfo> adapters{{"HA0", 8, 4096}, {"HA1", 16, 0x12345678}};
  // An operation code without an entry yields a default Result, which the layer reports as
  // SS_COMP.
  std::map<BYTE, Result> answers;
  // Holds the requests of both paths in order of arrival. A request that ExecuteNow declines is
  // not recorded there, so it appears once, when Execute gets it.
  std::vector<aspi::Request> seen;
  std::mutex mutex;
  // The wait that takes a stop token exists only on condition_variable_any, not on
  // condition_variable.
  std::condition_variable_any cv;
  // Set under the mutex and not set back, so AwaitBlocked works even when the command got there
  // first, but it can tell only the first blocked command of a backend.
  bool blocked = false;

  std::vector<aspi::AdapterInfo> Adapters() override { return adapters; }
  std::optional<BYTE> DeviceType(int adapter, int target, int lun) override {
    if (adapter == 1 && target == 3 && lun == 0) return DTYPE_SCANNER;
    return std::nullopt;
  }
  Result Execute(const aspi::Request& r, std::stop_token stop) override {
    std::unique_lock lock(mutex);
    seen.push_back(r);
    if (r.cdb[0] == 0xEE) {
      blocked = true;
      cv.notify_all();
      // The predicate is always false, so a notification does not end this wait; only a stop
      // request does, including one made before the wait began.
      cv.wait(lock, stop, [] { return false; });
      Result cancelled;
      cancelled.cancelled = true;
      return cancelled;
    }
    return answers[r.cdb[0]];
  }
  // Operation codes the device answers at once, run on the caller's thread:
  // the scripted data goes into the caller's room. 0xED waits for go_on.
  std::set<BYTE> now;
  // The thread of each request answered at once, to compare with the calling thread.
  std::vector<std::thread::id> ran_now_on;
  bool go_on = false;
  bool ExecuteNow(const aspi::Request& r, std::span<BYTE> in, std::stop_token, Result* result) override {
    std::unique_lock lock(mutex);
    if (!now.contains(r.cdb[0])) return false;
    seen.push_back(r);
    ran_now_on.push_back(std::this_thread::get_id());
    if (r.cdb[0] == 0xED) {
      blocked = true;
      cv.notify_all();
      // This wait ignores the stop token, so a shutdown cannot cut the command short and has to
      // wait until the test sets go_on.
      cv.wait(lock, [&] { return go_on; });
    }
    *result = answers[r.cdb[0]];
    // The copy is bounded by both the script and the room, and the rest of the room is the
    // residual: 5 bytes into a room of 7 leave 2. data_in is emptied afterwards because the bytes
    // are already in the caller's buffer.
    const std::size_t n = std::min(result->data_in.size(), in.size());
    std::copy_n(result->data_in.begin(), n, in.begin());
    result->residual = static_cast<std::uint32_t>(in.size() - n);
    result->data_in.clear();
    return true;
  }
  void AwaitBlocked() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return blocked; });
  }
};

// The layer owns the backend; the raw pointer here is valid only until the layer shuts down or
// binds anew. The flags are declared before the layer because its factory reads them through this,
// so they are set before the layer is built and outlive it.
struct LayerFixture : ::testing::Test {
  ScriptedBackend* backend = nullptr;
  bool fail_factory = false;
  bool no_adapters = false;
  aspi::Layer layer{[this](std::string* why) -> std::unique_ptr<aspi::Backend> {
    if (fail_factory) {
      *why = "no backend";
      return nullptr;
    }
    auto b = std::make_unique<ScriptedBackend>();
    if (no_adapters) b->adapters.clear();
    backend = b.get();
    return b;
  }};
};

// The length comes from the list, which must fit into CDBByte; a test that needs a wrong length
// sets SRB_CDBLen afterwards.
SRB_ExecSCSICmd exec_block(BYTE ha, BYTE target, std::initializer_list<BYTE> cdb, BYTE flags, BYTE* buf = nullptr,
                           DWORD len = 0) {
  SRB_ExecSCSICmd srb{};
  srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb.SRB_HaId = ha;
  srb.SRB_Target = target;
  srb.SRB_Flags = flags;
  srb.SRB_BufPointer = buf;
  srb.SRB_BufLen = len;
  srb.SRB_SenseLen = SENSE_LEN;
  srb.SRB_CDBLen = static_cast<BYTE>(cdb.size());
  std::copy(cdb.begin(), cdb.end(), srb.CDBByte);
  return srb;
}

// Sends with an event and waits for the completion.
DWORD run(aspi::Layer& layer, SRB_ExecSCSICmd& srb) {
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  srb.SRB_Flags |= SRB_EVENT_NOTIFY;
  srb.SRB_PostProc = event;
  DWORD sent = layer.Send(&srb);
  EXPECT_EQ(sent, SS_PENDING);
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  CloseHandle(event);
  return AspiStatus(&srb);
}

TEST_F(LayerFixture, SupportInfoAndHostAdapterInquiry) {
  EXPECT_EQ(layer.SupportInfo(), 0x0102u) << "status SS_COMP in bits 8-15, two adapters";
  SRB_HAInquiry inq{};
  inq.SRB_Cmd = SC_HA_INQUIRY;
  inq.SRB_HaId = 1;
  EXPECT_EQ(layer.Send(&inq), SS_COMP);
  EXPECT_EQ(inq.SRB_Status, SS_COMP);
  EXPECT_EQ(inq.HA_Count, 2);
  // Byte 3 holds the number of targets and bytes 4 to 7 the transfer limit, lowest byte first:
  // 0x12345678 is stored as 78 56 34 12.
  EXPECT_EQ(inq.HA_Unique[3], 16);
  EXPECT_EQ(inq.HA_Unique[4], 0x78);
  EXPECT_EQ(inq.HA_Unique[7], 0x12);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(inq.HA_Identifier), 4), "HA1 ");
  inq.SRB_HaId = 2;
  EXPECT_EQ(layer.Send(&inq), SS_INVALID_HA);
  EXPECT_EQ(inq.HA_Count, 2) << "the count is answered for any adapter";

  no_adapters = true;  // the next support inquiry binds the backend anew
  EXPECT_EQ(layer.SupportInfo(), static_cast<DWORD>(SS_NO_ADAPTERS) << 8);
  fail_factory = true;
  EXPECT_EQ(layer.SupportInfo(), static_cast<DWORD>(SS_FAILED_INIT) << 8);
}

TEST_F(LayerFixture, DeviceTypeOfATarget) {
  layer.SupportInfo();
  // Adapter 0 has 8 targets, numbered 0 to 7, so target 8 is past its end; that counts as a
  // missing device. Only an adapter number that does not exist, here 2, gives SS_INVALID_HA.
  struct Case {
    BYTE ha, target;
    DWORD result;
  } cases[] = {{1, 3, SS_COMP}, {1, 4, SS_NO_DEVICE}, {0, 8, SS_NO_DEVICE}, {2, 0, SS_INVALID_HA}};
  for (const auto& c : cases) {
    SRB_GDEVBlock dev{};
    dev.SRB_Cmd = SC_GET_DEV_TYPE;
    dev.SRB_HaId = c.ha;
    dev.SRB_Target = c.target;
    EXPECT_EQ(layer.Send(&dev), c.result) << int(c.ha) << ":" << int(c.target);
    EXPECT_EQ(dev.SRB_Status, c.result);
    if (c.result == SS_COMP) {
      EXPECT_EQ(dev.SRB_DeviceType, DTYPE_SCANNER);
    }
  }
}

TEST_F(LayerFixture, MalformedExecuteBlocksAreRefused) {
  layer.SupportInfo();
  BYTE buf[4];
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // Each row breaks one rule, and the refusal has to show both in the return value of Send and in
  // the block's status.
  struct Case {
    const char* what;
    SRB_ExecSCSICmd srb;
    DWORD result;
  } cases[] = {
      {"no CDB", exec_block(0, 0, {}, SRB_DIR_IN | SRB_EVENT_NOTIFY), SS_INVALID_SRB},
      {"both directions", exec_block(0, 0, {0}, SRB_DIR_IN | SRB_DIR_OUT | SRB_EVENT_NOTIFY, buf, 4), SS_INVALID_SRB},
      {"data without a buffer", exec_block(0, 0, {0x28}, SRB_DIR_IN | SRB_EVENT_NOTIFY, nullptr, 4), SS_INVALID_SRB},
      {"data without a direction", exec_block(0, 0, {0x28}, SRB_EVENT_NOTIFY, buf, 4), SS_INVALID_SRB},
      {"posting and event at once", exec_block(0, 0, {0}, SRB_POSTING | SRB_EVENT_NOTIFY), SS_INVALID_SRB},
      {"posting without a routine", exec_block(0, 0, {0}, SRB_POSTING), SS_INVALID_SRB},
      {"adapter out of range", exec_block(5, 0, {0}, SRB_DIR_OUT | SRB_EVENT_NOTIFY), SS_INVALID_HA},
  };
  // These rows get a real event so that a missing one cannot be the reason for the refusal. Row 5
  // is left out because the null SRB_PostProc is what it tests.
  cases[0].srb.SRB_PostProc = event;
  cases[1].srb.SRB_PostProc = event;
  cases[2].srb.SRB_PostProc = event;
  cases[3].srb.SRB_PostProc = event;
  cases[4].srb.SRB_PostProc = event;
  cases[6].srb.SRB_PostProc = event;
  cases[0].srb.SRB_CDBLen = 0;
  for (auto& c : cases) {
    EXPECT_EQ(layer.Send(&c.srb), c.result) << c.what;
    EXPECT_EQ(c.srb.SRB_Status, c.result) << c.what;
  }
  SRB_ExecSCSICmd too_long = exec_block(0, 0, {0}, SRB_EVENT_NOTIFY);
  // 17 is one more than the longest command a block can hold.
  too_long.SRB_CDBLen = 17;
  too_long.SRB_PostProc = event;
  EXPECT_EQ(layer.Send(&too_long), SS_INVALID_SRB);
  // The first byte of a block is its command code, and 0x7F is not one the layer knows.
  BYTE unknown[16] = {0x7F};
  EXPECT_EQ(layer.Send(unknown), SS_INVALID_CMD);
  // A refused block must not be counted as running, or a later shutdown would have something to
  // wait for.
  EXPECT_EQ(layer.InFlight(), 0u);
  CloseHandle(event);
}

TEST_F(LayerFixture, CompletionWritesBoundedResults) {
  layer.SupportInfo();
  // Both the data and the sense are longer than the caller's room, so the layer has to cut them.
  // The residual of 7 is unrelated to these lengths, which shows that it is passed on and not
  // computed again.
  Result check;
  check.target_status = STATUS_CHKCOND;
  check.data_in.assign(40, 0xAB);  // more than the room
  check.sense.assign(200, 0x5A);   // longer than any sense area
  check.residual = 7;
  backend->answers[0x28] = check;
  Result good;
  good.data_in = {1, 2, 3};
  good.host_status = HASTAT_DO_DU;
  backend->answers[0x12] = good;

  BYTE buf[24];
  std::memset(buf, 0xCC, sizeof buf);
  // The block admits to 16 of the 24 bytes; the last 8 keep the 0xCC fill and would show a write
  // past the end.
  SRB_ExecSCSICmd srb = exec_block(0, 2, {0x28, 0, 0, 0, 0, 0, 0, 0, 16, 0}, SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT,
                                   buf, 16);
  srb.SRB_SenseLen = 255;  // asks for more sense than the block holds
  EXPECT_EQ(run(layer, srb), SS_ERR);
  EXPECT_EQ(srb.SRB_TargStat, STATUS_CHKCOND);
  EXPECT_EQ(buf[15], 0xAB);
  EXPECT_EQ(buf[16], 0xCC) << "nothing beyond SRB_BufLen";
  EXPECT_EQ(srb.SenseArea[15], 0x5A);
  // The residual replaces the length in the same field, so a caller that asks for it must set
  // SRB_BufLen again before it reuses the block.
  EXPECT_EQ(srb.SRB_BufLen, 7u) << "residual count asked for";
  ASSERT_EQ(backend->seen.size(), 1u);
  EXPECT_EQ(backend->seen[0].target, 2);
  EXPECT_EQ(backend->seen[0].data.size(), 16u);
  EXPECT_EQ(backend->seen[0].direction, aspi::Request::Direction::in);

  // Three bytes arrive for a room of 24, yet SRB_BufLen stays 24 because the residual flag is not
  // set.
  SRB_ExecSCSICmd inq = exec_block(0, 2, {0x12, 0, 0, 0, 36, 0}, SRB_DIR_IN, buf, 24);
  EXPECT_EQ(run(layer, inq), SS_COMP) << "an underrun is a completed command";
  EXPECT_EQ(inq.SRB_HaStat, HASTAT_DO_DU);
  EXPECT_EQ(inq.SRB_BufLen, 24u) << "no residual count unless asked";

  BYTE out[3] = {9, 8, 7};
  SRB_ExecSCSICmd send = exec_block(0, 2, {0x15, 0x10, 0, 0, 3, 0}, SRB_DIR_OUT, out, 3);
  EXPECT_EQ(run(layer, send), SS_COMP);
  EXPECT_EQ(backend->seen.back().data, (std::vector<BYTE>{9, 8, 7}));
}

std::atomic<int> g_posted_calls{0};
void* g_posted_block = nullptr;
// The block's address is stored before the counter goes up, so a thread that sees the new count
// also sees the address. Tests set the counter to 0 before they send, as wait(0) returns as soon
// as it holds another value.
void posted(void* srb) {
  g_posted_block = srb;
  ++g_posted_calls;
  g_posted_calls.notify_all();
}

// A request the device answers at once is complete when the call returns:
// run on the caller's thread, its data in the caller's buffer and its event
// set, as if a worker had ended it at once. A posted one, or one the backend
// cannot answer at once, still goes to a worker.
TEST_F(LayerFixture, RequestsAnsweredAtOnceRunOnTheCallersThread) {
  layer.SupportInfo();
  backend->now = {0x28, 0x12};
  Result data;
  data.data_in = {1, 2, 3, 4, 5};
  backend->answers[0x28] = data;
  backend->answers[0x12] = data;
  BYTE buf[8];
  // The buffer has 8 bytes, the block offers 7 and the device sends 5, so bytes 5 to 7 must keep
  // their fill and the residual is 2.
  std::memset(buf, 0xCC, sizeof buf);
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  SRB_ExecSCSICmd srb = exec_block(0, 2, {0x28, 0, 0, 0, 0, 0, 0, 0, 7, 0},
                                   SRB_DIR_IN | SRB_EVENT_NOTIFY | SRB_ENABLE_RESIDUAL_COUNT, buf, 7);
  srb.SRB_PostProc = event;
  // Send still answers SS_PENDING for a finished request, so callers handle both paths alike and
  // find the outcome in the block.
  EXPECT_EQ(layer.Send(&srb), SS_PENDING);
  EXPECT_EQ(AspiStatus(&srb), SS_COMP) << "complete on return";
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "and its event set";
  EXPECT_EQ(srb.SRB_HaStat, HASTAT_OK);
  EXPECT_EQ(srb.SRB_BufLen, 2u) << "the residual";
  EXPECT_EQ((std::vector<BYTE>(buf, buf + 8)), (std::vector<BYTE>{1, 2, 3, 4, 5, 0xCC, 0xCC, 0xCC}));
  ASSERT_EQ(backend->ran_now_on.size(), 1u);
  EXPECT_EQ(backend->ran_now_on[0], std::this_thread::get_id());
  EXPECT_TRUE(backend->seen[0].data.empty()) << "no buffer of the layer's own";
  EXPECT_EQ(layer.InFlight(), 0u);

  SRB_ExecSCSICmd polled = exec_block(0, 2, {0x12, 0, 0, 0, 5, 0}, SRB_DIR_IN, buf, 5);
  EXPECT_EQ(layer.Send(&polled), SS_PENDING);
  EXPECT_EQ(AspiStatus(&polled), SS_COMP) << "a request without an event is polled: done at once too";

  g_posted_calls = 0;
  SRB_ExecSCSICmd posted_read = exec_block(0, 2, {0x28, 0, 0, 0, 0, 0, 0, 0, 7, 0}, SRB_DIR_IN | SRB_POSTING, buf, 7);
  posted_read.SRB_PostProc = reinterpret_cast<void*>(&posted);
  ASSERT_EQ(layer.Send(&posted_read), SS_PENDING);
  // Waiting here fixes the order of the records: the posted request is the third one seen and the
  // next command the fourth.
  g_posted_calls.wait(0);
  // 0x1B is not among the codes answered at once, so it goes to a worker although its event alone
  // would allow the caller's thread.
  SRB_ExecSCSICmd other = exec_block(0, 2, {0x1B, 0, 0, 0, 0, 0}, 0);
  EXPECT_EQ(run(layer, other), SS_COMP);
  EXPECT_EQ(backend->ran_now_on.size(), 2u) << "posted and unanswerable requests went to the workers";
  ASSERT_EQ(backend->seen.size(), 4u);
  EXPECT_EQ(backend->seen[2].data.size(), 7u) << "a worker's request has the room as its buffer";
  CloseHandle(event);
}

// Shutting down waits for a request that runs on its caller's thread, so the
// backend is not taken from under it.
TEST_F(LayerFixture, ShutdownWaitsForARequestRunningOnItsCallersThread) {
  layer.SupportInfo();
  backend->now = {0xED};
  SRB_ExecSCSICmd srb = exec_block(0, 2, {0xED, 0, 0, 0, 0, 0}, 0);
  std::thread caller([&] { layer.Send(&srb); });
  backend->AwaitBlocked();
  // A request on its caller's thread counts as in flight too, which is what the shutdown waits
  // for.
  EXPECT_EQ(layer.InFlight(), 1u);
  std::atomic<bool> shut{false};
  std::thread shutting([&] {
    layer.Shutdown();
    shut = true;
  });
  {
    // While the test holds the mutex and go_on is false, the command cannot leave its wait. The
    // check therefore holds whether or not the shutting thread has started yet.
    std::unique_lock lock(backend->mutex);
    // Shutdown cannot end before the request: it waits for the caller.
    EXPECT_FALSE(shut.load());
    backend->go_on = true;
    backend->cv.notify_all();
  }
  caller.join();
  shutting.join();
  EXPECT_TRUE(shut.load());
  // The request ends normally and is not marked as aborted, since the shutdown let it run to its
  // end.
  EXPECT_EQ(AspiStatus(&srb), SS_COMP);
}

TEST_F(LayerFixture, PostedRequestCallsItsRoutine) {
  layer.SupportInfo();
  g_posted_calls = 0;
  SRB_ExecSCSICmd srb = exec_block(1, 3, {0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0}, SRB_DIR_OUT | SRB_POSTING);
  srb.SRB_PostProc = reinterpret_cast<void*>(&posted);
  ASSERT_EQ(layer.Send(&srb), SS_PENDING);
  g_posted_calls.wait(0);
  EXPECT_EQ(g_posted_calls.load(), 1);
  EXPECT_EQ(g_posted_block, &srb);
  EXPECT_EQ(AspiStatus(&srb), SS_COMP);
}

TEST_F(LayerFixture, AbortedRequestIsNeverTouchedAgain) {
  layer.SupportInfo();
  g_posted_calls = 0;
  // The block lives on the heap so that it can be freed while the worker may still be winding
  // down; a late write by the layer would then hit freed memory.
  auto srb = std::make_unique<SRB_ExecSCSICmd>(exec_block(0, 1, {0xEE, 0, 0, 0, 0, 0}, SRB_POSTING));
  srb->SRB_PostProc = reinterpret_cast<void*>(&posted);
  ASSERT_EQ(layer.Send(srb.get()), SS_PENDING);
  backend->AwaitBlocked();
  SRB_Abort abort{};
  abort.SRB_Cmd = SC_ABORT_SRB;
  abort.SRB_ToAbort = srb.get();
  EXPECT_EQ(layer.Send(&abort), SS_COMP);
  EXPECT_EQ(AspiStatus(srb.get()), SS_ABORTED);
  srb.reset();  // the caller may free the block at once
  // SRB_ToAbort still holds the old address, which no longer belongs to a request in flight.
  EXPECT_EQ(layer.Send(&abort), SS_ABORT_FAIL) << "nothing left to abort";
  // The count is checked only after the join, when no thread is left that could still call the
  // routine.
  layer.Shutdown();  // joins the request's thread
  EXPECT_EQ(g_posted_calls.load(), 0);
}

TEST_F(LayerFixture, ShutdownAbortsWhatIsInFlight) {
  layer.SupportInfo();
  g_posted_calls = 0;
  SRB_ExecSCSICmd srb = exec_block(0, 1, {0xEE, 0, 0, 0, 0, 0}, SRB_POSTING);
  srb.SRB_PostProc = reinterpret_cast<void*>(&posted);
  ASSERT_EQ(layer.Send(&srb), SS_PENDING);
  backend->AwaitBlocked();
  layer.Shutdown();
  EXPECT_EQ(AspiStatus(&srb), SS_ABORTED);
  EXPECT_EQ(g_posted_calls.load(), 0);
  // The factory would still succeed, so the failure shows that a layer once shut down does not
  // bind again.
  EXPECT_EQ(layer.SupportInfo(), static_cast<DWORD>(SS_FAILED_INIT) << 8);
  SRB_ExecSCSICmd later = exec_block(0, 1, {0}, SRB_POSTING);
  later.SRB_PostProc = reinterpret_cast<void*>(&posted);
  EXPECT_EQ(layer.Send(&later), SS_FAILED_INIT);
}

}  // namespace
