// The emulated bus's configuration, as read from its file (config.md).
#pragma once

#include "emuscsi/bus.h"
#include "emuscsi/page.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emuscsi::detail {

// A fault injected into a device: which commands it matches and what happens.
struct Fault {
  enum class Action : std::uint8_t { check, status, bus, pending, never, stuck, short_data };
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
  // Whether the command is held before it runs (pending, never, stuck).
  bool Holds() const { return action == Action::pending || action == Action::never || action == Action::stuck; }
};

enum class Source : std::uint8_t { feeder, flatbed, both };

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
  Source source = Source::feeder;
  bool paper = true;                  // an endless supply of the default sheet when no sheet is listed
  bool endless_paper = false;         // "paper = endless": that supply even when sheets are listed
  bool power_on_reset = true;
  int turn_over = 0;  // the scripted operator: 0 never turns the stack, -1 turns it whole, n + 1 puts n backs in
  bool ready = true;
  std::vector<Fault> faults;

  // The scanner itself.
  int family = 0;                     // 0 to 4: the layout of its identity page, size and feeder status data
  int adf_id = 1;                     // identity page byte 4
  int endorser = 0;                   // identity page byte 5: an imprinter unit
  int size_recognition = 1;           // identity page byte 12
  std::uint32_t memory_size = 0x400000;  // identity page bytes 20-23 (family 4)
  int basic_x_resolution = 300, basic_y_resolution = 300;
  int max_x_resolution = 600, max_y_resolution = 600;
  int min_x_resolution = 50, min_y_resolution = 50;
  int max_width = 3048;               // scan area, tenths of a millimetre
  int max_length = 4318;
  int service_value = 0;              // mode page 0x3E byte 2
  bool end_of_medium = false;         // a page ends with 00/02 (end of medium) instead of 00/05 (end of data)
  bool black_background = false;
  std::vector<Sheet> sheets;          // the feeder's stack, top first
  Sheet glass;                        // the document on the contact glass
  Sheet sheet;                        // the default sheet of an endless supply
  bool cover_open = false, lift_up = false, jammed = false;
  // A jammed feeder answers the feeder status READ with the jam's sense
  // instead of the status byte (a feeder whose status byte has no jam bit).
  bool jam_status_check = false;
  // READ answers in place of the device's own: by data type and qualifier
  // (-1: any qualifier).
  std::map<std::pair<int, int>, Bytes> read_data;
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
// "304.8 mm", "12 in", "3048" (tenths of a millimetre).
std::optional<int> ParseLength(std::string_view text);

}  // namespace emuscsi::detail
