// The reachability check.

#include "net_ping.h"

#include "net_config.h"
#include "net_log.h"

#include <cstring>

#include <net/icmp.h>

const char kNetPingPayload[20] = "kesto echo request!";
static_assert(sizeof kNetPingPayload == 20);

DWORD PingOnce(std::uint32_t address, DWORD timeout_ms) {
  ws::HICMP h = ws::IcmpCreateFile();
  if (h == ws::INVALID_ICMP_HANDLE) return 0;
  // The reply buffer has room for the reply structure, the 20 echoed bytes and 8 bytes more, the
  // space IcmpSendEcho asks for to hold an ICMP error message.
  alignas(ws::ICMP_ECHO_REPLY) unsigned char reply[sizeof(ws::ICMP_ECHO_REPLY) + sizeof kNetPingPayload + 8] = {};
  // Zero means no correct reply, so a round trip measured as 0 ms is raised to 1 below.
  DWORD answer = 0;
  if (ws::IcmpSendEcho(h, address, kNetPingPayload, sizeof kNetPingPayload, nullptr, reply, sizeof reply,
                       timeout_ms) == 1) {
    const auto* r = reinterpret_cast<const ws::ICMP_ECHO_REPLY*>(reply);
    ws::in_addr from{r->Address};
    NetLogPrintf("NetworkCtlLog", "Ping", "\tFrom to %s", ws::inet_ntoa(from));
    // The length is bounded by DataSize, since the echoed bytes need not contain a NUL.
    const int shown = static_cast<int>(strnlen(static_cast<const char*>(r->Data), r->DataSize));
    NetLogPrintf("NetworkCtlLog", "Ping", "\tReceive Data = %.*s", shown, static_cast<const char*>(r->Data));
    if (r->Address == address && r->DataSize == sizeof kNetPingPayload &&
        std::memcmp(r->Data, kNetPingPayload, sizeof kNetPingPayload) == 0)
      answer = r->RoundTripTime > 1 ? r->RoundTripTime : 1;
  }
  ws::IcmpCloseHandle(h);
  return answer;
}

int NetPing(const char* address) {
  NetLogPrintf("NetworkCtlLog", "Ping", "[Ping]");
  // Text that inet_addr cannot parse gives INADDR_NONE; no echo is sent then and the result is 0.
  const ws::u_long a = ws::inet_addr(address ? address : "");
  const DWORD wait = static_cast<DWORD>(NetWaitMs("net_ping_wait_ms", 1500));
  int ok = 0;
  // The first correct reply ends the loop; a silent device costs 4 x 1500 ms = 6 s by default.
  for (int i = 0; i < 4 && !ok; ++i)
    if (a != ws::INADDR_NONE && PingOnce(a, wait) != 0) ok = 1;
  NetLogPrintf("NetworkCtlLog", "Ping", ok ? "\tResult = OK" : "\tResult = NG");
  return ok;
}
