// The one record that window messages and their answers travel in between
// processes (endpoints.cpp). Every record has this fixed layout; a datagram of
// any other size, with another mark or version, or of an unknown kind is not a
// record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace w32::detail {

enum class WireKind : std::uint16_t {
  post = 1,    // a posted message; answered by an ack
  send = 2,    // a sent message; answered by a reply once the owner served it
  query = 3,   // is the window alive, and which thread owns it; answered by an ack
  reply = 4,   // the result of a send
  ack = 5,     // the answer of a post or a query
};

// Status of a reply or an ack.
enum WireStatus : std::uint32_t {
  wire_ok = 0,
  wire_no_window = 1,  // unknown or destroyed window
  wire_refused = 2,    // the window does not accept this sender
};

struct WireRecord {
  std::uint32_t mark;     // kWireMark
  std::uint16_t version;  // kWireVersion
  std::uint16_t kind;     // WireKind
  std::uint32_t window;   // the addressed window's id
  std::uint32_t message;
  std::uint64_t wparam;
  std::int64_t lparam;
  std::uint64_t token;    // pairs an answer with its request
  std::int64_t result;    // reply: the procedure's answer
  std::uint32_t status;   // reply and ack: WireStatus
  std::uint32_t thread;   // ack of a query: the owning thread
};
static_assert(sizeof(WireRecord) == 56);
static_assert(offsetof(WireRecord, window) == 8);
static_assert(offsetof(WireRecord, wparam) == 16);
static_assert(offsetof(WireRecord, token) == 32);
static_assert(offsetof(WireRecord, status) == 48);

constexpr std::uint32_t kWireMark = 0x314D574Bu;  // "KWM1"
constexpr std::uint16_t kWireVersion = 1;

// True when the bytes are one well-formed record, copied into out.
bool decode_record(const void* data, std::size_t size, WireRecord& out);
// A record of the kind with the mark and version filled in.
WireRecord make_record(WireKind kind);

}  // namespace w32::detail
