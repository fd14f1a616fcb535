// The emulated bus and its document scanners.

#include "config.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace emuscsi {
namespace {

using detail::BusConfig;
using detail::DeviceConfig;
using detail::Fault;

// SCSI sense keys and the additional sense codes the devices report.
constexpr std::uint8_t kNoSense = 0x0, kNotReady = 0x2, kIllegalRequest = 0x5, kUnitAttention = 0x6;

struct Sense {
  std::uint8_t key = 0, asc = 0, ascq = 0;
  std::optional<std::uint32_t> info;
  int length = 18;
};

// Fixed-format sense data (response code 0x70, 0xF0 with a valid information field).
Bytes sense_bytes(const Sense& s) {
  Bytes b(static_cast<std::size_t>(std::max(s.length, 0)), 0);
  Bytes full(std::max<std::size_t>(b.size(), 18), 0);
  full[0] = s.info ? 0xF0 : 0x70;
  full[2] = s.key;
  if (s.info) {
    full[3] = static_cast<std::uint8_t>(*s.info >> 24);
    full[4] = static_cast<std::uint8_t>(*s.info >> 16);
    full[5] = static_cast<std::uint8_t>(*s.info >> 8);
    full[6] = static_cast<std::uint8_t>(*s.info);
  }
  full[7] = static_cast<std::uint8_t>(std::clamp<int>(static_cast<int>(full.size()) - 8, 0, 255));
  full[12] = s.asc;
  full[13] = s.ascq;
  for (std::size_t i = 18; i < full.size(); ++i) full[i] = 0xEE;  // vendor filler
  std::copy_n(full.begin(), b.size(), b.begin());
  return b;
}

// Data that goes back with a fault, when the device has no data of its own for
// the command: byte i holds i modulo 256.
Bytes pattern(std::uint32_t n) {
  Bytes b(n);
  for (std::uint32_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

std::string padded(const std::string& s, std::size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, ' ');
  return out;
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

struct Device {
  DeviceConfig config;
  bool unit_attention = false;
  std::optional<Sense> pending_sense;  // kept for REQUEST SENSE after a CHECK CONDITION
  bool reserved = false;
  bool paper = true;
  bool paper_loaded = false;
  int wait_mode = 0;                        // mode page 0x2B
  std::map<std::uint8_t, Bytes> mode_pages;  // pages as last selected
  Bytes imprint_text;
  std::vector<Fault> faults;
  std::vector<int> fault_seen;  // matching commands seen so far, per fault

  explicit Device(DeviceConfig c) : config(std::move(c)) { PowerOn(); }

  void PowerOn() {
    unit_attention = config.power_on_reset;
    pending_sense.reset();
    reserved = false;
    paper = config.paper;
    paper_loaded = false;
    wait_mode = 0;
    mode_pages.clear();
    imprint_text.assign(19, ' ');
    faults = config.faults;
    fault_seen.assign(faults.size(), 0);
  }

  // The fault that applies to this command, counted; null when none.
  const Fault* Match(const Bytes& cdb) {
    for (std::size_t i = 0; i < faults.size(); ++i) {
      Fault& f = faults[i];
      if (f.times == 0 || cdb.empty() || cdb[0] != f.opcode) continue;
      if (f.byte2 >= 0 && (cdb.size() < 3 || cdb[2] != f.byte2)) continue;
      if (fault_seen[i]++ < f.skip) continue;
      if (f.times > 0) --f.times;
      return &f;
    }
    return nullptr;
  }

  Bytes StandardInquiry() const {
    if (config.inquiry) return *config.inquiry;
    Bytes b(std::max(36, config.inquiry_length), 0);
    b[0] = config.type & 0x1F;
    b[2] = 0x02;  // SCSI-2
    b[3] = 0x02;  // response data format
    b[4] = static_cast<std::uint8_t>(b.size() - 5);
    std::string id = padded(config.vendor, 8) + padded(config.product, 16) + padded(config.revision, 4);
    std::copy(id.begin(), id.end(), b.begin() + 8);
    b.resize(static_cast<std::size_t>(config.inquiry_length));
    return b;
  }
};

struct Outcome {
  std::uint8_t status = 0;
  Bytes data;
  std::optional<Sense> sense;
};

Outcome good(Bytes data = {}) { return Outcome{0, std::move(data), std::nullopt}; }
Outcome check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  Sense s;
  s.key = key;
  s.asc = asc;
  s.ascq = ascq;
  return Outcome{2, {}, s};
}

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
  std::vector<LogEntry> log;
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

  // What the device does with a command, once nothing holds it any more.
  Outcome run(Device& d, const Command& c) {
    const Bytes& cdb = c.cdb;
    const std::uint8_t op = cdb[0];
    if (c.lun != 0) {
      if (op == 0x12) {  // INQUIRY of a LUN that is not there: qualifier 3, no device type
        Bytes b(36, 0);
        b[0] = 0x7F;
        return good(b);
      }
      return check(kIllegalRequest, 0x25, 0x00);
    }
    // A power-on reset is reported once, to the first command that is not
    // INQUIRY or REQUEST SENSE.
    if (d.unit_attention && op != 0x12 && op != 0x03) {
      d.unit_attention = false;
      return check(kUnitAttention, 0x29, 0x00);
    }
    if (op != 0x03) d.pending_sense.reset();
    const bool six = op < 0x20;
    if ((six && cdb.size() < 6) || (!six && cdb.size() < 10)) return check(kIllegalRequest, 0x20, 0x00);
    switch (op) {
      case 0x00:  // TEST UNIT READY
        if (!d.config.ready) return check(kNotReady, 0x04, 0x01);
        return good();
      case 0x03: {  // REQUEST SENSE
        Sense s;
        if (d.unit_attention) {
          d.unit_attention = false;
          s.key = kUnitAttention;
          s.asc = 0x29;
        } else if (d.pending_sense) {
          s = *d.pending_sense;
        } else {
          s.key = kNoSense;
        }
        d.pending_sense.reset();
        s.length = std::max(s.length, 18);
        return good(sense_bytes(s));
      }
      case 0x12: {  // INQUIRY
        if (cdb[1] & 0x01) {
          const std::uint8_t page = cdb[2];
          if (page == 0x00) {
            Bytes b{static_cast<std::uint8_t>(d.config.type & 0x1F), 0x00, 0x00, 0x00};
            for (const auto& [p, bytes] : d.config.vpd) b.push_back(p);
            b[3] = static_cast<std::uint8_t>(b.size() - 4);
            return good(b);
          }
          auto it = d.config.vpd.find(page);
          if (it == d.config.vpd.end()) return check(kIllegalRequest, 0x24, 0x00);
          return good(it->second);
        }
        if (cdb[2] != 0) return check(kIllegalRequest, 0x24, 0x00);
        return good(d.StandardInquiry());
      }
      case 0x15: {  // MODE SELECT(6): a header of 4 bytes, then pages
        const Bytes& p = c.data_out;
        if (p.size() < 4) return good();
        std::size_t at = 4 + p[3];  // skip the block descriptors
        while (at + 2 <= p.size()) {
          std::uint8_t code = p[at] & 0x3F;
          std::size_t len = p[at + 1];
          if (at + 2 + len > p.size()) return check(kIllegalRequest, 0x1A, 0x00);
          Bytes page(p.begin() + static_cast<std::ptrdiff_t>(at),
                     p.begin() + static_cast<std::ptrdiff_t>(at + 2 + len));
          if (code == 0x2B && len >= 1) d.wait_mode = page[2];
          d.mode_pages[code] = std::move(page);
          at += 2 + len;
        }
        return good();
      }
      case 0x1A: {  // MODE SENSE(6)
        const std::uint8_t code = cdb[2] & 0x3F;
        auto it = d.mode_pages.find(code);
        if (it == d.mode_pages.end()) return check(kIllegalRequest, 0x24, 0x00);
        Bytes b{static_cast<std::uint8_t>(3 + it->second.size()), 0, 0, 0};
        b.insert(b.end(), it->second.begin(), it->second.end());
        return good(b);
      }
      case 0x16:  // RESERVE UNIT
        d.reserved = true;
        return good();
      case 0x17:  // RELEASE UNIT
        d.reserved = false;
        return good();
      case 0x31: {  // OBJECT POSITION: position type in byte 1, count in bytes 2-4
        const int type = cdb[1] & 0x07;
        if (type == 1) {  // load a sheet
          if (!d.paper) return check(kNotReady, 0x3A, 0x00);
          d.paper_loaded = true;
        } else if (type == 0) {  // unload
          d.paper_loaded = false;
        }
        return good();
      }
      case 0x28: {  // READ(10): data type in byte 2, length in bytes 6-8
        const std::uint8_t type = cdb[2];
        if (type == 0x86) {  // feeder status: bit 0 set when the feeder is empty
          return good(Bytes{static_cast<std::uint8_t>(d.paper ? 0x00 : 0x01)});
        }
        if (type == 0x80) return good(d.imprint_text);
        return check(kIllegalRequest, 0x24, 0x00);
      }
      case 0x2A: {  // SEND(10)
        if (cdb[2] == 0x80) {
          d.imprint_text = c.data_out;
          return good();
        }
        return check(kIllegalRequest, 0x24, 0x00);
      }
      default:
        return check(kIllegalRequest, 0x20, 0x00);
    }
  }

  Reply finish(Device& d, const Command& c, Outcome o) {
    Reply r;
    r.status = o.status;
    r.data_in = std::move(o.data);
    if (r.data_in.size() > c.data_in_length) r.data_in.resize(c.data_in_length);
    if (o.sense) {
      r.sense = sense_bytes(*o.sense);
      d.pending_sense = o.sense;
    }
    return r;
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
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  Device* d = s.find(c.adapter, c.target);
  if (!d) return nobody_there();
  LogEntry entry{c.adapter, c.target, c.lun, c.cdb, c.data_out, c.data_in_length};
  s.write_log_file(entry);
  s.log.push_back(std::move(entry));
  if (c.cdb.empty()) return s.finish(*d, c, check(kIllegalRequest, 0x20, 0x00));

  const Fault* f = d->Match(c.cdb);
  std::optional<Fault> fault;
  if (f) fault = *f;
  if (fault && (fault->action == Fault::Action::pending || fault->action == Fault::Action::never)) {
    Held h{c.adapter, c.target,
           fault->action == Fault::Action::pending ? Held::Until::release : Held::Until::never};
    if (!s.hold(lock, h, stop)) return stopped();
    fault.reset();  // released: the command runs as usual
  }
  // In wait mode a sheet to be loaded from an empty feeder is waited for.
  if (!fault && c.cdb[0] == 0x31 && (c.cdb.size() > 1 && (c.cdb[1] & 0x07) == 1) && d->wait_mode != 0 &&
      !d->paper && c.lun == 0 && !d->unit_attention) {
    Held h{c.adapter, c.target, Held::Until::paper};
    if (!s.hold(lock, h, stop)) return stopped();
    d = s.find(c.adapter, c.target);
    if (!d) return nobody_there();
  }
  if (!fault) return s.finish(*d, c, s.run(*d, c));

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
      Outcome o = s.run(*d, c);
      if (o.status == 0 && o.data.empty()) o.data = pattern(*fault->data);
      if (o.data.size() > *fault->data) o.data.resize(*fault->data);
      return s.finish(*d, c, std::move(o));
    }
    default: return s.finish(*d, c, s.run(*d, c));
  }
}

std::vector<LogEntry> Bus::Log() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

void Bus::ClearLog() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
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
  d->paper = present;
  if (present)
    for (Held* h : state_->held)
      if (h->until == Held::Until::paper && h->adapter == adapter && h->target == target) h->released = true;
  state_->cv.notify_all();
  return true;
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
