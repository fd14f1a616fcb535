#include "layer.h"

#include <win32/sync.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace aspi {

struct Layer::Pending {
  SRB_ExecSCSICmd* srb = nullptr;
  bool done = false;     // completed or aborted: the block is not touched again
  bool exited = false;   // its completion has run: nothing is left to do for it
  std::shared_ptr<void> track;
  std::stop_source stop;
};


namespace {

void set_status(void* srb, BYTE status) {
  std::atomic_ref<BYTE>(static_cast<BYTE*>(srb)[1]).store(status, std::memory_order_release);
}

void copy_text(BYTE* field, std::size_t size, const std::string& text) {
  std::memset(field, ' ', size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

}  // namespace

void WriteResult(SRB_ExecSCSICmd* srb, const Result& r) {
  srb->SRB_HaStat = r.host_status;
  srb->SRB_TargStat = r.target_status;
  if ((srb->SRB_Flags & SRB_DIR_IN) && srb->SRB_BufPointer) {
    std::size_t n = std::min<std::size_t>(r.data_in.size(), srb->SRB_BufLen);
    if (n) std::memcpy(srb->SRB_BufPointer, r.data_in.data(), n);
  }
  if (srb->SRB_Flags & SRB_ENABLE_RESIDUAL_COUNT) srb->SRB_BufLen = std::min(r.residual, srb->SRB_BufLen);
  if (r.target_status == STATUS_CHKCOND) {
    std::size_t n = std::min({r.sense.size(), static_cast<std::size_t>(srb->SRB_SenseLen), SRB_SENSE_AREA});
    std::memset(srb->SenseArea, 0, SRB_SENSE_AREA);
    if (n) std::memcpy(srb->SenseArea, r.sense.data(), n);
  }
  const bool ok = (r.host_status == HASTAT_OK || r.host_status == HASTAT_DO_DU) && r.target_status == STATUS_GOOD;
  set_status(srb, ok ? SS_COMP : SS_ERR);
}

Layer::Layer(BackendFactory factory) : factory_(std::move(factory)) {}

Layer::~Layer() { Shutdown(); }

bool Layer::bind_locked(std::string* why) {
  if ((!pending_.empty() || running_now_ != 0) && backend_) return true;  // keep the backend the requests run on
  std::unique_ptr<Backend> b = factory_ ? factory_(why) : nullptr;
  if (!b) {
    backend_.reset();
    adapters_.clear();
    return false;
  }
  backend_ = std::move(b);
  adapters_ = backend_->Adapters();
  if (adapters_.size() > 255) adapters_.resize(255);
  return true;
}

DWORD Layer::SupportInfo() {
  std::unique_lock lock(mutex_);
  if (shut_) return static_cast<DWORD>(SS_FAILED_INIT) << 8;
  reap(lock);
  std::string why;
  if (!bind_locked(&why)) {
    if (!why.empty()) std::fprintf(stderr, "[aspi] %s\n", why.c_str());
    return static_cast<DWORD>(SS_FAILED_INIT) << 8;
  }
  if (adapters_.empty()) return static_cast<DWORD>(SS_NO_ADAPTERS) << 8;
  return (static_cast<DWORD>(SS_COMP) << 8) | static_cast<DWORD>(adapters_.size());
}

DWORD Layer::Send(void* block) {
  if (!block) return SS_INVALID_SRB;
  auto* srb = static_cast<BYTE*>(block);
  switch (srb[0]) {
    case SC_HA_INQUIRY: return inquiry(static_cast<SRB_HAInquiry*>(block));
    case SC_GET_DEV_TYPE: return device_type(static_cast<SRB_GDEVBlock*>(block));
    case SC_EXEC_SCSI_CMD: return execute(static_cast<SRB_ExecSCSICmd*>(block));
    case SC_ABORT_SRB: return abort(static_cast<SRB_Abort*>(block));
    case SC_RESET_DEV: set_status(block, SS_COMP); return SS_COMP;
    default: set_status(block, SS_INVALID_CMD); return SS_INVALID_CMD;
  }
}

DWORD Layer::inquiry(SRB_HAInquiry* srb) {
  std::unique_lock lock(mutex_);
  if (shut_ || (!backend_ && !bind_locked(nullptr))) {
    set_status(srb, SS_FAILED_INIT);
    return SS_FAILED_INIT;
  }
  srb->HA_Count = static_cast<BYTE>(adapters_.size());
  if (srb->SRB_HaId >= adapters_.size()) {
    set_status(srb, SS_INVALID_HA);
    return SS_INVALID_HA;
  }
  const AdapterInfo& a = adapters_[srb->SRB_HaId];
  srb->HA_SCSI_ID = 7;
  copy_text(srb->HA_ManagerId, sizeof srb->HA_ManagerId, "Kesto ASPI");
  copy_text(srb->HA_Identifier, sizeof srb->HA_Identifier, a.name);
  std::memset(srb->HA_Unique, 0, sizeof srb->HA_Unique);
  srb->HA_Unique[3] = static_cast<BYTE>(std::clamp(a.targets, 1, 16));
  for (int i = 0; i < 4; ++i) srb->HA_Unique[4 + i] = static_cast<BYTE>(a.max_transfer >> (8 * i));
  set_status(srb, SS_COMP);
  return SS_COMP;
}

DWORD Layer::device_type(SRB_GDEVBlock* srb) {
  std::shared_ptr<Backend> backend;
  {
    std::unique_lock lock(mutex_);
    if (shut_ || (!backend_ && !bind_locked(nullptr))) {
      set_status(srb, SS_FAILED_INIT);
      return SS_FAILED_INIT;
    }
    if (srb->SRB_HaId >= adapters_.size()) {
      set_status(srb, SS_INVALID_HA);
      return SS_INVALID_HA;
    }
    if (srb->SRB_Target >= adapters_[srb->SRB_HaId].targets) {
      set_status(srb, SS_NO_DEVICE);
      return SS_NO_DEVICE;
    }
    backend = backend_;
  }
  std::optional<BYTE> type = backend->DeviceType(srb->SRB_HaId, srb->SRB_Target, srb->SRB_Lun);
  if (!type) {
    set_status(srb, SS_NO_DEVICE);
    return SS_NO_DEVICE;
  }
  srb->SRB_DeviceType = *type;
  set_status(srb, SS_COMP);
  return SS_COMP;
}

DWORD Layer::execute(SRB_ExecSCSICmd* srb) {
  auto refuse = [&](BYTE status) {
    set_status(srb, status);
    return static_cast<DWORD>(status);
  };
  std::unique_lock lock(mutex_);
  if (shut_ || (!backend_ && !bind_locked(nullptr))) return refuse(SS_FAILED_INIT);
  reap(lock);
  if (srb->SRB_HaId >= adapters_.size()) return refuse(SS_INVALID_HA);
  const BYTE flags = srb->SRB_Flags;
  const bool in = flags & SRB_DIR_IN, out = flags & SRB_DIR_OUT;
  const bool posting = flags & SRB_POSTING, event = flags & SRB_EVENT_NOTIFY;
  if (srb->SRB_CDBLen == 0 || srb->SRB_CDBLen > sizeof srb->CDBByte) return refuse(SS_INVALID_SRB);
  if (in && out) return refuse(SS_INVALID_SRB);
  if (srb->SRB_BufLen && (!srb->SRB_BufPointer || (!in && !out))) return refuse(SS_INVALID_SRB);
  if (posting && event) return refuse(SS_INVALID_SRB);
  if ((posting || event) && !srb->SRB_PostProc) return refuse(SS_INVALID_SRB);

  Request req;
  req.adapter = srb->SRB_HaId;
  req.target = srb->SRB_Target;
  req.lun = srb->SRB_Lun;
  req.cdb.assign(srb->CDBByte, srb->CDBByte + srb->SRB_CDBLen);
  if (srb->SRB_BufLen) {
    req.direction = in ? Request::Direction::in : Request::Direction::out;
    if (out) req.data.assign(srb->SRB_BufPointer, srb->SRB_BufPointer + srb->SRB_BufLen);
  }
  srb->SRB_HaStat = 0;
  srb->SRB_TargStat = 0;
  set_status(srb, SS_PENDING);

  std::shared_ptr<void> track = backend_->Track();
  // Complete when the call returns, as a request a worker ends at once is.
  if (!posting && run_now(lock, srb, req, track)) return SS_PENDING;
  if (shut_) {
    set_status(srb, SS_ABORTED);  // shut down while the backend was asked
    return SS_PENDING;
  }
  if (req.direction == Request::Direction::in) req.data.resize(srb->SRB_BufLen);
  auto p = std::make_shared<Pending>();
  p->srb = srb;
  p->track = std::move(track);
  pending_.push_back(p);
  post(Job{p, backend_, std::move(req)});
  return SS_PENDING;
}

bool Layer::run_now(std::unique_lock<std::mutex>& lock, SRB_ExecSCSICmd* srb, const Request& req,
                    std::shared_ptr<void>& track) {
  std::shared_ptr<Backend> backend = backend_;
  ++running_now_;
  lock.unlock();
  Result r;
  const std::span<BYTE> in =
      req.direction == Request::Direction::in ? std::span<BYTE>(srb->SRB_BufPointer, srb->SRB_BufLen) : std::span<BYTE>();
  const bool ran = backend->ExecuteNow(req, in, std::stop_token(), &r);
  if (ran) {
    WriteResult(srb, r);
    if (srb->SRB_Flags & SRB_EVENT_NOTIFY) SetEvent(static_cast<HANDLE>(srb->SRB_PostProc));
    track.reset();
  }
  lock.lock();
  if (--running_now_ == 0) now_done_.notify_all();
  return ran;
}

void Layer::post(Job job) {
  {
    std::lock_guard lock(pool_mutex_);
    jobs_.push_back(std::move(job));
    // Every request runs at once: a worker is added when none is free, so a
    // command the device holds keeps no other waiting.
    if (jobs_.size() > idle_) {
      workers_.emplace_back([this] { work(); });
      return;
    }
  }
  // A free worker is woken once the lock is free, so it does not wake only to
  // wait for it.
  pool_wake_.notify_one();
}

void Layer::work() {
  std::unique_lock lock(pool_mutex_);
  for (;;) {
    ++idle_;
    pool_wake_.wait(lock, [&] { return pool_stop_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, and nothing left to end
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    {
      // A request aborted before it started never reaches the device.
      Result r;
      r.cancelled = true;
      const std::stop_token stop = job.pending->stop.get_token();
      if (!stop.stop_requested()) r = job.backend->Execute(job.request, stop);
      complete(job.pending, r);
      job = Job{};  // the backend and the request's buffers go before the next wait
    }
    lock.lock();
  }
}

void Layer::stop_workers() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(pool_mutex_);
    pool_stop_ = true;
    workers.swap(workers_);
  }
  pool_wake_.notify_all();
  for (auto& w : workers) {
    if (w.get_id() == std::this_thread::get_id())
      w.detach();  // shut down from a completion routine: this worker ends on its own
    else
      w.join();
  }
}

void Layer::complete(const std::shared_ptr<Pending>& p, const Result& r) {
  std::shared_ptr<void> track;
  {
    std::lock_guard lock(mutex_);
    if (!p->done) {
      SRB_ExecSCSICmd* srb = p->srb;
      if (r.cancelled) {
        set_status(srb, SS_ABORTED);
      } else {
        WriteResult(srb, r);
      }
      // Completion is signalled under the lock, so an abort that finds the
      // request done knows its routine has returned.
      if (srb->SRB_Flags & SRB_EVENT_NOTIFY)
        SetEvent(static_cast<HANDLE>(srb->SRB_PostProc));
      else if (srb->SRB_Flags & SRB_POSTING)
        reinterpret_cast<ASPI_POSTPROC>(srb->SRB_PostProc)(srb);
      p->done = true;
    }
    track = std::move(p->track);
    p->exited = true;
  }
  // The bus hears that the request is delivered once the lock is free.
  track.reset();
}

DWORD Layer::abort(SRB_Abort* srb) {
  std::shared_ptr<void> track;
  std::unique_lock lock(mutex_);
  for (auto& p : pending_) {
    if (p->srb != srb->SRB_ToAbort || p->done) continue;
    p->done = true;
    p->stop.request_stop();
    set_status(p->srb, SS_ABORTED);
    track = std::move(p->track);
    set_status(srb, SS_COMP);
    lock.unlock();
    return SS_COMP;
  }
  set_status(srb, SS_ABORT_FAIL);
  return SS_ABORT_FAIL;
}

void Layer::reap(std::unique_lock<std::mutex>&) {
  // Requests whose completion has run are forgotten; their workers serve others.
  pending_.remove_if([](const std::shared_ptr<Pending>& p) { return p->exited; });
}

std::size_t Layer::InFlight() {
  std::lock_guard lock(mutex_);
  std::size_t n = running_now_;
  for (auto& p : pending_)
    if (!p->done) ++n;
  return n;
}

void Layer::Shutdown() {
  std::list<std::shared_ptr<Pending>> all;
  std::vector<std::shared_ptr<void>> tracks;
  {
    std::lock_guard lock(mutex_);
    shut_ = true;
    for (auto& p : pending_) {
      if (!p->done) {
        p->done = true;
        set_status(p->srb, SS_ABORTED);
      }
      p->stop.request_stop();
      if (p->track) tracks.push_back(std::move(p->track));
    }
    all.swap(pending_);
  }
  stop_workers();
  std::unique_lock lock(mutex_);
  now_done_.wait(lock, [&] { return running_now_ == 0; });
  backend_.reset();
  adapters_.clear();
}

}  // namespace aspi
