// The ASPI stand-in's core: request blocks in, commands out to a backend.
//
// A backend reaches the devices (the Linux SCSI generic driver, or the
// emulated bus); the layer owns everything ASPI-shaped: the request blocks,
// their status bytes, completion by event or routine, aborts. An execute
// request that is not posted, and that the backend can tell its device
// answers at once, runs on the caller's thread and is complete when the call
// returns. Every other one runs on the layer's worker threads, which stay for
// the next request; a request that finds every worker busy gets a new one, so
// a command that the device holds keeps no other command waiting, as on a
// real host adapter.
#pragma once

#include "aspi/wnaspi32.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace aspi {

struct AdapterInfo {
  std::string name;
  int targets = 8;
  std::uint32_t max_transfer = 65536;
};

// One command for a backend, copied out of the request block.
struct Request {
  enum class Direction : std::uint8_t { none, in, out };
  int adapter = 0, target = 0, lun = 0;
  std::vector<BYTE> cdb;
  Direction direction = Direction::none;
  std::vector<BYTE> data;  // out: the bytes to send; in: sized to the room for the answer
};

struct Result {
  bool cancelled = false;
  BYTE host_status = HASTAT_OK;
  BYTE target_status = STATUS_GOOD;
  std::vector<BYTE> data_in;   // what came back, at most the room
  std::uint32_t residual = 0;  // bytes of the transfer that did not take place
  std::vector<BYTE> sense;     // sense data of a CHECK CONDITION
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::vector<AdapterInfo> Adapters() = 0;
  // Peripheral device type at the address, or empty when no device answers.
  virtual std::optional<BYTE> DeviceType(int adapter, int target, int lun) = 0;
  // Runs one command; may block while the device holds it. A backend that can
  // end a command early does so when stop is requested.
  virtual Result Execute(const Request& request, std::stop_token stop) = 0;
  // Runs a command on the caller's thread when the backend knows the device
  // answers it at once: the data coming back goes straight into in, which is
  // the room for it (request.data is left empty for an in request). Answers
  // false, having run nothing, when the device might hold the command.
  virtual bool ExecuteNow(const Request& /*request*/, std::span<BYTE> /*in*/, std::stop_token /*stop*/,
                          Result* /*result*/) {
    return false;
  }
  // Held by the layer for the whole life of a request, from its acceptance to
  // the delivery of its completion (the emulated bus counts requests in flight).
  virtual std::shared_ptr<void> Track() { return nullptr; }
};

// Chooses and creates the backend: null (with a reason) when it cannot be had.
using BackendFactory = std::function<std::unique_ptr<Backend>(std::string* why)>;

class Layer {
 public:
  explicit Layer(BackendFactory factory);
  ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // GetASPI32SupportInfo. Binds the backend anew when no request is in flight,
  // so a changed setting takes effect at the next support inquiry.
  DWORD SupportInfo();
  // SendASPI32Command.
  DWORD Send(void* srb);
  // Aborts every request in flight (no completion runs for them) and waits for
  // their threads, and for requests running on their callers' threads to end;
  // the layer answers SS_FAILED_INIT from then on.
  void Shutdown();

  // Requests accepted and not yet completed or aborted.
  std::size_t InFlight();

 private:
  struct Pending;
  // A request handed to the layer's workers.
  struct Job {
    std::shared_ptr<Pending> pending;
    std::shared_ptr<Backend> backend;
    Request request;
  };
  bool bind_locked(std::string* why);
  DWORD inquiry(SRB_HAInquiry* srb);
  DWORD device_type(SRB_GDEVBlock* srb);
  DWORD execute(SRB_ExecSCSICmd* srb);
  DWORD abort(SRB_Abort* srb);
  bool run_now(std::unique_lock<std::mutex>& lock, SRB_ExecSCSICmd* srb, const Request& req,
               std::shared_ptr<void>& track);
  void complete(const std::shared_ptr<Pending>& p, const Result& r);
  void reap(std::unique_lock<std::mutex>& lock);
  void post(Job job);
  void work();
  void stop_workers();

  BackendFactory factory_;
  std::mutex mutex_;
  std::shared_ptr<Backend> backend_;
  std::vector<AdapterInfo> adapters_;
  std::list<std::shared_ptr<Pending>> pending_;
  std::size_t running_now_ = 0;  // requests running on their caller's thread
  std::condition_variable now_done_;
  bool shut_ = false;

  std::mutex pool_mutex_;
  std::condition_variable pool_wake_;
  std::deque<Job> jobs_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool pool_stop_ = false;
};

// A CHECK CONDITION whose sense is missing, or too short to hold the
// additional sense code and qualifier (the 14 bytes the system asks for),
// says nothing of what went wrong: it is reported as a sense the host adapter
// could not get (HASTAT_REQUEST_SENSE_FAILED), never as a zeroed sense area
// that reads as "no sense". Backends call it on every result they make.
inline void MarkMissingSense(Result& r) {
  if (r.cancelled || r.target_status != STATUS_CHKCOND || r.sense.size() >= SENSE_LEN) return;
  if (r.host_status == HASTAT_OK || r.host_status == HASTAT_DO_DU) r.host_status = HASTAT_REQUEST_SENSE_FAILED;
}

// Writes a backend's result into an execute request block, SRB_Status last.
// The block's data pointer and lengths are bounded: never more than SRB_BufLen
// bytes of data and 16 bytes of sense are written.
void WriteResult(SRB_ExecSCSICmd* srb, const Result& r);

}  // namespace aspi
