// The one loop that writes bytes out whole.
#include "byte_sink.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>

namespace tipwell {

// Calls the sink again and again until the whole buffer is taken, moving past each short count;
// the descriptor form wraps its fd in a temporary sink and drops the count.
ssize_t FdSink::write(const char* data, size_t size) { return ::write(fd_, data, size); }

Result<void> write_all(ByteSink& sink, std::string_view data, size_t* taken) {
  *taken = 0;
  // Empty data never enters the loop, so it succeeds without a call to the sink.
  while (*taken < data.size()) {
    const ssize_t n = sink.write(data.data() + *taken, data.size() - *taken);
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return IoError::os(error);
    }
    if (n == 0) {
      return IoError::with_message(IoErrorKind::WriteZero, "failed to write whole buffer");
    }
    *taken += std::min(static_cast<size_t>(n), data.size() - *taken);
  }
  return {};
}

Result<void> write_all(int fd, std::string_view data) {
  FdSink sink(fd);
  size_t taken;
  return write_all(sink, data, &taken);
}

}  // namespace tipwell
