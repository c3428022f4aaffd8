// The worker threads and their shared queue of tasks.
#include "worker_pool.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "thread_count.h"

namespace tipwell {

PoolTask* TaskQueue::first_marked() const {
  const uint64_t words = occupied_words_.load(std::memory_order_relaxed);
  if (words == 0) return nullptr;
  const auto word = static_cast<size_t>(std::countr_zero(words));
  // Never 0 under the lock; it may be without it.
  const uint64_t bits = occupied_[word].load(std::memory_order_relaxed);
  if (bits == 0) return nullptr;
  return tops_[word * 64 + static_cast<size_t>(std::countr_zero(bits))].load(
      std::memory_order_relaxed);
}

PoolTask* TaskQueue::first_queued() const { return first_marked(); }

void TaskQueue::peek_first() const {
  if (PoolTask* const top = first_marked()) __builtin_prefetch(top, 1);
}

void TaskQueue::push_run(PoolTask* first, PoolTask* last) {
  const size_t bucket = bucket_of(*first);
  PoolTask* const top = tops_[bucket].load(std::memory_order_relaxed);
  first->prev = nullptr;
  last->next = top;
  if (top != nullptr) {
    top->prev = last;
  } else {
    bottoms_[bucket] = last;
  }
  tops_[bucket].store(first, std::memory_order_relaxed);
  std::atomic<uint64_t>& word = occupied_[bucket / 64];
  word.store(word.load(std::memory_order_relaxed) | uint64_t{1} << (bucket % 64),
             std::memory_order_relaxed);
  occupied_words_.store(
      occupied_words_.load(std::memory_order_relaxed) | uint64_t{1} << (bucket / 64),
      std::memory_order_relaxed);
}

void TaskQueue::unlink(PoolTask* task) {
  const size_t bucket = bucket_of(*task);
  // A range's first task keeps whatever `prev` it had: nothing reads it
  // until a push puts a task in front of it, which sets it. So taking the
  // first task, as almost every take does, writes to no other task (which
  // another thread touched last) while it holds the lock.
  const bool first = tops_[bucket].load(std::memory_order_relaxed) == task;
  if (first) {
    tops_[bucket].store(task->next, std::memory_order_relaxed);
  } else {
    task->prev->next = task->next;
  }
  if (task->next == nullptr) {
    bottoms_[bucket] = first ? nullptr : task->prev;
  } else if (!first) {
    task->next->prev = task->prev;
  }
  task->prev = task->next = nullptr;
  task->queued = false;
  if (tops_[bucket].load(std::memory_order_relaxed) == nullptr) {
    std::atomic<uint64_t>& word = occupied_[bucket / 64];
    const uint64_t left = word.load(std::memory_order_relaxed) & ~(uint64_t{1} << (bucket % 64));
    word.store(left, std::memory_order_relaxed);
    if (left == 0) {
      occupied_words_.store(
          occupied_words_.load(std::memory_order_relaxed) & ~(uint64_t{1} << (bucket / 64)),
          std::memory_order_relaxed);
    }
  }
}

PoolTask* TaskQueue::pop_next() {
  // Looked at before it is changed: watching threads read its cache line.
  if (urgent_.load(std::memory_order_relaxed) != nullptr) {
    return urgent_.exchange(nullptr, std::memory_order_relaxed);
  }
  PoolTask* const task = first_queued();
  unlink(task);
  return task;
}

void TaskQueue::push_chain(PoolTask* first, PoolTask* last, size_t count) {
  // The links are the pusher's own until the chain is queued, so they are
  // made without the lock. Not the marks: a task that goes back in line
  // may be one that someone promotes meanwhile, who must not find it
  // marked before it is in a range.
  for (PoolTask* task = first; task != last; task = task->next) task->next->prev = task;
  last->next = nullptr;
  size_t wake = 0;
  {
    const QueueLockHolder lock(mu_);
    for (PoolTask* task = first; task != nullptr; task = task->next) task->queued = true;
    for (PoolTask* run = first; run != nullptr;) {
      PoolTask* run_last = run;
      while (run_last->next != nullptr && bucket_of(*run_last->next) == bucket_of(*run)) {
        run_last = run_last->next;
      }
      PoolTask* const following = run_last->next;
      push_run(run, run_last);
      run = following;
    }
    wake = std::min(count, idle_);
  }
  if (wake > 0) wake_threads(wake);
}

void TaskQueue::push_last(PoolTask* task) {
  const QueueLockHolder lock(mu_);
  const size_t bucket = bucket_of(*task);
  PoolTask* const bottom = bottoms_[bucket];
  if (bottom == nullptr) {
    task->next = nullptr;
    push_run(task, task);
  } else {
    task->prev = bottom;
    task->next = nullptr;
    bottom->next = task;
    bottoms_[bucket] = task;
  }
  task->queued = true;
}

void TaskQueue::wake_one() {
  // Called on every listing while the walk's consumer lags: most of the
  // time nobody is idle, and a look without the lock says so.
  if (!has_idle_thread()) return;
  {
    const QueueLockHolder lock(mu_);
    if (idle_ == 0) return;
  }
  wake_threads(1);
}

bool TaskQueue::promote(PoolTask* task) {
  {
    const QueueLockHolder lock(mu_);
    PoolTask* const earlier = urgent_.load(std::memory_order_relaxed);
    if (!task->queued) return task == earlier;
    // Out of line, into the place that the next thread looks at first.
    unlink(task);
    if (earlier != nullptr) {
      earlier->queued = true;
      push_run(earlier, earlier);
    }
    urgent_.store(task, std::memory_order_relaxed);
    if (idle_ == 0) return true;
  }
  // Every thread may be waiting for a gate that this task passes.
  wake_threads(1);
  return true;
}

bool TaskQueue::help_once() {
  PoolTask* task;
  {
    const QueueLockHolder lock(mu_);
    if (!has_work()) return false;
    task = pop_next();
  }
  task->run(task);
  return true;
}

void TaskQueue::wake_all() {
  // Under the lock, so that no thread is between its look at a gate and
  // its wait.
  const QueueLockHolder lock(mu_);
  wake_threads(kEveryThread);
}

PoolTask* TaskQueue::take() {
  peek_first();
  QueueLockHolder lock(mu_);
  bool watched = false;
  for (;;) {
    if (urgent_.load(std::memory_order_relaxed) != nullptr) return pop_next();
    if (PoolTask* const first = first_queued()) {
      // Once the pool closes, what is left runs whatever its gate says.
      TaskGate* const gate = closed_ ? nullptr : first->gate;
      if (gate == nullptr || !gate->holds(*first)) return pop_next();
      // Tell the consumer, then look again: either it sees the flag, or
      // this thread sees what the consumer took off the backlog.
      gate->sleepers.store(true, std::memory_order_seq_cst);
      if (!gate->holds(*first)) continue;
    } else if (closed_) {
      return nullptr;
    } else if (!watched && may_watch()) {
      // Work often comes a few microseconds later: watched for, it costs
      // neither this thread's sleep nor its pusher's wake-up call.
      watched = true;
      watchers_.fetch_add(1, std::memory_order_relaxed);
      lock.unlock();
      for (int i = 0; i < kWatchPauses && !has_work(); ++i) spin_pause();
      watchers_.fetch_sub(1, std::memory_order_relaxed);
      lock.lock();
      continue;
    }
    idle_seen_.store(++idle_, std::memory_order_relaxed);
    // Read under the lock: whoever queues work after this look takes the
    // lock later and rings after that, so the sleep returns at once or is
    // woken.
    const uint32_t rung = doorbell_.load(std::memory_order_relaxed);
    lock.unlock();
    futex_wait(doorbell_, rung);
    lock.lock();
    idle_seen_.store(--idle_, std::memory_order_relaxed);
  }
}

void TaskQueue::wake_threads(size_t count) {
  doorbell_.fetch_add(1, std::memory_order_relaxed);
  futex_wake(doorbell_, static_cast<int>(std::min(count, kEveryThread)));
}

bool TaskQueue::may_watch() const {
  // Threads that work or watch, this one among them, and the walk's
  // caller: while each has a processor, watching takes none from another.
  const size_t running = workers_.load(std::memory_order_relaxed) - idle_ + 1;
  return running <= processors_;
}

void TaskQueue::close() {
  {
    const QueueLockHolder lock(mu_);
    closed_ = true;
  }
  wake_threads(kEveryThread);
}

namespace {

// g++ says so with a macro, clang with a feature test.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool kThreadSanitizer = false;
#endif

thread_local bool own_table = false;

// Gives the calling thread a descriptor table of its own. Every open and
// close takes its table's lock, which on a shared table all the threads
// of a walk would take in turn, many times per listing; and the system
// looks up a descriptor on a table that nobody shares without counting
// references. The copy keeps the standard streams only. Where the system
// refuses, the thread shares the process's table, which works the same.
// With every thread on the shared table, many-readmes took 98 % longer
// on all processors and 5 % on two, deep 20 % and 6 %; wide, with one
// folder, the same (median of 20 paired ratios each).
void own_descriptor_table() {
  // ThreadSanitizer takes a descriptor's number for one file in the whole
  // process: threads with tables of their own reuse numbers, which it
  // would report as races. Its runs check the shared table's way.
  if (kThreadSanitizer || ::unshare(CLONE_FILES) != 0) return;
  ::close_range(3, ~0U, 0);
  own_table = true;
}

}  // namespace

WorkerPool::WorkerPool(size_t threads)
    : WorkerPool(threads, static_cast<size_t>(available_processors())) {}

WorkerPool::WorkerPool(size_t threads, size_t processors)
    : tasks_(std::make_shared<TaskQueue>(processors)) {
  const size_t wanted = std::min(threads, kMaxThreads);
  for (size_t i = 0; i < wanted; ++i) {
    tasks_->add_worker();
    try {
      // Detached: nobody joins a worker. The process ends without waiting
      // for the work of a walk that was dropped part-way, and everything a
      // thread touches (the queue, a walk's shared state) lives on the heap
      // for as long as some thread holds it, never in a static that exit()
      // tears down.
      std::thread([tasks = tasks_] {
        // Told apart from the main thread in top -H, perf and gdb.
        ::pthread_setname_np(::pthread_self(), "tipwell-worker");
        own_descriptor_table();
        while (PoolTask* task = tasks->take()) task->run(task);
      }).detach();
      ++threads_;
    } catch (const std::system_error&) {
      tasks_->remove_worker();
      break;  // the system refuses more threads: work with those started
    }
  }
}

WorkerPool::~WorkerPool() { tasks_->close(); }

bool has_own_descriptor_table() { return own_table; }

const ParallelFor& on_process_pool() {
  static const ParallelFor parallel = [](size_t count, const std::function<void(size_t)>& job) {
    run_in_parallel(process_worker_pool(), count, job);
  };
  return parallel;
}

WorkerPool& process_worker_pool() {
  // Never destroyed: its threads outlive every caller. More threads than
  // the descriptor limit leaves room for would make opens fail.
  static WorkerPool* const pool = [] {
    // Counted once: the count reads the process's control groups.
    const uint64_t processors = available_processors();
    const uint64_t threads =
        std::min({thread_count_from_environment(processors), uint64_t{WorkerPool::kMaxThreads},
                  threads_within_descriptor_limit()});
    return new WorkerPool(static_cast<size_t>(threads), static_cast<size_t>(processors));
  }();
  return *pool;
}

void run_in_parallel(const WorkerPool& pool, size_t count, const std::function<void(size_t)>& job) {
  if (count == 0) return;
  struct Part : PoolTask {
    const std::function<void(size_t)>* job = nullptr;
    size_t index = 0;
    std::atomic<size_t>* left = nullptr;
  };
  std::atomic<size_t> left{count};
  std::vector<Part> parts(count);
  for (size_t i = 0; i < count; ++i) {
    parts[i].job = &job;
    parts[i].index = i;
    parts[i].left = &left;
    // The part is not touched after its count goes: the caller may be gone.
    parts[i].run = [](PoolTask* task) {
      auto* const part = static_cast<Part*>(task);
      (*part->job)(part->index);
      part->left->fetch_sub(1, std::memory_order_release);
    };
    if (i + 1 < count) parts[i].next = &parts[i + 1];
  }
  pool.tasks()->push_chain(&parts.front(), &parts.back(), count);
  // The caller works too, then waits for the parts still running.
  while (left.load(std::memory_order_acquire) > 0) {
    if (!pool.tasks()->help_once()) std::this_thread::yield();
  }
}

}  // namespace tipwell
