// The emulated Still Image service and the maker's emulated Still Image
// driver, run in the process of whoever uses them.
//
// The service lists the devices its configuration names (config.md beside the
// sources), each a scanner on the emulated SCSI bus that configuration names;
// tests open the same bus by path (emuscsi::OpenBus) to look at the commands
// and drive the scanners, and this service by path (OpenService) to change a
// device's status, reset error and lock, and to read the command records the
// driver received. The driver carries each record out as the SCSI command it
// stands for and answers in the record's status field in the system's status
// codes. Every member is thread-safe.
#pragma once

#include "emuscsi/bus.h"
#include "sti/backend.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define EMUSTI_EXPORT __attribute__((visibility("default")))

namespace emusti {

// The command record the driver reads (24 bytes, little-endian): operation,
// wait flag, code, 0, parameter (4), data address (8), data length (4),
// status (4).
constexpr std::size_t kRecordSize = 24;

// A record as the driver received it, and what it answered.
struct RecordEntry {
  std::string device;  // the internal name (UTF-8)
  bool read = false;   // by a raw read (else a raw write)
  std::uint32_t count = 0;  // the byte count the transfer was given
  std::uint8_t operation = 0;
  std::uint8_t wait = 0;
  std::uint8_t code = 0;
  std::uint8_t zero = 0;
  std::uint32_t parameter = 0;
  std::uint64_t address = 0;
  std::uint32_t length = 0;
  std::uint32_t status_in = 0;  // the status field as handed over
  std::uint32_t status = 0;     // the status the driver answered
  std::uint32_t moved = 0;      // bytes the driver answered as moved
};

class EMUSTI_EXPORT Service : public sti::ServiceBackend {
 public:
  // A service from configuration text (bus paths relative to base_dir); null
  // with a message naming the line when the text is not understood or the bus
  // cannot be opened.
  static std::shared_ptr<Service> Parse(const std::string& text, const std::string& base_dir, std::string* error);
  ~Service() override;

  std::shared_ptr<emuscsi::Bus> Bus() const;

  // Per device, by internal name (UTF-8); false when there is no such device.
  bool SetLockedElsewhere(const std::string& name, bool locked);
  bool SetResetError(const std::string& name, std::uint32_t generic_error);
  bool SetStatus(const std::string& name, std::uint32_t online_state, std::uint32_t hardware_status);

  std::vector<RecordEntry> Records() const;
  void ClearRecords();

  // sti::ServiceBackend
  std::vector<sti::DeviceDescription> Devices() override;
  std::unique_ptr<sti::DeviceBackend> Open(const std::u16string& internal_name) override;

  struct State;

 private:
  Service();
  std::shared_ptr<State> state_;
};

// The process's service for a configuration file: loaded at the first call
// for a path and shared until CloseService. Null with a message when the file
// cannot be read or parsed.
EMUSTI_EXPORT std::shared_ptr<Service> OpenService(const std::string& path, std::string* error = nullptr);
EMUSTI_EXPORT void CloseService(const std::string& path);
EMUSTI_EXPORT void CloseAllServices();

}  // namespace emusti
