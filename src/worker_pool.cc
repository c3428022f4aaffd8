// The worker threads and their shared queue of tasks.
#include "worker_pool.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include "thread_count.h"

namespace tipwell {

void TaskQueue::place(PoolTask* task, size_t index) {
  heap_[index] = task;
  task->heap_index = index;
}

void TaskQueue::sift_up(size_t index) {
  PoolTask* const task = heap_[index];
  while (index > 0) {
    const size_t parent = (index - 1) / 2;
    if (heap_[parent]->order <= task->order) break;
    place(heap_[parent], index);
    index = parent;
  }
  place(task, index);
}

void TaskQueue::sift_down(size_t index) {
  PoolTask* const task = heap_[index];
  for (;;) {
    size_t child = 2 * index + 1;
    if (child >= heap_.size()) break;
    if (child + 1 < heap_.size() && heap_[child + 1]->order < heap_[child]->order) ++child;
    if (task->order <= heap_[child]->order) break;
    place(heap_[child], index);
    index = child;
  }
  place(task, index);
}

void TaskQueue::heap_push(PoolTask* task) {
  heap_.push_back(task);
  task->heap_index = heap_.size() - 1;
  sift_up(task->heap_index);
}

void TaskQueue::heap_remove(PoolTask* task) {
  const size_t index = task->heap_index;
  PoolTask* const last = heap_.back();
  heap_.pop_back();
  task->heap_index = PoolTask::kNotQueued;
  if (last == task) return;
  place(last, index);
  sift_up(index);
  sift_down(last->heap_index);
}

PoolTask* TaskQueue::pop_next() {
  if (PoolTask* task = std::exchange(urgent_, nullptr)) return task;
  PoolTask* const task = heap_.front();
  heap_remove(task);
  return task;
}

void TaskQueue::push_chain(PoolTask* first, PoolTask* last, size_t count) {
  size_t wake = 0;
  {
    const std::lock_guard<std::mutex> lock(mu_);
    for (PoolTask* task = first;; task = task->next) {
      heap_push(task);
      if (task == last) break;
    }
    wake = std::min(count, idle_);
  }
  for (size_t i = 0; i < wake; ++i) work_arrived_.notify_one();
}

bool TaskQueue::promote(PoolTask* task) {
  {
    const std::lock_guard<std::mutex> lock(mu_);
    if (task->heap_index == PoolTask::kNotQueued) return task == urgent_;
    // Out of line, into the place that the next thread looks at first.
    heap_remove(task);
    if (urgent_ != nullptr) heap_push(urgent_);
    urgent_ = task;
    if (idle_ == 0) return true;
  }
  // Every thread may be waiting for a gate that this task passes.
  work_arrived_.notify_one();
  return true;
}

bool TaskQueue::help_once() {
  PoolTask* task;
  {
    const std::lock_guard<std::mutex> lock(mu_);
    if (heap_.empty() && urgent_ == nullptr) return false;
    task = pop_next();
  }
  task->run(task);
  return true;
}

void TaskQueue::wake_all() {
  // Under the lock, so that no thread is between its look at a gate and
  // its wait.
  const std::lock_guard<std::mutex> lock(mu_);
  work_arrived_.notify_all();
}

PoolTask* TaskQueue::take() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (urgent_ != nullptr) return pop_next();
    if (!heap_.empty()) {
      // Once the pool closes, what is left runs whatever its gate says.
      PoolTask* const first = heap_.front();
      TaskGate* const gate = closed_ ? nullptr : first->gate;
      if (gate == nullptr || !gate->holds(*first)) return pop_next();
      // Tell the consumer, then look again: either it sees the flag, or
      // this thread sees what the consumer took off the backlog.
      gate->sleepers.store(true, std::memory_order_seq_cst);
      if (!gate->holds(*first)) continue;
    } else if (closed_) {
      return nullptr;
    }
    ++idle_;
    work_arrived_.wait(lock);
    --idle_;
  }
}

void TaskQueue::close() {
  {
    const std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  work_arrived_.notify_all();
}

WorkerPool::WorkerPool(size_t threads) : tasks_(std::make_shared<TaskQueue>()) {
  const size_t wanted = std::min(threads, kMaxThreads);
  for (size_t i = 0; i < wanted; ++i) {
    try {
      // Detached: nobody joins a worker. The process ends without waiting
      // for the work of a walk that was dropped part-way, and everything a
      // thread touches (the queue, a walk's shared state) lives on the heap
      // for as long as some thread holds it, never in a static that exit()
      // tears down.
      std::thread([tasks = tasks_] {
        // Told apart from the main thread in top -H, perf and gdb.
        ::pthread_setname_np(::pthread_self(), "tipwell-worker");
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
