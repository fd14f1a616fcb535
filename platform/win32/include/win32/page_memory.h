// The blocks behind a page's buffers, shared by global memory and by the
// memory of the source manager for tests.
//
// A page's buffers are large and come and go once a page: the controller's
// page, the device-independent bitmap made from it, the native image made
// from that. Each fresh one is faulted in (and cleared by the system) anew,
// so the last few large blocks given back are kept, whichever of those
// allocators gave them out, and handed to the next large block they fit:
// the native image of a page can take the block the controller's page has
// just left. Every function is thread-safe.
#pragma once

#include "win32/types.h"

#include <cstddef>

namespace w32 {

// A block of the pool: its address, and the length of the mapping that
// holds it (0 for a heap block). At least as many bytes as asked for are
// usable from data.
struct PageBlock {
  void* data = nullptr;
  std::size_t mapped = 0;
};

// A block of at least bytes (none for 0 bytes; data null when there is no
// memory). A kept block is given when one fits without wasting more than its
// half, else a new one: a block of 1 MiB or more is a mapping of its own, a
// smaller one comes from the heap. zero: every byte asked for reads 0.
W32_EXPORT PageBlock TakePageBlock(std::size_t bytes, bool zero);

// Gives a block back: a large one is kept for the next large block (the
// oldest kept one goes when more than 4 blocks or 64 MiB would be kept), any
// other one is freed. The sanitizer build keeps none.
W32_EXPORT void GivePageBlock(PageBlock block);

}  // namespace w32
