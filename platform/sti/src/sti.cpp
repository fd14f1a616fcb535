// The Still Image stand-in: the service and device objects over a backend
// (backend.h) chosen from the platform settings when the service is created.

#include "sti/backend.h"
#include "sti/sti.h"

#include <bound_library.h>
#include <win32/paths.h>
#include <win32/settings.h>
#include <win32/sync.h>
#include <win32/system.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

namespace {

constexpr DWORD kDefaultLockWaitMs = 30000;

// A service without devices (sti_backend none).
class NoDevices : public sti::ServiceBackend {
 public:
  std::vector<sti::DeviceDescription> Devices() override { return {}; }
  std::unique_ptr<sti::DeviceBackend> Open(const std::u16string&) override { return nullptr; }
};

// The emulated service's library, from the folder this library was loaded
// from; loaded the first time the settings choose it and kept, since the
// services it makes run its code until the process ends. Null, with the
// reason on standard error, when it cannot be loaded.
sti::OpenEmulatedServiceFn emulated_service_entry() {
  static std::mutex mutex;
  static sti::OpenEmulatedServiceFn entry = nullptr;
  std::lock_guard lock(mutex);
  if (entry) return entry;
  std::string why;
  entry = reinterpret_cast<sti::OpenEmulatedServiceFn>(bound_library::EntryBeside(
      reinterpret_cast<const void*>(&emulated_service_entry), sti::kEmulatedServiceLibrary,
      sti::kOpenEmulatedServiceName, &why));
  if (!entry) std::fprintf(stderr, "kesto_sti: %s\n", why.c_str());
  return entry;
}

std::shared_ptr<sti::ServiceBackend> choose_backend() {
  const std::string kind = w32::GetSetting("sti_backend");
  if (kind.empty() || kind == "none") return std::make_shared<NoDevices>();
  if (kind == "emulated") {
    const std::string path = w32::GetSetting("sti_emulator_config");
    if (path.empty()) return nullptr;
    sti::OpenEmulatedServiceFn open = emulated_service_entry();
    if (!open) return nullptr;
    std::shared_ptr<sti::ServiceBackend> service;
    open(w32::HostPath(path).c_str(), &service);
    return service;
  }
  return nullptr;
}

// How long a stopped transfer is waited for: the program's device wait, else
// the lock's own bound.
DWORD device_wait() {
  const DWORD ms = w32::SettingMs("device_wait_ms", 0);
  return ms != 0 ? ms : kDefaultLockWaitMs;
}

DWORD lock_wait_limit() { return w32::SettingMs("sti_lock_wait_ms", kDefaultLockWaitMs); }

// The device locks of the process's device objects, by internal name. A
// waiter sleeps on an event of its own, which an unlock of that device sets.
struct LockTable {
  std::mutex mutex;
  std::map<std::u16string, const void*> owners;
  std::multimap<std::u16string, HANDLE> waiters;
};

LockTable& locks() {
  static LockTable table;
  return table;
}

std::u16string name_of(LPCWSTR name) {
  std::u16string s;
  if (!name) return s;
  for (int i = 0; i < STI_MAX_INTERNAL_NAME_LENGTH && name[i]; ++i) s.push_back(name[i]);
  return s;
}

class Device final : public IStiDevice {
 public:
  Device(std::shared_ptr<sti::ServiceBackend> service, std::unique_ptr<sti::DeviceBackend> backend,
         std::u16string name, DWORD mode)
      : service_(std::move(service)), backend_(std::move(backend)), name_(std::move(name)), mode_(mode) {}

  HRESULT LockDevice(DWORD timeout_ms) override {
    const DWORD wait = std::min(timeout_ms, lock_wait_limit());
    const DWORD start = GetTickCount();
    for (;;) {
      HANDLE event = nullptr;
      {
        LockTable& t = locks();
        std::lock_guard guard(t.mutex);
        auto it = t.owners.find(name_);
        const bool mine = it != t.owners.end() && it->second == this;
        if (mine) return Done(S_OK);
        if (it == t.owners.end() && !backend_->LockedElsewhere()) {
          t.owners[name_] = this;
          return Done(S_OK);
        }
        const DWORD spent = GetTickCount() - start;
        if (spent >= wait) return Done(STI_E_LOCKED);
        event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!event) return Done(E_OUTOFMEMORY);
        t.waiters.emplace(name_, event);
      }
      const DWORD spent = GetTickCount() - start;
      const DWORD r = WaitForSingleObject(event, wait > spent ? wait - spent : 0);
      {
        LockTable& t = locks();
        std::lock_guard guard(t.mutex);
        for (auto [it, end] = t.waiters.equal_range(name_); it != end; ++it)
          if (it->second == event) {
            t.waiters.erase(it);
            break;
          }
      }
      CloseHandle(event);
      if (r != WAIT_OBJECT_0 && r != WAIT_TIMEOUT) return Done(E_FAIL);
      if (r == WAIT_TIMEOUT) {
        // One last look: the lock may have come free just as the wait ran out.
        LockTable& t = locks();
        std::lock_guard guard(t.mutex);
        if (t.owners.find(name_) == t.owners.end() && !backend_->LockedElsewhere()) {
          t.owners[name_] = this;
          return Done(S_OK);
        }
        return Done(STI_E_LOCKED);
      }
    }
  }

  HRESULT UnLockDevice() override { return Done(Unlock() ? S_OK : STI_E_NOT_LOCKED); }

  HRESULT DeviceReset() override {
    EndTransfer();  // a transfer that does not end is given up; the reset goes to the device all the same
    const DWORD error = backend_->Reset();
    return Done(error ? static_cast<HRESULT>(error | 0x80000000u) : S_OK, error);
  }

  HRESULT GetLastErrorInfo(STI_ERROR_INFOW* info) override {
    if (!info) return E_POINTER;
    std::memset(info, 0, sizeof *info);
    info->dwSize = sizeof *info;
    info->dwGenericError = last_error_;
    return S_OK;
  }

  HRESULT GetStatus(STI_DEVICE_STATUS* status) override {
    if (!status || status->dwSize != sizeof(STI_DEVICE_STATUS)) return Done(E_INVALIDARG);
    DWORD online = 0, hardware = 0;
    backend_->Status(&online, &hardware);
    if (status->StatusMask & STI_DEVSTATUS_ONLINE_STATE) {
      status->dwOnlineState = online;
      status->dwHardwareStatusCode = hardware;
    }
    return Done(S_OK);
  }

  HRESULT RawReadData(LPVOID buffer, DWORD* bytes, LPVOID overlapped) override {
    if (!buffer || !bytes) return Done(E_POINTER);
    if (!(mode_ & STI_DEVICE_CREATE_DATA)) return Done(E_INVALIDARG);
    return Transfer(buffer, *bytes, bytes, static_cast<OVERLAPPED*>(overlapped), true);
  }

  HRESULT RawWriteData(LPVOID buffer, DWORD bytes, LPVOID overlapped) override {
    if (!buffer) return Done(E_POINTER);
    if (!(mode_ & STI_DEVICE_CREATE_DATA)) return Done(E_INVALIDARG);
    return Transfer(buffer, bytes, nullptr, static_cast<OVERLAPPED*>(overlapped), false);
  }

  ULONG Release() override {
    const bool ended = EndTransfer();
    Unlock();  // a lock is never left behind by an object that goes
    // An object whose transfer did not end goes with that transfer: what the
    // backend works with is freed once it lets go (never under it).
    if (!ended && LeaveToTheTransfer()) return 0;
    delete this;
    return 0;
  }

 private:
  ~Device() override {
    if (worker_.joinable()) {
      worker_.request_stop();
      worker_.join();
    }
    if (finished_) CloseHandle(finished_);
  }

  // One raw transfer: carried out at once, or with an overlapped operation
  // on the object's transfer thread, where a reset or the release may end it.
  HRESULT Transfer(void* buffer, DWORD count, DWORD* read_count, OVERLAPPED* overlapped, bool read) {
    std::unique_lock lock(transfer_mutex_);
    if (running_) return Done(STI_E_BUSY);
    if (!overlapped) {
      lock.unlock();
      const bool ok = read ? backend_->RawRead(buffer, read_count, {}) : backend_->RawWrite(buffer, count, {});
      return Done(ok ? S_OK : STI_E_TRANSFER);
    }
    if (!overlapped->hEvent) return Done(E_INVALIDARG);
    if (!finished_ && !(finished_ = CreateEventA(nullptr, TRUE, FALSE, nullptr))) return Done(E_OUTOFMEMORY);
    // The thread is made at the first overlapped transfer and kept for the
    // object's life: a device read page by page makes hundreds of them.
    if (!worker_.joinable()) {
      try {
        worker_ = std::jthread([this](std::stop_token stop) { Work(stop); });
      } catch (const std::system_error&) {
        return Done(E_OUTOFMEMORY);
      }
    }
    ResetEvent(overlapped->hEvent);
    ResetEvent(finished_);
    job_ = Job{buffer, count, overlapped, read};
    ending_ = std::stop_source();
    running_ = true;
    transfer_cv_.notify_all();
    return STI_E_PENDING;
  }

  // The transfer thread: each transfer handed to it, until the object goes.
  void Work(std::stop_token stop) {
    std::unique_lock lock(transfer_mutex_);
    while (transfer_cv_.wait(lock, stop, [&] { return job_.has_value(); })) {
      Job job = *job_;
      job_.reset();
      const std::stop_token ending = ending_.get_token();
      lock.unlock();
      DWORD count = job.count;
      const bool ok = job.read ? backend_->RawRead(job.buffer, &count, ending)
                               : backend_->RawWrite(job.buffer, count, ending);
      job.overlapped->Internal = static_cast<UINT_PTR>(static_cast<DWORD>(ok ? S_OK : STI_E_TRANSFER));
      job.overlapped->InternalHigh = job.read && ok ? count : 0;
      lock.lock();
      running_ = false;
      SetEvent(job.overlapped->hEvent);
      SetEvent(finished_);
      if (left_) {
        // Released while this transfer ran: the object goes now.
        lock.unlock();
        delete this;
        return;
      }
    }
  }

  // Ends a transfer that still runs and waits for it one device wait (the
  // setting "device_wait_ms", else the lock's 30000 ms) on the platform
  // clock; true when it has completed. A backend that keeps it longer is
  // named on standard error and the transfer is given up: it runs on, and
  // further transfers of the object answer STI_E_BUSY.
  bool EndTransfer() {
    {
      std::lock_guard lock(transfer_mutex_);
      if (!running_) return true;
      ending_.request_stop();
    }
    const DWORD bound = device_wait();
    WaitForSingleObject(finished_, bound);
    std::lock_guard lock(transfer_mutex_);
    if (!running_) return true;
    std::string name;
    for (char16_t c : name_) name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    std::fprintf(stderr,
                 "[sti] the device (%s) did not end its transfer within %lu ms of the stop; the transfer was given "
                 "up\n",
                 name.c_str(), static_cast<unsigned long>(bound));
    return false;
  }

  // Hands the object to the transfer that still runs, which deletes it when
  // it ends; false when it has ended meanwhile.
  bool LeaveToTheTransfer() {
    std::lock_guard lock(transfer_mutex_);
    if (!running_) return false;
    left_ = true;
    worker_.detach();
    return true;
  }

  HRESULT Done(HRESULT r, DWORD error = 0) {
    if (FAILED(r)) last_error_ = error ? error : static_cast<DWORD>(r);
    return r;
  }

  bool Unlock() {
    LockTable& t = locks();
    std::lock_guard guard(t.mutex);
    auto it = t.owners.find(name_);
    if (it == t.owners.end() || it->second != this) return false;
    t.owners.erase(it);
    for (auto [w, end] = t.waiters.equal_range(name_); w != end; ++w) SetEvent(w->second);
    return true;
  }

  std::shared_ptr<sti::ServiceBackend> service_;  // kept while the device lives
  std::unique_ptr<sti::DeviceBackend> backend_;
  std::u16string name_;
  DWORD mode_;
  DWORD last_error_ = 0;
  // The overlapped transfer, handed to the transfer thread.
  struct Job {
    void* buffer;
    DWORD count;
    OVERLAPPED* overlapped;
    bool read;
  };
  std::mutex transfer_mutex_;
  std::condition_variable_any transfer_cv_;
  std::optional<Job> job_;        // handed over, not yet taken
  bool running_ = false;          // handed over and not completed
  bool left_ = false;             // released while the transfer ran: it deletes the object
  HANDLE finished_ = nullptr;     // set when the transfer that runs has completed
  std::stop_source ending_;       // ends the transfer that runs
  std::jthread worker_;           // last: it goes first, before what it uses
};

// A device information record followed by its strings, in one block.
class InfoBlock {
 public:
  InfoBlock() = default;
  explicit InfoBlock(const std::vector<sti::DeviceDescription>& devices) {
    std::size_t units = 0;
    for (const auto& d : devices) units += d.vendor.size() + d.description.size() + 2;
    records_.assign(devices.size(), STI_DEVICE_INFORMATIONW{});
    strings_.assign(units, u'\0');
    WCHAR* s = strings_.data();
    for (std::size_t i = 0; i < devices.size(); ++i) {
      const auto& d = devices[i];
      STI_DEVICE_INFORMATIONW& r = records_[i];
      r.dwSize = sizeof r;
      r.DeviceType = d.type;
      const std::size_t n = std::min<std::size_t>(d.internal_name.size(), STI_MAX_INTERNAL_NAME_LENGTH - 1);
      std::copy_n(d.internal_name.data(), n, r.szDeviceInternalName);
      r.pszVendorDescription = s;
      s = std::copy(d.vendor.begin(), d.vendor.end(), s) + 1;
      r.pszDeviceDescription = s;
      s = std::copy(d.description.begin(), d.description.end(), s) + 1;
    }
  }
  STI_DEVICE_INFORMATIONW* data() { return records_.empty() ? nullptr : records_.data(); }
  DWORD count() const { return static_cast<DWORD>(records_.size()); }

 private:
  std::vector<STI_DEVICE_INFORMATIONW> records_;
  std::u16string strings_;
};

class Service final : public IStillImage {
 public:
  explicit Service(std::shared_ptr<sti::ServiceBackend> backend) : backend_(std::move(backend)) {}

  HRESULT GetDeviceList(DWORD type, DWORD, DWORD* count, LPVOID* buffer) override {
    if (!count || !buffer) return E_POINTER;
    std::vector<sti::DeviceDescription> wanted;
    for (auto& d : backend_->Devices())
      if (type == StiDeviceTypeDefault || GET_STIDEVICE_TYPE(d.type) == type) wanted.push_back(std::move(d));
    list_ = InfoBlock(wanted);
    *count = list_.count();
    *buffer = list_.data();
    return S_OK;
  }

  HRESULT GetDeviceInfo(LPCWSTR name, LPVOID* buffer) override {
    if (!name || !buffer) return E_POINTER;
    *buffer = nullptr;
    const std::u16string wanted = name_of(name);
    for (auto& d : backend_->Devices())
      if (d.internal_name == wanted) {
        info_ = InfoBlock({d});
        *buffer = info_.data();
        return S_OK;
      }
    return STI_E_NO_DEVICE;
  }

  HRESULT CreateDevice(LPCWSTR name, DWORD mode, IStiDevice** device, void* outer) override {
    if (!device) return E_POINTER;
    *device = nullptr;
    if (outer || !name || (mode & ~STI_DEVICE_CREATE_BOTH) || mode == 0) return E_INVALIDARG;
    const std::u16string wanted = name_of(name);
    auto backend = backend_->Open(wanted);
    if (!backend) return STI_E_NO_DEVICE;
    *device = new (std::nothrow) Device(backend_, std::move(backend), wanted, mode);
    return *device ? S_OK : E_OUTOFMEMORY;
  }

  ULONG Release() override {
    delete this;
    return 0;
  }

 private:
  ~Service() override = default;

  std::shared_ptr<sti::ServiceBackend> backend_;
  InfoBlock list_, info_;
};

}  // namespace

extern "C" HRESULT StiCreateInstanceW(HINSTANCE, DWORD version, IStillImage** service, void* outer) {
  if (!service) return E_POINTER;
  *service = nullptr;
  if (outer || version == 0 || version > STI_VERSION) return E_INVALIDARG;
  auto backend = choose_backend();
  if (!backend) return E_FAIL;
  *service = new (std::nothrow) Service(std::move(backend));
  return *service ? S_OK : E_OUTOFMEMORY;
}
