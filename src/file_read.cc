// The regular-file test, then one whole read.
#include "file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "unique_fd.h"

namespace tipwell {
namespace {

// O_NONBLOCK: a FIFO put in the file's place after the test must not hang
// the run; it fails the fstat test instead. O_NOCTTY: a terminal swapped
// in must not become ours.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Opens the file only once its status, links followed, says it is a
// regular file.
Result<UniqueFd> open_tested(int dir_fd, const char* name) {
  struct stat st;
  if (::fstatat(dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  UniqueFd fd(::openat(dir_fd, name, kOpenFlags));
  if (!fd) return IoError::os(errno);
  return fd;
}

}  // namespace

Result<std::optional<std::string_view>> read_regular_file_into(int dir_fd, const char* name,
                                                               std::string& buffer,
                                                               bool listed_regular) {
  UniqueFd fd;
  if (listed_regular) {
    // The entry was a regular file when listed; should it have changed
    // since (a link, gone, not readable), the full test decides.
    fd.reset(::openat(dir_fd, name, kOpenFlags | O_NOFOLLOW));
  }
  if (!fd) {
    Result<UniqueFd> opened = open_tested(dir_fd, name);
    if (!opened.ok()) return opened.error();
    fd = std::move(opened.value());
    if (!fd) return std::optional<std::string_view>();
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return IoError::os(errno);
  if (!S_ISREG(st.st_mode)) return std::optional<std::string_view>();

  // Room for one byte more than the size, so that a file read whole takes
  // one read. A short read that brings the file to the size it said it has
  // is its end, with no second call: a file on disk gives fewer bytes than
  // asked only there, and no signal handler here cuts a read short. Files
  // that say nothing true of their size (/proc, /sys: 0 or a page) are
  // read on until a read gives nothing, as is a file that grew.
  const size_t want = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096;
  if (buffer.size() < want) buffer.resize(want);
  size_t filled = 0;
  for (;;) {
    if (filled == buffer.size()) buffer.resize(buffer.size() * 2);  // the file grew
    const size_t asked = buffer.size() - filled;
    const ssize_t n = ::read(fd.get(), buffer.data() + filled, asked);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::os(errno);
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
    if (static_cast<size_t>(n) < asked && st.st_size > 0 &&
        filled == static_cast<size_t>(st.st_size)) {
      break;
    }
  }
  return std::optional<std::string_view>(std::string_view(buffer.data(), filled));
}

}  // namespace tipwell
