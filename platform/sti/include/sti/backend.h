// The seam beneath the Still Image stand-in: what runs the service (the
// emulated service, or none). The stand-in keeps the interfaces, the locks
// and the clock; a backend knows the devices and carries out the driver's
// raw transfers.
#pragma once

#include <win32/types.h>

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace sti {

struct DeviceDescription {
  std::u16string internal_name;
  DWORD type = 0;  // high word: the device type
  std::u16string vendor;
  std::u16string description;
};

class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;
  // Another client of the service holds the device's lock.
  virtual bool LockedElsewhere() = 0;
  // 0, or the generic error of a failed reset.
  virtual DWORD Reset() = 0;
  virtual void Status(DWORD* online_state, DWORD* hardware_status) = 0;
  // The driver: the command in buffer, answered in place. False when the
  // driver refuses the transfer, or when stop ended it (a device reset).
  virtual bool RawRead(void* buffer, DWORD* bytes, std::stop_token stop) = 0;
  virtual bool RawWrite(void* buffer, DWORD bytes, std::stop_token stop) = 0;
};

class ServiceBackend {
 public:
  virtual ~ServiceBackend() = default;
  virtual std::vector<DeviceDescription> Devices() = 0;
  // A device of that internal name; null when there is none.
  virtual std::unique_ptr<DeviceBackend> Open(const std::u16string& internal_name) = 0;
};

// The emulated service's library (kEmulatedServiceLibrary, beside the
// stand-in) exports one function, bound by name: it sets *service to the
// emulated service of a configuration file (a host path), or to null when the
// file cannot be read or is not understood. Only a process whose settings
// choose the emulated service loads it.
inline constexpr const char* kEmulatedServiceLibrary = "libkesto_emusti.so";
inline constexpr const char* kOpenEmulatedServiceName = "KestoStiOpenEmulatedService";
using OpenEmulatedServiceFn = void (*)(const char* host_path, std::shared_ptr<ServiceBackend>* service);

}  // namespace sti
