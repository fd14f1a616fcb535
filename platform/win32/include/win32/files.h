// Files, folders, searches and file mappings.
//
// Every function takes the system's Windows-style paths through w32::HostPath
// (paths.h): "\" or "/", any case. The read-only attribute is the owner-write
// bit of the file's mode, and the functions keep it as the original platform
// does even for root: a read-only file cannot be opened for writing, replaced
// or deleted (ERROR_ACCESS_DENIED) until the attribute is taken off. Sharing
// modes are accepted and not enforced. File and search handles are kernel
// object handles (ids, never addresses) and are closed with CloseHandle and
// FindClose.
#pragma once

#include "win32/sync.h"
#include "win32/types.h"

#include <cstdio>
#include <string>
#include <string_view>

using PLONG = LONG*;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_EXECUTE = 0x20000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;

constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD FILE_SHARE_DELETE = 0x00000004;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_COPY = 0x0001;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001Fu;

struct OVERLAPPED {
  UINT_PTR Internal;
  UINT_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

// 100-nanosecond intervals since 1601-01-01 (UTC).
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);

// One entry of a search. Only the platform's own code reads it; the layout is
// the original one all the same.
struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
using WIN32_FIND_DATA = WIN32_FIND_DATAA;
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;
static_assert(sizeof(WIN32_FIND_DATAA) == 320);

extern "C" {
// Copies the content, the read-only attribute and the modification time. With
// failIfExists an existing target fails with ERROR_FILE_EXISTS; otherwise it
// is replaced in one step (a failed copy leaves it as it was), unless it is
// read-only or a folder (ERROR_ACCESS_DENIED).
W32_EXPORT BOOL WINAPI CopyFileA(LPCSTR existing, LPCSTR target, BOOL failIfExists);
// Moves or renames a file or folder, also into another folder; never replaces:
// an existing target fails with ERROR_ALREADY_EXISTS.
W32_EXPORT BOOL WINAPI MoveFileA(LPCSTR existing, LPCSTR target);
// A read-only file or a folder: ERROR_ACCESS_DENIED.
W32_EXPORT BOOL WINAPI DeleteFileA(LPCSTR path);
// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_ARCHIVE for a file,
// FILE_ATTRIBUTE_READONLY when the owner-write bit is clear;
// INVALID_FILE_ATTRIBUTES when the path does not exist.
W32_EXPORT DWORD WINAPI GetFileAttributesA(LPCSTR path);
// Only FILE_ATTRIBUTE_READONLY has an effect (on files, not folders): set, it
// clears every write bit; clear, it sets the owner-write bit.
W32_EXPORT BOOL WINAPI SetFileAttributesA(LPCSTR path, DWORD attributes);
// The setting "temp_dir" (default $TMPDIR, else /tmp) with a trailing "/".
// Answers the length copied, or the size needed with the terminator.
W32_EXPORT DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer);
// "<folder>/<up to 3 characters of prefix><hex unique>.TMP" into a buffer of
// MAX_PATH. unique 0: a free number is chosen and the file is created empty;
// otherwise nothing is created. Answers the number used, 0 on failure.
W32_EXPORT UINT WINAPI GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR out);
// The parent must exist (else ERROR_PATH_NOT_FOUND); an existing file or
// folder of that name fails with ERROR_ALREADY_EXISTS.
W32_EXPORT BOOL WINAPI CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES attributes);
// ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY (not a folder), ERROR_FILE_NOT_FOUND.
W32_EXPORT BOOL WINAPI RemoveDirectoryA(LPCSTR path);

// access: GENERIC_READ and/or GENERIC_WRITE; creation: CREATE_NEW (exists:
// ERROR_FILE_EXISTS), CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS (both "always"
// ones leave ERROR_ALREADY_EXISTS when the file was there), TRUNCATE_EXISTING.
// FILE_ATTRIBUTE_READONLY makes a new file read-only; FILE_FLAG_DELETE_ON_CLOSE
// deletes it at the last close. INVALID_HANDLE_VALUE on failure.
W32_EXPORT HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                                     DWORD creation, DWORD flags, HANDLE templateFile);
// Synchronous only (overlapped must be null). At the end of the file ReadFile
// succeeds with 0 bytes read.
W32_EXPORT BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped);
W32_EXPORT BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written,
                                 LPOVERLAPPED overlapped);
// Answers the low 32 bits of the new position (high ones through high);
// INVALID_SET_FILE_POINTER with the last error set on failure, which is
// ERROR_NEGATIVE_SEEK before the start. Success sets the last error to 0.
W32_EXPORT DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG high, DWORD method);
// Low 32 bits of the size, high ones through high; INVALID_FILE_SIZE with the
// last error set on failure (success sets it to 0).
W32_EXPORT DWORD WINAPI GetFileSize(HANDLE file, LPDWORD high);
W32_EXPORT BOOL WINAPI SetEndOfFile(HANDLE file);
W32_EXPORT BOOL WINAPI FlushFileBuffers(HANDLE file);

// pattern: a folder and a name with "*" and "?", matched without regard to
// case ("*.*" and a trailing ".*" also match names without a dot). Entries
// come in byte order of their names, without "." and "..". No match:
// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND when
// the folder is missing).
W32_EXPORT HANDLE WINAPI FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
// FALSE with ERROR_NO_MORE_FILES after the last entry.
W32_EXPORT BOOL WINAPI FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
W32_EXPORT BOOL WINAPI FindClose(HANDLE find);

// File mappings. On a file handle: PAGE_READONLY only (the file opened for
// reading); size 0 maps the whole file (an empty file: ERROR_FILE_INVALID).
// On INVALID_HANDLE_VALUE (the paging file): memory of the given size,
// PAGE_READONLY or PAGE_READWRITE; with a name it is a named object shared
// with other processes of the same user and root folder: when the name exists
// already, the existing object is answered with ERROR_ALREADY_EXISTS. A named
// object goes when its last handle and view are closed or its last holding
// process ends.
W32_EXPORT HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                                            DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name);
// A named mapping that exists; null with ERROR_FILE_NOT_FOUND otherwise.
W32_EXPORT HANDLE WINAPI OpenFileMappingA(DWORD access, BOOL inheritHandle, LPCSTR name);
// access FILE_MAP_READ, or FILE_MAP_WRITE on a PAGE_READWRITE mapping; the
// offset a multiple of 64 KiB (ERROR_MAPPED_ALIGNMENT); bytes 0 maps to the
// end. A view keeps its mapping alive after the mapping's handle is closed.
W32_EXPORT LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                                       SIZE_T bytes);
// ERROR_INVALID_ADDRESS for an address that is not the start of a view.
W32_EXPORT BOOL WINAPI UnmapViewOfFile(LPCVOID address);
}

#define CopyFile CopyFileA
#define MoveFile MoveFileA
#define DeleteFile DeleteFileA
#define GetFileAttributes GetFileAttributesA
#define SetFileAttributes SetFileAttributesA
#define GetTempPath GetTempPathA
#define GetTempFileName GetTempFileNameA
#define CreateDirectory CreateDirectoryA
#define RemoveDirectory RemoveDirectoryA
#define CreateFile CreateFileA
#define FindFirstFile FindFirstFileA
#define FindNextFile FindNextFileA
#define CreateFileMapping CreateFileMappingA
#define OpenFileMapping OpenFileMappingA

namespace w32 {
// The C run-time's fopen for a Windows-style path: the path is resolved as
// above, and a mode that writes ("w", "a" or "+") fails with errno EACCES on
// a read-only file. Windows-only mode letters ("t") are ignored.
W32_EXPORT std::FILE* HostFopen(std::string_view path, const char* mode);

// Exchange files between a library in a host application and a program of
// ours (the "ui" folder of the Windows directory). The file's folder is the
// user's alone: made 0700 when missing, closed to others when it exists with
// wider rights (ERROR_ACCESS_DENIED when it is a link, not a folder or
// another user's). The writer puts the whole of data under a fresh name in
// the same folder (created exclusively, not through a link, 0600) and
// renames it over path, so a reader sees the old file or the new one, never
// half of it, and a link planted at path is replaced, not followed. Lines
// end with LF.
W32_EXPORT BOOL WriteExchangeFile(std::string_view path, std::string_view data);
// The whole file at path into *data, opened without following a link
// (ERROR_ACCESS_DENIED for a link or anything but a plain file;
// ERROR_FILE_NOT_FOUND when missing). text: a CR before an LF is dropped, so
// a file written with CR LF line ends reads back like one written with LF.
W32_EXPORT BOOL ReadExchangeFile(std::string_view path, std::string* data, bool text);
// A new folder of the caller's alone (0700 whatever the umask) inside the
// existing folder parent, named prefix and six characters nobody can
// predict; its path, without a trailing separator, into *path. Unlike
// CreateDirectoryA, whose folder others may enter, it is the place for
// files that must not be read, pre-created or linked by other users of a
// shared folder such as the temporary one. FALSE with the last error set
// (ERROR_PATH_NOT_FOUND when parent is missing, ERROR_INVALID_NAME for a
// prefix with a separator).
W32_EXPORT BOOL CreatePrivateFolder(std::string_view parent, std::string_view prefix, std::string* path);
}  // namespace w32
