// Movable global memory: a table of slots addressed by 32-bit ids.
//
// id = (generation << kIndexBits) | slot index. A slot's generation grows each
// time it is freed, and freed slots are reused oldest first, so a stale id
// keeps failing for a long time after its block is gone.

#include <huge_pages.h>

#include "win32/error.h"
#include "win32/memory.h"
#include "win32/page_memory.h"
#include "win32/testing.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

constexpr unsigned kIndexBits = 20;
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr std::uint32_t kGenerationLimit = 1u << (32 - kIndexBits);
constexpr std::size_t kMaxSlots = kIndexMask;  // index kIndexMask unused

struct Slot {
  std::uint32_t generation = 1;  // never 0, so no id is 0
  bool live = false;
  UINT flags = 0;
  unsigned locks = 0;
  std::size_t size = 0;
  std::size_t mapped = 0;  // a mapping of its own: its length; 0 for a heap block
  unsigned char* data = nullptr;
};

struct Table {
  std::mutex mutex;
  std::vector<Slot> slots;
  std::deque<std::uint32_t> free_slots;
  std::unordered_map<const void*, HGLOBAL> by_address;
  std::size_t live = 0;
  unsigned fail_countdown = 0;
};

// A page's blocks are large and come and go once a page. Handed back to the
// heap, such a block would be returned to the system and faulted in (and
// cleared by it) anew for the next page; so the last few large blocks given
// back, by global memory or by the source manager's memory, are kept and
// given to the next large block they fit. The sanitizer build keeps none, so
// that it still sees every use after a free.
//
// A large block is a mapping of its own, aligned to 2 MiB, whose whole 2 MiB
// stretches are offered to the kernel as transparent huge pages: a fresh
// block of a grey page (8 MiB) is then faulted in a few huge pages at a time
// rather than 4 KiB (over 2,000 faults, most of a one-page process's system
// time). A fresh mapping reads as zeros, so a zeroed block costs no clearing;
// the tail past the last whole stretch stays in small pages, so the resident
// size is the block's. A kept block holds as much as its mapping, so a block
// a few bytes larger than the one given back (the native image after the
// page) still fits it. The sanitizer build uses the heap throughout.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kKeptBlocks = 0;
constexpr std::size_t kMapFrom = SIZE_MAX;
#else
constexpr std::size_t kKeptBlocks = 4;
constexpr std::size_t kMapFrom = std::size_t{1} << 20;  // 1 MiB
#endif
constexpr std::size_t kKeepFrom = std::size_t{1} << 20;  // 1 MiB
constexpr std::size_t kKeepUpTo = std::size_t{64} << 20;  // what all kept blocks hold at most
constexpr std::size_t kSmallPage = huge_pages::kSmallPage;

struct Kept {
  unsigned char* data;
  std::size_t mapped;  // its mapping's length: what it holds
};

struct Pool {
  std::mutex mutex;
  std::vector<Kept> kept;  // oldest first
};

Pool& pool() {
  static Pool* p = new Pool;  // lives until the process ends; blocks may outlive statics
  return *p;
}

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// A mapping of at least bytes, 2 MiB aligned; its length in *length.
unsigned char* map_block(std::size_t bytes, std::size_t* length) {
  auto* data = static_cast<unsigned char*>(huge_pages::Map(bytes));
  *length = data ? huge_pages::MappedLength(bytes) : 0;
  return data;
}

void give_back(unsigned char* data, std::size_t mapped) {
  if (mapped)
    huge_pages::Unmap(data, mapped);
  else
    std::free(data);
}

// A kept block of at least bytes that it fills at least half of, the
// smallest such; null when none fits.
unsigned char* take_kept(std::size_t bytes, std::size_t* mapped) {
  if (kKeptBlocks == 0 || bytes < kKeepFrom) return nullptr;
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  std::size_t best = p.kept.size();
  for (std::size_t i = 0; i < p.kept.size(); ++i)
    if (p.kept[i].mapped >= bytes && p.kept[i].mapped / 2 <= bytes &&
        (best == p.kept.size() || p.kept[i].mapped < p.kept[best].mapped))
      best = i;
  if (best == p.kept.size()) return nullptr;
  const Kept k = p.kept[best];
  p.kept.erase(p.kept.begin() + static_cast<std::ptrdiff_t>(best));
  *mapped = k.mapped;
  return k.data;
}

// Keeps a large mapping (the oldest kept ones go while more would be kept
// than the bounds allow), gives any other block back.
void keep(unsigned char* data, std::size_t mapped) {
  if (data == nullptr) return;
  if (kKeptBlocks == 0 || mapped < kKeepFrom || mapped > kKeepUpTo) {
    give_back(data, mapped);
    return;
  }
  std::vector<Kept> gone;
  {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    std::size_t held = mapped;
    for (const Kept& k : p.kept) held += k.mapped;
    while (!p.kept.empty() && (p.kept.size() >= kKeptBlocks || held > kKeepUpTo)) {
      held -= p.kept.front().mapped;
      gone.push_back(p.kept.front());
      p.kept.erase(p.kept.begin());
    }
    p.kept.push_back({data, mapped});
  }
  for (const Kept& k : gone) give_back(k.data, k.mapped);  // unmapped outside the lock
}

// The block of size bytes at data (a mapping of that length when mapped is
// not 0) made bytes long, keeping its first bytes; null, with the old block
// untouched, when there is no memory. A mapping has its pages moved; a heap
// block that grows into a mapping is copied once.
unsigned char* resize_block(unsigned char* data, std::size_t size, std::size_t mapped, std::size_t bytes,
                            std::size_t* new_mapped) {
  *new_mapped = 0;
  if (mapped) {
    const std::size_t len = round_up(bytes, kSmallPage);
    if (len == mapped) {
      *new_mapped = mapped;
      return data;
    }
    void* moved = ::mremap(data, mapped, len, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return nullptr;
    *new_mapped = len;
    return static_cast<unsigned char*>(moved);
  }
  if (data == nullptr || bytes < kMapFrom) {
    if (data == nullptr && bytes >= kMapFrom) return map_block(bytes, new_mapped);
    return static_cast<unsigned char*>(std::realloc(data, bytes));
  }
  unsigned char* grown = map_block(bytes, new_mapped);
  if (!grown) return nullptr;
  std::memcpy(grown, data, std::min(size, bytes));
  std::free(data);
  return grown;
}

Table& table() {
  static Table* t = new Table;  // lives until the process ends; blocks may outlive statics
  return *t;
}

HGLOBAL make_id(std::uint32_t index, std::uint32_t generation) {
  return (generation << kIndexBits) | index;
}

// The slot an id names while it is live, else null. Caller holds the mutex.
Slot* find(Table& t, HGLOBAL id) {
  std::uint32_t index = id & kIndexMask;
  std::uint32_t generation = id >> kIndexBits;
  if (id == 0 || index >= t.slots.size()) return nullptr;
  Slot& s = t.slots[index];
  if (!s.live || s.generation != generation) return nullptr;
  return &s;
}

// Test hook: answers true when this allocation is the one that must fail.
bool injected_failure(Table& t) {
  if (t.fail_countdown == 0) return false;
  return --t.fail_countdown == 0;
}

bool movable(const Slot& s) { return (s.flags & GMEM_MOVEABLE) != 0; }

}  // namespace

extern "C" {

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  if (injected_failure(t)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  std::uint32_t index;
  if (!t.free_slots.empty()) {
    index = t.free_slots.front();
    t.free_slots.pop_front();
  } else if (t.slots.size() < kMaxSlots) {
    index = static_cast<std::uint32_t>(t.slots.size());
    t.slots.emplace_back();
  } else {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const w32::PageBlock block = w32::TakePageBlock(bytes, (flags & GMEM_ZEROINIT) != 0);
  auto* data = static_cast<unsigned char*>(block.data);
  if (bytes != 0 && data == nullptr) {
    t.free_slots.push_front(index);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  Slot& s = t.slots[index];
  s.live = true;
  s.flags = flags & (GMEM_MOVEABLE | GMEM_DDESHARE | GMEM_DISCARDABLE);
  s.locks = 0;
  s.size = bytes;
  s.mapped = block.mapped;
  s.data = data;
  if (data) t.by_address[data] = make_id(index, s.generation);
  ++t.live;
  return make_id(index, s.generation);
}

LPVOID WINAPI GlobalLock(HGLOBAL mem) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Slot* s = find(t, mem);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (s->data == nullptr) return nullptr;  // a block of 0 bytes has no address
  if (movable(*s) && s->locks < GMEM_LOCKCOUNT) ++s->locks;
  return s->data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL mem) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Slot* s = find(t, mem);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!movable(*s)) return TRUE;
  if (s->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (--s->locks == 0) {
    SetLastError(NO_ERROR);
    return FALSE;
  }
  return TRUE;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL mem) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Slot* s = find(t, mem);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return mem;
  }
  unsigned char* data = s->data;
  const std::size_t mapped = s->mapped;
  if (data) t.by_address.erase(data);
  s->live = false;
  s->data = nullptr;
  s->size = 0;
  s->mapped = 0;
  s->locks = 0;
  s->generation = s->generation + 1 < kGenerationLimit ? s->generation + 1 : 1;
  t.free_slots.push_back(mem & kIndexMask);
  --t.live;
  w32::GivePageBlock({data, mapped});
  return 0;
}

HGLOBAL WINAPI GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Slot* s = find(t, mem);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (flags & GMEM_MODIFY) {
    // Only the kind changes: a fixed block may become movable.
    if (flags & GMEM_MOVEABLE) s->flags |= GMEM_MOVEABLE;
    if (flags & GMEM_DISCARDABLE) s->flags |= GMEM_DISCARDABLE;
    return mem;
  }
  if (bytes == s->size) return mem;
  // A locked block keeps its address unless the caller lets it move.
  if (s->locks > 0 && !(flags & GMEM_MOVEABLE)) {
    if (bytes > s->size) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    if ((flags & GMEM_ZEROINIT) == 0 || bytes <= s->size) {
      s->size = bytes;  // shrink in place; the address stays valid
      return mem;
    }
  }
  if (bytes > s->size && injected_failure(t)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // The heap keeps what the block holds; a large block has its pages moved
  // rather than its bytes copied. On failure the old block stays as it was.
  unsigned char* data = nullptr;
  std::size_t mapped = 0;
  unsigned char* old = s->data;
  if (old) t.by_address.erase(old);
  if (bytes != 0) {
    data = resize_block(old, s->size, s->mapped, bytes, &mapped);
    if (!data) {
      if (old) t.by_address[old] = mem;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    if (bytes > s->size) {
      if (flags & GMEM_ZEROINIT)
        std::memset(data + s->size, 0, bytes - s->size);
      else
        std::memset(data + s->size, 0xCD, bytes - s->size);  // make reads of unset growth visible
    }
  } else if (old) {
    give_back(old, s->mapped);
  }
  s->data = data;
  s->size = bytes;
  s->mapped = mapped;
  if (data) t.by_address[data] = mem;
  return mem;
}

SIZE_T WINAPI GlobalSize(HGLOBAL mem) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Slot* s = find(t, mem);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return s->size;
}

UINT WINAPI GlobalFlags(HGLOBAL mem) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Slot* s = find(t, mem);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return GMEM_INVALID_HANDLE;
  }
  UINT flags = s->locks & GMEM_LOCKCOUNT;
  if (s->flags & GMEM_DDESHARE) flags |= GMEM_DDESHARE;
  if (s->flags & GMEM_DISCARDABLE) flags |= GMEM_DISCARDABLE;
  if (s->size == 0) flags |= GMEM_DISCARDED;
  return flags;
}

HGLOBAL WINAPI GlobalHandle(LPCVOID address) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.by_address.find(address);
  if (it == t.by_address.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return it->second;
}

}  // extern "C"

namespace w32 {

PageBlock TakePageBlock(std::size_t bytes, bool zero) {
  if (bytes == 0) return {};
  std::size_t mapped = 0;
  if (unsigned char* kept = take_kept(bytes, &mapped)) {
    if (zero) std::memset(kept, 0, bytes);
    return {kept, mapped};
  }
  if (bytes >= kMapFrom) {
    unsigned char* data = map_block(bytes, &mapped);  // reads as zeros
    return {data, data ? mapped : 0};
  }
  return {zero ? std::calloc(1, bytes) : std::malloc(bytes), 0};
}

void GivePageBlock(PageBlock block) { keep(static_cast<unsigned char*>(block.data), block.mapped); }

}  // namespace w32

namespace w32test {
std::size_t GlobalLiveCount() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return t.live;
}

KeptBlocks KeptPageBlocks() {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  KeptBlocks kept{p.kept.size(), 0};
  for (const Kept& k : p.kept) kept.bytes += k.mapped;
  return kept;
}

void FailNthGlobalAlloc(unsigned n) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.fail_countdown = n;
}
}  // namespace w32test
