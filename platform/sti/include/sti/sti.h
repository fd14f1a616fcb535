// The Still Image service on this platform: the service object
// (IStillImage), which lists the imaging devices it knows and creates device
// objects, and the device object (IStiDevice), through which a client locks a
// device, resets it, asks its status and moves data to and from the device's
// driver in raw reads and writes. Strings are UTF-16.
//
// What the service runs on is a platform setting (docs/architecture.md):
//   sti_backend          "none" (default): a service without devices;
//                        "emulated": the emulated service of sti_emulator_config
//   sti_emulator_config  the emulated service's configuration file
//   sti_lock_wait_ms     the longest LockDevice waits for a device that another
//                        client holds (30000), whatever the caller asks for
#pragma once

#include <win32/files.h>
#include <win32/text.h>
#include <win32/types.h>

#include <cstdint>

using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
// Results of this service: the device is locked by another client (the wait
// ran out), no device of that name, the device is not locked by this object,
// the driver refused a transfer.
constexpr HRESULT STI_E_LOCKED = static_cast<HRESULT>(0x80070021u);
constexpr HRESULT STI_E_NO_DEVICE = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT STI_E_NOT_LOCKED = static_cast<HRESULT>(0x8007009Eu);
constexpr HRESULT STI_E_TRANSFER = static_cast<HRESULT>(0x8007001Fu);
// An overlapped transfer runs on; another transfer of the object still runs.
constexpr HRESULT STI_E_PENDING = static_cast<HRESULT>(0x800703E5u);
constexpr HRESULT STI_E_BUSY = static_cast<HRESULT>(0x800700AAu);

constexpr bool SUCCEEDED(HRESULT r) { return r >= 0; }
constexpr bool FAILED(HRESULT r) { return r < 0; }

constexpr DWORD STI_VERSION = 2;
constexpr int STI_MAX_INTERNAL_NAME_LENGTH = 128;

// Device types: the high word of a device information's type.
constexpr WORD StiDeviceTypeDefault = 0;
constexpr WORD StiDeviceTypeScanner = 1;
constexpr WORD StiDeviceTypeDigitalCamera = 2;
constexpr WORD GET_STIDEVICE_TYPE(DWORD type) { return static_cast<WORD>(type >> 16); }

// CreateDevice modes.
constexpr DWORD STI_DEVICE_CREATE_STATUS = 1;
constexpr DWORD STI_DEVICE_CREATE_DATA = 2;
constexpr DWORD STI_DEVICE_CREATE_BOTH = 3;

// GetStatus: the online state, and its values.
constexpr DWORD STI_DEVSTATUS_ONLINE_STATE = 1;
constexpr DWORD STI_ONLINESTATE_OPERATIONAL = 1;
constexpr DWORD STI_ONLINESTATE_ERROR = 4;

// One device the service knows. The strings point into the buffer that
// GetDeviceList or GetDeviceInfo answered.
struct STI_DEVICE_INFORMATIONW {
  DWORD dwSize;
  DWORD DeviceType;  // high word: StiDeviceType...
  WCHAR szDeviceInternalName[STI_MAX_INTERNAL_NAME_LENGTH];
  LPWSTR pszVendorDescription;
  LPWSTR pszDeviceDescription;
};

struct STI_DEVICE_STATUS {
  DWORD dwSize;  // 24
  DWORD StatusMask;
  DWORD dwOnlineState;
  DWORD dwHardwareStatusCode;
  DWORD dwEventHandlingState;
  DWORD dwPollingInterval;
};
static_assert(sizeof(STI_DEVICE_STATUS) == 24);

struct STI_ERROR_INFOW {
  DWORD dwSize;
  DWORD dwGenericError;  // the result of the failed call
  DWORD dwVendorError;
  WCHAR szExtendedErrorText[255];
};

class IStiDevice {
 public:
  // Waits at most timeout_ms (and at most sti_lock_wait_ms) on the platform
  // clock while another client holds the device.
  virtual HRESULT LockDevice(DWORD timeout_ms) = 0;
  virtual HRESULT UnLockDevice() = 0;
  virtual HRESULT DeviceReset() = 0;
  // The generic error of the last call of this object that failed (0 none).
  virtual HRESULT GetLastErrorInfo(STI_ERROR_INFOW* info) = 0;
  virtual HRESULT GetStatus(STI_DEVICE_STATUS* status) = 0;
  // The device's driver takes the buffer and answers in it; *bytes in: the
  // caller's count, out: the bytes the driver moved.
  //
  // With an overlapped operation (an OVERLAPPED whose hEvent is a manual-reset
  // event) the transfer runs on in the service: the call answers
  // STI_E_PENDING, and once the driver is done the service stores the
  // transfer's result in Internal and, for a read, the bytes moved in
  // InternalHigh, then sets the event. One transfer of an object at a time
  // (another meanwhile: STI_E_BUSY). DeviceReset and Release end a transfer
  // that still runs (it fails): it has completed when they return.
  virtual HRESULT RawReadData(LPVOID buffer, DWORD* bytes, LPVOID overlapped) = 0;
  virtual HRESULT RawWriteData(LPVOID buffer, DWORD bytes, LPVOID overlapped) = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IStiDevice() = default;
};

class IStillImage {
 public:
  // The devices of a type (StiDeviceTypeDefault: all): *buffer points to
  // *count device informations, owned by the service until the next
  // GetDeviceList or Release; null when there are none.
  virtual HRESULT GetDeviceList(DWORD type, DWORD flags, DWORD* count, LPVOID* buffer) = 0;
  // One device's information; owned by the service until the next
  // GetDeviceInfo or Release.
  virtual HRESULT GetDeviceInfo(LPCWSTR name, LPVOID* buffer) = 0;
  virtual HRESULT CreateDevice(LPCWSTR name, DWORD mode, IStiDevice** device, void* outer) = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IStillImage() = default;
};

extern "C" {
// The service object, on the backend the settings choose; fails when the
// backend cannot be had (an emulated service without its configuration).
W32_EXPORT HRESULT StiCreateInstanceW(HINSTANCE instance, DWORD version, IStillImage** service, void* outer);
}
