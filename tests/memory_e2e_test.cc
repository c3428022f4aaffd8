// Runs that run out of memory, through the built binary: whatever thread
// meets the failed allocation, the run ends with the one error line and
// status 1, never with an abort.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "out_of_memory.h"

namespace tipwell::testing {
namespace {

constexpr rlim_t kMiB = rlim_t{1} << 20;

RunOptions limited(const std::string& threads, rlim_t address_space) {
  RunOptions options;
  options.env = {"TIPWELL_THREADS=" + threads};
  options.max_address_space = address_space;
  options.timeout = std::chrono::seconds(60);
  return options;
}

// A README of 30 GiB that takes no room on the disk: reading it whole
// cannot be had within the limit, on whichever thread reads it, and the
// export creates no file.
TEST(HostileMemory, HugeSparseReadmeEndsWithOutOfMemory) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtimes handle a failed allocation";
  TempTree tree({{"a/README.md", "https://ko-fi.com/a"}, {"z/README.md", "https://ko-fi.com/z"}});
  tree.mkdir("huge");
  const int fd = ::open(tree.at("huge/README.md").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{30} << 30), 0);
  ::close(fd);
  for (const char* threads : {"1", "2", "16"}) {
    for (const char* command : {"", "export"}) {
      SCOPED_TRACE(std::string(threads) + " threads, command '" + command + "'");
      const RunResult run = run_tipwell(tree, args_of(command), limited(threads, 1024 * kMiB));
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.stdout_bytes, "");
      EXPECT_EQ(run.stderr_bytes, kOutOfMemoryLine);
      EXPECT_FALSE(tree.exists("tipwell.csv"));
    }
  }
}

// From a limit too small for the program to start up to one it runs in,
// every run ends in one of two ways: the table, or the one error line.
// Allocations fail wherever they happen to come first: in the pool's
// threads, the listings, the files' buffers, the register, the table.
TEST(HostileMemory, EveryLimitGivesTheTableOrTheErrorLine) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtimes handle a failed allocation";
  TempTree tree;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "pkg" + std::to_string(i);
    tree.write("node_modules/" + name + "/README.md",
               "# " + name + "\n\nhttps://ko-fi.com/" + name + " " + std::string(2000, 'x'));
    if (i % 10 == 0) {
      tree.write("node_modules/" + name + "/.github/FUNDING.yml", "github: [a, b]\npatreon: p\n");
    }
  }
  const RunResult unlimited = run_tipwell(tree, {});
  ASSERT_EQ(unlimited.exit_status, 0);
  ASSERT_EQ(unlimited.stderr_bytes, "");
  for (const char* threads : {"1", "4", "16"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    int out_of_memory = 0;
    bool succeeded = false;
    // Fine steps: the run needs only a few hundred KiB more than the
    // loader does, and steps of an eighth could jump from a limit where
    // the program cannot start to one where it finishes.
    for (rlim_t limit = 2 * kMiB; !succeeded && limit < 4096 * kMiB; limit += limit / 64) {
      SCOPED_TRACE(std::to_string(limit) + " bytes of address space");
      const RunResult run = run_tipwell(tree, {}, limited(threads, limit));
      // Too small for the dynamic loader to map the C library: the
      // program never started.
      if (run.exit_status == 127 && run.stdout_bytes.empty()) continue;
      ASSERT_FALSE(run.timed_out);
      if (run.exit_status == 0) {
        EXPECT_EQ(run.stderr_bytes, "");
        EXPECT_TRUE(run.stdout_bytes == unlimited.stdout_bytes);
        succeeded = true;
      } else {
        ASSERT_EQ(run.exit_status, 1) << run.stderr_bytes;
        ASSERT_EQ(run.stderr_bytes, kOutOfMemoryLine);
        ++out_of_memory;
      }
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(out_of_memory, 0);
  }
}

}  // namespace
}  // namespace tipwell::testing
