// What a run prints, writes and reports does not depend on how many
// threads list the tree.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace tipwell::testing {
namespace {

const char* const kThreadCounts[] = {"1", "2", "4", "16", "64"};

// Projects in nested node_modules folders: manifests, READMEs that
// replace them, READMEs of the same name in several places, and links of
// several hosts.
void fill(const TempTree& tree) {
  for (int scope = 0; scope < 8; ++scope) {
    for (int pkg = 0; pkg < 25; ++pkg) {
      const std::string name = "p" + std::to_string((scope * 7 + pkg) % 60);
      const std::string dir = "node_modules/s" + std::to_string(scope) + "/" + name;
      if (pkg % 3 == 0) {
        tree.write(dir + "/.github/FUNDING.yml", "github: [a" + std::to_string(pkg) +
                                                     "]\nko_fi: k" + std::to_string(scope) + "\n");
      }
      if (pkg % 2 == 0) {
        tree.write(dir + "/README.md", "see https://ko-fi.com/" + name + std::to_string(scope) +
                                           " and https://liberapay.com/x" + std::to_string(pkg) +
                                           ").\n");
      }
      tree.write(dir + "/node_modules/deep-" + name + "/readme.MD",
                 "https://www.patreon.com/d" + std::to_string(scope) + "\n");
    }
  }
}

RunOptions with_threads(const char* count, bool as_nobody = false) {
  RunOptions options;
  options.env = {std::string("TIPWELL_THREADS=") + count};
  options.as_nobody = as_nobody;
  return options;
}

TEST(ThreadCounts, TableAndExportAreTheSame) {
  TempTree tree;
  fill(tree);
  const RunResult first_table = run_tipwell(tree, {}, with_threads("1"));
  ASSERT_EQ(first_table.exit_status, 0);
  ASSERT_GT(first_table.stdout_bytes.size(), 1000u);
  ASSERT_EQ(run_tipwell(tree, {"export"}, with_threads("1")).exit_status, 0);
  const std::string first_csv = tree.read("tipwell.csv");
  for (const char* count : kThreadCounts) {
    SCOPED_TRACE(count);
    const RunResult table = run_tipwell(tree, {}, with_threads(count));
    EXPECT_EQ(table.exit_status, 0);
    EXPECT_EQ(table.stdout_bytes, first_table.stdout_bytes);
    EXPECT_EQ(table.stderr_bytes, "");
    const RunResult exported = run_tipwell(tree, {"export"}, with_threads(count));
    EXPECT_EQ(exported.exit_status, 0);
    EXPECT_EQ(tree.read("tipwell.csv"), first_csv);
  }
}

// Two files that cannot be read: all manifests are read before any README,
// so the manifest's error is the one reported, whichever a worker met
// first; once the manifest can be read, the README's is.
TEST(ThreadCounts, TheFirstFailureInListOrderIsReported) {
  if (const std::string why = needs_root("run tipwell as uid 65534"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  TempTree tree;
  fill(tree);
  tree.write("node_modules/s0/p0/.github/FUNDING.yml", "ko_fi: locked\n");
  tree.chmod("node_modules/s0/p0/.github/FUNDING.yml", 0600);
  // Opens, then fails at the first read (EIO), for root too.
  tree.symlink("/proc/self/mem", "node_modules/s7/p1/node_modules/deep-p1/README.md");
  for (const char* count : kThreadCounts) {
    SCOPED_TRACE(count);
    const RunResult run = run_tipwell(tree, {}, with_threads(count, /*as_nobody=*/true));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.stdout_bytes, "");
    EXPECT_EQ(run.stderr_bytes, os_error_line(13));
  }
  tree.chmod("node_modules/s0/p0/.github/FUNDING.yml", 0644);
  for (const char* count : kThreadCounts) {
    SCOPED_TRACE(count);
    const RunResult run = run_tipwell(tree, {"export"}, with_threads(count, true));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.stdout_bytes, "");
    EXPECT_EQ(run.stderr_bytes, os_error_line(5));
    EXPECT_FALSE(tree.exists("tipwell.csv"));
  }
}

}  // namespace
}  // namespace tipwell::testing
