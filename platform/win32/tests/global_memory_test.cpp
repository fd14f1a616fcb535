/*
 * Exercises the Global* memory calls through 32-bit handles: allocation, nested locks, resizing,
 * freeing and the error codes left behind. Most tests allocate a block, lock it to reach its
 * bytes, fill them with a known pattern and look for that pattern after the step under test.
 * Handles stay the same across a resize while addresses may not, so tests lock again before
 * reading. The shared fixture compares the number of live blocks before and after, so a test must
 * free what it allocates, even blocks it expects to be odd.
 */
#include <gtest/gtest.h>

#include <win32.h>
#include <win32/testing.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

class GlobalMemory : public ::testing::Test {
 protected:
  void SetUp() override { live_before_ = w32test::GlobalLiveCount(); }
  // Runs even when an ASSERT ends the test body early. The failure hook is reset first, so a count
  // set by a stopped test does not carry into the next one. The count is compared with the one
  // taken in SetUp, not with zero, so blocks that were already live do not matter.
  void TearDown() override {
    w32test::FailNthGlobalAlloc(0);
    EXPECT_EQ(w32test::GlobalLiveCount(), live_before_) << "a test left blocks behind";
  }
  std::size_t live_before_ = 0;
};

TEST_F(GlobalMemory, HandlesAreNonZero32BitIdsAndSizesExact) {
  struct Case {
    UINT flags;
    SIZE_T bytes;
  } cases[] = {{GMEM_MOVEABLE, 1}, {GHND, 4096}, {GMEM_FIXED, 17}, {GPTR, 3}, {GMEM_MOVEABLE | GMEM_SHARE, 100}};
  for (const auto& c : cases) {
    HGLOBAL h = GlobalAlloc(c.flags, c.bytes);
    ASSERT_NE(h, 0u);
    // A 4-byte handle cannot hold a 64-bit address, which is why even fixed blocks go through
    // GlobalLock here.
    static_assert(sizeof(h) == 4);
    EXPECT_EQ(GlobalSize(h), c.bytes);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    // GHND and GPTR include GMEM_ZEROINIT, so two of the five cases get this check. It must come
    // before the memset, which overwrites the bytes.
    if (c.flags & GMEM_ZEROINIT) {
      for (SIZE_T i = 0; i < c.bytes; ++i) ASSERT_EQ(p[i], 0) << "byte " << i;
    }
    std::memset(p, 0x5A, c.bytes);
    EXPECT_EQ(GlobalHandle(p), h);
    GlobalUnlock(h);
    EXPECT_EQ(GlobalFree(h), 0u);
  }
}

TEST_F(GlobalMemory, LockCountsNestAndUnlockAnswersAsThePlatformDoes) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 64);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);

  void* a = GlobalLock(h);
  void* b = GlobalLock(h);
  EXPECT_EQ(a, b);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);

  SetLastError(12345);
  EXPECT_NE(GlobalUnlock(h), FALSE);  // still locked once
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 1u);

  // The last unlock and an unlock of an unlocked block both return FALSE, so the last error tells
  // them apart. Starting from 12345 proves that the call itself wrote NO_ERROR.
  SetLastError(12345);
  EXPECT_EQ(GlobalUnlock(h), FALSE);  // reached zero
  EXPECT_EQ(GetLastError(), NO_ERROR);

  SetLastError(0);
  EXPECT_EQ(GlobalUnlock(h), FALSE);  // was not locked
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  GlobalFree(h);
}

// With no count to run down, unlocking a fixed block keeps answering nonzero, unlike a movable
// block, whose last unlock answers FALSE.
TEST_F(GlobalMemory, FixedBlocksDoNotCountLocks) {
  HGLOBAL h = GlobalAlloc(GMEM_FIXED, 8);
  ASSERT_NE(h, 0u);
  GlobalLock(h);
  GlobalLock(h);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 0u);
  EXPECT_NE(GlobalUnlock(h), FALSE);
  GlobalFree(h);
}

TEST_F(GlobalMemory, StaleAndDoubleFreesAreInvalidAndSpareNewerBlocks) {
  HGLOBAL old_handle = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_EQ(GlobalFree(old_handle), 0u);

  // Allocate enough to make the freed slot be reused.
  std::vector<HGLOBAL> newer;
  for (int i = 0; i < 64; ++i) newer.push_back(GlobalAlloc(GMEM_MOVEABLE, 16));

  struct Case {
    const char* what;
    HGLOBAL handle;
  } cases[] = {{"freed", old_handle}, {"zero", 0}, {"never issued", 0x7FFFFFFEu}, {"all ones", 0xFFFFFFFFu}};
  // GlobalFree hands back the handle on failure and 0 on success. For the zero handle both answers
  // are 0, so there the last error alone shows the failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(GlobalFree(c.handle), c.handle);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GlobalLock(c.handle), nullptr);
    EXPECT_EQ(GlobalSize(c.handle), 0u);
    EXPECT_EQ(GlobalFlags(c.handle), GMEM_INVALID_HANDLE);
    EXPECT_EQ(GlobalReAlloc(c.handle, 32, GMEM_MOVEABLE), 0u);
  }
  // The stale handle was used in five calls above. If it still reached a reused slot, one of these
  // blocks would now be freed or resized.
  for (HGLOBAL h : newer) {
    EXPECT_EQ(GlobalSize(h), 16u) << "a newer block was touched";
    EXPECT_EQ(GlobalFree(h), 0u);
  }
}

TEST_F(GlobalMemory, ReAllocKeepsDataAndZeroFillsGrowthWhenAsked) {
  struct Case {
    SIZE_T from, to;
    UINT flags;
    bool zero_growth;
  } cases[] = {
      {16, 64, GMEM_MOVEABLE | GMEM_ZEROINIT, true},
      {16, 64, GMEM_MOVEABLE, false},
      {64, 8, GMEM_MOVEABLE, false},
      {1, 100000, GMEM_ZEROINIT, true},
  };
  for (const auto& c : cases) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, c.from);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    // The pattern runs from 1 to at most 64, so it has no zero byte and a block that was merely
    // cleared cannot pass for kept data.
    for (SIZE_T i = 0; i < c.from; ++i) p[i] = static_cast<unsigned char>(i + 1);
    GlobalUnlock(h);

    ASSERT_EQ(GlobalReAlloc(h, c.to, c.flags), h);
    EXPECT_EQ(GlobalSize(h), c.to);
    p = static_cast<unsigned char*>(GlobalLock(h));
    // From 16 to 64, bytes 0 to 15 must hold the pattern and, if asked for, 16 to 63 must be zero.
    // From 64 to 8, only bytes 0 to 7 are compared.
    SIZE_T keep = c.from < c.to ? c.from : c.to;
    for (SIZE_T i = 0; i < keep; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(i + 1));
    if (c.zero_growth) {
      for (SIZE_T i = c.from; i < c.to; ++i) ASSERT_EQ(p[i], 0) << "byte " << i;
    }
    EXPECT_EQ(GlobalHandle(p), h);
    GlobalUnlock(h);
    GlobalFree(h);
  }
}

// Large blocks come and go once a page. However a block's memory was used
// before, a zero-initialised block of any size reads all zeros, a block never
// shares its bytes with another live block, and growth keeps the data.
TEST_F(GlobalMemory, LargeBlocksAfterFreedOnesAreFreshAndApart) {
  constexpr SIZE_T kMiB = 1 << 20;
  struct Case {
    SIZE_T freed, wanted;
  } cases[] = {
      {2 * kMiB, 2 * kMiB},      {2 * kMiB, kMiB + 1},     {3 * kMiB, kMiB},
      {kMiB, kMiB},              {kMiB - 1, kMiB - 1},     {kMiB, 2 * kMiB},
      {9 * kMiB, 8 * kMiB + 17}, {65 * kMiB, 64 * kMiB},
      // A little larger than the freed block, within its last 4 KiB page.
      {8 * kMiB + 100, 8 * kMiB + 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.freed << " freed, " << c.wanted << " wanted");
    // Several blocks freed, their bytes all set.
    std::vector<HGLOBAL> old;
    for (int i = 0; i < 5; ++i) {
      HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, c.freed);
      ASSERT_NE(h, 0u);
      std::memset(GlobalLock(h), 0xAB, c.freed);
      GlobalUnlock(h);
      old.push_back(h);
    }
    // All five are freed before the next allocation, so their 0xAB bytes are there to show up if
    // memory is reused without clearing.
    for (HGLOBAL h : old) ASSERT_EQ(GlobalFree(h), 0u);

    // Two blocks are held at once so that handing the same memory out twice would show as an
    // overlap.
    HGLOBAL a = GlobalAlloc(GHND, c.wanted);
    HGLOBAL b = GlobalAlloc(GHND, c.wanted);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_EQ(GlobalSize(a), c.wanted);
    auto* pa = static_cast<unsigned char*>(GlobalLock(a));
    auto* pb = static_cast<unsigned char*>(GlobalLock(b));
    ASSERT_NE(pa, nullptr);
    ASSERT_NE(pb, nullptr);
    EXPECT_TRUE(pa + c.wanted <= pb || pb + c.wanted <= pa) << "two live blocks overlap";
    for (auto* p : {pa, pb}) {
      SIZE_T nonzero = 0;
      for (SIZE_T i = 0; i < c.wanted; ++i) nonzero += p[i] != 0;
      EXPECT_EQ(nonzero, 0u);
    }
    std::memset(pa, 0x11, c.wanted);
    std::memset(pb, 0x22, c.wanted);
    GlobalUnlock(a);
    GlobalUnlock(b);
    // Grown with zeroed growth: the data kept, the growth zero.
    ASSERT_EQ(GlobalReAlloc(a, c.wanted + kMiB, GMEM_MOVEABLE | GMEM_ZEROINIT), a);
    // The resize may have moved the block, so the earlier pointers are not used again. Bytes on
    // both sides of the old end are checked: for 1 MiB wanted, byte 1048575 is 0x11 and byte
    // 1048576 is 0.
    pa = static_cast<unsigned char*>(GlobalLock(a));
    pb = static_cast<unsigned char*>(GlobalLock(b));
    EXPECT_EQ(pa[0], 0x11);
    EXPECT_EQ(pa[c.wanted - 1], 0x11);
    EXPECT_EQ(pa[c.wanted], 0);
    EXPECT_EQ(pa[c.wanted + kMiB - 1], 0);
    EXPECT_EQ(pb[0], 0x22);
    EXPECT_EQ(pb[c.wanted - 1], 0x22);
    GlobalUnlock(a);
    GlobalUnlock(b);
    EXPECT_EQ(GlobalFree(a), 0u);
    EXPECT_EQ(GlobalFree(b), 0u);
  }
}

// However many large blocks are given back, and of whatever sizes, no more
// than 4 of them and 64 MiB in all are kept; a block larger than that bound
// is never kept.
TEST_F(GlobalMemory, KeptBlocksStayWithinTheirBound) {
  constexpr SIZE_T kMiB = 1 << 20;
  // Each size meets the bound differently. Four 2 MiB blocks total 8 MiB, so the count limits
  // them; three of 20 MiB make 60 MiB and a fourth would make 80, so the total does; one of 70 MiB
  // is already too large.
  for (SIZE_T size : {SIZE_T{2} * kMiB, SIZE_T{20} * kMiB, SIZE_T{70} * kMiB}) {
    SCOPED_TRACE(size);
    std::vector<HGLOBAL> blocks;
    for (int i = 0; i < 6; ++i) {
      blocks.push_back(GlobalAlloc(GMEM_MOVEABLE, size));
      ASSERT_NE(blocks.back(), 0u);
    }
    // The bound is checked after each free, so going over it briefly would fail too.
    for (HGLOBAL h : blocks) {
      ASSERT_EQ(GlobalFree(h), 0u);
      const w32test::KeptBlocks kept = w32test::KeptPageBlocks();
      EXPECT_LE(kept.count, 4u);
      EXPECT_LE(kept.bytes, 64 * kMiB);
    }
  }
}

TEST_F(GlobalMemory, LockedBlockGrowsOnlyWhenAllowedToMove) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 16);
  void* p = GlobalLock(h);
  // Without GMEM_MOVEABLE the locked block may not move, so growth is refused and the block keeps
  // its 16 bytes.
  EXPECT_EQ(GlobalReAlloc(h, 32, 0), 0u);
  EXPECT_EQ(GlobalSize(h), 16u);
  EXPECT_EQ(GlobalReAlloc(h, 8, 0), h);  // shrinking keeps the address
  EXPECT_EQ(GlobalLock(h), p);
  // The block is locked twice by now, yet GMEM_MOVEABLE permits the move. After this p may be out
  // of date.
  EXPECT_EQ(GlobalReAlloc(h, 4096, GMEM_MOVEABLE), h);
  EXPECT_EQ(GlobalSize(h), 4096u);
  GlobalFree(h);
}

TEST_F(GlobalMemory, ModifyTurnsFixedIntoMovable) {
  HGLOBAL h = GlobalAlloc(GMEM_FIXED, 8);
  // With GMEM_MODIFY the size argument of 0 is ignored: the block stays at 8 bytes and only its
  // attributes change. The lock count of 1 below proves it, since a fixed block would report 0.
  EXPECT_EQ(GlobalReAlloc(h, 0, GMEM_MODIFY | GMEM_MOVEABLE), h);
  EXPECT_EQ(GlobalSize(h), 8u);
  GlobalLock(h);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 1u);
  GlobalFree(h);
}

// The handle is valid although there is nothing to lock, so a null address does not mean a bad
// handle. It still has to be freed.
TEST_F(GlobalMemory, ZeroByteBlockHasNoAddress) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_TRUE(GlobalFlags(h) & GMEM_DISCARDED);
  GlobalFree(h);
}

TEST_F(GlobalMemory, ShareFlagIsReported) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, 8);
  EXPECT_TRUE(GlobalFlags(h) & GMEM_DDESHARE);
  GlobalFree(h);
}

TEST_F(GlobalMemory, FailureHookFailsExactlyTheNthAllocation) {
  for (unsigned n : {1u, 2u, 5u}) {
    SCOPED_TRACE(n);
    // Counting starts afresh here and the failure happens once. With n = 2, the first allocation
    // succeeds, the second fails and the remaining four succeed.
    w32test::FailNthGlobalAlloc(n);
    std::vector<HGLOBAL> got;
    for (unsigned i = 1; i <= 6; ++i) {
      SetLastError(0);
      HGLOBAL h = GlobalAlloc(GHND, 32);
      if (i == n) {
        EXPECT_EQ(h, 0u);
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
      } else {
        EXPECT_NE(h, 0u);
        got.push_back(h);
      }
    }
    for (HGLOBAL h : got) GlobalFree(h);
  }
  // A growing reallocation counts as an allocation; a failed one keeps the block.
  HGLOBAL h = GlobalAlloc(GHND, 8);
  // Set after the block is allocated, so the reallocation is the first one counted.
  w32test::FailNthGlobalAlloc(1);
  EXPECT_EQ(GlobalReAlloc(h, 64, GMEM_MOVEABLE), 0u);
  EXPECT_EQ(GlobalSize(h), 8u);
  GlobalFree(h);
}

TEST_F(GlobalMemory, HugeRequestFailsCleanly) {
  SetLastError(0);
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, SIZE_T(1) << 62), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST_F(GlobalMemory, TwoThreadsAtOnceKeepEveryBlockIntact) {
  // Reports through ok instead of gtest checks. Each thread writes its own flag, and the flags are
  // read after both joins, so they need no lock.
  auto worker = [](unsigned char tag, int rounds, bool* ok) {
    std::vector<HGLOBAL> mine;
    for (int i = 0; i < rounds; ++i) {
      HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 32 + (i % 7));
      if (!h) { *ok = false; return; }
      auto* p = static_cast<unsigned char*>(GlobalLock(h));
      std::memset(p, tag, GlobalSize(h));
      GlobalUnlock(h);
      mine.push_back(h);
      if (i % 3 == 2) {  // free one of the earlier blocks to force slot reuse
        // Takes from the middle, so frees do not follow allocation order: at i = 2 the list holds
        // three blocks and the second goes. Over 20000 rounds this frees 6666 and leaves 13334 for
        // the final check.
        HGLOBAL old = mine[mine.size() / 2];
        mine.erase(mine.begin() + static_cast<long>(mine.size() / 2));
        if (GlobalFree(old) != 0) { *ok = false; return; }
      }
    }
    for (HGLOBAL h : mine) {
      auto* p = static_cast<unsigned char*>(GlobalLock(h));
      for (SIZE_T i = 0; i < GlobalSize(h); ++i)
        if (p[i] != tag) *ok = false;
      GlobalUnlock(h);
      GlobalFree(h);
    }
  };
  bool ok_a = true, ok_b = true;
  // The tags differ in every bit, so a byte written by the other thread cannot pass as one's own.
  std::thread a(worker, 0xAA, 20000, &ok_a);
  std::thread b(worker, 0x55, 20000, &ok_b);
  a.join();
  b.join();
  EXPECT_TRUE(ok_a);
  EXPECT_TRUE(ok_b);
}

TEST(LastError, IsPerThread) {
  SetLastError(77);
  // Starts at 1 so that the 0 checked below must have come from the new thread, whose last error
  // begins clear. The 5 set there must not replace the 77 here.
  DWORD seen = 1;
  std::thread([&] { seen = GetLastError(); SetLastError(5); }).join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetLastError(), 77u);
}

}  // namespace
