/*
 * Turns each ASPI request into a Linux SG_IO call and the kernel's reply back into ASPI status
 * bytes. The backend lists the sg devices once, when it is built, and numbers their hosts and
 * channels as adapters; a request is then matched to a device, packed into a job and given to a
 * thread of its own. The caller waits for the job or for a stop request, whichever comes first.
 * Job, descriptor and system are held by shared pointers, so a command left behind by its caller
 * keeps what it uses until its ioctl returns. A single process-wide set holds the threads, so they
 * can outlast the backend that started them.
 */
#include "sg_backend.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <unistd.h>

namespace aspi {
namespace {

// Host byte of the SCSI midlayer (DID_*) and the driver byte's sense flag.
constexpr unsigned short kDidOk = 0x00, kDidNoConnect = 0x01, kDidBusBusy = 0x02, kDidTimeOut = 0x03,
                         kDidBadTarget = 0x04, kDidAbort = 0x05, kDidParity = 0x06, kDidError = 0x07,
                         kDidReset = 0x08;
// FromSgReply compares the low four bits with the time-out code but tests the sense flag as a
// single bit, so 0x06 does not count as sense.
constexpr unsigned short kDriverSense = 0x08, kDriverTimeout = 0x06;

// Several midlayer codes share one ASPI status; a code not listed here becomes a phase error, so
// an unknown failure is never taken for success.
BYTE host_status(unsigned short did) {
  switch (did) {
    case kDidOk: return HASTAT_OK;
    case kDidNoConnect:
    case kDidBadTarget: return HASTAT_SEL_TO;
    case kDidBusBusy: return HASTAT_BUS_FREE;
    case kDidTimeOut:
    case kDidAbort: return HASTAT_COMMAND_TIMEOUT;
    case kDidParity: return HASTAT_PARITY_ERROR;
    case kDidReset: return HASTAT_BUS_RESET;
    case kDidError:
    default: return HASTAT_PHASE_ERR;
  }
}

class RealSgSystem : public SgSystem {
 public:
  RealSgSystem(std::string sysfs, std::string dev) : sysfs_(std::move(sysfs)), dev_(std::move(dev)) {}

  // A missing sysfs directory gives an empty list, and an entry whose address or type cannot be
  // read is skipped without losing the others.
  std::vector<SgNode> Nodes() override {
    namespace fs = std::filesystem;
    std::vector<SgNode> out;
    std::error_code ec;
    fs::path dir = fs::path(sysfs_) / "class" / "scsi_generic";
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      SgNode n;
      std::string name = entry.path().filename().string();
      // Only the last component of the link's target matters: one ending in "2:0:3:0" gives host
      // 2, channel 0, id 3, LUN 0.
      fs::path device = fs::read_symlink(entry.path() / "device", ec);
      if (ec) {
        ec.clear();
        continue;
      }
      if (std::sscanf(device.filename().string().c_str(), "%d:%d:%d:%d", &n.host, &n.channel, &n.id, &n.lun) != 4)
        continue;
      std::ifstream type_file(entry.path() / "device" / "type");
      int type = -1;
      if (!(type_file >> type) || type < 0 || type > 0x1F) continue;
      n.type = static_cast<BYTE>(type);
      n.path = (fs::path(dev_) / name).string();
      // Opened only to ask for the reserved buffer size. A device that cannot be opened stays in
      // the list with the default maximum transfer.
      int fd = Open(n.path);
      if (fd >= 0) {
        int reserved = 0;
        if (ioctl(fd, SG_GET_RESERVED_SIZE, &reserved) == 0 && reserved > 0)
          n.max_transfer = static_cast<std::uint32_t>(reserved);
        Close(fd);
      }
      out.push_back(n);
    }
    return out;
  }

  int Open(const std::string& path) override { return ::open(path.c_str(), O_RDWR | O_CLOEXEC); }
  int Io(int fd, sg_io_hdr_t* hdr) override { return ::ioctl(fd, SG_IO, hdr); }
  void Close(int fd) override { ::close(fd); }

 private:
  std::string sysfs_, dev_;
};

// One open sg device, shared by the backend and every command still running
// on it: closed when the last of them lets go.
struct SgDescriptor {
  // Shared so that the system still exists when the last command closes the descriptor, even if
  // the backend has gone by then.
  std::shared_ptr<SgSystem> system;
  int fd = -1;
  ~SgDescriptor() {
    if (fd >= 0) system->Close(fd);
  }
};

// One SG_IO request and everything it points into. The worker that runs the
// ioctl owns it with the caller; a caller that stops waiting leaves it to
// the worker, which finishes the command and lets the buffers go.
struct SgJob {
  std::vector<BYTE> data;
  BYTE cdb[16] = {};
  BYTE sense[32] = {};
  // Holds raw pointers into data, cdb and sense above, so the job must not be copied or its data
  // resized once the header is built.
  sg_io_hdr_t hdr{};
  int rc = -1;
  bool done = false;
  std::mutex mutex;
  // The _any variant is needed because Execute waits with a stop token.
  std::condition_variable_any cv;
};

// The threads that run SG_IO requests. SG_IO cannot be interrupted, so an
// aborted command finishes on its worker; the set outlives every backend and
// is drained when it goes with the library (or the process), so no worker
// runs the library's code after that.
class SgWorkers {
 public:
  static SgWorkers& Get() {
    static SgWorkers workers;
    return workers;
  }
  ~SgWorkers() { Drain(); }

  // Starts one thread per call, first sweeping out threads that have finished so the list does not
  // grow with every command.
  void Start(std::function<void()> work) {
    std::list<Worker> finished;
    std::lock_guard lock(mutex_);
    for (auto it = list_.begin(); it != list_.end();) {
      // Taken before the splice, which moves the node to the other list; stepping from it
      // afterwards would walk the wrong list.
      auto next = std::next(it);
      if (it->finished->load(std::memory_order_acquire)) finished.splice(finished.end(), list_, it);
      it = next;
    }
    auto flag = std::make_shared<std::atomic<bool>>(false);
    list_.push_back({std::thread([work = std::move(work), flag] {
                       work();
                       // The thread's last act, so joining a thread whose flag is set takes hardly
                       // any time even with the mutex held.
                       flag->store(true, std::memory_order_release);
                     }),
                     flag});
    // Finished threads are joined here; they have nothing left to run.
    for (auto& w : finished) w.thread.join();
  }

  // The list is swapped out and joined without the mutex, so Start and Running are not held up
  // while a slow command ends.
  void Drain() {
    std::list<Worker> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(list_);
    }
    for (auto& w : all)
      if (w.thread.joinable()) w.thread.join();
  }

  std::size_t Running() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto& w : list_)
      if (!w.finished->load(std::memory_order_acquire)) ++n;
    return n;
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex mutex_;
  std::list<Worker> list_;
};

// The node and adapter tables do not change after construction and are read without a lock; mutex_
// guards only the open descriptors.
class SgBackend : public Backend {
 public:
  SgBackend(std::unique_ptr<SgSystem> system, unsigned timeout_ms)
      : system_(std::move(system)), timeout_ms_(timeout_ms) {
    for (const SgNode& n : system_->Nodes()) {
      if (n.id < 0 || n.id >= 16 || n.lun < 0 || n.lun > 7) continue;
      nodes_.push_back(n);
      // The 0 is a placeholder. Numbers are given below, once the map has sorted the pairs: (0,0),
      // (2,0) and (2,1) become adapters 0, 1 and 2.
      adapter_of_.try_emplace({n.host, n.channel}, 0);
    }
    int index = 0;
    for (auto& [key, a] : adapter_of_) a = index++;
    adapters_.resize(adapter_of_.size());
    for (auto& [key, a] : adapter_of_) {
      adapters_[a].name = "sg host " + std::to_string(key.first) + "." + std::to_string(key.second);
      // Zero marks "no device seen yet", so the loop below takes the first device's limit and then
      // the smallest: 65536 and 32768 give 32768.
      adapters_[a].max_transfer = 0;
    }
    for (const SgNode& n : nodes_) {
      AdapterInfo& a = adapters_[adapter_of_[{n.host, n.channel}]];
      // Never drops below the default of 8; a device at id 10 raises it to 11.
      a.targets = std::max(a.targets, n.id + 1);
      a.max_transfer = a.max_transfer ? std::min(a.max_transfer, n.max_transfer) : n.max_transfer;
    }
  }

  std::vector<AdapterInfo> Adapters() override { return adapters_; }

  // Answered from the list made at construction; no command is sent.
  std::optional<BYTE> DeviceType(int adapter, int target, int lun) override {
    const SgNode* n = find(adapter, target, lun);
    if (!n) return std::nullopt;
    return n->type;
  }

  // The ioctl runs on a worker; the wait for it ends at once when the request
  // is stopped (aborted, or the layer shut down), the command finishing on
  // the worker within the sg driver's time-out.
  Result Execute(const Request& request, std::stop_token stop) override {
    Result r;
    const SgNode* n = find(request.adapter, request.target, request.lun);
    if (!n) {
      r.host_status = HASTAT_SEL_TO;
      return r;
    }
    std::shared_ptr<SgDescriptor> fd = descriptor(n->path);
    if (!fd) {
      r.host_status = HASTAT_SEL_TO;
      return r;
    }
    auto job = std::make_shared<SgJob>();
    // A copy, because the caller may return on a stop and release its request while the ioctl
    // still uses the buffer. For an in request it also sets the room for the answer.
    job->data = request.data;
    std::copy_n(request.cdb.begin(), std::min<std::size_t>(request.cdb.size(), 16), job->cdb);
    job->hdr = MakeSgRequest(request, job->data.data(), job->cdb, job->sense, sizeof job->sense, timeout_ms_);
    // The captures keep the buffers and the descriptor alive. The ioctl runs without the job's
    // mutex; only its outcome is published under it.
    SgWorkers::Get().Start([job, fd] {
      int rc = fd->system->Io(fd->fd, &job->hdr);
      std::lock_guard lock(job->mutex);
      job->rc = rc;
      job->done = true;
      job->cv.notify_all();
    });
    std::unique_lock lock(job->mutex);
    // The wait returns the predicate's value, so a command already done when the stop is noticed
    // still delivers its real result.
    if (!job->cv.wait(lock, stop, [&] { return job->done; })) {
      r.cancelled = true;
      return r;
    }
    return FromSgReply(job->hdr, job->rc, job->data.data(), job->sense);
  }

 private:
  const SgNode* find(int adapter, int target, int lun) const {
    for (const SgNode& n : nodes_) {
      // The constructor entered every kept node's pair, so the lookup always succeeds.
      auto it = adapter_of_.find({n.host, n.channel});
      if (it->second == adapter && n.id == target && n.lun == lun) return &n;
    }
    return nullptr;
  }

  std::shared_ptr<SgDescriptor> descriptor(const std::string& path) {
    // Held across the open so that two requests cannot open the same device twice. A failed open
    // is not remembered, and the next request tries again.
    std::lock_guard lock(mutex_);
    if (auto it = fds_.find(path); it != fds_.end()) return it->second;
    int fd = system_->Open(path);
    if (fd < 0) return nullptr;
    auto d = std::make_shared<SgDescriptor>();
    d->system = system_;
    d->fd = fd;
    fds_[path] = d;
    return d;
  }

  std::shared_ptr<SgSystem> system_;
  unsigned timeout_ms_;
  std::vector<SgNode> nodes_;
  std::map<std::pair<int, int>, int> adapter_of_;
  std::vector<AdapterInfo> adapters_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<SgDescriptor>> fds_;
};

}  // namespace

sg_io_hdr_t MakeSgRequest(const Request& request, BYTE* data, BYTE* cdb, BYTE* sense, BYTE sense_room,
                          unsigned timeout_ms) {
  sg_io_hdr_t hdr;
  std::memset(&hdr, 0, sizeof hdr);
  hdr.interface_id = 'S';
  switch (request.direction) {
    case Request::Direction::none: hdr.dxfer_direction = SG_DXFER_NONE; break;
    case Request::Direction::in: hdr.dxfer_direction = SG_DXFER_FROM_DEV; break;
    case Request::Direction::out: hdr.dxfer_direction = SG_DXFER_TO_DEV; break;
  }
  // Capped at 16 like the copy in Execute, since the job's command buffer holds no more.
  hdr.cmd_len = static_cast<unsigned char>(std::min<std::size_t>(request.cdb.size(), 16));
  hdr.mx_sb_len = sense_room;
  hdr.dxfer_len = request.direction == Request::Direction::none ? 0 : static_cast<unsigned>(request.data.size());
  hdr.dxferp = hdr.dxfer_len ? data : nullptr;
  hdr.cmdp = cdb;
  hdr.sbp = sense;
  hdr.timeout = timeout_ms;
  return hdr;
}

Result FromSgReply(const sg_io_hdr_t& hdr, int io_result, const BYTE* data, const BYTE* sense) {
  Result r;
  if (io_result != 0) {  // the request never reached the device
    r.host_status = HASTAT_SEL_TO;
    return r;
  }
  r.host_status = host_status(hdr.host_status);
  // A failure already reported in the host byte takes precedence over the driver's time-out.
  if (r.host_status == HASTAT_OK && (hdr.driver_status & 0x0F) == kDriverTimeout)
    r.host_status = HASTAT_COMMAND_TIMEOUT;
  r.target_status = hdr.status;
  const std::size_t sense_bytes = std::min<std::size_t>(hdr.sb_len_wr, hdr.mx_sb_len);
  // Sense without a CHECK CONDITION status (some drivers report it only in the
  // driver byte) still counts as one.
  if (r.target_status == STATUS_GOOD && (hdr.driver_status & kDriverSense) && sense_bytes)
    r.target_status = STATUS_CHKCOND;
  if (r.target_status == STATUS_CHKCOND) r.sense.assign(sense, sense + sense_bytes);
  const std::uint32_t length = hdr.dxfer_len;
  // Kept between 0 and the length, so the subtraction below cannot wrap. With 96 bytes asked for
  // and a residue of 60, 36 bytes are returned and the status becomes HASTAT_DO_DU.
  const std::uint32_t resid =
      hdr.resid > 0 ? std::min<std::uint32_t>(static_cast<std::uint32_t>(hdr.resid), length) : 0;
  r.residual = resid;
  if (hdr.dxfer_direction == SG_DXFER_FROM_DEV && data) r.data_in.assign(data, data + (length - resid));
  if (resid && r.host_status == HASTAT_OK) r.host_status = HASTAT_DO_DU;
  // Comes last because it looks at the final target status, sense and host status, and may replace
  // the HASTAT_DO_DU just set.
  MarkMissingSense(r);
  return r;
}

std::unique_ptr<SgSystem> MakeRealSgSystem(std::string sysfs, std::string dev) {
  return std::make_unique<RealSgSystem>(std::move(sysfs), std::move(dev));
}

std::unique_ptr<Backend> MakeSgBackend(std::unique_ptr<SgSystem> system, unsigned timeout_ms) {
  return std::make_unique<SgBackend>(std::move(system), timeout_ms);
}

// Counts across all backends, including commands whose callers have stopped waiting.
std::size_t SgCommandsRunning() { return SgWorkers::Get().Running(); }

void DrainSgCommands() { SgWorkers::Get().Drain(); }

}  // namespace aspi
