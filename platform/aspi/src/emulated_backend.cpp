// The backend that runs commands on the emulated SCSI bus, in a library of
// its own that "wnaspi32.dll" loads only when the settings choose it.
#include "emulated_backend.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace aspi {
namespace {

BYTE host_status(emuscsi::BusFault f) {
  switch (f) {
    case emuscsi::BusFault::none: return HASTAT_OK;
    case emuscsi::BusFault::selection_timeout: return HASTAT_SEL_TO;
    case emuscsi::BusFault::parity: return HASTAT_PARITY_ERROR;
    case emuscsi::BusFault::phase: return HASTAT_PHASE_ERR;
    case emuscsi::BusFault::bus_reset: return HASTAT_BUS_RESET;
    case emuscsi::BusFault::timeout: return HASTAT_COMMAND_TIMEOUT;
  }
  return HASTAT_PHASE_ERR;
}

emuscsi::Command command_of(const Request& request) {
  emuscsi::Command c;
  c.adapter = request.adapter;
  c.target = request.target;
  c.lun = request.lun;
  c.cdb = request.cdb;
  if (request.direction == Request::Direction::out) c.data_out = request.data;
  return c;
}

// Maps the emulated bus's answer to a command with room for `room` bytes
// coming back onto the host adapter and target status: the data is taken
// over from the reply, or was written into the initiator's buffer.
Result to_result(emuscsi::Reply&& reply, Request::Direction direction, std::uint32_t room) {
  Result r;
  switch (reply.kind) {
    case emuscsi::Reply::Kind::cancelled: r.cancelled = true; return r;
    case emuscsi::Reply::Kind::no_device: r.host_status = HASTAT_SEL_TO; return r;
    case emuscsi::Reply::Kind::done: break;
  }
  if (reply.fault != emuscsi::BusFault::none) {
    r.host_status = host_status(reply.fault);
    return r;
  }
  r.target_status = reply.status;
  r.sense = std::move(reply.sense);
  if (direction == Request::Direction::in) {
    std::uint32_t got = std::min(reply.data_in_written, room);
    if (!reply.data_in.empty()) {
      r.data_in = std::move(reply.data_in);  // the device's block, not a copy
      if (r.data_in.size() > room) r.data_in.resize(room);
      got = static_cast<std::uint32_t>(r.data_in.size());
    }
    r.residual = room - got;
    if (r.residual) r.host_status = HASTAT_DO_DU;  // the device sent less than there was room for
  }
  MarkMissingSense(r);
  return r;
}

class EmulatedBackend : public Backend {
 public:
  explicit EmulatedBackend(std::shared_ptr<emuscsi::Bus> bus) : bus_(std::move(bus)) {}

  std::vector<AdapterInfo> Adapters() override {
    std::vector<AdapterInfo> out;
    for (int i = 0; i < bus_->AdapterCount(); ++i) {
      emuscsi::AdapterInfo a = bus_->Adapter(i);
      out.push_back({a.name, a.targets, a.max_transfer});
    }
    return out;
  }

  std::optional<BYTE> DeviceType(int adapter, int target, int lun) override {
    return bus_->DeviceType(adapter, target, lun);
  }

  Result Execute(const Request& request, std::stop_token stop) override {
    emuscsi::Command c = command_of(request);
    if (request.direction == Request::Direction::in) c.data_in_length = static_cast<std::uint32_t>(request.data.size());
    return to_result(bus_->Execute(c, stop), request.direction, c.data_in_length);
  }

  bool ExecuteNow(const Request& request, std::span<BYTE> in, std::stop_token stop, Result* result) override {
    emuscsi::Command c = command_of(request);
    if (request.direction == Request::Direction::in) {
      c.data_in_length = static_cast<std::uint32_t>(in.size());
      c.data_in_buffer = in.data();
    }
    std::optional<emuscsi::Reply> reply = bus_->ExecuteUnlessHeld(c, stop);
    if (!reply) return false;
    *result = to_result(std::move(*reply), request.direction, c.data_in_length);
    return true;
  }

  std::shared_ptr<void> Track() override { return std::make_shared<emuscsi::Ticket>(bus_); }

 private:
  std::shared_ptr<emuscsi::Bus> bus_;
};

}  // namespace

std::unique_ptr<Backend> MakeEmulatedBackend(std::shared_ptr<emuscsi::Bus> bus) {
  return std::make_unique<EmulatedBackend>(std::move(bus));
}

}  // namespace aspi

extern "C" __attribute__((visibility("default"))) aspi::Backend* KestoAspiOpenEmulatedBackend(const char* host_path,
                                                                                             char* why,
                                                                                             std::size_t why_size) {
  std::string error;
  std::shared_ptr<emuscsi::Bus> bus = host_path ? emuscsi::OpenBus(host_path, &error) : nullptr;
  if (!bus) {
    if (!host_path) error = "no configuration file";
    if (why && why_size) {
      const std::size_t n = std::min(error.size(), why_size - 1);
      std::memcpy(why, error.data(), n);
      why[n] = '\0';
    }
    return nullptr;
  }
  return aspi::MakeEmulatedBackend(std::move(bus)).release();
}
