// The worker threads and their shared stack of tasks.
#include "worker_pool.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include "thread_count.h"

namespace tipwell {

PoolTask* TaskStack::pop_top() {
  if (PoolTask* task = std::exchange(urgent_, nullptr)) {
    task->queued = false;
    return task;
  }
  PoolTask* task = top_;
  top_ = task->next;
  if (top_ != nullptr) top_->prev = nullptr;
  task->next = nullptr;
  task->queued = false;
  return task;
}

void TaskStack::push_chain(PoolTask* first, PoolTask* last, size_t count) {
  // Nobody else can reach the chain yet, so it is linked without the lock.
  first->prev = nullptr;
  for (PoolTask* task = first;; task = task->next) {
    task->queued = true;
    if (task == last) break;
    task->next->prev = task;
  }
  size_t wake = 0;
  {
    const std::lock_guard<std::mutex> lock(mu_);
    last->next = top_;
    if (top_ != nullptr) top_->prev = last;
    top_ = first;
    wake = std::min(count, idle_);
  }
  for (size_t i = 0; i < wake; ++i) work_arrived_.notify_one();
}

bool TaskStack::promote(PoolTask* task) {
  const std::lock_guard<std::mutex> lock(mu_);
  if (!task->queued || task == urgent_) return task == urgent_;
  // Out of the stack, into the place that the next thread looks at first
  // (pushes keep landing on the stack's top).
  if (task->prev != nullptr) {
    task->prev->next = task->next;
  } else {
    top_ = task->next;
  }
  if (task->next != nullptr) task->next->prev = task->prev;
  task->prev = task->next = nullptr;
  if (urgent_ != nullptr) {
    urgent_->next = top_;
    if (top_ != nullptr) top_->prev = urgent_;
    top_ = urgent_;
  }
  urgent_ = task;
  return true;
}

bool TaskStack::help_once() {
  PoolTask* task;
  {
    const std::lock_guard<std::mutex> lock(mu_);
    if (top_ == nullptr && urgent_ == nullptr) return false;
    task = pop_top();
  }
  task->run(task);
  return true;
}

PoolTask* TaskStack::take() {
  std::unique_lock<std::mutex> lock(mu_);
  while (top_ == nullptr && urgent_ == nullptr && !closed_) {
    ++idle_;
    work_arrived_.wait(lock);
    --idle_;
  }
  return top_ == nullptr && urgent_ == nullptr ? nullptr : pop_top();
}

void TaskStack::close() {
  {
    const std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  work_arrived_.notify_all();
}

WorkerPool::WorkerPool(size_t threads) : tasks_(std::make_shared<TaskStack>()) {
  const size_t wanted = std::min(threads, kMaxThreads);
  for (size_t i = 0; i < wanted; ++i) {
    try {
      // Detached: nobody joins a worker. The process ends without waiting
      // for the work of a walk that was dropped part-way, and everything a
      // thread touches (the stack, a walk's shared state) lives on the heap
      // for as long as some thread holds it, never in a static that exit()
      // tears down.
      std::thread([tasks = tasks_] {
        while (PoolTask* task = tasks->take()) task->run(task);
      }).detach();
      ++threads_;
    } catch (const std::system_error&) {
      break;  // the system refuses more threads: work with those started
    }
  }
}

WorkerPool::~WorkerPool() { tasks_->close(); }

WorkerPool& process_worker_pool() {
  // Never destroyed: its threads outlive every caller.
  static WorkerPool* const pool = new WorkerPool(static_cast<size_t>(
      std::min<uint64_t>(thread_count_from_environment(), WorkerPool::kMaxThreads)));
  return *pool;
}

}  // namespace tipwell
