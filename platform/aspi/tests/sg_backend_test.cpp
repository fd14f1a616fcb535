/*
 * Checks how ASPI requests travel through Linux's SCSI generic interface and back. MakeSgRequest
 * turns a request into an SG_IO header, the device answers by changing that header, and
 * FromSgReply reads it into a Result. The tests of the backend itself replace the system calls
 * with a fake, so they need no device; it is moved into the backend, and a test that inspects it
 * later keeps a raw pointer, good only while the backend lives. The abort test puts the ASPI layer
 * on top, and the last test reads a directory tree laid out like sysfs.
 */
#include <gtest/gtest.h>

#include "sg_backend.h"

#include <win32.h>
#include <win32/testing.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using aspi::Request;
using aspi::Result;

// The seam: scripted sg devices; every SG_IO request is recorded and answered
// by a function of the test.
class FakeSg : public aspi::SgSystem {
 public:
  std::vector<aspi::SgNode> nodes;
  std::vector<std::string> opened;
  // These are copies of the headers as sent. Their pointers lead to buffers that may be gone
  // later, so the command and outgoing data are copied separately below.
  std::vector<sg_io_hdr_t> requests;
  std::vector<std::vector<BYTE>> cdbs, data_out;
  std::function<int(sg_io_hdr_t&)> answer = [](sg_io_hdr_t&) { return 0; };
  bool open_fails = false;

  std::vector<aspi::SgNode> Nodes() override { return nodes; }
  // The path is recorded even when the open fails. The numbers, from 41 upwards, are not real
  // descriptors, which is why Close has nothing to do.
  int Open(const std::string& path) override {
    opened.push_back(path);
    return open_fails ? -1 : 40 + static_cast<int>(opened.size());
  }
  int Io(int, sg_io_hdr_t* hdr) override {
    {
      // The lock covers only the recording. The answer runs outside it, so that a command held by
      // the test does not keep a second one from being recorded.
      std::lock_guard lock(record);  // commands may run side by side, each on its worker
      requests.push_back(*hdr);
      cdbs.emplace_back(hdr->cmdp, hdr->cmdp + hdr->cmd_len);
      if (hdr->dxfer_direction == SG_DXFER_TO_DEV)
        data_out.emplace_back(static_cast<BYTE*>(hdr->dxferp), static_cast<BYTE*>(hdr->dxferp) + hdr->dxfer_len);
    }
    return answer(*hdr);
  }
  std::mutex record;
  void Close(int) override {}
};

// The logical unit is not set here and keeps the default of SgNode.
aspi::SgNode node(const char* path, int host, int channel, int id, BYTE type, std::uint32_t max = 65536) {
  aspi::SgNode n;
  n.path = path;
  n.host = host;
  n.channel = channel;
  n.id = id;
  n.type = type;
  n.max_transfer = max;
  return n;
}

// data is given its size for reads as well, because its length tells the backend how much to
// transfer.
Request request(std::vector<BYTE> cdb, Request::Direction dir, std::size_t length, int adapter = 0, int target = 0) {
  Request r;
  r.adapter = adapter;
  r.target = target;
  r.cdb = std::move(cdb);
  r.direction = dir;
  r.data.assign(length, 0);
  return r;
}

TEST(SgBackend, RequestHeaderFromTheCommand) {
  // Each direction comes with its transfer length. A command without data must have a null data
  // pointer, while the others point at the buffer passed in.
  struct Case {
    Request::Direction dir;
    std::size_t length;
    int sg_direction;
    unsigned dxfer_len;
  } cases[] = {
      {Request::Direction::none, 0, SG_DXFER_NONE, 0},
      {Request::Direction::in, 36, SG_DXFER_FROM_DEV, 36},
      {Request::Direction::out, 12, SG_DXFER_TO_DEV, 12},
  };
  for (const auto& c : cases) {
    Request r = request({0x12, 0, 0, 0, 36, 0}, c.dir, c.length);
    BYTE data[64], cdb[16], sense[32];
    sg_io_hdr_t hdr = aspi::MakeSgRequest(r, data, cdb, sense, 32, 60000);
    EXPECT_EQ(hdr.interface_id, 'S');
    EXPECT_EQ(hdr.dxfer_direction, c.sg_direction);
    EXPECT_EQ(hdr.dxfer_len, c.dxfer_len);
    EXPECT_EQ(hdr.dxferp, c.length ? data : nullptr);
    EXPECT_EQ(hdr.cmd_len, 6);
    // The header must point at the buffers passed in and not into the request, so that the command
    // can outlive the request it was made from.
    EXPECT_EQ(hdr.cmdp, cdb);
    EXPECT_EQ(hdr.sbp, sense);
    EXPECT_EQ(hdr.mx_sb_len, 32);
    EXPECT_EQ(hdr.timeout, 60000u);
  }
}

TEST(SgBackend, ReplyMapsOntoTheAspiStatusBytes) {
  // Each row sets the outcome of a 100-byte read and the result expected from it. The residual is
  // limited to the transfer, so 30 leaves 70 bytes of data but 5000 leaves none and counts as 100.
  // Sense is limited to its 32-byte buffer in the same way.
  struct Case {
    const char* what;
    int io_result;
    unsigned char status;
    unsigned short host, driver;
    int resid;
    unsigned char sb_len_wr;
    // A check condition needs at least 14 bytes of sense to count as explained: in the fixed
    // format bytes 12 and 13 hold the additional code and its qualifier. With 13 or fewer the host
    // status is HASTAT_REQUEST_SENSE_FAILED, which also takes precedence over a short read.
    BYTE host_status, target_status;
    std::size_t data_bytes, sense_bytes;
    std::uint32_t residual;
  } cases[] = {
      {"good", 0, 0x00, 0x00, 0x00, 0, 0, HASTAT_OK, STATUS_GOOD, 100, 0, 0},
      {"check condition", 0, 0x02, 0x00, 0x08, 0, 18, HASTAT_OK, STATUS_CHKCOND, 100, 18, 0},
      {"sense only in the driver byte", 0, 0x00, 0x00, 0x08, 0, 18, HASTAT_OK, STATUS_CHKCOND, 100, 18, 0},
      {"busy", 0, 0x08, 0x00, 0x00, 0, 0, HASTAT_OK, STATUS_BUSY, 100, 0, 0},
      {"short read", 0, 0x00, 0x00, 0x00, 30, 0, HASTAT_DO_DU, STATUS_GOOD, 70, 0, 30},
      {"residual beyond the transfer", 0, 0x00, 0x00, 0x00, 5000, 0, HASTAT_DO_DU, STATUS_GOOD, 0, 0, 100},
      {"sense length beyond the buffer", 0, 0x02, 0x00, 0x08, 0, 200, HASTAT_OK, STATUS_CHKCOND, 100, 32, 0},
      // A CHECK CONDITION without the sense that tells what failed.
      {"check condition without sense", 0, 0x02, 0x00, 0x00, 0, 0, HASTAT_REQUEST_SENSE_FAILED, STATUS_CHKCOND, 100, 0,
       0},
      {"check condition with 8 bytes of sense", 0, 0x02, 0x00, 0x08, 0, 8, HASTAT_REQUEST_SENSE_FAILED,
       STATUS_CHKCOND, 100, 8, 0},
      {"check condition with 13 bytes of sense", 0, 0x02, 0x00, 0x08, 0, 13, HASTAT_REQUEST_SENSE_FAILED,
       STATUS_CHKCOND, 100, 13, 0},
      {"check condition with 14 bytes of sense", 0, 0x02, 0x00, 0x08, 0, 14, HASTAT_OK, STATUS_CHKCOND, 100, 14, 0},
      {"short read without sense", 0, 0x02, 0x00, 0x00, 30, 0, HASTAT_REQUEST_SENSE_FAILED, STATUS_CHKCOND, 70, 0, 30},
      {"good with a residual", 0, 0x00, 0x00, 0x00, 99, 0, HASTAT_DO_DU, STATUS_GOOD, 1, 0, 99},
      {"no connection", 0, 0x00, 0x01, 0x00, 0, 0, HASTAT_SEL_TO, STATUS_GOOD, 100, 0, 0},
      {"bad target", 0, 0x00, 0x04, 0x00, 0, 0, HASTAT_SEL_TO, STATUS_GOOD, 100, 0, 0},
      {"timed out", 0, 0x00, 0x03, 0x00, 0, 0, HASTAT_COMMAND_TIMEOUT, STATUS_GOOD, 100, 0, 0},
      {"driver timeout", 0, 0x00, 0x00, 0x06, 0, 0, HASTAT_COMMAND_TIMEOUT, STATUS_GOOD, 100, 0, 0},
      {"parity", 0, 0x00, 0x06, 0x00, 0, 0, HASTAT_PARITY_ERROR, STATUS_GOOD, 100, 0, 0},
      {"bus reset", 0, 0x00, 0x08, 0x00, 0, 0, HASTAT_BUS_RESET, STATUS_GOOD, 100, 0, 0},
      {"other host error", 0, 0x00, 0x07, 0x00, 0, 0, HASTAT_PHASE_ERR, STATUS_GOOD, 100, 0, 0},
      {"the ioctl failed", -1, 0x00, 0x00, 0x00, 0, 0, HASTAT_SEL_TO, STATUS_GOOD, 0, 0, 0},
  };
  for (const auto& c : cases) {
    BYTE data[100], cdb[16] = {0x28}, sense[32];
    std::memset(data, 0x77, sizeof data);
    std::memset(sense, 0x55, sizeof sense);
    Request r = request({0x28, 0, 0, 0, 0, 0, 0, 0, 100, 0}, Request::Direction::in, 100);
    // The header is built as for a real command and then given the reply fields. FromSgReply
    // learns the transfer length and the size of the sense buffer from it alone.
    sg_io_hdr_t hdr = aspi::MakeSgRequest(r, data, cdb, sense, 32, 1000);
    hdr.status = c.status;
    hdr.host_status = c.host;
    hdr.driver_status = c.driver;
    hdr.resid = c.resid;
    hdr.sb_len_wr = c.sb_len_wr;
    // A failed ioctl gives no data and a residual of 0, whatever the header says, and looks like a
    // device that does not answer.
    Result res = aspi::FromSgReply(hdr, c.io_result, data, sense);
    EXPECT_EQ(res.host_status, c.host_status) << c.what;
    EXPECT_EQ(res.target_status, c.target_status) << c.what;
    EXPECT_EQ(res.data_in.size(), c.data_bytes) << c.what;
    EXPECT_EQ(res.sense.size(), c.sense_bytes) << c.what;
    EXPECT_EQ(res.residual, c.residual) << c.what;
  }
}

TEST(SgBackend, AdaptersTargetsAndTransferFromTheDevices) {
  auto fake = std::make_unique<FakeSg>();
  // The devices are listed out of order on purpose: adapters are numbered by host and then
  // channel, not by their place in this list.
  fake->nodes = {
      node("/dev/sg0", 3, 0, 2, 6, 32768), node("/dev/sg1", 0, 0, 0, 0), node("/dev/sg2", 3, 0, 11, 3, 65536),
      node("/dev/sg3", 3, 1, 4, 6),        node("/dev/sg4", 0, 0, 20, 6),  // id out of reach
  };
  auto backend = aspi::MakeSgBackend(std::move(fake), 5000);
  auto adapters = backend->Adapters();
  ASSERT_EQ(adapters.size(), 3u) << "host 0, host 3 channel 0, host 3 channel 1";
  // An adapter has at least 8 targets and grows to reach its highest id: id 11 makes 12. The
  // device with id 20 is left out and does not widen host 0.
  EXPECT_EQ(adapters[0].targets, 8);
  EXPECT_EQ(adapters[1].targets, 12);
  EXPECT_EQ(adapters[1].max_transfer, 32768u) << "the smallest of the adapter's devices";
  EXPECT_EQ(adapters[2].max_transfer, 65536u);
  EXPECT_EQ(backend->DeviceType(1, 2, 0), DTYPE_SCANNER);
  EXPECT_EQ(backend->DeviceType(1, 11, 0), 3);
  EXPECT_EQ(backend->DeviceType(2, 4, 0), DTYPE_SCANNER);
  EXPECT_EQ(backend->DeviceType(0, 0, 0), 0);
  EXPECT_EQ(backend->DeviceType(0, 2, 0), std::nullopt);
  // The device at this address answers for logical unit 0 only.
  EXPECT_EQ(backend->DeviceType(2, 4, 1), std::nullopt);
}

TEST(SgBackend, ExecutesThroughTheDeviceOfTheAddress) {
  auto owned = std::make_unique<FakeSg>();
  FakeSg* fake = owned.get();
  fake->nodes = {node("/dev/sg5", 1, 0, 3, 6), node("/dev/sg6", 2, 0, 3, 6)};
  // A read is filled completely but reports 6 bytes as not transferred, so only 30 of the 36 may
  // come back. Operation code 0x00 fails with 18 bytes of sense, enough to count as explained.
  fake->answer = [](sg_io_hdr_t& hdr) {
    if (hdr.dxfer_direction == SG_DXFER_FROM_DEV) {
      std::memset(hdr.dxferp, 0x42, hdr.dxfer_len);
      hdr.resid = 6;
    }
    if (hdr.cmdp[0] == 0x00) {
      hdr.status = 0x02;
      hdr.driver_status = 0x08;
      hdr.sb_len_wr = 18;
      hdr.sbp[2] = 0x06;
      hdr.sbp[12] = 0x29;
    }
    return 0;
  };
  auto backend = aspi::MakeSgBackend(std::move(owned), 7000);

  // Adapter 0 is host 1, adapter 1 host 2.
  Result inq = backend->Execute(request({0x12, 0, 0, 0, 36, 0}, Request::Direction::in, 36, 0, 3), {});
  EXPECT_EQ(inq.data_in, std::vector<BYTE>(30, 0x42));
  EXPECT_EQ(inq.host_status, HASTAT_DO_DU);
  Request mode = request({0x15, 0x10, 0, 0, 3, 0}, Request::Direction::out, 3, 0, 3);
  mode.data = {1, 2, 3};
  EXPECT_EQ(backend->Execute(mode, {}).host_status, HASTAT_OK);
  Result tur = backend->Execute(request({0, 0, 0, 0, 0, 0}, Request::Direction::none, 0, 0, 3), {});
  EXPECT_EQ(tur.target_status, STATUS_CHKCOND);
  ASSERT_EQ(tur.sense.size(), 18u);
  EXPECT_EQ(tur.sense[12], 0x29);

  ASSERT_EQ(fake->requests.size(), 3u);
  // Three commands went to this device, so its descriptor must be kept after the first one. The
  // second device is not opened before a command needs it.
  EXPECT_EQ(fake->opened, (std::vector<std::string>{"/dev/sg5"})) << "one open per device";
  EXPECT_EQ(fake->cdbs[0], (std::vector<BYTE>{0x12, 0, 0, 0, 36, 0}));
  // Only outgoing transfers are recorded here, so the second command is the first entry.
  EXPECT_EQ(fake->data_out[0], (std::vector<BYTE>{1, 2, 3}));
  EXPECT_EQ(fake->requests[2].dxfer_direction, SG_DXFER_NONE);
  EXPECT_EQ(fake->requests[0].timeout, 7000u);

  EXPECT_EQ(backend->Execute(request({0}, Request::Direction::none, 0, 0, 4), {}).host_status, HASTAT_SEL_TO)
      << "nothing at that address";
  // Adapter 1 is used because its device has not been opened yet; the one on adapter 0 already has
  // a descriptor and would not call Open.
  fake->open_fails = true;
  EXPECT_EQ(backend->Execute(request({0}, Request::Direction::none, 0, 1, 3), {}).host_status, HASTAT_SEL_TO)
      << "the device that cannot be opened";
}

// SG_IO cannot be interrupted: a device the test holds stands for a command
// that runs on to the driver's time-out.
TEST(SgBackend, AnAbortedCommandEndsAtOnceAndUnloadWaitsForOneCommand) {
  auto owned = std::make_unique<FakeSg>();
  FakeSg* fake = owned.get();
  fake->nodes = {node("/dev/sg5", 1, 0, 3, 6)};
  // The answer uses these locals by reference from the worker threads, so both commands must have
  // ended before the test returns. DrainSgCommands at the end sees to that.
  std::mutex mutex;
  std::condition_variable cv;
  int entered = 0;
  bool released = false;
  fake->answer = [&](sg_io_hdr_t& hdr) {
    std::unique_lock lock(mutex);
    ++entered;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
    // This runs after the first request's block and buffer have been freed, so the header must not
    // point into the caller's memory.
    if (hdr.dxferp) std::memset(hdr.dxferp, 0x42, hdr.dxfer_len);  // the worker's own buffer
    return 0;
  };
  std::unique_ptr<aspi::Backend> backend = aspi::MakeSgBackend(std::move(owned), 30000);
  // The factory gives its backend away, so this layer can bind only once and SupportInfo is called
  // a single time.
  aspi::Layer layer([&](std::string*) { return std::move(backend); });
  ASSERT_EQ(layer.SupportInfo() >> 8, SS_COMP);

  // Makes a read with a block on the heap, so that it can be freed early, and an event of its own
  // that the test has to close.
  auto exec = [](BYTE* data, DWORD length) {
    auto srb = std::make_unique<SRB_ExecSCSICmd>();
    srb->SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb->SRB_Target = 3;
    srb->SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
    srb->SRB_BufPointer = data;
    srb->SRB_BufLen = length;
    srb->SRB_SenseLen = SENSE_LEN;
    srb->SRB_CDBLen = 6;
    srb->CDBByte[0] = 0x12;
    srb->CDBByte[4] = static_cast<BYTE>(length);
    srb->SRB_PostProc = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    return srb;
  };
  auto data = std::make_unique<BYTE[]>(36);
  std::memset(data.get(), 0, 36);
  auto aborted = exec(data.get(), 36);
  // The handle is kept apart from the block because it is still needed after the block is gone.
  auto* aborted_event = static_cast<HANDLE>(aborted->SRB_PostProc);
  ASSERT_EQ(layer.Send(aborted.get()), SS_PENDING);
  BYTE other_data[36] = {};
  auto left = exec(other_data, 36);
  ASSERT_EQ(layer.Send(left.get()), SS_PENDING);
  {
    std::unique_lock lock(mutex);
    // Both commands are inside Io at the same time, which shows that a held command does not keep
    // others from starting.
    cv.wait(lock, [&] { return entered == 2; });
  }
  EXPECT_EQ(aspi::SgCommandsRunning(), 2u);
  // The caller's bounded wait runs out on the platform clock, as the SCSI
  // module's does, and it aborts.
  w32test::UseManualClock(0, /*auto_advance=*/true);
  EXPECT_EQ(WaitForSingleObject(aborted_event, 30000), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(w32test::ClockNow(), 30000u);
  w32test::UseRealClock();

  SRB_Abort abort{};
  abort.SRB_Cmd = SC_ABORT_SRB;
  abort.SRB_ToAbort = aborted.get();
  EXPECT_EQ(layer.Send(&abort), SS_COMP);
  EXPECT_EQ(AspiStatus(aborted.get()), SS_ABORTED);
  EXPECT_EQ(layer.InFlight(), 1u) << "the aborted request is over for its caller";
  // The caller lets its block and buffer go at once; the command runs on in
  // the driver on buffers of its own.
  aborted.reset();
  data.reset();
  // Unloading ends the other request's wait too and returns while both
  // commands are still held.
  layer.Shutdown();
  EXPECT_EQ(AspiStatus(left.get()), SS_ABORTED);
  EXPECT_EQ(aspi::SgCommandsRunning(), 2u);
  EXPECT_EQ(other_data[0], 0) << "nothing is written into a request that was given up";
  {
    std::lock_guard lock(mutex);
    released = true;  // the driver's time-out
  }
  cv.notify_all();
  // This has to come after the release, since it waits until no command is running.
  aspi::DrainSgCommands();  // what the library does when it goes: at most one command's time-out
  EXPECT_EQ(aspi::SgCommandsRunning(), 0u);
  EXPECT_EQ(other_data[0], 0);
  // The event resets itself only when a wait succeeds, so a late completion would still be visible
  // here.
  EXPECT_EQ(WaitForSingleObject(aborted_event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "no completion after the abort";
  CloseHandle(aborted_event);
  CloseHandle(static_cast<HANDLE>(left->SRB_PostProc));
}

TEST(SgBackend, RealSystemReadsTheScsiGenericClass) {
  // mkdtemp writes the final name over the X characters, so this must be an array that can be
  // changed.
  char tmpl[] = "/tmp/sgsysXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path root(tmpl);
  // Lays out one device as sysfs does: a folder named by its address and a class entry whose
  // device link leads there. The link is relative to its own folder, so three steps up reach the
  // root. A null type leaves the type file out.
  auto device = [&](const char* sg, const char* address, const char* type) {
    fs::path dev = root / "devices" / address;
    fs::create_directories(dev);
    if (type) std::ofstream(dev / "type") << type << "\n";
    fs::create_directories(root / "class" / "scsi_generic" / sg);
    fs::create_symlink(fs::path("../../../devices") / address, root / "class" / "scsi_generic" / sg / "device");
  };
  // An address reads host, channel, id and logical unit, so this one is host 2, channel 0, id 5,
  // unit 0.
  device("sg0", "2:0:5:0", "6");
  device("sg1", "0:1:3:0", "3");
  device("sg2", "bogus", "6");   // not an address: left out
  device("sg3", "1:0:1:0", nullptr);  // no type: left out
  auto system = aspi::MakeRealSgSystem(root.string(), (root / "dev").string());
  auto nodes = system->Nodes();
  // The order of directory entries is not defined, so the nodes are sorted by path before they are
  // checked by position.
  std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].path, (root / "dev" / "sg0").string());
  EXPECT_EQ(nodes[0].host, 2);
  EXPECT_EQ(nodes[0].id, 5);
  EXPECT_EQ(nodes[0].type, 6);
  // The dev folder is not created, so no limit can be read from the device and the default
  // applies.
  EXPECT_EQ(nodes[0].max_transfer, 65536u) << "no device node to ask";
  EXPECT_EQ(nodes[1].channel, 1);
  EXPECT_EQ(nodes[1].type, 3);
  fs::remove_all(root);
}

}  // namespace
