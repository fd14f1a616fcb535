// Large image buffers and the kernel's huge pages.
//
// A fresh buffer of a page (8 MiB for a grey letter page at 300 dpi) is
// faulted in 4 KiB at a time: over 2,000 faults, each with a page to clear,
// which in a process that scans one page is most of its system time. Offered
// as transparent huge pages, each whole 2 MiB stretch of the buffer is
// faulted in at once. It is only advice: where the kernel declines (huge
// pages switched off), the buffer works as before.
//
// Advise serves a heap buffer: the stretches that lie whole inside it are
// offered, its ends stay in small pages. Map makes a block that is a mapping
// of its own, aligned to 2 MiB, so that all of it but the tail past its last
// whole stretch comes in huge pages (the kernel gives a huge page only to a
// stretch that lies whole in the mapping, so the resident size stays the
// block's); a fresh mapping reads as zeros.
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

constexpr std::size_t kSmallPage = 4096;

// The length of the mapping Map makes for a block of bytes.
inline std::size_t MappedLength(std::size_t bytes) { return (bytes + kSmallPage - 1) / kSmallPage * kSmallPage; }

// A zeroed block of at least bytes, MappedLength(bytes) long; null when there
// is no memory. Unmap gives it back.
inline void* Map(std::size_t bytes) {
  const std::size_t len = MappedLength(bytes);
  void* raw = ::mmap(nullptr, len + kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (begin + kSize - 1) / kSize * kSize;
  const std::uintptr_t end = begin + len + kSize;
  if (aligned > begin) ::munmap(raw, aligned - begin);
  if (end > aligned + len) ::munmap(reinterpret_cast<void*>(aligned + len), end - aligned - len);
  // All of it, so that the mapping stays in one piece (mremap needs that).
  ::madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

inline void Unmap(void* block, std::size_t bytes) { ::munmap(block, MappedLength(bytes)); }

}  // namespace huge_pages
