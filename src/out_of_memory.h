// What a run does when memory runs out: an allocation that fails anywhere,
// on any thread, ends the process with one error line instead of an abort.
#ifndef TIPWELL_OUT_OF_MEMORY_H_
#define TIPWELL_OUT_OF_MEMORY_H_

#include <string_view>

namespace tipwell {

// The error line of a run that ran out of memory: the rendering of the
// kind-only error OutOfMemory. Written as it stands, since nothing can be
// allocated to render it.
inline constexpr std::string_view kOutOfMemoryLine = "Error: Kind(OutOfMemory)\n";

// Writes `line` to standard error as far as the stream takes it, allocating
// nothing: the last words of a process that is about to end, where a
// failed write changes nothing.
void write_final_line(std::string_view line) noexcept;

// Writes kOutOfMemoryLine to standard error and ends the process with exit
// status 1. For a C library that reports that it could not allocate.
[[noreturn]] void end_run_out_of_memory() noexcept;

// Makes every failed allocation of operator new end the run so, on
// whichever thread it happens.
void end_run_when_new_fails();

}  // namespace tipwell

#endif  // TIPWELL_OUT_OF_MEMORY_H_
