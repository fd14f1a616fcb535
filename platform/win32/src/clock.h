// The platform clock, shared by the time functions and the kernel waits.
//
// One mutex and one condition variable guard the clock and every event: an
// event being set and the manual clock moving on both wake every waiter, which
// then checks its own condition. Waits are rare and short-lived in this system,
// so one lock serves them all.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace w32::detail {

std::mutex& sync_mutex();
std::condition_variable& sync_cv();

// Current time in milliseconds; caller holds sync_mutex().
std::uint64_t now_locked();

enum class WaitResult { satisfied, timed_out };

// Waits until ready() holds or the platform clock reaches start + timeout
// (timeout 0xFFFFFFFF: no limit). The lock is sync_mutex(), held.
template <class Ready>
WaitResult wait_on_clock(std::unique_lock<std::mutex>& lock, std::uint32_t timeout, Ready ready);

// Manual clock details used by the template below.
bool manual_locked();
bool auto_advance_locked();
void set_now_locked(std::uint64_t ms);
// Number of threads blocked in a platform wait; caller holds sync_mutex().
int& waiters_locked();

template <class Ready>
WaitResult wait_on_clock(std::unique_lock<std::mutex>& lock, std::uint32_t timeout, Ready ready) {
  const bool infinite = timeout == 0xFFFFFFFFu;
  const std::uint64_t deadline = now_locked() + timeout;
  for (;;) {
    if (ready()) return WaitResult::satisfied;
    if (!infinite && now_locked() >= deadline) return WaitResult::timed_out;
    if (manual_locked()) {
      if (!infinite && auto_advance_locked()) {
        set_now_locked(deadline);
        sync_cv().notify_all();
        continue;
      }
      ++waiters_locked();
      sync_cv().notify_all();  // let a test that waits for waiters see this one
      sync_cv().wait(lock);
      --waiters_locked();
    } else if (infinite) {
      ++waiters_locked();
      sync_cv().notify_all();
      sync_cv().wait(lock);
      --waiters_locked();
    } else {
      std::uint64_t left = deadline - now_locked();
      sync_cv().wait_for(lock, std::chrono::milliseconds(left));
    }
  }
}

}  // namespace w32::detail
