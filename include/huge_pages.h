// Large image buffers and the kernel's huge pages.
//
// A fresh buffer of a page (8 MiB for a grey letter page at 300 dpi) is
// faulted in 4 KiB at a time: over 2,000 faults, each with a page to clear,
// which in a process that scans one page is most of its system time. Offered
// as transparent huge pages, each whole 2 MiB stretch of the buffer is
// faulted in at once. It is only advice: where the kernel declines (huge
// pages switched off), the buffer works as before.
//
// Call it on a heap buffer before its first bytes are written; the stretches
// that lie whole inside it are offered, the ends stay in small pages.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace huge_pages {

constexpr std::size_t kSize = std::size_t{2} << 20;

inline void Advise(void* data, std::size_t size) {
  if (data == nullptr || size < 2 * kSize) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kSize - 1) / kSize * kSize;
  const std::uintptr_t last = (begin + size) / kSize * kSize;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace huge_pages
