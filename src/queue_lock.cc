// The queue lock's slow path (a short watch, then the futex), and the
// futex itself.
#include "queue_lock.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <linux/futex.h>

namespace tipwell {
namespace {

// Reads of the lock's word before a thread sleeps on it: about a
// microsecond, longer than most holders keep it. A longer watch paid on
// one tree and cost on another: with as many workers as processors and
// the walk's caller besides, watchers take processor time from a busy
// caller. Without the watch (sleeping at once), many-readmes took 4 %
// longer on all processors and 1 % on two, deep 0 % and 3 % (median of 20
// paired ratios each).
constexpr int kWatchReads = 48;

void futex(const std::atomic<uint32_t>* word, int op, uint32_t value) {
  ::syscall(SYS_futex, reinterpret_cast<const uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value,
            nullptr, nullptr, 0);
}

}  // namespace

void futex_wait(const std::atomic<uint32_t>& word, uint32_t expected) {
  futex(&word, FUTEX_WAIT, expected);
}

void futex_wake(const std::atomic<uint32_t>& word, int count) {
  futex(&word, FUTEX_WAKE, static_cast<uint32_t>(count));
}

void QueueLock::lock_slowly() {
  for (int i = 0; i < kWatchReads; ++i) {
    spin_pause();
    uint32_t seen = state_.load(std::memory_order_relaxed);
    if (seen == kFree && state_.compare_exchange_weak(seen, kLocked, std::memory_order_acquire,
                                                      std::memory_order_relaxed)) {
      return;
    }
    if (seen == kSleepers) break;  // others sleep already: join them
  }
  // Marked as having sleepers from here on, whoever else still sleeps: an
  // unlock then wakes one more than needed at worst.
  while (state_.exchange(kSleepers, std::memory_order_acquire) != kFree) {
    futex_wait(state_, kSleepers);
  }
}

void QueueLock::wake_one_sleeper() { futex_wake(state_, 1); }

}  // namespace tipwell
