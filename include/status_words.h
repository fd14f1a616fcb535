// Status words: (module number << 16) | code, code 0 success.
//
// Every layer but the controller's own sets its module number on success as
// well, so callers test the low 16 bits.
#pragma once

#include <cstdint>

namespace status {

enum Module : std::uint16_t {
  kModuleController = 0,
  kModuleProfile = 2,
  kModuleLoader = 3,
  kModuleLibrary = 4,
  kModuleScsi = 5,
  kModuleNetwork = 6,
  kModuleSti = 7,
  kModuleEndorser = 9,
};

constexpr std::uint32_t Make(std::uint16_t module, std::uint16_t code) {
  return (static_cast<std::uint32_t>(module) << 16) | code;
}
constexpr std::uint16_t Code(std::uint32_t word) { return static_cast<std::uint16_t>(word & 0xFFFFu); }
constexpr std::uint16_t ModuleOf(std::uint32_t word) { return static_cast<std::uint16_t>(word >> 16); }
constexpr bool Ok(std::uint32_t word) { return Code(word) == 0; }

// Codes shared by the device modules, the libraries and the controller.
constexpr std::uint16_t kSuccess = 0x0000;
constexpr std::uint16_t kMissing = 0x1000;       // argument, handle or library function missing
constexpr std::uint16_t kUnsupported = 0x1010;   // not supported by this device or module
constexpr std::uint16_t kNoMemory = 0x1020;      // memory cannot be allocated
constexpr std::uint16_t kLoadFailed = 0x1030;    // a library cannot be loaded
constexpr std::uint16_t kNotLoaded = 0x1040;     // image library not loaded (controller's loader)
// A read that did not give the page: the data stopped before the page was
// whole, or the device ended its page with less data than it said it sent.
constexpr std::uint16_t kPageNotRead = 0x240C;

// Device conditions (sense data translated by the device's sense table).
constexpr std::uint16_t kEndOfPage = 0x8002;     // a read ended short: end of the page
constexpr std::uint16_t kEndOfData = 0x8005;     // a read ended short: end of the data
constexpr std::uint16_t kPowerOnReset = 0x8029;  // the device reports a power-on or reset
constexpr std::uint16_t kBecomingReady = 0x8041; // the device is becoming ready
constexpr std::uint16_t kNothingToStop = 0x8043;
constexpr std::uint16_t kNoPaper = 0x83A0;
constexpr std::uint16_t kCancelledAtDevice = 0x8630;
constexpr std::uint16_t kCoverOpen = 0x8890;
constexpr std::uint16_t kFeederLifted = 0x8891;
constexpr std::uint16_t kPaperJam = 0x8892;
constexpr std::uint16_t kListFull = 0x8FF1;      // browse list full
constexpr std::uint16_t kPending = 0x8FF2;       // runs on in the background (wait mode)

// True for the device-condition range 0x8000 to 0x8FFF.
constexpr bool IsDeviceCondition(std::uint16_t code) { return code >= 0x8000 && code <= 0x8FFF; }

}  // namespace status
