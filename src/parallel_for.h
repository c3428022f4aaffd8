// A way to run many independent jobs at once, handed to code that can use
// one without knowing the worker pool.
#ifndef TIPWELL_PARALLEL_FOR_H_
#define TIPWELL_PARALLEL_FOR_H_

#include <cstddef>
#include <functional>

namespace tipwell {

// Runs job(0) … job(count - 1), in any order and possibly at once, and
// returns when every one has run.
using ParallelFor = std::function<void(size_t count, const std::function<void(size_t)>& job)>;

}  // namespace tipwell

#endif  // TIPWELL_PARALLEL_FOR_H_
