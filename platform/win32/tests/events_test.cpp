#include <gtest/gtest.h>

#include <win32.h>
#include <win32/testing.h>

#include <atomic>
#include <thread>

namespace {

class Events : public ::testing::Test {
 protected:
  void TearDown() override { w32test::UseRealClock(); }
};

TEST_F(Events, SignalStatesAndResets) {
  struct Case {
    BOOL manual, initial;
    DWORD first, second;  // two zero-timeout waits in a row
  } cases[] = {
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},   // auto-reset: one waiter takes it
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},   // manual-reset stays set
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const auto& c : cases) {
    HANDLE e = CreateEvent(nullptr, c.manual, c.initial, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.first);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.second);
    EXPECT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(e));
  }
}

TEST_F(Events, TimeoutOnTheInjectedClockDoesNotSleep) {
  w32test::UseManualClock(5000, /*auto_advance=*/true);
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // A 30-second wait returns at once, with the clock moved to its deadline.
  EXPECT_EQ(WaitForSingleObject(e, 30000), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount(), 35000u);
  CloseHandle(e);
}

TEST_F(Events, WaitEndsWhenTheTestAdvancesTheClock) {
  w32test::UseManualClock(0, /*auto_advance=*/false);
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  std::atomic<DWORD> result{0xDEAD};
  std::thread waiter([&] { result = WaitForSingleObject(e, 1000); });
  w32test::AwaitWaiters(1);
  w32test::AdvanceClock(999);
  w32test::AdvanceClock(1);  // at the deadline
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST_F(Events, SetFromAnotherThreadWakesTheWaiter) {
  w32test::UseManualClock(0, /*auto_advance=*/false);
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  std::atomic<DWORD> result{0xDEAD};
  std::thread waiter([&] { result = WaitForSingleObject(e, INFINITE); });
  w32test::AwaitWaiters(1);
  SetEvent(e);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "the wait consumed the auto-reset signal";
  CloseHandle(e);
}

TEST_F(Events, InvalidAndClosedHandles) {
  HANDLE e = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(e));
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(e));
  EXPECT_FALSE(ResetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

}  // namespace
