// How "wnaspi32.dll" finds the emulated backend, without the emulator.
#pragma once

#include "layer.h"

#include <cstddef>

// The emulated backend's library (kEmulatedBackendLibrary, beside
// "wnaspi32.dll") exports one function, bound by name: it opens the emulated
// bus of a configuration file (a host path) and hands back a backend that the
// caller owns, or null with the reason in why (cut to why_size, terminated).
// Only a process whose settings choose the emulated bus loads it.
inline constexpr const char* kEmulatedBackendLibrary = "libkesto_aspiemu.so";
inline constexpr const char* kOpenEmulatedBackendName = "KestoAspiOpenEmulatedBackend";
using OpenEmulatedBackendFn = aspi::Backend* (*)(const char* host_path, char* why, std::size_t why_size);
