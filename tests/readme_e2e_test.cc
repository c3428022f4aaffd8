// README links through the real binary: what a run files from READMEs, and
// the error line when one cannot be read.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace tipwell::testing {
namespace {

TEST(ReadmeEndToEnd, ReadmeLinksAreExported) {
  TempTree tree({
      // The README runs after the manifest, so its link displaces the
      // manifest's two.
      {"lib/.github/FUNDING.yml", "ko_fi: alice\nliberapay: alice\n"},
      {"lib/README.md",
       "Sponsor on [GitHub](https://github.com/sponsors/alice) or\n"
       "[Patreon](https://www.patreon.com/alice).\n"},
      {"many/README.md",
       "https://ko-fi.com/one\nhttps://opencollective.com/two\nhttp://paypal.me/three\n"},
      {"quiet/.github/FUNDING.yml", "ko_fi: kept\n"},
      {"quiet/README.md", "https://buymeacoffee.com/bare and https://example.com\n"},
      {"README.md", "https://ko-fi.com/top-level-has-no-project\n"},
      {"Mixed/readme.MD", "(https://Ko-Fi.com/Case).\n"},
  });
  const RunResult run = run_tipwell(tree, {"export"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.stdout_bytes, "");
  EXPECT_EQ(tree.read("tipwell.csv"),
            "Projects,Support Links\n"
            "Mixed,https://Ko-Fi.com/Case\n"
            "lib,https://www.patreon.com/alice\n"
            "many,http://paypal.me/three\n"
            "quiet,https://ko-fi.com/kept\n");
}

// Root reads whatever the mode bits say, so the run drops to uid 65534.
TEST(ReadmeEndToEnd, UnreadableReadmeEndsTheRun) {
  if (const std::string why = needs_root("run tipwell as uid 65534"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  for (const char* arg : {"", "export"}) {
    SCOPED_TRACE(arg);
    TempTree tree({
        {"a/README.md", "https://ko-fi.com/a\n"},
        {"b/README.md", "https://ko-fi.com/b\n"},
        {"c/README.md", "https://ko-fi.com/c\n"},
    });
    tree.chmod("b/README.md", 0000);
    RunOptions options;
    options.as_nobody = true;
    const RunResult run = run_tipwell(tree, args_of(arg), options);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.stdout_bytes, "");
    EXPECT_EQ(run.stderr_bytes, os_error_line(EACCES));
    EXPECT_FALSE(tree.exists("tipwell.csv"));
  }
}

}  // namespace
}  // namespace tipwell::testing
