// A failed allocation ends the run where it happens, through operator
// new's handler, rather than as a std::bad_alloc: one may be thrown on a
// worker thread or inside code that may not throw, and with memory gone
// even the exception object may not be had (the C++ runtime then
// terminates). No stage sees the failure as an error of its own: the run
// cannot go on once memory is out, so the line is the same whatever the
// thread count or the part of the walk that met it first.
#include "out_of_memory.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace tipwell {

void write_final_line(std::string_view line) noexcept {
  const char* rest = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, rest, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest += n;
    left -= static_cast<size_t>(n);
  }
}

void end_run_out_of_memory() noexcept {
  // Threads that run out together report once: the others wait for the
  // first one's _exit to end them.
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) {
    for (;;) pause();
  }
  // Not write_all: its error values may allocate.
  write_final_line(kOutOfMemoryLine);
  _exit(1);
}

void end_run_when_new_fails() { std::set_new_handler(end_run_out_of_memory); }

}  // namespace tipwell
