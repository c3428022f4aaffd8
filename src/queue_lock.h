// A lock for data that many threads touch briefly and often.
#ifndef TIPWELL_QUEUE_LOCK_H_
#define TIPWELL_QUEUE_LOCK_H_

#include <atomic>
#include <cstdint>

#include "thread_annotations.h"

namespace tipwell {

// Tells the processor that the thread waits in a loop.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Sleeps while `word` holds `expected`, until futex_wake on it; may also
// return for no reason, so the caller looks again.
void futex_wait(const std::atomic<uint32_t>& word, uint32_t expected);
// Wakes up to `count` threads that sleep on `word`.
void futex_wake(const std::atomic<uint32_t>& word, int count);

// A mutex that a thread finding it taken watches for a moment before it
// sleeps: a holder keeps it for well under a microsecond, and a sleep costs
// the sleeper and the holder a system call each, and the sleeper the time
// until it runs again. The watch only reads the lock's word, so watchers
// do not slow the holder down. Meets BasicLockable.
class TIPWELL_CAPABILITY("mutex") QueueLock {
 public:
  QueueLock() = default;
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;

  void lock() TIPWELL_ACQUIRE() {
    uint32_t seen = kFree;
    if (!state_.compare_exchange_strong(seen, kLocked, std::memory_order_acquire)) lock_slowly();
  }
  void unlock() TIPWELL_RELEASE() {
    if (state_.exchange(kFree, std::memory_order_release) == kSleepers) wake_one_sleeper();
  }

 private:
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kLocked = 1;
  static constexpr uint32_t kSleepers = 2;  // locked, and someone may sleep on it

  void lock_slowly();
  void wake_one_sleeper();

  std::atomic<uint32_t> state_{kFree};
};

// Holds a QueueLock for its scope, and may let it go and take it again
// meanwhile (as std::unique_lock, for a sleep without it).
class TIPWELL_SCOPED_CAPABILITY QueueLockHolder {
 public:
  explicit QueueLockHolder(QueueLock& mu) TIPWELL_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~QueueLockHolder() TIPWELL_RELEASE() {
    if (held_) mu_.unlock();
  }
  QueueLockHolder(const QueueLockHolder&) = delete;
  QueueLockHolder& operator=(const QueueLockHolder&) = delete;

  void lock() TIPWELL_ACQUIRE() {
    mu_.lock();
    held_ = true;
  }
  void unlock() TIPWELL_RELEASE() {
    mu_.unlock();
    held_ = false;
  }

 private:
  QueueLock& mu_;
  bool held_ = true;
};

}  // namespace tipwell

#endif  // TIPWELL_QUEUE_LOCK_H_
