// Writing bytes out whole: to a descriptor, or to any sink that behaves
// like one (tests give sinks that fail or take little).
#ifndef TIPWELL_BYTE_SINK_H_
#define TIPWELL_BYTE_SINK_H_

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "io_error.h"

namespace tipwell {

// write() behaves like write(2): it returns the number of bytes taken
// (possibly fewer than offered, possibly 0), or -1 with errno set.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual ssize_t write(const char* data, size_t size) = 0;
};

// A sink over a descriptor that the caller keeps open for the sink's life.
class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  ssize_t write(const char* data, size_t size) override;

 private:
  int fd_;
};

// Hands `data` to the sink until every byte is taken: short counts are
// continued, EINTR is retried. A failure is the sink's OS error; a write
// that takes nothing is WriteZero "failed to write whole buffer". *taken
// counts the bytes the sink took before the failure.
Result<void> write_all(ByteSink& sink, std::string_view data, size_t* taken);
Result<void> write_all(int fd, std::string_view data);

}  // namespace tipwell

#endif  // TIPWELL_BYTE_SINK_H_
