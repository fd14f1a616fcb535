// The wire record's decoder: the one place that decides what a datagram from
// another process may be.

#include "wire.h"

#include <cstring>

namespace w32::detail {

bool decode_record(const void* data, std::size_t size, WireRecord& out) {
  if (!data || size != sizeof(WireRecord)) return false;
  WireRecord r;
  std::memcpy(&r, data, sizeof r);
  if (r.mark != kWireMark || r.version != kWireVersion) return false;
  if (r.kind < static_cast<std::uint16_t>(WireKind::post) || r.kind > static_cast<std::uint16_t>(WireKind::ack))
    return false;
  out = r;
  return true;
}

WireRecord make_record(WireKind kind) {
  WireRecord r{};
  r.mark = kWireMark;
  r.version = kWireVersion;
  r.kind = static_cast<std::uint16_t>(kind);
  return r;
}

}  // namespace w32::detail
