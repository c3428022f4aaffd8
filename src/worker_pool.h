// A pool of worker threads that runs intrusive tasks, newest first.
#ifndef TIPWELL_WORKER_POOL_H_
#define TIPWELL_WORKER_POOL_H_

#include <cstddef>
#include <memory>

namespace tipwell {

// Tasks wait in one stack: the task pushed last runs first, which keeps a
// tree walk depth-first (a listing pushes its subdirectories, and they run
// before the older work), and a task that someone waits for can be moved to
// the top. The pool never owns a task: whoever pushes it keeps it alive
// until it has run.
class WorkerPool {
 public:
  struct Task {
    void (*run)(Task* task) = nullptr;
    Task* next = nullptr;  // guarded by the pool's lock once pushed
    Task* prev = nullptr;  // guarded by the pool's lock once pushed
    bool queued = false;   // guarded by the pool's lock once pushed
  };

  // More threads than this only add contention on the stack, and each one
  // may hold two descriptors of a walk.
  static constexpr size_t kMaxThreads = 256;

  // Starts min(threads, kMaxThreads) threads; fewer when the system
  // refuses more (possibly none: see help_once).
  explicit WorkerPool(size_t threads);
  // Lets the threads finish the queued tasks and end; does not wait.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  size_t thread_count() const;

  // Pushes the chain first->next->...->last (linked by `next`, which the
  // caller set) so that `first` runs before the rest and before everything
  // queued earlier. Any thread may push.
  void push_chain(Task* first, Task* last, size_t count);
  // Moves a task that is still queued to the top; false when it has already
  // been taken (or was never queued).
  bool promote(Task* task);
  // Runs one queued task on the calling thread; false when none is queued.
  // For a pool that could start no thread.
  bool help_once();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  size_t threads_ = 0;
};

// The process's pool, sized from the environment on first use; it lives
// until the process ends.
WorkerPool& process_worker_pool();

}  // namespace tipwell

#endif  // TIPWELL_WORKER_POOL_H_
