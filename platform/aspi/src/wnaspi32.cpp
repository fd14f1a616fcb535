// "wnaspi32.dll": ASPI for Win32 on this platform.
//
// The backend is chosen from the platform's settings at the support inquiry:
//   aspi_backend          "sg" (default): the Linux SCSI generic driver;
//                         "emulated": the emulated bus of aspi_emulator_config
//   aspi_emulator_config  the emulated bus's configuration file (the bus
//                         comes from its own library, loaded only then)
//   aspi_sg_timeout_ms    how long the sg driver lets a command run (30000,
//                         the SCSI module's own wait for a command)

#include "emulated_entry.h"
#include "layer.h"
#include "sg_backend.h"

#include <bound_library.h>
#include <win32/paths.h>
#include <win32/settings.h>

#include <cstdlib>
#include <mutex>

namespace {

// The emulated backend's library, from the folder this library was loaded
// from; loaded at the first support inquiry that asks for it and kept, since
// the backends it makes run its code until the process ends.
OpenEmulatedBackendFn emulated_backend_entry(std::string* why) {
  static std::mutex mutex;
  static OpenEmulatedBackendFn entry = nullptr;
  std::lock_guard lock(mutex);
  if (!entry)
    entry = reinterpret_cast<OpenEmulatedBackendFn>(bound_library::EntryBeside(
        reinterpret_cast<const void*>(&emulated_backend_entry), kEmulatedBackendLibrary, kOpenEmulatedBackendName, why));
  return entry;
}

std::unique_ptr<aspi::Backend> choose_backend(std::string* why) {
  std::string kind = w32::GetSetting("aspi_backend");
  if (kind == "emulated") {
    std::string path = w32::GetSetting("aspi_emulator_config");
    if (path.empty()) {
      if (why) *why = "aspi_backend is emulated but aspi_emulator_config is not set";
      return nullptr;
    }
    OpenEmulatedBackendFn open = emulated_backend_entry(why);
    if (!open) return nullptr;
    char error[512] = {};
    std::unique_ptr<aspi::Backend> backend(open(w32::HostPath(path).c_str(), error, sizeof error));
    if (!backend && why) *why = error;
    return backend;
  }
  if (kind.empty() || kind == "sg") {
    unsigned timeout = aspi::kSgDefaultTimeoutMs;
    std::string t = w32::GetSetting("aspi_sg_timeout_ms");
    if (!t.empty()) timeout = static_cast<unsigned>(std::strtoul(t.c_str(), nullptr, 10));
    return aspi::MakeSgBackend(aspi::MakeRealSgSystem(), timeout);
  }
  if (why) *why = "unknown aspi_backend \"" + kind + "\"";
  return nullptr;
}

std::mutex g_mutex;
aspi::Layer* g_layer = nullptr;
bool g_unloaded = false;

aspi::Layer* layer() {
  std::lock_guard lock(g_mutex);
  if (!g_layer && !g_unloaded) g_layer = new aspi::Layer(choose_backend);
  return g_layer;
}

// When the library goes (FreeLibrary, or the end of the process), every request
// in flight is aborted and its thread joined, so no completion runs code or
// writes memory after that; sg commands that were abandoned but still run in
// the driver are waited for as the library's sg workers go, all at once, so
// at most one driver time-out.
__attribute__((destructor)) void unload() {
  aspi::Layer* l;
  {
    std::lock_guard lock(g_mutex);
    l = g_layer;
    g_layer = nullptr;
    g_unloaded = true;
  }
  delete l;
}

}  // namespace

extern "C" {

DWORD GetASPI32SupportInfo() {
  aspi::Layer* l = layer();
  return l ? l->SupportInfo() : static_cast<DWORD>(SS_FAILED_INIT) << 8;
}

DWORD SendASPI32Command(void* srb) {
  aspi::Layer* l = layer();
  return l ? l->Send(srb) : SS_FAILED_INIT;
}

}  // extern "C"
