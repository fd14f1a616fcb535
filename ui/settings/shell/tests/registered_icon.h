// The icon registration's value as the registry holds it: "<none>" when the
// key is missing, "<no value>" when it has no default value.
#pragma once

#include <win32/registry.h>

#include <string>

namespace shelltest {

inline std::string RegisteredIcon() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "Zorbel.Application\\DefaultIcon", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return "<none>";
  char data[1024] = {};
  DWORD size = sizeof data, type = 0;
  LONG r = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? std::string(data) : "<no value>";
}

}  // namespace shelltest
