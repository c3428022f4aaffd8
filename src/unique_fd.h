// One owner per file descriptor.
#ifndef TIPWELL_UNIQUE_FD_H_
#define TIPWELL_UNIQUE_FD_H_

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace tipwell {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // close() is never retried: after EINTR the descriptor is already gone.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Moves `fd` to the lowest free descriptor above standard error, close-on-
// exec, when it holds 0, 1 or 2: a stream the process was started with
// closed must not come to name a file of ours, or what is meant for the
// stream would reach the file (and a child given that number would
// overwrite it). False, with errno set, when no descriptor is left.
inline bool move_above_standard_streams(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return true;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

}  // namespace tipwell

#endif  // TIPWELL_UNIQUE_FD_H_
