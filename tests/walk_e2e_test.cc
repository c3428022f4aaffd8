// Directories that uid 65534 may not list or search: through the built
// binary, and through the walk itself in a child process that runs as
// that user (root ignores permission bits).
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "staged_filing.h"
#include "walk.h"
#include "worker_pool.h"

namespace tipwell::testing {
namespace {

constexpr const char* kSearchDenied =
    "Error: Custom { kind: PermissionDenied, error: Error { depth: 0, inner: Io { "
    "path: Some(\".\"), err: Os { code: 13, kind: PermissionDenied, "
    "message: \"Permission denied\" } } } }\n";

// The walk's lists as "R path" and "F path" lines (each list sorted), or
// "E" and the error's rendering.
std::string describe(Result<ProjectFiles>& files) {
  if (!files.ok()) return "E " + files.error().render() + "\n";
  std::string out;
  std::vector<std::string>& readmes = files.value().readme_paths;
  std::vector<std::string>& manifests = files.value().funding_paths;
  std::sort(readmes.begin(), readmes.end());
  std::sort(manifests.begin(), manifests.end());
  for (const std::string& path : readmes) out += "R " + path + "\n";
  for (const std::string& path : manifests) out += "F " + path + "\n";
  return out;
}

// Started anew as the helper of walk_as_nobody (a fresh process, so that
// no thread of the parent's is missing from it), this test program walks
// as uid/gid 65534, writes what it found to standard output and ends
// before any test runs.
[[maybe_unused]] const bool kRanAsWalkHelper = [] {
  const char* const dir = std::getenv("TIPWELL_WALK_HELPER_DIR");  // NOLINT(concurrency-mt-unsafe)
  const char* const threads =
      std::getenv("TIPWELL_WALK_HELPER_THREADS");  // NOLINT(concurrency-mt-unsafe)
  if (dir == nullptr || threads == nullptr) return false;
  if (::chdir(dir) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
      ::setuid(65534) != 0) {
    ::_exit(125);
  }
  const WorkerPool pool(std::strtoul(threads, nullptr, 10));
  Result<ProjectFiles> files = collect_project_files(pool);
  const std::string out = describe(files);
  for (size_t done = 0; done < out.size();) {
    const ssize_t n = ::write(1, out.data() + done, out.size() - done);
    if (n <= 0) ::_exit(124);
    done += static_cast<size_t>(n);
  }
  ::_exit(0);
}();

// What collect_project_files returns when run as uid/gid 65534 in `dir`
// of the tree, on a pool of `threads`, as describe() writes it.
std::string walk_as_nobody(const TempTree& tree, const std::string& dir, size_t threads) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "pipe failed";
  std::string dir_setting = "TIPWELL_WALK_HELPER_DIR=" + tree.at(dir);
  std::string threads_setting = "TIPWELL_WALK_HELPER_THREADS=" + std::to_string(threads);
  char program[] = "tipwell_e2e_tests";
  char* const argv[] = {program, nullptr};
  char* const envp[] = {dir_setting.data(), threads_setting.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::execve("/proc/self/exe", argv, envp);
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return out;
}

// A subdirectory that others may search but not read, and one that they
// may read but not search: from the first nothing is listed; the second
// is listed, so its files are found by name, but nothing below it can be
// opened.
TEST(WalkPermissions, UnlistableSubdirectoriesAreSkipped) {
  if (const std::string why = needs_root("walk and run tipwell as uid 65534"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  TempTree tree({{"a/README.md", "https://ko-fi.com/a\n"},
                 {"a/locked/README.md", "https://ko-fi.com/locked\n"},
                 {"a/locked/deeper/.github/FUNDING.yml", "ko_fi: deeper\n"},
                 {"a/noexec/README.md", "https://ko-fi.com/noexec\n"},
                 {"a/noexec/sub/FUNDING.yml", "ko_fi: sub\n"},
                 {"b/.github/FUNDING.yml", "ko_fi: b\n"}});
  tree.chmod("a/locked", 0711);
  tree.chmod("a/noexec", 0744);
  for (const size_t threads : std::initializer_list<size_t>{1, 2, 16}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(walk_as_nobody(tree, "", threads),
              "R ./a/README.md\n"
              "R ./a/noexec/README.md\n"
              "F ./b/.github/FUNDING.yml\n");
  }
  RunOptions options;
  options.as_nobody = true;
  const RunResult run = run_tipwell(tree, {"list"}, options);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.stderr_bytes, "");
}

// Search permission without read permission on the working directory:
// "." can be looked up but not listed, so both lists are empty.
TEST(WalkPermissions, UnlistableWorkingDirectory) {
  if (const std::string why = needs_root("walk and run tipwell as uid 65534"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  TempTree tree(
      {{"top/README.md", "https://ko-fi.com/top\n"}, {"top/sub/FUNDING.yml", "ko_fi: sub\n"}});
  tree.chmod("top", 0711);
  EXPECT_EQ(walk_as_nobody(tree, "top", 2), "");
  RunOptions options;
  options.as_nobody = true;
  options.cwd = "top";
  for (const char* threads : {"1", "16"}) {
    SCOPED_TRACE(threads);
    options.env = {std::string("TIPWELL_THREADS=") + threads};
    const RunResult run = run_tipwell(tree, {"list"}, options);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.stderr_bytes, "");
  }
}

// Without search permission even "." cannot be looked up: the walk's only
// item is that failure, and the run ends with its line.
TEST(WalkPermissions, WorkingDirectoryWithoutSearchPermission) {
  if (const std::string why = needs_root("walk and run tipwell as uid 65534"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  TempTree tree({{"top/README.md", "https://ko-fi.com/top\n"}});
  tree.chmod("top", 0744);
  EXPECT_EQ(walk_as_nobody(tree, "top", 2),
            std::string("E ") + (kSearchDenied + std::strlen("Error: ")));
  RunOptions options;
  options.as_nobody = true;
  options.cwd = "top";
  for (const char* env :
       {"TIPWELL_THREADS=1", "TIPWELL_THREADS=0", "TIPWELL_NUM_CPUS=3", "TIPWELL_THREADS=junk"}) {
    SCOPED_TRACE(env);
    options.env = {env};
    const RunResult run = run_tipwell(tree, {}, options);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.stdout_bytes, "");
    EXPECT_EQ(run.stderr_bytes, kSearchDenied);
  }
}

// A working directory removed before the run lists as empty: the table
// has no rows, and the export, after its first status line, cannot
// create its file there.
TEST(WalkRemoved, RemovedWorkingDirectoryListsAsEmpty) {
  TempTree tree;
  RunOptions options;
  options.cwd = "gone";
  options.remove_cwd = true;
  for (const char* threads : {"1", "16"}) {
    SCOPED_TRACE(threads);
    options.env = {std::string("TIPWELL_THREADS=") + threads};
    tree.mkdir("gone");
    const RunResult table = run_tipwell(tree, {}, options);
    EXPECT_EQ(table.exit_status, 0);
    EXPECT_EQ(table.stderr_bytes, "");
    options.remove_cwd = false;
    tree.mkdir("empty");
    options.cwd = "empty";
    EXPECT_EQ(table.stdout_bytes, run_tipwell(tree, {}, options).stdout_bytes);
    options.cwd = "gone";
    options.remove_cwd = true;
    tree.mkdir("gone");
    const RunResult exported = run_tipwell(tree, {"export"}, options);
    EXPECT_EQ(exported.exit_status, 1);
    EXPECT_EQ(exported.stdout_bytes, "");
    EXPECT_EQ(exported.stderr_bytes,
              "[INFO] Writing results to tipwell.csv.\n" + os_error_line(ENOENT));
  }
}

}  // namespace
}  // namespace tipwell::testing
