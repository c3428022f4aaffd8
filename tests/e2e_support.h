// Runs the built tipwell binary in throw-away trees, as a test user would.
#ifndef TIPWELL_TESTS_E2E_SUPPORT_H_
#define TIPWELL_TESTS_E2E_SUPPORT_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tipwell::testing {

// Whether the binary runs under the address and undefined-behaviour
// sanitizers: their runtimes reserve terabytes of address space for their
// shadow memory, keep freed memory in quarantine, and report a failed
// allocation themselves, so a run's memory says nothing of tipwell's.
#if defined(TIPWELL_SANITIZED)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// A fresh directory below the temp folder, readable and searchable by
// every user (so that runs as uid 65534 can reach it), removed at the end.
class TempTree {
 public:
  TempTree();
  // Files to write: (relative path, content); parent folders are made.
  explicit TempTree(std::initializer_list<std::pair<std::string, std::string>> files);
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& path() const { return root_; }
  std::string at(const std::string& relative) const { return root_ + "/" + relative; }

  void write(const std::string& relative, const std::string& content) const;
  void mkdir(const std::string& relative) const;  // with parents
  void symlink(const std::string& target, const std::string& relative) const;
  void mkfifo(const std::string& relative) const;
  void chmod(const std::string& relative, mode_t mode) const;
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;  // lstat succeeds

 private:
  std::string root_;
};

// Where standard output goes when it is a pseudo-terminal.
struct PtyOptions {
  unsigned short rows = 24;
  unsigned short cols = 80;
  // With a controlling terminal, /dev/tty names the pty; without one the
  // child is in a session of its own and /dev/tty cannot be opened.
  bool controlling = true;
  // Standard error goes to the pty too (else to its own capture).
  bool stderr_too = false;
};

struct RunOptions {
  // "NAME=value" entries; the child's environment is PATH and these only
  // (a PATH among them takes the place of the usual one).
  std::vector<std::string> env;
  // Drop to uid/gid 65534 before exec: root ignores permission bits.
  bool as_nobody = false;
  std::optional<PtyOptions> pty;
  std::optional<mode_t> umask;
  // Working directory relative to the tree ("" is the tree itself).
  std::string cwd;
  // The child is killed when it has not ended by then (RunResult::timed_out).
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
  // The child's limit of open descriptors (soft and hard), set before exec.
  std::optional<rlim_t> max_open_files;
  // The child's limit of address space in bytes (soft and hard), set before exec.
  std::optional<rlim_t> max_address_space;
  // The working directory (which must be empty) is removed once the child
  // is in it, before exec.
  bool remove_cwd = false;
  // Standard streams (0, 1, 2) the child starts with closed, as the shell's
  // `<&-`, `>&-` and `2>&-` leave them; what it writes there is lost, so the
  // result's bytes of a closed stream stay empty.
  std::vector<int> closed_streams;
};

struct RunResult {
  int exit_status = -1;  // -1: killed by a signal or timed out
  bool timed_out = false;
  std::string stdout_bytes;  // the pty's output when stdout is a pty
  std::string stderr_bytes;
  // The most memory the child held at once, in KiB (its ru_maxrss). It
  // counts what the child was forked with too, a copy of the test's own
  // pages: compare runs made from a test that holds little.
  long peak_kib = 0;
};

// The argument list of a run: none for "", else that one argument.
std::vector<std::string> args_of(const char* first);

// Runs tipwell with `args` (not counting the program name) in the tree.
RunResult run_tipwell(const TempTree& tree, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// Why a test cannot do here what only root may (run the binary as uid
// 65534, make a device node): "" when it runs as root, else the reason
// to skip with, naming `what`.
std::string needs_root(const std::string& what);

// The exact error line for an OS error number, as tipwell renders it.
std::string os_error_line(int code);

// Makes `path` a character device with the numbers of /dev/full, where
// every write fails with ENOSPC (a link to /dev/full would not do where
// links are refused). Returns "" when it is in place, else why it cannot
// be: not root, or a filesystem that does not allow devices.
std::string place_full_device(const std::string& path);

}  // namespace tipwell::testing

#endif  // TIPWELL_TESTS_E2E_SUPPORT_H_
