#include "handles.h"

#include "win32/error.h"
#include "win32/sync.h"

#include <mutex>
#include <unordered_map>

namespace w32::detail {
namespace {

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  std::uintptr_t next = 1;
};

HandleTable& handle_table() {
  static HandleTable* t = new HandleTable;
  return *t;
}

// Handle values are multiples of 4 starting at 4, like the original platform's.
std::uintptr_t key(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h); }

}  // namespace

HANDLE register_object(std::shared_ptr<KernelObject> object) {
  HandleTable& t = handle_table();
  std::lock_guard lock(t.mutex);
  std::uintptr_t k = (t.next++) << 2;
  t.objects.emplace(k, std::move(object));
  return reinterpret_cast<HANDLE>(k);
}

std::shared_ptr<KernelObject> lookup_object(HANDLE handle) {
  HandleTable& t = handle_table();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(key(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

bool unregister_object(HANDLE handle) {
  std::shared_ptr<KernelObject> object;  // released outside the lock
  HandleTable& t = handle_table();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(key(handle));
  if (it == t.objects.end()) return false;
  object = std::move(it->second);
  t.objects.erase(it);
  return true;
}

}  // namespace w32::detail

extern "C" BOOL WINAPI CloseHandle(HANDLE object) {
  if (!w32::detail::unregister_object(object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
