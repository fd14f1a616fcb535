// The emulated bus's configuration, as read from its file (config.md).
#pragma once

#include "emuscsi/bus.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emuscsi::detail {

// A fault injected into a device: which commands it matches and what happens.
struct Fault {
  enum class Action : std::uint8_t { check, status, bus, pending, never, short_data };
  int opcode = 0;
  int byte2 = -1;     // CDB byte 2 to match (INQUIRY page, READ data type); -1 any
  int skip = 0;       // matching commands that pass before the fault applies
  int times = 1;      // how many commands it applies to; -1 every one
  Action action = Action::check;
  std::uint8_t key = 0, asc = 0, ascq = 0;
  std::optional<std::uint32_t> info;  // the sense information field
  std::optional<std::uint32_t> data;  // data bytes that still go back with the fault
  int sense_length = 18;              // bytes of sense data the device returns
  std::uint8_t status = 0;            // Action::status
  BusFault bus = BusFault::none;      // Action::bus
};

struct DeviceConfig {
  int adapter = 0;
  int target = 0;
  std::uint8_t type = 6;
  std::string vendor = "KESTO";
  std::string product;
  std::string revision = "1.00";
  int inquiry_length = 36;
  std::optional<Bytes> inquiry;       // raw standard inquiry data in place of the built one
  std::map<std::uint8_t, Bytes> vpd;  // vital product data pages, as answered
  bool feeder = true;                 // an automatic document feeder; else a flatbed
  bool paper = true;
  bool power_on_reset = true;
  bool ready = true;
  std::vector<Fault> faults;
};

struct BusConfig {
  std::map<int, AdapterInfo> adapters;
  std::vector<DeviceConfig> devices;
  std::string log_path;
};

// Parses a whole file; on failure answers empty and sets error to "line N: ...".
std::optional<BusConfig> ParseConfig(std::string_view text, std::string* error);
// Parses the value of one "fault =" line.
std::optional<Fault> ParseFault(std::string_view spec, std::string* error);

}  // namespace emuscsi::detail
