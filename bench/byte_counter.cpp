// The process's copy and fill functions, counted (see byte_counter.h).
#include "byte_counter.h"

#include <atomic>
#include <cstddef>

extern "C" {
// The C library's own implementations, which do not call the public names.
void* __memcpy_chk(void* dst, const void* src, std::size_t n, std::size_t room);
void* __memmove_chk(void* dst, const void* src, std::size_t n, std::size_t room);
void* __memset_chk(void* dst, int c, std::size_t n, std::size_t room);
void* __libc_calloc(std::size_t count, std::size_t size);
}

namespace {
// Constant-initialized, so library calls that run before main already find a valid counter.
std::atomic<std::uint64_t> copied{0};
std::atomic<std::uint64_t> zeroed{0};
}  // namespace

namespace bytecount {
// Two separate loads: while other threads copy, the pair is no single instant. The totals never
// reset, so callers subtract two readings.
Counts Now() { return {copied.load(std::memory_order_relaxed), zeroed.load(std::memory_order_relaxed)}; }
}  // namespace bytecount

extern "C" {

void* memcpy(void* dst, const void* src, std::size_t n) {
  copied.fetch_add(n, std::memory_order_relaxed);
  // With the largest size_t as room, n can never exceed it and the bounds check always passes.
  // Calling memcpy here would recurse.
  return __memcpy_chk(dst, src, n, static_cast<std::size_t>(-1));
}

void* memmove(void* dst, const void* src, std::size_t n) {
  copied.fetch_add(n, std::memory_order_relaxed);
  return __memmove_chk(dst, src, n, static_cast<std::size_t>(-1));
}

void* memset(void* dst, int c, std::size_t n) {
  // memset(p, 0, 4096) adds 4096; a fill with 0x5A adds nothing.
  if (c == 0) zeroed.fetch_add(n, std::memory_order_relaxed);
  return __memset_chk(dst, c, n, static_cast<std::size_t>(-1));
}

void* calloc(std::size_t count, std::size_t size) {
  // Counted before the allocation, so calloc(4, 256) adds 1024 even if it returns null.
  zeroed.fetch_add(count * size, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}

}  // extern "C"
