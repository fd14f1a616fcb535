// Kernel object handles: events now, files and mappings as they come.
//
// A handle is an id in a process-wide table, never an address, so a closed or
// forged handle is reported as invalid instead of being followed.
#pragma once

#include "win32/types.h"

#include <memory>

namespace w32::detail {

struct KernelObject {
  virtual ~KernelObject() = default;
};

HANDLE register_object(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> lookup_object(HANDLE handle);
// Removes the handle; the object goes when its last user lets it go.
bool unregister_object(HANDLE handle);

template <class T>
std::shared_ptr<T> lookup_as(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(lookup_object(handle));
}

}  // namespace w32::detail
