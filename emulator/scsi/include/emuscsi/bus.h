// The emulated SCSI bus: host adapters with emulated document scanners (and
// other devices) on their targets, run in the process of whoever uses them.
//
// A bus is described by a small configuration file (see config.md beside the
// sources). The ASPI stand-in executes its commands on it; tests and the demo
// open the same bus by path (OpenBus) to look at the command log, inject
// faults, put paper in and release commands the devices hold.
//
// The devices answer as SCSI devices do: status byte, data and sense data in
// the fixed format. They know nothing about the driver that talks to them.
// Every member is thread-safe.
#pragma once

#include "emuscsi/page.h"
#include "emuscsi/types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace emuscsi {

// One command as the initiator hands it to the bus.
struct Command {
  int adapter = 0;
  int target = 0;
  int lun = 0;
  Bytes cdb;
  Bytes data_out;                  // data sent with the command
  std::uint32_t data_in_length = 0;  // room for data coming back
  // When set, the data coming back is written here (data_in_length bytes of
  // room) rather than into Reply::data_in.
  std::uint8_t* data_in_buffer = nullptr;
};

// A failure of the bus itself rather than of the device.
enum class BusFault : std::uint8_t { none, selection_timeout, parity, phase, bus_reset, timeout };

struct Reply {
  enum class Kind : std::uint8_t { done, no_device, cancelled };
  Kind kind = Kind::done;
  BusFault fault = BusFault::none;
  std::uint8_t status = 0;  // SCSI status: 0 GOOD, 2 CHECK CONDITION, 8 BUSY, ...
  Bytes data_in;            // at most data_in_length bytes
  Bytes sense;              // the sense data of a CHECK CONDITION (autosense)
  // Bytes written into Command::data_in_buffer (data_in then stays empty).
  std::uint32_t data_in_written = 0;
};

// A command as it arrived, for tests to assert the bytes sent, and what the
// device answered once it completed. The command block, the sizes, the status
// and the sense are always kept; the data itself only while the bus keeps
// data (Bus::KeepLogData), so a long run of scans does not hold every page.
struct LogEntry {
  int adapter = 0;
  int target = 0;
  int lun = 0;
  Bytes cdb;
  Bytes data_out;                     // empty unless the bus keeps data
  std::uint32_t data_out_size = 0;    // bytes sent with the command
  std::uint32_t data_in_length = 0;
  bool answered = false;  // false while the device holds it, or when it was stopped or the bus failed
  std::uint8_t status = 0;
  Bytes data_in;                      // empty unless the bus keeps data
  std::uint32_t data_in_size = 0;     // bytes the device answered
  Bytes sense;
};

// Conditions of a device's feeder (each one stops feeding and reading).
struct FeederState {
  bool cover_open = false;
  bool lift_up = false;
  bool jammed = false;
};

struct AdapterInfo {
  std::string name;
  int targets = 8;
  std::uint32_t max_transfer = 65536;
};

class Bus;

// Keeps the bus counting a request as in flight from the moment the initiator
// accepted it until the initiator has delivered its completion (AwaitIdle).
class EMUSCSI_EXPORT Ticket {
 public:
  explicit Ticket(std::shared_ptr<Bus> bus);
  ~Ticket();
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

 private:
  std::shared_ptr<Bus> bus_;
};

class EMUSCSI_EXPORT Bus : public std::enable_shared_from_this<Bus> {
 public:
  // A bus from configuration text; null with a message naming the line when
  // the text is not understood.
  static std::shared_ptr<Bus> Parse(std::string_view text, std::string* error);
  static std::shared_ptr<Bus> Load(const std::string& path, std::string* error);
  ~Bus();

  int AdapterCount() const;
  AdapterInfo Adapter(int adapter) const;  // defaults for an adapter out of range
  // The peripheral device type at an address; empty when nothing answers there.
  std::optional<std::uint8_t> DeviceType(int adapter, int target, int lun) const;

  // Runs one command. Blocks while the device holds it (a command that stays
  // pending, or never completes) until it is released or stop is requested;
  // a stopped command answers Kind::cancelled. A stuck command ignores the
  // stop and blocks until it is released.
  Reply Execute(const Command& command, std::stop_token stop);
  // Runs one command as Execute does, unless the device might hold it (a
  // pending fault for it, or a sheet to wait for): then nothing is run or
  // logged and the answer is empty, for the caller to Execute it where a held
  // command keeps nobody waiting.
  std::optional<Reply> ExecuteUnlessHeld(const Command& command, std::stop_token stop);

  // The commands received so far, oldest first: at most kLogLimit, the
  // oldest giving way.
  static constexpr std::size_t kLogLimit = 4096;
  std::vector<LogEntry> Log() const;
  void ClearLog();
  // Whether the log keeps the data sent and answered with each command from
  // now on (off when the bus is made); a test that asserts data asks for it.
  void KeepLogData(bool keep);

  // Adds a fault to the device at an address, in the configuration file's
  // "fault =" syntax; false (and a message) when there is no such device or
  // the text is not understood.
  bool InjectFault(int adapter, int target, std::string_view spec, std::string* error = nullptr);
  // Paper in the feeder: an endless supply of the device's default sheet, or
  // none. Putting paper in also completes a paper load or a read that the
  // device holds while its wait mode is on and the feeder is empty.
  bool SetPaper(int adapter, int target, bool present);
  // Puts a stack of sheets into the feeder in place of what it held (top first).
  bool LoadSheets(int adapter, int target, const std::vector<Sheet>& sheets);
  // Turns the stack over as an operator does between the two passes of a
  // feeder that reads one side per pass: the sheets fed since the stack was
  // loaded or last turned go back into the feeder turned over, the last one
  // fed on top. backs >= 0 puts that many in instead (the first ones of that
  // order, or more sheets of the default kind after them), for the cases
  // where the operator loses or adds a sheet. Completes what the wait mode
  // holds, even when no sheet went back (the device then finds no paper).
  bool TurnStack(int adapter, int target, int backs = -1);
  // Sheets left in the feeder; -1 for an endless supply or no such device.
  int SheetsLeft(int adapter, int target) const;
  // Sets the feeder's conditions; clearing a jam takes the jammed sheet out.
  bool SetFeeder(int adapter, int target, FeederState state);
  // The answer to READ of a data type (and qualifier, -1 any) from now on
  // (until the next power cycle), in place of the device's own; empty data
  // removes it.

  bool SetReadData(int adapter, int target, int type, int qualifier, Bytes data);
  // A vital product data page from now on (until the next power cycle), in
  // place of the device's own; empty data removes it.
  bool SetInquiryPage(int adapter, int target, int page, Bytes data);
  // The image data of the page the device scanned last (null before the
  // first), the whole page however much of it was read. A page the device
  // did not keep is rendered again, once, at the first call after its scan.

  std::shared_ptr<const Page> LastPage(int adapter, int target) const;
  // Switches the device off and on again: it reports a power-on reset (unit
  // attention 29/00) once, forgets its reservation, modes, windows, tables,
  // sense and injected faults, and its feeder holds the configured paper again.

  bool PowerCycle(int adapter, int target);
  bool Reserved(int adapter, int target) const;

  // Commands held by the devices.
  std::size_t HeldCount() const;
  // Blocks until at least n commands are held.
  void AwaitHeld(std::size_t n) const;
  // Lets every command held until released ("pending", "stuck") complete; answers how many.
  std::size_t ReleaseHeld();
  // Blocks until every request in flight is either held or delivered.
  void AwaitIdle() const;
  // Blocks until no command is held (a stopped one has let go).
  void AwaitNoneHeld() const;

 private:
  friend class Ticket;
  struct State;
  Bus();
  std::unique_ptr<State> state_;
};

// The process's bus for a configuration file: loaded at the first call for a
// path and shared by every caller until CloseBus. Null with a message when the
// file cannot be read or parsed.
EMUSCSI_EXPORT std::shared_ptr<Bus> OpenBus(const std::string& path, std::string* error = nullptr);
EMUSCSI_EXPORT void CloseBus(const std::string& path);
EMUSCSI_EXPORT void CloseAllBuses();

}  // namespace emuscsi
