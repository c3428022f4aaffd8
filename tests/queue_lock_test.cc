// The queue's lock: exclusion, and no thread left asleep on a free lock.
#include "queue_lock.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tipwell {
namespace {

// Threads take the lock over and over, and now and then one keeps it for
// long enough that the others stop watching and sleep: every increment of
// the unguarded counter survives, and every sleeper is woken (a lost
// wake-up would hang the test).
TEST(QueueLock, ExcludesAndWakesEverySleeper) {
  QueueLock lock;
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::lock_guard<QueueLock> hold(lock);
        const long seen = counter;
        if ((i + t) % 2000 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        counter = seen + 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

}  // namespace
}  // namespace tipwell
