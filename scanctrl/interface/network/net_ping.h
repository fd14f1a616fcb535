// The reachability check: ICMP echo with a fixed payload; only a reply from
// the device's own address that echoes the payload unchanged counts.
#pragma once

#include <win32/types.h>

// The payload: 19 characters and the NUL.
extern const char kNetPingPayload[20];

// 1 reachable (one of 4 echoes answered correctly), 0 not reachable. Each
// echo waits net_ping_wait_ms (1500 by default).
int NetPing(const char* address);
// The echo time in ms (at least 1) of one correct reply, else 0.
DWORD PingOnce(std::uint32_t address, DWORD timeout_ms);
