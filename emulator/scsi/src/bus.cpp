// The emulated bus and its document scanners.

#include "config.h"
#include "device.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace emuscsi {
namespace {

using detail::BusConfig;
using detail::Check;
using detail::Device;
using detail::DeviceConfig;
using detail::Fault;
using detail::Outcome;
using detail::Sense;
using detail::kIllegalRequest;

// Data that goes back with a fault, when the device has no data of its own for
// the command: byte i holds i modulo 256.
Bytes pattern(std::uint32_t n) {
  Bytes b(n);
  for (std::uint32_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

Reply stopped() {
  Reply r;
  r.kind = Reply::Kind::cancelled;
  return r;
}

Reply nobody_there() {
  Reply r;
  r.kind = Reply::Kind::no_device;
  r.fault = BusFault::selection_timeout;
  return r;
}

struct Held {
  enum class Until : std::uint8_t { release, paper, never };
  int adapter, target;
  Until until;
  bool released = false;
};

std::string hex(const Bytes& b, std::size_t limit = 64) {
  std::string out;
  char buf[4];
  for (std::size_t i = 0; i < b.size() && i < limit; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    out += buf;
  }
  if (b.size() > limit) out += " ...";
  return out;
}

}  // namespace

struct Bus::State {
  mutable std::mutex mutex;
  mutable std::condition_variable_any cv;
  BusConfig config;
  std::vector<std::unique_ptr<Device>> devices;
  std::deque<LogEntry> log;
  bool keep_data = false;
  std::uint64_t first_logged = 0;  // the sequence number of log[0]
  std::uint64_t next_logged = 0;
  std::vector<Held*> held;
  std::size_t tickets = 0;  // requests in flight (Ticket)

  Device* find(int adapter, int target) {
    for (auto& d : devices)
      if (d->config.adapter == adapter && d->config.target == target) return d.get();
    return nullptr;
  }

  void write_log_file(const LogEntry& e) {
    if (config.log_path.empty()) return;
    std::ofstream out(config.log_path, std::ios::app);
    out << e.adapter << ':' << e.target << ':' << e.lun << " cdb " << hex(e.cdb);
    if (!e.data_out.empty()) out << " out " << hex(e.data_out);
    if (e.data_in_length) out << " in " << e.data_in_length;
    out << '\n';
  }

  Reply finish(Device& d, const Command& c, Outcome o) {
    Reply r;
    r.status = o.status;
    if (c.data_in_buffer) {
      // An answer the device did not write there itself is copied there.
      if (!o.written) {
        o.written = static_cast<std::uint32_t>(std::min<std::size_t>(o.data.size(), c.data_in_length));
        if (o.written) std::memcpy(c.data_in_buffer, o.data.data(), o.written);
      }
      r.data_in_written = std::min(o.written, c.data_in_length);
    } else {
      r.data_in = std::move(o.data);
      if (r.data_in.size() > c.data_in_length) r.data_in.resize(c.data_in_length);
    }
    if (o.sense) {
      r.sense = detail::SenseBytes(*o.sense);
      d.pending_sense = o.sense;
    }
    return r;
  }

  Reply execute(std::unique_lock<std::mutex>& lock, Device* d, const Command& c, std::stop_token stop);
  Reply logged(std::unique_lock<std::mutex>& lock, Device* d, const Command& c, std::stop_token stop);

  // Whether execute could hold the command: a fault that holds it would be the
  // one to match, or the device would wait for a sheet. Caller holds the lock.
  static bool may_hold(const Device& d, const Command& c) {
    if (const Fault* f = d.NextMatch(c.cdb))
      if (f->Holds()) return true;
    return c.lun == 0 && !d.unit_attention && d.WaitsForPaper(c.cdb);
  }

  // Paper was put in (or the operator says the feeder is ready, even
  // empty): commands held for it may go on. Caller holds the lock.
  void paper_arrived(int adapter, int target, const Device& d, bool even_empty = false) {
    if (!d.PaperPresent() && !even_empty) return;
    for (Held* h : held)
      if (h->until == Held::Until::paper && h->adapter == adapter && h->target == target) h->released = true;
    cv.notify_all();
  }

  // Holds the command until the record is released or stop is requested;
  // answers false when stopped. Caller holds the lock.
  bool hold(std::unique_lock<std::mutex>& lock, Held& h, std::stop_token stop) {
    held.push_back(&h);
    cv.notify_all();
    bool released = cv.wait(lock, stop, [&] { return h.released; });
    held.erase(std::find(held.begin(), held.end(), &h));
    cv.notify_all();
    return released;
  }
};

Bus::Bus() : state_(std::make_unique<State>()) {}
Bus::~Bus() = default;

std::shared_ptr<Bus> Bus::Parse(std::string_view text, std::string* error) {
  auto config = detail::ParseConfig(text, error);
  if (!config) return nullptr;
  std::shared_ptr<Bus> bus(new Bus);
  for (const auto& d : config->devices) bus->state_->devices.push_back(std::make_unique<Device>(d));
  bus->state_->config = std::move(*config);
  return bus;
}

std::shared_ptr<Bus> Bus::Load(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return nullptr;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string why;
  auto bus = Parse(text.str(), &why);
  if (!bus && error) *error = path + ": " + why;
  return bus;
}

int Bus::AdapterCount() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->config.adapters.size());
}

AdapterInfo Bus::Adapter(int adapter) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->config.adapters.find(adapter);
  return it == state_->config.adapters.end() ? AdapterInfo{} : it->second;
}

std::optional<std::uint8_t> Bus::DeviceType(int adapter, int target, int lun) const {
  std::lock_guard lock(state_->mutex);
  Device* d = state_->find(adapter, target);
  if (!d || lun != 0) return std::nullopt;
  return d->config.type;
}

Reply Bus::Execute(const Command& c, std::stop_token stop) {
  std::unique_lock lock(state_->mutex);
  Device* d = state_->find(c.adapter, c.target);
  if (!d) return nobody_there();
  return state_->logged(lock, d, c, stop);
}

std::optional<Reply> Bus::ExecuteUnlessHeld(const Command& c, std::stop_token stop) {
  std::unique_lock lock(state_->mutex);
  Device* d = state_->find(c.adapter, c.target);
  if (!d) return nobody_there();
  if (State::may_hold(*d, c)) return std::nullopt;
  return state_->logged(lock, d, c, stop);
}

Reply Bus::State::logged(std::unique_lock<std::mutex>& lock, Device* d, const Command& c, std::stop_token stop) {
  State& s = *this;
  LogEntry entry;
  entry.adapter = c.adapter;
  entry.target = c.target;
  entry.lun = c.lun;
  entry.cdb = c.cdb;
  entry.data_out_size = static_cast<std::uint32_t>(c.data_out.size());
  entry.data_in_length = c.data_in_length;
  if (s.keep_data || !s.config.log_path.empty()) entry.data_out = c.data_out;
  s.write_log_file(entry);
  if (!s.keep_data) entry.data_out.clear();
  s.log.push_back(std::move(entry));
  if (s.log.size() > kLogLimit) {
    s.log.pop_front();
    ++s.first_logged;
  }
  const std::uint64_t seq = s.next_logged++;
  Reply r = s.execute(lock, d, c, stop);
  // The answer joins the entry, unless the log was cleared meanwhile.
  if (seq >= s.first_logged && seq - s.first_logged < s.log.size() && r.kind == Reply::Kind::done &&
      r.fault == BusFault::none) {
    LogEntry& e = s.log[static_cast<std::size_t>(seq - s.first_logged)];
    e.answered = true;
    e.status = r.status;
    if (c.data_in_buffer) {
      e.data_in_size = r.data_in_written;
      if (s.keep_data) e.data_in.assign(c.data_in_buffer, c.data_in_buffer + r.data_in_written);
    } else {
      e.data_in_size = static_cast<std::uint32_t>(r.data_in.size());
      if (s.keep_data) e.data_in = r.data_in;
    }
    e.sense = r.sense;
  }
  return r;
}

Reply Bus::State::execute(std::unique_lock<std::mutex>& lock, Device* d, const Command& c, std::stop_token stop) {
  State& s = *this;
  if (c.cdb.empty()) return s.finish(*d, c, Check(kIllegalRequest, 0x20, 0x00));

  const Fault* f = d->Match(c.cdb);
  std::optional<Fault> fault;
  if (f) fault = *f;
  if (fault && fault->Holds()) {
    Held h{c.adapter, c.target,
           fault->action == Fault::Action::never ? Held::Until::never : Held::Until::release};
    // A stuck command ignores the stop: only the test's release ends it.
    if (!s.hold(lock, h, fault->action == Fault::Action::stuck ? std::stop_token{} : stop)) return stopped();
    fault.reset();  // released: the command runs as usual
  }
  // In wait mode a sheet to be loaded (or read) from an empty feeder is waited
  // for; an operator scripted to turn the stack over does so now.
  if (!fault && c.lun == 0 && !d->unit_attention && d->WaitsForPaper(c.cdb) && d->config.turn_over != 0 &&
      !d->turned && !d->pass_fed.empty())
    d->TurnStack(d->config.turn_over > 0 ? d->config.turn_over - 1 : -1);
  if (!fault && c.lun == 0 && !d->unit_attention && d->WaitsForPaper(c.cdb)) {
    Held h{c.adapter, c.target, Held::Until::paper};
    if (!s.hold(lock, h, stop)) return stopped();
    d = s.find(c.adapter, c.target);
    if (!d) return nobody_there();
  }
  if (!fault) return s.finish(*d, c, d->Run(c, c.data_in_buffer));

  switch (fault->action) {
    case Fault::Action::check: {
      Outcome o;
      o.status = 2;
      Sense sense;
      sense.key = fault->key;
      sense.asc = fault->asc;
      sense.ascq = fault->ascq;
      sense.info = fault->info;
      sense.length = fault->sense_length;
      o.sense = sense;
      if (fault->data) o.data = pattern(*fault->data);
      return s.finish(*d, c, std::move(o));
    }
    case Fault::Action::status: {
      Outcome o;
      o.status = fault->status;
      return s.finish(*d, c, std::move(o));
    }
    case Fault::Action::bus: {
      Reply r;
      r.fault = fault->bus;
      return r;
    }
    case Fault::Action::short_data: {
      Outcome o = d->Run(c);
      if (o.status == 0 && o.data.empty()) o.data = pattern(*fault->data);
      if (o.data.size() > *fault->data) o.data.resize(*fault->data);
      return s.finish(*d, c, std::move(o));
    }
    default: return s.finish(*d, c, d->Run(c));
  }
}

std::vector<LogEntry> Bus::Log() const {
  std::lock_guard lock(state_->mutex);
  return {state_->log.begin(), state_->log.end()};
}

void Bus::KeepLogData(bool keep) {
  std::lock_guard lock(state_->mutex);
  state_->keep_data = keep;
}

void Bus::ClearLog() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
  state_->first_logged = state_->next_logged;
}

bool Bus::InjectFault(int adapter, int target, std::string_view spec, std::string* error) {
  auto f = detail::ParseFault(spec, error);
  if (!f) return false;
  std::lock_guard lock(state_->mutex);
  Device* d = state_->find(adapter, target);
  if (!d) {
    if (error) *error = "no device at " + std::to_string(adapter) + ":" + std::to_string(target);
    return false;
  }
  d->faults.push_back(*f);
  d->fault_seen.push_back(0);
  return true;
}

bool Bus::SetPaper(int adapter, int target, bool present) {
  std::lock_guard lock(state_->mutex);
  Device* d = state_->find(adapter, target);
  if (!d) return false;
  d->SetPaper(present);
  state_->paper_arrived(adapter, target, *d);
  return true;
}

bool Bus::LoadSheets(int adapter, int target, const std::vector<Sheet>& sheets) {
  std::lock_guard lock(state_->mutex);
  Device* d = state_->find(adapter, target);
  if (!d) return false;
  d->LoadStack(sheets);
  state_->paper_arrived(adapter, target, *d);
  return true;
}

bool Bus::TurnStack(int adapter, int target, int backs) {
  std::lock_guard lock(state_->mutex);
  Device* d = state_->find(adapter, target);
  if (!d) return false;
  d->TurnStack(backs);
  state_->paper_arrived(adapter, target, *d, true);
  return true;
}

int Bus::SheetsLeft(int adapter, int target) const {
  std::lock_guard lock(state_->mutex);
  Device* d = state_->find(adapter, target);
  if (!d || d->endless) return -1;
  return static_cast<int>(d->stack.size());
}

bool Bus::SetFeeder(int adapter, int target, FeederState state) {
  std::lock_guard lock(state_->mutex);
  Device* d = state_->find(adapter, target);
  if (!d) return false;
  d->SetFeeder(state.cover_open, state.lift_up, state.jammed);
  return true;
}

bool Bus::SetReadData(int adapter, int target, int type, int qualifier, Bytes data) {
  std::lock_guard lock(state_->mutex);
  Device* d = state_->find(adapter, target);
  if (!d) return false;
  if (data.empty())
    d->read_data.erase({type, qualifier});
  else
    d->read_data[{type, qualifier}] = std::move(data);
  return true;
}

bool Bus::SetInquiryPage(int adapter, int target, int page, Bytes data) {
  std::lock_guard lock(state_->mutex);
  Device* d = state_->find(adapter, target);
  if (!d || page < 0 || page > 0xFF) return false;
  if (data.empty())
    d->vpd.erase(static_cast<std::uint8_t>(page));
  else
    d->vpd[static_cast<std::uint8_t>(page)] = std::move(data);

  return true;
}

std::shared_ptr<const Page> Bus::LastPage(int adapter, int target) const {

  std::lock_guard lock(state_->mutex);
  Device* d = state_->find(adapter, target);
  return d ? d->LastPage() : nullptr;
}

bool Bus::PowerCycle(int adapter, int target) {
  std::lock_guard lock(state_->mutex);
  Device* d = state_->find(adapter, target);
  if (!d) return false;
  d->PowerOn();
  return true;
}

bool Bus::Reserved(int adapter, int target) const {
  std::lock_guard lock(state_->mutex);
  Device* d = state_->find(adapter, target);
  return d && d->reserved;
}

std::size_t Bus::HeldCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->held.size();
}

void Bus::AwaitHeld(std::size_t n) const {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->held.size() >= n; });
}

std::size_t Bus::ReleaseHeld() {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  for (Held* h : state_->held)
    if (h->until == Held::Until::release && !h->released) {
      h->released = true;
      ++n;
    }
  state_->cv.notify_all();
  return n;
}

void Bus::AwaitIdle() const {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] {
    std::size_t still_held = 0;
    for (Held* h : state_->held)
      if (!h->released) ++still_held;
    return state_->tickets <= still_held;
  });
}

void Bus::AwaitNoneHeld() const {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->held.empty(); });
}

Ticket::Ticket(std::shared_ptr<Bus> bus) : bus_(std::move(bus)) {
  std::lock_guard lock(bus_->state_->mutex);
  ++bus_->state_->tickets;
}

Ticket::~Ticket() {
  std::lock_guard lock(bus_->state_->mutex);
  --bus_->state_->tickets;
  bus_->state_->cv.notify_all();
}

namespace {
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Bus>> buses;
};
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}
}  // namespace

std::shared_ptr<Bus> OpenBus(const std::string& path, std::string* error) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.buses.find(path); it != r.buses.end()) return it->second;
  auto bus = Bus::Load(path, error);
  if (bus) r.buses[path] = bus;
  return bus;
}

void CloseBus(const std::string& path) {
  std::shared_ptr<Bus> gone;  // released outside the lock
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.buses.find(path); it != r.buses.end()) {
    gone = std::move(it->second);
    r.buses.erase(it);
  }
}

void CloseAllBuses() {
  std::map<std::string, std::shared_ptr<Bus>> gone;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  gone.swap(r.buses);
}

}  // namespace emuscsi
