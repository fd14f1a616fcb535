// Libraries loaded by path or by bare file name, functions bound by name.
//
// The system names its libraries Windows-style; w32::HostFileName (paths.h)
// gives the built file ("Scsi.dll" -> "Scsi.so", "ktwsrc32.ds" unchanged); a
// name without an extension means ".dll", as on the original platform.
//
// - A name with a folder loads that file, its path resolved by w32::HostPath.
// - A bare name ("wnaspi32.dll", "cdirw32d.dll", "pixunpack.dll") loads from
//   exactly one folder, <install tree>/lib (w32::InstallDir), never through
//   LD_LIBRARY_PATH, the working folder or the dynamic loader's own search.
//
// The file is loaded (RTLD_NOW | RTLD_LOCAL) by its real path, links
// resolved, so that a library reached through a link in the per-user Windows
// directory finds the platform core through its run path. Loading a library
// that is loaded already answers the same module and counts: FreeLibrary
// unloads it only when called as often as LoadLibrary was. A module handle is
// an id of the platform's, never the loader's own handle. GetProcAddress finds
// only what the module itself exports (not what its dependencies do); hidden
// symbols are not exported.
#pragma once

#include "win32/types.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The original returns INT_PTR; "void (*)()" is the function type that casts to
// any other without a warning, and callers always cast to the real type.
using FARPROC = void (*)();

extern "C" {
// Null with ERROR_MOD_NOT_FOUND when the file is missing or does not load
// (w32::LastLoadError tells why).
W32_EXPORT HMODULE WINAPI LoadLibraryA(LPCSTR name);
// ERROR_INVALID_HANDLE for a module that is not loaded.
W32_EXPORT BOOL WINAPI FreeLibrary(HMODULE module);
// Null with ERROR_PROC_NOT_FOUND when the module exports no such name (numbers
// instead of names are not supported), ERROR_INVALID_HANDLE for a bad module.
W32_EXPORT FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
// The path the module was loaded by (null: the program's own file). Answers
// the length copied; when the buffer is too small, the path is cut (and
// terminated), the answer is size and the last error ERROR_INSUFFICIENT_BUFFER.
W32_EXPORT DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
// A module already in the process, by file name (without regard to case) or by
// path; null: the program itself. Also finds a library that someone else
// loaded (such as the data source, loaded by a source manager); the answer
// adds no reference. Null with ERROR_MOD_NOT_FOUND.
W32_EXPORT HMODULE WINAPI GetModuleHandleA(LPCSTR name);
// String id of a resource library's string table (win32/string_table.h; null
// module: the program's own) into buffer: at most size - 1 bytes, cut on a
// UTF-8 character boundary and always terminated. Answers the bytes copied
// (0 for an empty string). 0 with ERROR_INVALID_PARAMETER for no buffer or a
// size below 1; with ERROR_INVALID_HANDLE for a module that is not loaded;
// with ERROR_RESOURCE_DATA_NOT_FOUND when the module has no valid table; with
// ERROR_RESOURCE_NAME_NOT_FOUND when the table has no such id (the buffer
// then holds an empty text). The first entry of an id counts.
W32_EXPORT int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);
}

#define LoadLibrary LoadLibraryA
#define GetModuleFileName GetModuleFileNameA
#define GetModuleHandle GetModuleHandleA
#define LoadString LoadStringA

namespace w32 {
// Why this thread's last LoadLibraryA failed (the loader's message), for logs.
W32_EXPORT std::string LastLoadError();
// A template or bitmap of a resource library's resource table
// (win32/string_table.h: KESTO_RESOURCE_DIALOG, KESTO_RESOURCE_BITMAP; null
// module: the program's own): its bytes, which live as long as the module is
// loaded. False with ERROR_INVALID_HANDLE for a module that is not loaded,
// ERROR_RESOURCE_DATA_NOT_FOUND when it has no valid table,
// ERROR_RESOURCE_NAME_NOT_FOUND when the table has no such entry.
W32_EXPORT bool FindResourceData(HMODULE module, unsigned type, unsigned id, const unsigned char** data,
                                 std::size_t* size);
// Keeping freed libraries for a while (the jobs of a controller's life load
// and free the same libraries again and again). While a hold is taken (holds
// are counted), a library that FreeLibrary lets go of for the last time
// inside a KeepFreedLibraries scope (on that thread) stays mapped: for
// callers it is unloaded (its handle is no longer valid, GetModuleHandleA
// does not find it), but a later LoadLibraryA of the same file takes it back
// under a new handle, without the file being opened or the library's own
// initialisation run again. The last release unloads every library kept so.
// Outside a scope, or without a hold, a library is unloaded at its last free.
W32_EXPORT void HoldFreedLibraries();
W32_EXPORT void ReleaseFreedLibraries();
class W32_EXPORT KeepFreedLibraries {
 public:
  KeepFreedLibraries();
  ~KeepFreedLibraries();
  KeepFreedLibraries(const KeepFreedLibraries&) = delete;
  KeepFreedLibraries& operator=(const KeepFreedLibraries&) = delete;
};
}  // namespace w32
