// The emulated network scanner, SNMP side: one SNMP version 1 agent for any
// number of emulated devices at 127.0.0.2, 127.0.0.3, ... (config.md).
//
// One UDP socket on port 161 (all addresses) with IP_PKTINFO: a request to a
// device's address is answered from that address, a broadcast by every
// device. GetRequest and GetNextRequest are answered with GetResponse
// (lexicographic GetNext; noSuchName at the end of the tree). The encoder and
// the object table are the emulator's own.
//
// Only for a private network namespace: Start refuses to run while the
// namespace has an interface other than lo.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifndef EMUNET_EXPORT
#define EMUNET_EXPORT __attribute__((visibility("default")))
#endif

namespace emunet {

using Oid = std::vector<std::uint32_t>;

struct Value {
  std::uint8_t tag = 0x02;     // 0x02 INTEGER, 0x04 OCTET STRING
  std::int64_t number = 0;     // INTEGER
  std::string bytes;           // OCTET STRING
  static Value Integer(std::int64_t n) { return Value{0x02, n, {}}; }
  static Value Text(std::string s) { return Value{0x04, 0, std::move(s)}; }
};

// The enterprise arc every object of the maker's tree lies under.
EMUNET_EXPORT extern const char* const kEnterprise;  // "1.3.6.1.4.1.32473"

// Parses dotted text ("1.3.6.1"); false on anything else.
EMUNET_EXPORT bool ParseOid(const std::string& text, Oid* out);
EMUNET_EXPORT std::string OidText(const Oid& oid);
// The identifier of one of the maker's objects by name (the column itself for
// a table column), false for an unknown name.
EMUNET_EXPORT bool ObjectId(const std::string& name, Oid* out);

struct Faults {
  bool silent = false;            // never answers
  bool wrong_id = false;          // answers with the request id + 1
  int pdu_type = 0xA2;            // the answer's PDU tag
  int error_status = 0;           // non-zero: the answer carries it (error index 1)
  bool wrong_community = false;   // answers under another community
  bool drop_binding = false;      // the answer lacks its last binding
  int late_ms = 0;                // answers this much later
  std::string answer_from;        // answers from this address instead of its own
  int flood_ms = 0;               // on each request, floods the asker with foreign datagrams this long
  std::string flood_from;         // the flood's sender (default 127.0.0.250)
  int outer_length_bytes = 0;     // 1 to 4: the answer's outer length in the long form with that many bytes
  int outer_length_delta = 0;     // added to the answer's outer length (a length that does not add up)
  int truncate_to = 0;            // > 0: only the answer's first bytes are sent
  bool duplicate = false;         // every answer is sent twice
};

struct DeviceConfig {
  std::string address;            // 127.0.0.x
  std::string objects_file;       // a <model>.snmp file (tools/gen-profiles); may be empty
  std::string community = "ardent";
  std::string printer_name;       // kestoNetContPrinterName; default "<system name> <address>"
  int energy_row = 1;             // kestoEngEnergyStatCurrent
  int piece = 64;                 // bytes per binding of gamma and dither data
  Faults faults;
};

class EMUNET_EXPORT Agent {
 public:
  Agent();
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Adds a device (before or after Start); false with the reason when its
  // objects file cannot be read.
  bool AddDevice(const DeviceConfig& config, std::string* error = nullptr);
  // Reads the devices of a configuration file (config.md).
  bool LoadConfig(const std::string& path, std::string* error = nullptr);
  // Sets or replaces one object of a device (dotted identifier).
  void SetObject(const std::string& address, const std::string& oid, const Value& value);
  void RemoveObject(const std::string& address, const std::string& oid);
  void SetFaults(const std::string& address, const Faults& faults);

  // Binds port (161 by default) and answers on a thread of its own.
  bool Start(std::string* error = nullptr, int port = 161);
  void Stop();

  // Requests a device received so far (broadcasts count for every device).
  int Requests(const std::string& address) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace emunet
