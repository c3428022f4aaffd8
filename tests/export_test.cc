// export_results_csv over a register of its own, in a scratch directory.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "results_export.h"
#include "search.h"
#include "status.h"

namespace tipwell {
namespace {

namespace fs = std::filesystem;

// Runs each test in a fresh directory and keeps what it writes to stderr.
class ExportInScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/tipwell-export-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    char path[] = "/tmp/tipwell-stderr-XXXXXX";
    err_file_ = ::mkstemp(path);
    ASSERT_GE(err_file_, 0);
    ::unlink(path);
    saved_err_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    ::dup2(err_file_, STDERR_FILENO);
  }
  void TearDown() override {
    ::dup2(saved_err_, STDERR_FILENO);
    ::close(saved_err_);
    ::close(err_file_);
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  std::string stderr_bytes() const {
    std::string bytes;
    char buf[4096];
    ::lseek(err_file_, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(err_file_, buf, sizeof buf)) > 0;) {
      bytes.append(buf, static_cast<size_t>(n));
    }
    return bytes;
  }
  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  std::string dir_;
  fs::path old_cwd_;
  int err_file_ = -1;
  int saved_err_ = -1;
};

// Whether `body` returns true in a child process within `limit`. A lock
// that the parent left held makes the child wait for ever on it: it is
// killed then, and the check fails instead of hanging the test.
template <typename Body>
bool true_in_child_within(std::chrono::seconds limit, Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body() ? 0 : 1);
  if (pid < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const char kInfoMessage[] = " Writing results to tipwell.csv.";
const char kSuccessMessage[] = " Results exported to tipwell.csv.";

TEST_F(ExportInScratchDir, WritesEveryEntryInPassOrder) {
  SupportLinkRegister links;
  links.record("./lib/README.md", "https://ko-fi.com/a", RecordMode::Readme);
  links.record("./x/two/.github/FUNDING.yml", "https://ko-fi.com/b\nhttps://liberapay.com/c",
               RecordMode::Manifest);
  links.record("./q\"uote/README.md", "https://ko-fi.com/d", RecordMode::Readme);
  links.record("./README.md", "https://ko-fi.com/nobody", RecordMode::Readme);
  // The register's pass is sorted by name.
  ASSERT_TRUE(export_results_csv(links).ok());
  EXPECT_EQ(read_file("tipwell.csv"),
            "Projects,Support Links\n"
            "lib,https://ko-fi.com/a\n"
            "\"q\"\"uote\",https://ko-fi.com/d\n"
            "two,\"https://ko-fi.com/b\nhttps://liberapay.com/c\"\n");
  const bool colour = colour_enabled();
  EXPECT_EQ(stderr_bytes(), status_line(StatusTag::Info, kInfoMessage, colour) +
                                status_line(StatusTag::Success, kSuccessMessage, colour));
}

TEST_F(ExportInScratchDir, FailedRecordWriteLeavesTheRegisterUsable) {
  SupportLinkRegister links;
  for (int i = 0; i < 300; ++i) {
    links.record("./project-" + std::to_string(i) + "/README.md",
                 "https://ko-fi.com/some-long-account-name-" + std::to_string(i),
                 RecordMode::Readme);
  }
  if (const std::string why = testing::place_full_device("tipwell.csv"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const Result<void> r = export_results_csv(links);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().render(),
            "Custom { kind: Other, error: Error(Io(Os { code: 28, kind: "
            "StorageFull, message: \"No space left on device\" })) }");
  EXPECT_EQ(stderr_bytes(), status_line(StatusTag::Info, kInfoMessage, colour_enabled()));
  // The pass let go of the lock on its way out: another pass takes it and
  // meets every entry (in a child, so that a lock left held fails the
  // check rather than hanging it), and so does a record.
  EXPECT_TRUE(true_in_child_within(std::chrono::seconds(20),
                                   [&links] { return links.sorted_entries().size() == 300; }));
  EXPECT_TRUE(true_in_child_within(std::chrono::seconds(20), [&links] {
    links.record("./one-more/README.md", "https://ko-fi.com/one-more", RecordMode::Readme);
    return true;
  }));
}

TEST_F(ExportInScratchDir, OpenFailureIsTheOsErrorUnchanged) {
  SupportLinkRegister links;
  fs::create_directory("tipwell.csv");
  const Result<void> r = export_results_csv(links);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().form(), IoError::Form::Os);
  EXPECT_EQ(r.error().code(), EISDIR);
  EXPECT_EQ(stderr_bytes(), status_line(StatusTag::Info, kInfoMessage, colour_enabled()));
}

}  // namespace
}  // namespace tipwell
