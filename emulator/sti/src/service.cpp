/*
 * Reads a configuration into a bus and a list of devices, then turns 24-byte command records into
 * SCSI commands on that bus and writes the outcome back. OpenService keeps one parsed Service per
 * path; Open hands out a backend that shares the service's State and finds its device by name.
 * RawRead and RawWrite both go through State::Carry, which builds the command with command_of,
 * runs it at once or on a background worker, translates the reply and logs the record.
 * State::mutex guards the devices and the log, and is released while Carry waits for the bus.
 */
#include "emusti/service.h"

#include <win32/text.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <type_traits>

namespace emusti {

namespace {

// The casts to unsigned char matter: std::isspace is undefined for negative values, which bytes of
// UTF-8 text can be where char is signed.
std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(s.begin());
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Accepts decimal, or hexadecimal after 0x, and only when the whole string is used up: "0x1F"
// gives 31, while "12a", "0x", an empty string and a value too large for T give false. On failure
// out may already be changed ("12a" stores 12), so callers must drop it.
template <class T>
bool number(std::string s, T& out) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.erase(0, 2);
    base = 16;
  }
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && p == s.data() + s.size();
}

// The comma expressions store into out and then return true, so the result says whether the word
// was understood, not which answer it was.
bool yes_no(const std::string& v, bool& out) {
  const std::string l = lower(v);
  if (l == "yes" || l == "1" || l == "true") return out = true, true;
  if (l == "no" || l == "0" || l == "false") return out = false, true;
  return false;
}

// Converts in two passes, first asking for the length and then filling the string. The explicit
// byte count keeps a terminating null out of the result, and the early return is needed because
// the system call rejects a length of zero.
std::u16string wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string narrow(const std::u16string& s) {
  if (s.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Reads n bytes, at most 4, lowest byte first: 10 27 00 00 (hex) gives 0x2710, or 10000.
std::uint32_t le(const BYTE* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void put_le(BYTE* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

// Writes the low n bytes of v, highest first, as SCSI command fields want them: v = 0x012345 with
// n = 3 stores 01 23 45. The vector must already reach at + n.
void put_be(emuscsi::Bytes& b, std::size_t at, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<BYTE>(v >> (8 * (n - 1 - i)));
}

// The driver's status codes: success, still running in the background, and a
// command the device did not complete (a bus failure, a busy or reserved
// device): the transfer itself fails.
constexpr std::uint32_t kPending = 0x8FF2;
// A read the device ended short: the end of the page, the end of the data.
constexpr std::uint32_t kEndOfPage = 0x8002, kEndOfData = 0x8005;
// A read that did not give the page: the device ended it with less data
// than its residual says it sent.
constexpr std::uint32_t kPageNotRead = 0x240C;

// The driver's translation of the device's sense into the system's device
// conditions: 0x8000, the additional sense code in bits 4 to 11 and the low
// four bits of its qualifier; a power-on or reset report (29/xx) is 0x8029.
std::uint32_t sense_status(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  // With no additional code the key alone decides: key 0 is success, another key the bare 0x8000.
  // Otherwise 3A/00 becomes 0x83A0, and 00/02 and 00/05 become 0x8002 and 0x8005, which are
  // kEndOfPage and kEndOfData.
  if (asc == 0 && ascq == 0) return (key & 0x0F) == 0 ? 0 : 0x8000;
  // The general rule would turn 29/00 into 0x8290, so this case has to come before it.
  if (asc == 0x29) return 0x8029;
  return 0x8000u | (static_cast<std::uint32_t>(asc) << 4) | (ascq & 0x0Fu);
}

}  // namespace

// The defaults stand for keys a device section leaves out. The service's setters later change the
// online, hardware, reset_error and locked values in place, under State::mutex.
struct DeviceConfig {
  std::u16string name;
  std::uint32_t type = 0x10000;
  std::u16string vendor, description;
  int adapter = 0, target = 0;
  std::uint32_t online = 1, hardware = 0, reset_error = 0;
  bool locked = false;
};

// A background command of the driver (a READ or OBJECT POSITION with the wait flag).
struct Background {
  // Guards done and reply. It is separate from State::mutex so that the worker can store its reply
  // while another thread holds State::mutex and waits to join it.
  std::mutex mutex;
  bool done = false;
  emuscsi::Reply reply;
  // Declared last so that it is destroyed, and thereby joined, before the reply and mutex the
  // worker writes to.
  std::jthread worker;
};

// The background command sits behind a shared pointer because its mutex cannot be moved, while the
// vector of devices must move its elements as it grows. A null pointer means that no command is
// running or waiting to be collected.
struct DeviceState {
  DeviceConfig config;
  // The last sense the driver saw: its translation and the three bytes.
  std::uint32_t sense_code = 0;
  std::uint8_t key = 0, asc = 0, ascq = 0;
  std::shared_ptr<Background> background;
};

struct Service::State {
  // Held for access to devices and records. A worker does not take it, which is what lets
  // EndBackground join under it.
  mutable std::mutex mutex;
  // Set once in Parse before the service is handed out and not changed afterwards, so it can be
  // read without the lock.
  std::shared_ptr<emuscsi::Bus> bus;
  std::vector<DeviceState> devices;
  std::vector<RecordEntry> records;

  // The caller holds the mutex. The pointer stays good after the lock is released, because no
  // device is added or removed once Parse has returned; Carry relies on this. When names repeat,
  // the first device wins.
  DeviceState* Find(const std::u16string& name) {
    for (auto& d : devices)
      if (d.config.name == name) return &d;
    return nullptr;
  }

  // Asks the worker to stop and waits for it, discarding a reply nobody collected. The local
  // pointer keeps the Background alive through the join; if the worker held the last reference,
  // its thread object would be destroyed on its own thread. Does nothing when no command is in the
  // background.
  void EndBackground(DeviceState& d) {
    std::shared_ptr<Background> b = std::move(d.background);
    if (!b) return;
    b->worker.request_stop();
    b->worker = std::jthread();  // joins
  }

  // Carries out one record; false when the transfer fails or stop ends it.
  bool Carry(const std::u16string& name, BYTE* record, DWORD* bytes, bool read, std::stop_token stop);
};

namespace {

class DeviceBackendImpl : public sti::DeviceBackend {
 public:
  // Keeps the name and not a device pointer; the shared state stays valid even if the Service
  // object goes first.
  DeviceBackendImpl(std::shared_ptr<Service::State> state, std::u16string name)
      : state_(std::move(state)), name_(std::move(name)) {}

  bool LockedElsewhere() override {
    std::lock_guard lock(state_->mutex);
    DeviceState* d = state_->Find(name_);
    return d && d->config.locked;
  }
  // A reset that succeeds leaves the scanner ready: the driver takes the
  // scanner's report of its power-on or reset itself (TEST UNIT READY until
  // it answers without it, at most twice).
  DWORD Reset() override {
    emuscsi::Command tur;
    std::shared_ptr<emuscsi::Bus> bus;
    {
      std::lock_guard lock(state_->mutex);
      DeviceState* d = state_->Find(name_);
      if (!d) return 0;
      // A configured error is answered before anything is touched: the background command goes on
      // and the bus sees no command.
      if (d->config.reset_error) return d->config.reset_error;
      // Ends the posted command before the lock is released, so that it does not overlap the
      // commands sent below.
      state_->EndBackground(*d);
      tur.adapter = d->config.adapter;
      tur.target = d->config.target;
      // Six zero bytes are TEST UNIT READY.
      tur.cdb.assign(6, 0);
      bus = state_->bus;
    }
    for (int i = 0; i < 2; ++i) {
      const emuscsi::Reply r = bus->Execute(tur, std::stop_token{});
      // Status 2 is CHECK CONDITION, and byte 12 of the sense is the additional sense code. Any
      // answer other than a 29/xx report ends the loop.
      if (!(r.status == 2 && r.sense.size() > 12 && r.sense[12] == 0x29)) break;
    }
    return 0;
  }
  void Status(DWORD* online, DWORD* hardware) override {
    std::lock_guard lock(state_->mutex);
    DeviceState* d = state_->Find(name_);
    *online = d ? d->config.online : 0;
    *hardware = d ? d->config.hardware : 0;
  }
  // On entry *bytes is the count that gets logged; on success Carry replaces it with the number of
  // bytes moved.
  bool RawRead(void* buffer, DWORD* bytes, std::stop_token stop) override {
    return state_->Carry(name_, static_cast<BYTE*>(buffer), bytes, true, stop);
  }
  // The count is passed by the address of this by-value parameter, and Carry leaves it alone for a
  // write, so the caller sees no moved count.
  bool RawWrite(void* buffer, DWORD bytes, std::stop_token stop) override {
    return state_->Carry(name_, static_cast<BYTE*>(buffer), &bytes, false, stop);
  }

 private:
  std::shared_ptr<Service::State> state_;
  std::u16string name_;
};

// The SCSI command a record stands for; nullopt for an operation the driver
// does not know. *in: data comes from the device.
std::optional<emuscsi::Command> command_of(BYTE op, BYTE code, std::uint32_t parameter, std::uint32_t length,
                                           bool* in) {
  emuscsi::Command c;
  *in = false;
  // Byte 4 is the allocation or parameter length in the commands that have one; byte 3 and the
  // control byte stay 0.
  auto six = [&](BYTE b1, BYTE b2, BYTE b4) { c.cdb = {op, b1, b2, 0, b4, 0}; };
  auto ten = [&] { c.cdb.assign(10, 0); c.cdb[0] = op; };
  switch (op) {
    case 0x00: six(0, 0, 0); break;
    // The lowest parameter bit asks for a vital product data page, and code then names the page.
    case 0x12: six(static_cast<BYTE>(parameter & 1), code, static_cast<BYTE>(length)); *in = true; break;
    case 0x03: six(0, 0, static_cast<BYTE>(length)); *in = true; break;
    case 0x15: six(0x10, 0, static_cast<BYTE>(length)); break;
    case 0x1A: six(0, static_cast<BYTE>(code & 0x3F), static_cast<BYTE>(length)); *in = true; break;
    case 0x16:
    case 0x17: six(0, 0, 0); break;
    case 0x1B: six(0, 0, static_cast<BYTE>(length)); break;
    case 0x1C:
    case 0x1D:
      six(op == 0x1D ? 0x04 : 0, 0, 0);
      // These two commands have a 16-bit length over bytes 3 and 4, so the zeros left by the
      // helper are overwritten: length 0x0123 gives 01 23.
      c.cdb[3] = static_cast<BYTE>(length >> 8);
      c.cdb[4] = static_cast<BYTE>(length);
      *in = op == 0x1C;
      break;
    case 0x24:
    case 0x25:
      ten();
      if (op == 0x25) c.cdb[5] = static_cast<BYTE>(parameter);
      // Window commands carry a three-byte length in bytes 6 to 8.
      put_be(c.cdb, 6, length, 3);
      *in = op == 0x25;
      break;
    case 0x28:
    case 0x2A:
      ten();
      // READ and SEND share one layout: the data type in byte 2, its qualifier in bytes 4 and 5,
      // and the transfer length in bytes 6 to 8.
      c.cdb[2] = code;
      put_be(c.cdb, 4, parameter, 2);
      put_be(c.cdb, 6, length, 3);
      *in = op == 0x28;
      break;
    case 0x31:
      ten();
      // The low three bits select the kind of positioning and bytes 2 to 4 hold the count. No data
      // moves in either direction.
      c.cdb[1] = static_cast<BYTE>(code & 0x07);
      put_be(c.cdb, 2, parameter, 3);
      break;
    case 0x34:
      ten();
      put_be(c.cdb, 7, length, 2);
      *in = true;
      break;
    default: return std::nullopt;
  }
  return c;
}

}  // namespace

// The record must point at 24 writable bytes. False means the transfer itself failed; a command
// the device answered with sense still returns true, with the reason in the record's status. The
// address field is a pointer in this process, and data moves directly to or from it.
bool Service::State::Carry(const std::u16string& name, BYTE* record, DWORD* bytes, bool read,
                           std::stop_token stop) {
  // The driver's own reading of the record.
  const BYTE op = record[0], wait = record[1], code = record[2];
  const std::uint32_t parameter = le(record + 4, 4);
  std::uint64_t address = 0;
  // The address has eight bytes, more than le can return, so it is put together here.
  for (int i = 7; i >= 0; --i) address = (address << 8) | record[8 + i];
  const std::uint32_t length = le(record + 16, 4);
  BYTE* data = reinterpret_cast<BYTE*>(static_cast<std::uintptr_t>(address));

  // Copied before anything runs, because the status field at offset 20 is overwritten by the
  // answer.
  RecordEntry entry;
  entry.device = narrow(name);
  entry.read = read;
  entry.count = *bytes;
  entry.operation = op;
  entry.wait = wait;
  entry.code = code;
  entry.zero = record[3];
  entry.parameter = parameter;
  entry.address = address;
  entry.length = length;
  entry.status_in = le(record + 20, 4);

  std::unique_lock lock(mutex);
  DeviceState* d = Find(name);
  // Every exit goes through here with the mutex held, since it appends to the log. A failed
  // transfer is logged too, but the caller's record and byte count stay as they were. Entries
  // therefore stand in order of completion, which can differ from the order of arrival when
  // several threads send records.
  auto finish = [&](bool ok, std::uint32_t status, std::uint32_t moved) {
    if (ok) {
      put_le(record + 20, status);
      if (read) *bytes = moved;
    }
    entry.status = status;
    entry.moved = moved;
    records.push_back(entry);
    return ok;
  };
  // A null address is accepted only together with a length of zero.
  if (!d || (length && !data)) return finish(false, 0, 0);

  // Answered from the saved state without using the bus, so a background command is left running.
  if (op == 0xF0) {  // the last sense, in the layout of SCN_IFC_LASTSENSE
    BYTE sense[8] = {};
    put_le(sense, d->sense_code);
    sense[4] = d->key;
    sense[5] = d->asc;
    sense[6] = d->ascq;
    // A shorter buffer gets the first bytes only; the layout is the four-byte code, key, asc, ascq
    // and a zero.
    const std::uint32_t n = std::min<std::uint32_t>(length, 8);
    std::memcpy(data, sense, n);
    // Reading clears the sense, so a second read gives zeros. Commands that succeed do not clear
    // it, so an earlier error waits here until it is read or replaced.
    d->sense_code = 0;
    d->key = d->asc = d->ascq = 0;
    return finish(true, 0, n);
  }

  bool in = false;
  std::optional<emuscsi::Command> command = command_of(op, code, parameter, length, &in);
  // 0x8200 is what sense_status gives for 20/00, the SCSI code for an invalid operation. The
  // transfer counts as successful and nothing reaches the bus.
  if (!command) return finish(true, 0x8200, 0);  // an operation the device has not got
  command->adapter = d->config.adapter;
  command->target = d->config.target;
  if (in)
    command->data_in_length = length;
  else if (length)
    command->data_out.assign(data, data + length);

  emuscsi::Reply reply;
  const bool postable = op == 0x28 || op == 0x31;
  // The first such record starts the command; later ones only ask after it, and their own command
  // is not sent while one is pending or uncollected. The caller repeats the record until the
  // status is no longer kPending, and the data go to the address in the record that collects them.
  if (postable && wait) {
    if (!d->background) {
      auto b = std::make_shared<Background>();
      auto bus_copy = bus;
      // Taken before the worker starts and released only after done is set, so it covers the
      // command's whole run.
      auto ticket = std::make_shared<emuscsi::Ticket>(bus);
      // The worker gets copies of the command and the bus pointer, so it does not depend on this
      // call's locals. Its stop token is its own: stopping the calling transfer does not end the
      // command, EndBackground does.
      b->worker = std::jthread([b, bus_copy, c = *command, ticket](std::stop_token stop) mutable {
        emuscsi::Reply r = bus_copy->Execute(c, stop);
        std::lock_guard g(b->mutex);
        b->reply = std::move(r);
        b->done = true;
        ticket.reset();
      });
      d->background = b;
    }
    std::shared_ptr<Background> b = d->background;
    // Released for the wait so that other calls on the service can go on.
    lock.unlock();
    bus->AwaitIdle();  // the command is either held by the device or done
    bool done = false;
    {
      std::lock_guard g(b->mutex);
      done = b->done;
      if (done) reply = b->reply;
    }
    lock.lock();
    if (!done) return finish(true, kPending, 0);
    // While the lock was free, another thread may have collected this command and started a new
    // one; the comparison keeps that newer one from being stopped.
    if (d->background == b) EndBackground(*d);
  } else {
    EndBackground(*d);  // a command of its own ends what ran in the background
    auto bus_copy = bus;
    // The command can block for long, and other devices and the setters must stay usable
    // meanwhile.
    lock.unlock();
    reply = bus_copy->Execute(*command, stop);
    lock.lock();
  }

  // From here on a collected background reply and a direct one are treated alike.
  if (reply.kind != emuscsi::Reply::Kind::done || reply.fault != emuscsi::BusFault::none)
    return finish(false, 0, 0);
  std::uint32_t status = 0;
  if (reply.status == 2) {
    const emuscsi::Bytes& s = reply.sense;
    // Fixed-format sense has the key in the low half of byte 2 and the two additional codes in
    // bytes 12 and 13. Bytes the device did not send count as 0.
    const std::uint8_t key = s.size() > 2 ? s[2] & 0x0F : 0, asc = s.size() > 12 ? s[12] : 0,
                       ascq = s.size() > 13 ? s[13] : 0;
    status = sense_status(key, asc, ascq);
    // Bit 0x20 of byte 2 marks an incorrect length. Without this line such a reply, having no key
    // and no code, would pass as a full success.
    if (status == 0 && s.size() > 2 && (s[2] & 0x20)) status = kEndOfData;  // a short transfer, no code
    // Saved before the residual check below, so operation 0xF0 still reports the device's own
    // condition when the record is answered with kPageNotRead.
    d->sense_code = status;
    d->key = key;
    d->asc = asc;
    d->ascq = ascq;
  } else if (reply.status != 0) {
    // Other statuses, such as busy (8) or reservation conflict (0x18), carry no sense to
    // translate, so the transfer fails.
    return finish(false, 0, 0);
  }
  std::uint32_t moved = 0;
  if (in) {
    // Limited to the record's length, so a longer reply cannot run past the caller's buffer.
    moved = static_cast<std::uint32_t>(std::min<std::size_t>(reply.data_in.size(), length));
    if (moved) std::memcpy(data, reply.data_in.data(), moved);
  }
  // A read the device ended short says in its residual (the information
  // field) how much it sent; when less arrived, the data it speaks of are
  // lost and the read did not give what the device ended there.
  if (in && (status == kEndOfPage || status == kEndOfData) && reply.sense.size() > 6) {
    const std::uint32_t residual = (std::uint32_t{reply.sense[3]} << 24) | (std::uint32_t{reply.sense[4]} << 16) |
                                   (std::uint32_t{reply.sense[5]} << 8) | reply.sense[6];
    // With length 10000 and residual 4000 the device claims 6000 bytes; if only 5000 arrived, the
    // status becomes kPageNotRead. A residual above the length would wrap the subtraction, so it
    // counts as no claim.
    const std::uint32_t claimed = residual <= length ? length - residual : 0;
    if (moved < claimed) status = kPageNotRead;
  }
  return finish(true, status, moved);
}

Service::Service() : state_(std::make_shared<State>()) {}

// Joins the workers here because open device backends may keep the State alive after the service
// is gone.
Service::~Service() {
  std::lock_guard lock(state_->mutex);
  for (auto& d : state_->devices) state_->EndBackground(d);
}

// Reads the text line by line and stops at the first error. Keys and section names ignore case,
// while values keep theirs. The bus is opened last, once the whole text has been accepted.
std::shared_ptr<Service> Service::Parse(const std::string& text, const std::string& base_dir, std::string* error) {
  auto fail = [&](int line, const std::string& why) -> std::shared_ptr<Service> {
    if (error) *error = "line " + std::to_string(line) + ": " + why;
    return nullptr;
  };
  // The constructor is private, so std::make_shared cannot be used here.
  std::shared_ptr<Service> service(new Service);
  State& s = *service->state_;
  std::string bus_path;
  std::istringstream in(text);
  std::string raw;
  int line = 0;
  enum { none, service_section, device_section } section = none;
  while (std::getline(in, raw)) {
    ++line;
    std::string l = trim(raw);
    if (l.empty() || l[0] == '#' || l[0] == ';') continue;
    // A comment within a line needs a space before its #, so a name like A#1 stays whole. The line
    // cannot become empty, since it was trimmed and does not begin with #.
    if (auto hash = l.find(" #"); hash != std::string::npos) l = trim(l.substr(0, hash));
    if (l.front() == '[') {
      if (l.back() != ']') return fail(line, "a section header without its ]");
      const std::string name = lower(trim(l.substr(1, l.size() - 2)));
      if (name == "service") {
        section = service_section;
      } else if (name.rfind("device", 0) == 0) {
        section = device_section;
        // Entering the section and adding its device go together, which is why devices.back()
        // below always has an element.
        s.devices.emplace_back();
      } else {
        return fail(line, "unknown section [" + name + "]");
      }
      continue;
    }
    const auto eq = l.find('=');
    if (eq == std::string::npos) return fail(line, "expected key = value");
    // Only the first = splits the line, so a value may contain more of them.
    const std::string key = lower(trim(l.substr(0, eq))), value = trim(l.substr(eq + 1));
    if (section == service_section) {
      if (key != "bus") return fail(line, "unknown key " + key);
      bus_path = value;
      continue;
    }
    if (section != device_section) return fail(line, "a key outside a section");
    DeviceConfig& d = s.devices.back().config;
    bool ok = true;
    if (key == "name") {
      d.name = wide(value);
    } else if (key == "type") {
      const std::string v = lower(value);
      if (v == "scanner") d.type = 0x10000;
      else if (v == "camera") d.type = 0x20000;
      else ok = number(value, d.type);
    } else if (key == "vendor") {
      d.vendor = wide(value);
    } else if (key == "description") {
      d.description = wide(value);
    } else if (key == "address") {
      const auto colon = value.find(':');
      // Written as adapter:target, for example 0:4. Spaces around the colon are refused, because
      // number does not skip them.
      ok = colon != std::string::npos && number(value.substr(0, colon), d.adapter) &&
           number(value.substr(colon + 1), d.target);
    } else if (key == "online") {
      ok = number(value, d.online);
    } else if (key == "hardware_status") {
      ok = number(value, d.hardware);
    } else if (key == "reset_error") {
      ok = number(value, d.reset_error);
    } else if (key == "locked") {
      ok = yes_no(value, d.locked);
    } else {
      return fail(line, "unknown key " + key);
    }
    if (!ok) return fail(line, "bad value for " + key);
  }
  // Checks that need the whole text come after the loop, so their messages name the last line
  // read. Devices are counted from 0.
  for (std::size_t i = 0; i < s.devices.size(); ++i)
    if (s.devices[i].config.name.empty()) return fail(line, "device " + std::to_string(i) + " has no name");
  if (bus_path.empty()) return fail(line, "no bus = in [service]");
  std::filesystem::path p(bus_path);
  if (p.is_relative() && !base_dir.empty()) p = std::filesystem::path(base_dir) / p;
  std::string bus_error;
  s.bus = emuscsi::OpenBus(p.string(), &bus_error);
  if (!s.bus) return fail(line, "bus " + p.string() + ": " + bus_error);
  return service;
}

std::shared_ptr<emuscsi::Bus> Service::Bus() const { return state_->bus; }

// Takes effect at once on backends already open, since they look at the shared state on each call.
// The same holds for the two setters below.
bool Service::SetLockedElsewhere(const std::string& name, bool locked) {
  std::lock_guard lock(state_->mutex);
  DeviceState* d = state_->Find(wide(name));
  if (d) d->config.locked = locked;
  return d != nullptr;
}

bool Service::SetResetError(const std::string& name, std::uint32_t generic_error) {
  std::lock_guard lock(state_->mutex);
  DeviceState* d = state_->Find(wide(name));
  if (d) d->config.reset_error = generic_error;
  return d != nullptr;
}

bool Service::SetStatus(const std::string& name, std::uint32_t online_state, std::uint32_t hardware_status) {
  std::lock_guard lock(state_->mutex);
  DeviceState* d = state_->Find(wide(name));
  if (d) {
    d->config.online = online_state;
    d->config.hardware = hardware_status;
  }
  return d != nullptr;
}

// Returns a copy, so the caller can go through it while further records are logged.
std::vector<RecordEntry> Service::Records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

void Service::ClearRecords() {
  std::lock_guard lock(state_->mutex);
  state_->records.clear();
}

std::vector<sti::DeviceDescription> Service::Devices() {
  std::lock_guard lock(state_->mutex);
  std::vector<sti::DeviceDescription> out;
  for (const auto& d : state_->devices)
    out.push_back({d.config.name, d.config.type, d.config.vendor, d.config.description});
  return out;
}

std::unique_ptr<sti::DeviceBackend> Service::Open(const std::u16string& internal_name) {
  std::lock_guard lock(state_->mutex);
  if (!state_->Find(internal_name)) return nullptr;
  return std::make_unique<DeviceBackendImpl>(state_, internal_name);
}

namespace {
std::mutex g_services_mutex;
// Callers hold g_services_mutex. As a function-local static the map is built on first use and does
// not depend on the order in which globals are initialized.
std::map<std::string, std::shared_ptr<Service>>& services() {
  static std::map<std::string, std::shared_ptr<Service>> m;
  return m;
}
}  // namespace

std::shared_ptr<Service> OpenService(const std::string& path, std::string* error) {
  // Held through the loading as well, so two threads asking first for the same path get one
  // service and not two.
  std::lock_guard lock(g_services_mutex);
  auto& m = services();
  // The key is the path exactly as given; two spellings of one file give two services.
  if (auto it = m.find(path); it != m.end()) return it->second;
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    if (error) *error = "cannot read " + path;
    return nullptr;
  }
  std::stringstream text;
  text << f.rdbuf();
  auto s = Service::Parse(text.str(), std::filesystem::path(path).parent_path().string(), error);
  // A failure is not remembered, so a later call reads the file again.
  if (s) m[path] = s;
  return s;
}

// The entry the Still Image stand-in binds by name (sti/backend.h).
extern "C" EMUSTI_EXPORT void KestoStiOpenEmulatedService(const char* host_path,
                                                          std::shared_ptr<sti::ServiceBackend>* service) {
  // Stops the build if this signature drifts from the function type in the backend header; a
  // lookup by name could not notice the difference.
  static_assert(std::is_same_v<decltype(&KestoStiOpenEmulatedService), sti::OpenEmulatedServiceFn>);
  *service = OpenService(host_path);
}

// Drops only the map's reference. Whoever still holds the service can go on using it, while the
// next OpenService for the path reads the file again and starts with fresh state and an empty log.
void CloseService(const std::string& path) {
  std::lock_guard lock(g_services_mutex);
  services().erase(path);
}

void CloseAllServices() {
  std::lock_guard lock(g_services_mutex);
  services().clear();
}

}  // namespace emusti
