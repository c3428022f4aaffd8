// The command choice and the single error line, through the real binary.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace tipwell::testing {
namespace {

constexpr const char* kManifest = "lib/.github/FUNDING.yml";

// Only the exact word counts: other case, a trailing space or a later position do not select the
// export. {""} passes one empty argument, which is not the same as passing none.
TEST(Commands, OtherFirstArgumentsRunNothing) {
  const std::vector<std::vector<std::string>> arguments = {
      {"EXPORT"}, {"Export"},         {"export "}, {"--help"},         {"-h"},
      {""},       {"list", "export"}, {"\xff"},    {"export", "\xff"},
  };
  for (const auto& args : arguments) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    // The tree holds a project, so silence cannot come from having nothing to report.
    TempTree tree({{kManifest, "ko_fi: alice\n"}});
    const RunResult run = run_tipwell(tree, args);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.stdout_bytes, "");
    EXPECT_EQ(run.stderr_bytes, "");
    EXPECT_FALSE(tree.exists("tipwell.csv"));
  }
}

TEST(Commands, ExportIgnoresWhatFollows) {
  TempTree plain({{kManifest, "ko_fi: alice\n"}});
  TempTree more({{kManifest, "ko_fi: alice\n"}});
  const RunResult a = run_tipwell(plain, {"export"});
  const RunResult b = run_tipwell(more, {"export", "--force", "x"});
  EXPECT_EQ(a.exit_status, 0);
  EXPECT_EQ(b.exit_status, 0);
  EXPECT_EQ(a.stderr_bytes, b.stderr_bytes);
  EXPECT_EQ(plain.read("tipwell.csv"), more.read("tipwell.csv"));
  // read() gives "" for a missing file, so the comparison above would also hold if neither run had
  // written one.
  EXPECT_EQ(plain.read("tipwell.csv"), "Projects,Support Links\nlib,https://ko-fi.com/alice\n");
}

// Without search permission on the working directory even "." cannot be
// looked up, which ends the walk before any command is chosen.
TEST(Commands, WalkFailureEndsTheRunBeforeAnyCommand) {
  if (const std::string why = needs_root("run tipwell as uid 65534"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  for (const char* arg : {"", "export"}) {
    SCOPED_TRACE(arg);
    TempTree tree({{"a/README.md", "https://ko-fi.com/a\n"}});
    tree.chmod("a", 0744);  // readable, not searchable, by others
    RunOptions options;
    // The run still starts inside "a", because the harness changes directory before it drops root.
    options.as_nobody = true;
    options.cwd = "a";
    // args_of turns "" into no argument at all, so the rounds cover a bare run and an export.
    const RunResult run = run_tipwell(tree, args_of(arg), options);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.stdout_bytes, "");
    EXPECT_EQ(run.stderr_bytes,
              "Error: Custom { kind: PermissionDenied, error: Error { depth: 0, inner: Io { "
              "path: Some(\".\"), err: Os { code: 13, kind: PermissionDenied, "
              "message: \"Permission denied\" } } } }\n");
    EXPECT_FALSE(tree.exists("a/tipwell.csv"));
  }
}

TEST(Commands, UnreadableReadmeEndsTheRunWhateverTheArgument) {
  if (const std::string why = needs_root("run tipwell as uid 65534"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  for (const char* arg : {"--help", "export"}) {
    SCOPED_TRACE(arg);
    TempTree tree({{"lib/README.md", "https://ko-fi.com/a\n"}});
    // Root owns the file, so 0600 shuts out uid 65534 while the folders stay open to it.
    tree.chmod("lib/README.md", 0600);
    RunOptions options;
    options.as_nobody = true;
    // In a readable tree "--help" ends with 0 and no output; status 1 here shows that the README
    // is read first.
    const RunResult run = run_tipwell(tree, {arg}, options);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.stdout_bytes, "");
    EXPECT_EQ(run.stderr_bytes, os_error_line(13));
  }
}

}  // namespace
}  // namespace tipwell::testing
