// The regular-file test, then one whole read.
#include "file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "unique_fd.h"

namespace tipwell {

Result<std::optional<std::string>> read_regular_file(const std::string& path) {
  return read_regular_file_at(AT_FDCWD, path.c_str());
}

Result<std::optional<std::string>> read_regular_file_at(int dir_fd, const char* name) {
  struct stat st;
  if (::fstatat(dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) {
    return std::optional<std::string>();
  }
  // O_NONBLOCK: a FIFO put in the file's place after the test must not
  // hang the run; it fails the fstat test below instead.
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return IoError::os(errno);
  if (::fstat(fd.get(), &st) != 0) return IoError::os(errno);
  if (!S_ISREG(st.st_mode)) return std::optional<std::string>();

  std::string bytes;
  size_t capacity = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
  bytes.resize(capacity);
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::os(errno);
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  bytes.resize(filled);
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace tipwell
