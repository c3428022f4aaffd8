// A pool of worker threads that run intrusive tasks, lowest order first.
#ifndef TIPWELL_WORKER_POOL_H_
#define TIPWELL_WORKER_POOL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "parallel_for.h"
#include "queue_lock.h"
#include "thread_annotations.h"

namespace tipwell {

struct PoolTask;

// Holds back the tasks that point at it while too much of their work's
// output waits for its consumer: the producer adds to `backlog` and moves
// `frontier` up to the order of the latest work it finished, the consumer
// takes off the backlog what it has used up. A task ordered at or before
// the frontier fills a gap that the consumer needs filled before it can
// use up the backlog, so only tasks past the frontier's range of orders
// (see TaskQueue) are held. Only the pool's threads heed the gate; a task
// that someone waits for (promoted) and a thread that helps run the tasks
// itself pass regardless.
struct TaskGate {
  explicit TaskGate(int64_t backlog_limit) : limit(backlog_limit) {}
  bool holds(const PoolTask& task) const;
  // For the producer: work of this weight waits for the consumer.
  void add(int64_t weight) {
    if (backlog.fetch_add(weight, std::memory_order_relaxed) + weight > limit &&
        !over.load(std::memory_order_relaxed)) {
      over.store(true, std::memory_order_relaxed);
    }
  }
  // For the consumer: work of this weight is used up; what is left.
  int64_t take_off(int64_t weight) {
    const int64_t left = backlog.fetch_sub(weight, std::memory_order_seq_cst) - weight;
    if (left <= limit && over.load(std::memory_order_relaxed)) {
      over.store(false, std::memory_order_relaxed);
    }
    return left;
  }
  void finished(uint64_t order) {
    uint64_t seen = frontier.load(std::memory_order_relaxed);
    while (seen < order &&
           !frontier.compare_exchange_weak(seen, order, std::memory_order_relaxed)) {
    }
  }
  const int64_t limit;
  // Read by every take of a task behind the gate, and changed only when
  // the backlog crosses the limit, unlike the backlog itself, which every
  // listing changes: the take, which holds the queue's lock, then finds
  // this line in its cache. Set by a producer that takes the backlog past
  // the limit, cleared by the consumer that takes it back: a clear that
  // lands after a producer's set is set again by the next listing.
  alignas(64) std::atomic<bool> over{false};  // the backlog may be past the limit
  std::atomic<bool> opened{false};            // for good: nothing is held back
  alignas(64) std::atomic<int64_t> backlog{0};
  std::atomic<uint64_t> frontier{0};
  std::atomic<bool> sleepers{false};  // a thread waits for the gate
};

// A unit of work. The pool never owns a task: whoever pushes it keeps it
// alive until it has run, and `run` may free it.
struct PoolTask {
  void (*run)(PoolTask* task) = nullptr;
  PoolTask* next = nullptr;  // links a chain for push_chain; then the queue's
  PoolTask* prev = nullptr;  // guarded by the queue's lock once pushed
  uint64_t order = 0;        // lower runs first (see TaskQueue)
  TaskGate* gate = nullptr;  // nullptr: never held back
  bool queued = false;       // guarded by the queue's lock
};

// The tasks waiting for a thread, lowest order first, roughly: the orders
// fall into kBuckets ranges of equal width, the lowest range that holds a
// task goes first, and within a range the task pushed last runs first
// (unless it was pushed to run last). A
// tree walk numbers its listings by their place in pre-order, so the
// threads stay near where the walk's consumer is, while work inside one
// small part of the tree stays depth-first, and every step is O(1) under
// the lock. One more place holds a task that someone waits for, taken
// before any other. Shared by the pool's threads and by whoever pushes, so
// that it outlives the pool object.
class TaskQueue {
 public:
  // `processors`: how many the pool's threads and the walk's caller run
  // on; a thread that finds no work watches for some a moment before it
  // sleeps only while that leaves each running thread one.
  explicit TaskQueue(size_t processors) : processors_(processors) {}

  static constexpr int kBucketBits = 12;
  static constexpr size_t kBuckets = size_t{1} << kBucketBits;

  // Queues the chain first->next->...->last (linked by `next`, which the
  // caller set; orders that do not go down): within one range, `first`
  // runs before the rest of the chain and before what was queued earlier.
  // Any thread may push; idle threads are woken for the chain.
  void push_chain(PoolTask* first, PoolTask* last, size_t count);
  // Queues one task behind those of its range that are queued already,
  // waking nobody: it waits for a thread that looks, or for wake_one.
  void push_last(PoolTask* task);
  // Wakes one thread that waits for work, if one does.
  void wake_one();
  // Makes a task that is still queued the next one taken, ahead of
  // whatever is queued or pushed meanwhile and past its gate (one such
  // task at a time: an earlier one goes back in line); false when a thread
  // has already taken it (or it was never queued).
  bool promote(PoolTask* task);
  // Runs one queued task on the calling thread, gate or not; false when
  // none is queued.
  bool help_once();
  // Wakes the threads that wait for a gate to let tasks through.
  void wake_all();
  // Whether some thread waits for work, as seen a moment ago.
  bool has_idle_thread() const { return idle_threads() > 0; }
  // Threads waiting or watching for work, as last seen: a hint, not a
  // promise.
  size_t idle_threads() const {
    return idle_seen_.load(std::memory_order_relaxed) + watchers_.load(std::memory_order_relaxed);
  }
  // For the pool: a thread that takes tasks starts, or failed to.
  void add_worker() { workers_.fetch_add(1, std::memory_order_relaxed); }
  void remove_worker() { workers_.fetch_sub(1, std::memory_order_relaxed); }

  // For the pool's threads: the next task that may run, waiting for one;
  // nullptr once the queue is closed and empty.
  PoolTask* take();
  void close();

 private:
  static size_t bucket_of(const PoolTask& task) {
    return static_cast<size_t>(task.order >> (64 - kBucketBits));
  }
  // Pauses a thread watches for work (a few tens of microseconds). Without
  // the watch, many-readmes and deep took 3 % longer on all processors, and
  // 2 % and 3 % less on two (median of 20 paired ratios each): may_watch
  // keeps it to where every running thread has a processor.
  static constexpr int kWatchPauses = 1000;
  // Whether anything is queued, as seen a moment ago; any thread may look.
  bool has_work() const {
    return urgent_.load(std::memory_order_relaxed) != nullptr ||
           occupied_words_.load(std::memory_order_relaxed) != 0;
  }
  bool may_watch() const TIPWELL_REQUIRES(mu_);
  // Wakes up to `count` threads that sleep for work or for a gate.
  static constexpr size_t kEveryThread = size_t{1} << 30;
  void wake_threads(size_t count);
  PoolTask* first_queued() const TIPWELL_REQUIRES(mu_);  // nullptr: none
  // The same as the marks and tops say: exact under mu_, a guess without.
  PoolTask* first_marked() const;
  // Brings the first queued task's cache line (which its pusher wrote
  // last) to this thread before it waits for the lock, so that a take
  // holds the lock for one miss less; a hint only, read without the lock.
  // Paired against taking the lock at once, all processors: big 0.97 of
  // the time (40 pairs), real 0.98, many-readmes 0.99 (16); two
  // processors 0.99-1.01 (20, with a prefetch on push as well).
  void peek_first() const;
  // One bucket's, in front.
  void push_run(PoolTask* first, PoolTask* last) TIPWELL_REQUIRES(mu_);
  void unlink(PoolTask* task) TIPWELL_REQUIRES(mu_);
  PoolTask* pop_next() TIPWELL_REQUIRES(mu_);

  static constexpr size_t kWords = kBuckets / 64;
  static_assert(kWords <= 64, "one word marks every word of ranges");
  QueueLock mu_;
  // Each range's first task, and a bit per range that holds tasks:
  // changed under mu_, and read without it only by peek_first (hence
  // atomic, all relaxed: plain moves).
  std::atomic<PoolTask*> tops_[kBuckets] = {};
  PoolTask* bottoms_[kBuckets] TIPWELL_GUARDED_BY(mu_) = {};  // and its last
  std::atomic<uint64_t> occupied_[kWords] = {};
  // A bit per word of occupied_ that is not 0, and the task taken before
  // the rest: changed under mu_, read without it by watching threads.
  // Each line below on a cache line of its own: the taker reads the
  // first while it holds the lock, and watching threads write the others.
  alignas(64) std::atomic<uint64_t> occupied_words_{0};
  std::atomic<PoolTask*> urgent_{nullptr};
  alignas(64) size_t idle_ TIPWELL_GUARDED_BY(mu_) = 0;
  const size_t processors_;
  bool closed_ TIPWELL_GUARDED_BY(mu_) = false;
  alignas(64) std::atomic<size_t> idle_seen_{0};  // idle_, for a look without the lock
  alignas(64) std::atomic<size_t> watchers_{0};   // threads watching for work
  alignas(64) std::atomic<size_t> workers_{0};    // threads that take tasks
  // Moved on by every wake-up call; a thread that waits for work sleeps on
  // it. A condition variable's own mutex was taken by every sleeper while
  // it held mu_, and by every waker: without it, the lock's holds in take
  // are 22 % shorter (real, all processors).
  alignas(64) std::atomic<uint32_t> doorbell_{0};
};

inline bool TaskGate::holds(const PoolTask& task) const {
  constexpr int kShift = 64 - TaskQueue::kBucketBits;
  return !opened.load(std::memory_order_relaxed) && over.load(std::memory_order_relaxed) &&
         backlog.load(std::memory_order_seq_cst) > limit &&
         task.order >> kShift > frontier.load(std::memory_order_relaxed) >> kShift;
}

// Each of the pool's threads has a descriptor table of its own where the
// system allows: a descriptor that a task opens is good on its thread only,
// and is closed by the task that opened it.
class WorkerPool {
 public:
  // More threads than this only add contention on the queue, and each one
  // may hold three descriptors of a walk at a time.
  static constexpr size_t kMaxThreads = 256;

  // Starts min(threads, kMaxThreads) threads; fewer when the system
  // refuses more, possibly none (then whoever waits runs tasks itself).
  explicit WorkerPool(size_t threads);
  // The same, for `processors` that the threads run on (see TaskQueue).
  WorkerPool(size_t threads, size_t processors);
  // Lets the threads finish the queued tasks and end; does not wait.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  size_t thread_count() const { return threads_; }
  const std::shared_ptr<TaskQueue>& tasks() const { return tasks_; }

 private:
  std::shared_ptr<TaskQueue> tasks_;
  size_t threads_ = 0;
};

// Whether the calling thread is a pool's with a descriptor table of its own.
bool has_own_descriptor_table();

// The process's pool, sized from the environment on first use; it lives
// until the process ends.
WorkerPool& process_worker_pool();

// Runs job(0) … job(count - 1) on the pool's threads and the calling one,
// in any order and at once, and returns when every one has run.
void run_in_parallel(const WorkerPool& pool, size_t count, const std::function<void(size_t)>& job);

// run_in_parallel on the process's pool, for code that takes a ParallelFor.
const ParallelFor& on_process_pool();

}  // namespace tipwell

#endif  // TIPWELL_WORKER_POOL_H_
