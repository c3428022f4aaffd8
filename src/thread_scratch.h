// Per-thread objects without the C library's registration of thread_local
// destructors: when that registration cannot allocate, glibc aborts the
// process ("failed to register TLS destructor"), where a failed allocation
// of our own ends the run with its error line (out_of_memory.h).
#ifndef TIPWELL_THREAD_SCRATCH_H_
#define TIPWELL_THREAD_SCRATCH_H_

#include <pthread.h>

#include <memory>

#include "out_of_memory.h"

namespace tipwell {

// The calling thread's T, made on first use and destroyed when the thread
// ends. One key per T: its slot in the thread's first block of keys needs
// no allocation.
template <class T>
T& thread_scratch() {
  static const pthread_key_t key = [] {
    pthread_key_t made;
    if (pthread_key_create(&made, [](void* object) { delete static_cast<T*>(object); }) != 0) {
      end_run_out_of_memory();
    }
    return made;
  }();
  thread_local T* mine = nullptr;  // trivially destructible: nothing to register
  if (mine == nullptr) {
    auto made = std::make_unique<T>();
    if (pthread_setspecific(key, made.get()) != 0) end_run_out_of_memory();
    mine = made.release();
  }
  return *mine;
}

}  // namespace tipwell

#endif  // TIPWELL_THREAD_SCRATCH_H_
