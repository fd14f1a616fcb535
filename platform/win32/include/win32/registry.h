// The registry: HKEY_CURRENT_USER and HKEY_CLASSES_ROOT.
//
// Each hive is one text file in the folder the setting "registry_dir" names
// (default <root>/registry): "HKEY_CURRENT_USER.reg", "HKEY_CLASSES_ROOT.reg".
// Like the profiles (profile.h), nothing is cached: every call reads the hive
// file under a shared lock, and every change rewrites it under an exclusive
// lock through a synced temporary file renamed over the old one, so processes
// see each other's changes at once and a failed write changes nothing.
//
// Key paths are "\"-separated and compared without regard to the case of ASCII
// letters, as are value names; the spelling of the first creation is kept.
// Creating a key creates its missing parents. A null or empty value name is
// the key's default value. REG_SZ and REG_EXPAND_SZ data are kept up to the
// first zero byte and always stored with a terminator, so a query answers the
// text and its terminator (size = length + 1) even when the caller set it
// without one. REG_DWORD takes exactly 4 bytes; any other type keeps its bytes
// exactly.
//
// Answers are Windows error codes: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (no
// such key or value), ERROR_MORE_DATA (buffer too small; the size needed is
// stored), ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER, ERROR_ACCESS_DENIED
// (a key with sub-keys cannot be deleted, or the handle lacks the access
// right), ERROR_KEY_DELETED (the key of an open handle was deleted),
// ERROR_BAD_PATHNAME (an empty path component), ERROR_DISK_FULL and
// ERROR_WRITE_FAULT when the hive file cannot be written.
#pragma once

#include "win32/error.h"
#include "win32/sync.h"
#include "win32/types.h"

#include <cstdint>

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using PLONG = LONG*;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0;
constexpr DWORD REG_OPTION_VOLATILE = 0x1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_EXECUTE = 0x00020019;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

constexpr DWORD ERROR_KEY_DELETED = 1018;

extern "C" {
W32_EXPORT LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR key_class, DWORD options,
                                       REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                                       LPDWORD disposition);
W32_EXPORT LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM access, PHKEY result);
// Creates or opens with all access.
W32_EXPORT LONG WINAPI RegCreateKeyA(HKEY key, LPCSTR sub_key, PHKEY result);
W32_EXPORT LONG WINAPI RegOpenKeyA(HKEY key, LPCSTR sub_key, PHKEY result);
// data null: only type and size are answered.
W32_EXPORT LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                        LPDWORD size);
W32_EXPORT LONG WINAPI RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                                      DWORD size);
// The default value (REG_SZ) of a sub-key, created when missing; size is ignored.
W32_EXPORT LONG WINAPI RegSetValueA(HKEY key, LPCSTR sub_key, DWORD type, LPCSTR data, DWORD size);
// The default value of a sub-key (which must exist); "" when it has none.
W32_EXPORT LONG WINAPI RegQueryValueA(HKEY key, LPCSTR sub_key, LPSTR data, PLONG size);
// Refuses (ERROR_ACCESS_DENIED) a key that has sub-keys and the hive's root.
W32_EXPORT LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR sub_key);
W32_EXPORT LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR name);
// Every change is on disk when its call returns; flushing only checks the handle.
W32_EXPORT LONG WINAPI RegFlushKey(HKEY key);
W32_EXPORT LONG WINAPI RegCloseKey(HKEY key);
}

#define RegCreateKeyEx RegCreateKeyExA
#define RegOpenKeyEx RegOpenKeyExA
#define RegCreateKey RegCreateKeyA
#define RegOpenKey RegOpenKeyA
#define RegQueryValueEx RegQueryValueExA
#define RegSetValueEx RegSetValueExA
#define RegSetValue RegSetValueA
#define RegQueryValue RegQueryValueA
#define RegDeleteKey RegDeleteKeyA
#define RegDeleteValue RegDeleteValueA
