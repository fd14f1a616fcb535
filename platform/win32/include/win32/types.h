// Basic integer and handle types of the platform layer.
//
// The system's code was written against 32-bit Windows: its `long` is 32 bits,
// and global memory handles sit in 32-bit fields of records that cross library
// boundaries. These types keep those widths on a 64-bit Linux build.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define W32_EXPORT __attribute__((visibility("default")))
#else
#define W32_EXPORT
#endif

// The callee-clears calling convention has no meaning on x86-64; the marker is
// kept so that exported signatures keep their usual form.
#define WINAPI
#define CALLBACK
#define APIENTRY

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using LANGID = std::uint16_t;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;
using SIZE_T = std::size_t;
using UINT_PTR = std::uintptr_t;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// A global memory handle: a non-zero 32-bit id (see memory.h).
using HGLOBAL = std::uint32_t;
using HLOCAL = std::uint32_t;

// Kernel object handles (events, files, mappings): opaque, pointer-sized.
struct W32Object;
using HANDLE = W32Object*;

struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))
#define MAX_PATH 260

constexpr WORD LOWORD(DWORD v) { return static_cast<WORD>(v & 0xFFFFu); }
constexpr WORD HIWORD(DWORD v) { return static_cast<WORD>((v >> 16) & 0xFFFFu); }
constexpr BYTE LOBYTE(DWORD v) { return static_cast<BYTE>(v & 0xFFu); }
constexpr BYTE HIBYTE(DWORD v) { return static_cast<BYTE>((v >> 8) & 0xFFu); }
constexpr DWORD MAKELONG(WORD lo, WORD hi) { return static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16); }
constexpr LANGID MAKELANGID(WORD primary, WORD sub) { return static_cast<LANGID>((sub << 10) | primary); }
constexpr WORD PRIMARYLANGID(LANGID id) { return static_cast<WORD>(id & 0x3FFu); }
constexpr WORD SUBLANGID(LANGID id) { return static_cast<WORD>(id >> 10); }
