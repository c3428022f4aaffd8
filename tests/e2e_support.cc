// The harness behind the end-to-end tests: temp trees and child runs.
#include "e2e_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "io_error.h"

namespace tipwell::testing {
namespace {

namespace fs = std::filesystem;

// The message is taken from errno, so call this straight after the failing call, before anything
// can overwrite it.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A copy of the binary that every user can execute: the build folder may
// sit below one that uid 65534 cannot enter. Removed when the test process
// ends (not by the children it forks, which may still be running it).
class PublicBinary {
 public:
  PublicBinary() : owner_(::getpid()) {
    // mkdtemp fills in the X's in place, so this must be a writable array. It creates the folder
    // with mode 0700, hence the chmod that lets other users in.
    char dir[] = "/tmp/tipwell-bin-XXXXXX";
    if (::mkdtemp(dir) == nullptr) fail("mkdtemp");
    ::chmod(dir, 0755);
    dir_ = dir;
    path_ = dir_ + "/tipwell";
    fs::copy_file(TIPWELL_BINARY, path_, fs::copy_options::overwrite_existing);
    ::chmod(path_.c_str(), 0755);
  }
  ~PublicBinary() {
    std::error_code ignored;
    if (::getpid() == owner_) fs::remove_all(dir_, ignored);
  }
  PublicBinary(const PublicBinary&) = delete;
  PublicBinary& operator=(const PublicBinary&) = delete;
  const std::string& path() const { return path_; }

 private:
  pid_t owner_;
  std::string dir_;
  std::string path_;
};

// The copy is made on the first call and shared by all later ones; the static's destructor removes
// it at exit.
const std::string& public_binary() {
  static const PublicBinary binary;
  return binary.path();
}

// For "/tmp/t/a/b.txt" this makes "/tmp/t/a"; folders already there are no error.
void make_parents(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent);
}

// Opens up the folders a test has locked, so that removal can list and empty them. The iterator
// enters a folder only when it is incremented, which is after the loop body has reset that
// folder's mode.
void restore_permissions(const std::string& root) {
  std::error_code ec;
  ::chmod(root.c_str(), 0755);
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Both is_directory and chmod follow links: without the second test, a link to a folder
    // outside the tree would get that folder's mode changed.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      ::chmod(it->path().c_str(), 0755);
    }
  }
}

// Removes a tree too deep for removal by path: goes down one folder at a
// time through descriptors and comes back up through "..".
void remove_deep(const std::string& top) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // For top/a/b this grows from {} to {a} to {a, b}, then shrinks again as each emptied folder is
  // removed from its parent.
  std::vector<std::string> names;  // the folders from `top` down to fd's
  while (fd >= 0) {
    std::string subdir;
    // closedir also closes the descriptor the listing was made from, so the listing gets a
    // duplicate and fd stays usable for the *at calls.
    DIR* const listing = ::fdopendir(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (listing == nullptr) break;
    while (const struct dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Without AT_REMOVEDIR this removes files and links, and Linux answers EISDIR for a folder.
      // The first folder met is entered at once; its siblings are found when the parent is listed
      // again.
      if (::unlinkat(fd, entry->d_name, 0) != 0 && errno == EISDIR) {
        subdir = entry->d_name;
        break;
      }
    }
    ::closedir(listing);
    if (!subdir.empty()) {
      const int next =
          ::openat(fd, subdir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(fd);
      fd = next;
      names.push_back(subdir);
      continue;
    }
    // No names left means that fd is `top` itself, now emptied.
    if (names.empty()) {
      ::close(fd);
      ::rmdir(top.c_str());
      return;
    }
    // A new open of ".." lists the parent from its start, so entries not reached before the
    // descent are seen now.
    const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ::unlinkat(parent, names.back().c_str(), AT_REMOVEDIR);
    names.pop_back();
    fd = parent;
  }
  // Only a failed fdopendir leaves the loop with fd still open.
  if (fd >= 0) ::close(fd);
}

// Appends what can be read now; returns false at end or error.
bool drain(int fd, std::string& out) {
  char buf[65536];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) {
    out.append(buf, static_cast<size_t>(n));
    return true;
  }
  // An interrupted read counts as still open with nothing added, so the caller polls again.
  return n < 0 && errno == EINTR;
}

}  // namespace

TempTree::TempTree() {
  char dir[] = "/tmp/tipwell-test-XXXXXX";
  if (::mkdtemp(dir) == nullptr) fail("mkdtemp");
  root_ = dir;
  ::chmod(dir, 0755);
}

// Once the delegated constructor has finished, the destructor runs even if a write here throws, so
// no half-filled tree stays behind.
TempTree::TempTree(std::initializer_list<std::pair<std::string, std::string>> files) : TempTree() {
  for (const auto& [relative, content] : files) write(relative, content);
}

TempTree::~TempTree() {
  restore_permissions(root_);
  std::error_code ec;
  // A tree past the path limit cannot be removed by path.
  if (fs::remove_all(root_, ec) == static_cast<std::uintmax_t>(-1) || ec) remove_deep(root_);
}

void TempTree::write(const std::string& relative, const std::string& content) const {
  const std::string path = at(relative);
  make_parents(path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // A failed open shows up here too, since the stream stays in its failed state.
  if (!out) fail("write " + path);
}

void TempTree::mkdir(const std::string& relative) const { fs::create_directories(at(relative)); }

// `target` is stored as given: it may name nothing, and a relative one is resolved from the link's
// own folder.
void TempTree::symlink(const std::string& target, const std::string& relative) const {
  const std::string path = at(relative);
  make_parents(path);
  if (::symlink(target.c_str(), path.c_str()) != 0) fail("symlink " + path);
}

void TempTree::mkfifo(const std::string& relative) const {
  const std::string path = at(relative);
  make_parents(path);
  if (::mkfifo(path.c_str(), 0644) != 0) fail("mkfifo " + path);
}

void TempTree::chmod(const std::string& relative, mode_t mode) const {
  if (::chmod(at(relative).c_str(), mode) != 0) fail("chmod " + relative);
}

// A file that cannot be opened reads as "", just like an empty one; use exists() to tell them
// apart.
std::string TempTree::read(const std::string& relative) const {
  std::ifstream in(at(relative), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool TempTree::exists(const std::string& relative) const {
  struct stat st;
  return ::lstat(at(relative).c_str(), &st) == 0;
}

// Strings and pointer arrays are all built before the fork, because the child may not allocate.
// The parent then collects both streams until they end or time runs out, and reaps the child.
RunResult run_tipwell(const TempTree& tree, const std::vector<std::string>& args,
                      const RunOptions& options) {
  const std::string binary = options.as_nobody ? public_binary() : std::string(TIPWELL_BINARY);
  std::vector<std::string> env;
  // A match at position 0 only: "PATH=/x" counts, "MYPATH=/x" does not.
  const bool own_path = std::any_of(options.env.begin(), options.env.end(),
                                    [](const std::string& e) { return e.rfind("PATH=", 0) == 0; });
  if (!own_path) env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  env.insert(env.end(), options.env.begin(), options.env.end());
  // These pointers lead into the strings of `env`, which must not change from here on.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store = {"tipwell"};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string cwd = options.cwd.empty() ? tree.path() : tree.at(options.cwd);

  int out_pipe[2] = {-1, -1};
  int err_pipe[2];
  int pty_master = -1, pty_slave = -1;
  if (options.pty) {
    struct termios raw;
    std::memset(&raw, 0, sizeof raw);
    ::cfmakeraw(&raw);  // no \n → \r\n translation: the bytes arrive as written
    struct winsize size = {options.pty->rows, options.pty->cols, 0, 0};
    if (::openpty(&pty_master, &pty_slave, nullptr, &raw, &size) != 0) fail("openpty");
    // Only the child's copies on descriptors 1 and 2 survive its exec.
    ::fcntl(pty_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(pty_slave, F_SETFD, FD_CLOEXEC);
  } else if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    fail("pipe");
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) fail("pipe");

  const pid_t pid = ::fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    if (options.pty) {
      ::setsid();
      // Only a session leader can take a controlling terminal, so setsid has to come first.
      if (options.pty->controlling) ::ioctl(pty_slave, TIOCSCTTY, 0);
      ::dup2(pty_slave, 1);
      ::dup2(options.pty->stderr_too ? pty_slave : err_pipe[1], 2);
    } else {
      ::dup2(out_pipe[1], 1);
      ::dup2(err_pipe[1], 2);
    }
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // dup2 clears close-on-exec on the copy; a descriptor that is already 0
    // keeps it, so clear it by hand.
    if (null_fd == 0) ::fcntl(0, F_SETFD, 0);
    ::dup2(null_fd, 0);
    if (options.umask) ::umask(*options.umask);
    if (options.max_open_files) {
      const struct rlimit limit = {*options.max_open_files, *options.max_open_files};
      // The setup steps have exit codes of their own, which a test sees in exit_status: 124 for
      // limits, 125 for the user change, 126 for the working directory, 127 for exec.
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(124);
    }
    if (options.max_address_space) {
      const struct rlimit limit = {*options.max_address_space, *options.max_address_space};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(124);
    }
    // Done before the user change, so that a run as uid 65534 can start in a folder which that
    // user could not enter.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    if (options.remove_cwd && ::rmdir(cwd.c_str()) != 0) ::_exit(126);
    if (options.as_nobody) {
      // The uid goes last: once root is given up, the groups can no longer be changed.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        ::_exit(125);
      }
    }
    // Last before exec, so that no open or dup2 above can fill the freed numbers again.
    for (const int stream : options.closed_streams) ::close(stream);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }

  RunResult result;
  const int out_fd = options.pty ? pty_master : out_pipe[0];
  // The parent must give up its own copies of the write ends, or the streams would never end and
  // each run would last until the deadline.
  if (options.pty) {
    ::close(pty_slave);
  } else {
    ::close(out_pipe[1]);
  }
  ::close(err_pipe[1]);
  bool out_open = true, err_open = true;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  while (out_open || err_open) {
    // poll skips an entry with a negative descriptor and leaves its revents 0, which is how a
    // finished stream drops out.
    struct pollfd fds[2] = {{out_open ? out_fd : -1, POLLIN, 0},
                            {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    // The short wait brings the deadline check round even when the child is silent.
    const int ready = ::poll(fds, 2, 100);
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    if (ready <= 0) continue;
    // A pty's master reports EIO once the last slave descriptor is closed.
    if (fds[0].revents != 0) out_open = drain(out_fd, result.stdout_bytes);
    // Any bit counts, not just POLLIN: a hang-up alone must reach read, which then reports the
    // end.
    if (fds[1].revents != 0) err_open = drain(err_pipe[0], result.stderr_bytes);
  }
  ::close(out_fd);
  ::close(err_pipe[0]);
  int status = 0;
  // wait4 gives the usage of this one child, and reaps it after a kill too.
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  ::wait4(pid, &status, 0, &usage);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.peak_kib = usage.ru_maxrss;
  return result;
}

// Looks at the first character, so `first` must not be null.
std::vector<std::string> args_of(const char* first) {
  return *first ? std::vector<std::string>{first} : std::vector<std::string>{};
}

std::string needs_root(const std::string& what) {
  return ::geteuid() == 0 ? "" : "needs root to " + what;
}

// Rendered by IoError rather than spelled out, so a test using it checks which error came, not the
// wording.
std::string os_error_line(int code) { return "Error: " + IoError::os(code).render() + "\n"; }

std::string place_full_device(const std::string& path) {
  if (::geteuid() != 0) return "making a device node needs root";
  if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) {
    return "mknod " + path + ": " + std::strerror(errno);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return "open " + path + ": " + std::strerror(errno);
  // The node is tried out, since mknod can succeed on a filesystem that then refuses to open
  // devices.
  const bool full = ::write(fd, "x", 1) < 0 && errno == ENOSPC;
  ::close(fd);
  return full ? "" : path + " does not act as /dev/full";
}

}  // namespace tipwell::testing
