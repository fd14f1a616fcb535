#include "device_wait.h"

#include <win32/settings.h>

#include <algorithm>
#include <cstdio>

DWORD DeviceWaitMs() { return w32::SettingMs("device_wait_ms", 0); }

DWORD DeviceWaitBound(DWORD own_ms) {
  const DWORD limit = DeviceWaitMs();
  return limit != 0 ? std::min(limit, own_ms) : own_ms;
}

const char* CommandName(BYTE operation) {
  switch (operation) {
    case 0x00: return "TEST UNIT READY";
    case 0x03: return "REQUEST SENSE";
    case 0x12: return "INQUIRY";
    case 0x15: return "MODE SELECT";
    case 0x16: return "RESERVE UNIT";
    case 0x17: return "RELEASE UNIT";
    case 0x1A: return "MODE SENSE";
    case 0x1B: return "SCAN";
    case 0x1C: return "RECEIVE DIAGNOSTIC RESULTS";
    case 0x1D: return "SEND DIAGNOSTIC";
    case 0x24: return "SET WINDOW";
    case 0x25: return "GET WINDOW";
    case 0x28: return "READ";
    case 0x2A: return "SEND";
    case 0x31: return "OBJECT POSITION";
    case 0x34: return "GET DATA BUFFER STATUS";
    default: return "a command";
  }
}

namespace {

// The command's name and its bytes in hex.
std::string Described(const BYTE* bytes, int count) {
  std::string hex;
  for (int i = 0; i < count; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
    hex += b;
  }
  return std::string(count > 0 ? CommandName(bytes[0]) : "a command") + " (" + hex + ")";
}

}  // namespace

void ReportUnanswered(const char* module, const std::string& device, const BYTE* bytes, int count, DWORD waited_ms) {
  std::fprintf(stderr, "[%s] the scanner (%s) did not answer %s within %lu ms; it was ended\n", module,
               device.c_str(), Described(bytes, count).c_str(), static_cast<unsigned long>(waited_ms));
}

void ReportKept(const char* module, const std::string& device, const BYTE* bytes, int count, DWORD waited_ms) {
  std::fprintf(stderr, "[%s] the scanner (%s) did not end %s within %lu ms of its reset; the transfer was given up\n",
               module, device.c_str(), Described(bytes, count).c_str(), static_cast<unsigned long>(waited_ms));
}
