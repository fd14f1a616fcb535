// The two TCP connections of one command session with a network device,
// opened as a remote-shell client opens them: the data connection from a
// reserved local port (1023 downward) to port 514 of the device, and the back
// connection the device opens to our listening socket, whose port we send
// first. Every wait is a select with a number of tries; at each time-out the
// device's reachability is checked, and a device that does not answer ends
// the wait with 0x2823.
//
// Reserved ports: binding below 1024 needs root or CAP_NET_BIND_SERVICE (or
// net.ipv4.ip_unprivileged_port_start lowered); without them the bind fails
// and Connect answers 0x2820 with its trace line.
#pragma once

#include <mfc/afx.h>
#include <win32/types.h>

#include <cstdint>

namespace ws {
struct sockaddr_in;
}

struct NET_SELECT {
  std::uintptr_t sockets[64];  // in priority order
  int count;                   // more than 64 are not waited on
  int kind;                    // 0 readable, 1 writable, other: exceptional condition
  std::int32_t seconds;        // one try's time-out
  std::int32_t microseconds;
  int tries;
  std::uintptr_t ready;        // out: the first ready socket in list order
};

// The byte count a device announces on the back connection: the decimal
// value of the piece's leading digits (other text ignored; no digits: 0),
// saturating at 0xFFFFFFFF. Reads at most length bytes.
DWORD RshCountOf(const char* piece, DWORD length);

class CRshConnection : public CObject {
 public:
  CRshConnection() = default;
  ~CRshConnection() override { Close(); }
  CRshConnection(const CRshConnection&) = delete;
  CRshConnection& operator=(const CRshConnection&) = delete;

  DWORD Connect(const char* address);
  DWORD SendBlock(DWORD length, const void* bytes, int announce);
  DWORD WaitData(int long_wait, int ping);
  // completion 1: until the count the device announces; 0: exactly maximum.
  DWORD Receive(DWORD maximum, BYTE* buffer, DWORD* received, int completion);
  void Close();

  DWORD SelectWithPing(NET_SELECT* wait, int ping);
  DWORD BindReservedPort(std::uint16_t start, ws::sockaddr_in* address, std::uintptr_t socket);
  DWORD SendAll(std::uintptr_t socket, DWORD length, const void* bytes);
  // 0 and the byte count, or 0x2823 (reset, connection cut) / 0x2820.
  DWORD RecvOnce(std::uintptr_t socket, DWORD length, void* buffer, DWORD* got);

  bool IsOpen() const { return m_DataSocket != kClosed; }
  std::uintptr_t DataSocket() const { return m_DataSocket; }
  std::uintptr_t BackSocket() const { return m_BackSocket; }
  const char* Address() const { return m_szAddress; }

 private:
  static constexpr std::uintptr_t kClosed = ~std::uintptr_t{0};
  DWORD SetupBackChannel(const ws::sockaddr_in& local);
  static void SetTimeout(NET_SELECT* wait, int ms);
  static int ReceiveTimeoutMs();
  char m_szAddress[128] = {};
  std::uintptr_t m_DataSocket = kClosed;
  std::uintptr_t m_BackSocket = kClosed;
};
