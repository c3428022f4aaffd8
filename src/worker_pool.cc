// The worker threads and their shared stack of tasks.
#include "worker_pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "thread_count.h"

namespace tipwell {

struct WorkerPool::Core {
  std::mutex mu;
  std::condition_variable work_arrived;
  Task* top = nullptr;    // guarded by mu
  size_t idle = 0;        // guarded by mu
  bool closing = false;   // guarded by mu

  // Takes the top task; mu is held.
  Task* pop() {
    Task* task = top;
    top = task->next;
    if (top != nullptr) top->prev = nullptr;
    task->next = nullptr;
    task->queued = false;
    return task;
  }
};

namespace {

// The threads share the core, so a pool object can go while they finish
// what is queued.
void work(const std::shared_ptr<WorkerPool::Core>& core) {
  for (;;) {
    WorkerPool::Task* task;
    {
      std::unique_lock<std::mutex> lock(core->mu);
      while (core->top == nullptr && !core->closing) {
        ++core->idle;
        core->work_arrived.wait(lock);
        --core->idle;
      }
      if (core->top == nullptr) return;
      task = core->pop();
    }
    task->run(task);
  }
}

}  // namespace

WorkerPool::WorkerPool(size_t threads) : core_(std::make_shared<Core>()) {
  const size_t wanted = std::min(threads, kMaxThreads);
  for (size_t i = 0; i < wanted; ++i) {
    try {
      // Detached: nobody joins a worker. The process ends without waiting
      // for work of a walk that was dropped part-way, and what a thread
      // touches (the core, a walk's shared state) lives on the heap for as
      // long as some thread holds it, never in a static that exit() tears
      // down.
      std::thread([core = core_] { work(core); }).detach();
      ++threads_;
    } catch (const std::system_error&) {
      break;  // the system refuses more threads; work with those started
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> lock(core_->mu);
    core_->closing = true;
  }
  core_->work_arrived.notify_all();
}

size_t WorkerPool::thread_count() const { return threads_; }

void WorkerPool::push_chain(Task* first, Task* last, size_t count) {
  // Nobody else can reach the chain yet, so it is linked without the lock.
  first->prev = nullptr;
  for (Task* task = first;; task = task->next) {
    task->queued = true;
    if (task == last) break;
    task->next->prev = task;
  }
  size_t wake = 0;
  {
    const std::lock_guard<std::mutex> lock(core_->mu);
    last->next = core_->top;
    if (core_->top != nullptr) core_->top->prev = last;
    core_->top = first;
    wake = std::min(count, core_->idle);
  }
  for (size_t i = 0; i < wake; ++i) core_->work_arrived.notify_one();
}

bool WorkerPool::promote(Task* task) {
  const std::lock_guard<std::mutex> lock(core_->mu);
  if (!task->queued) return false;
  if (task == core_->top) return true;
  task->prev->next = task->next;
  if (task->next != nullptr) task->next->prev = task->prev;
  task->prev = nullptr;
  task->next = core_->top;
  core_->top->prev = task;
  core_->top = task;
  return true;
}

bool WorkerPool::help_once() {
  Task* task;
  {
    const std::lock_guard<std::mutex> lock(core_->mu);
    if (core_->top == nullptr) return false;
    task = core_->pop();
  }
  task->run(task);
  return true;
}

WorkerPool& process_worker_pool() {
  // Never destroyed: its threads outlive every caller.
  static WorkerPool* const pool = new WorkerPool(
      static_cast<size_t>(std::min<uint64_t>(thread_count_from_environment(),
                                             WorkerPool::kMaxThreads)));
  return *pool;
}

}  // namespace tipwell
