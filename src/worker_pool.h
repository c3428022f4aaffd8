// A pool of worker threads that run intrusive tasks, newest first.
#ifndef TIPWELL_WORKER_POOL_H_
#define TIPWELL_WORKER_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace tipwell {

// A unit of work. The pool never owns a task: whoever pushes it keeps it
// alive until it has run, and `run` may free it.
struct PoolTask {
  void (*run)(PoolTask* task) = nullptr;
  PoolTask* next = nullptr;  // guarded by the stack's lock once pushed
  PoolTask* prev = nullptr;  // guarded by the stack's lock once pushed
  bool queued = false;       // guarded by the stack's lock once pushed
};

// The tasks waiting for a thread, in one stack: the task pushed last runs
// first, which keeps a tree walk depth-first (a listing pushes its
// subdirectories, and they run before older work), and a task that someone
// waits for can be moved to the top. Shared by the pool's threads and by
// whoever pushes, so that it outlives the pool object.
class TaskStack {
 public:
  // Pushes the chain first->next->...->last (linked by `next`, which the
  // caller set) so that `first` runs before the rest and before everything
  // queued earlier. Any thread may push.
  void push_chain(PoolTask* first, PoolTask* last, size_t count);
  // Makes a task that is still queued the next one taken, ahead of
  // whatever is pushed meanwhile (one such task at a time: an earlier one
  // goes back on top); false when a thread has already taken it (or it was
  // never queued).
  bool promote(PoolTask* task);
  // Runs one queued task on the calling thread; false when none is queued.
  bool help_once();

  // For the pool's threads: the next task, waiting for one; nullptr once
  // the stack is closed and empty.
  PoolTask* take();
  void close();

 private:
  PoolTask* pop_top();  // mu_ is held

  std::mutex mu_;
  std::condition_variable work_arrived_;
  PoolTask* top_ = nullptr;     // guarded by mu_
  PoolTask* urgent_ = nullptr;  // taken before top_; guarded by mu_
  size_t idle_ = 0;             // guarded by mu_
  bool closed_ = false;         // guarded by mu_
};

class WorkerPool {
 public:
  // More threads than this only add contention on the stack, and each one
  // may hold two descriptors of a walk at a time.
  static constexpr size_t kMaxThreads = 256;

  // Starts min(threads, kMaxThreads) threads; fewer when the system
  // refuses more, possibly none (then whoever waits runs tasks itself).
  explicit WorkerPool(size_t threads);
  // Lets the threads finish the queued tasks and end; does not wait.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  size_t thread_count() const { return threads_; }
  const std::shared_ptr<TaskStack>& tasks() const { return tasks_; }

 private:
  std::shared_ptr<TaskStack> tasks_;
  size_t threads_ = 0;
};

// The process's pool, sized from the environment on first use; it lives
// until the process ends.
WorkerPool& process_worker_pool();

}  // namespace tipwell

#endif  // TIPWELL_WORKER_POOL_H_
