// Funding manifests through the real binary: where they file their links,
// and the run's end when one cannot be read.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace tipwell::testing {
namespace {

const std::string kHeader = "Projects,Support Links\n";

// Only the folder right above .github names the project, so deps/acme gives "acme", and the file
// name matches in either case. Manifests outside a .github folder, or in the top-level one, give
// no row. The unclosed list in "broken" also discards the valid ko_fi entry before it, without
// failing the run.
TEST(ManifestEndToEnd, ManifestsFileUnderTheParentOfTheirFolder) {
  TempTree tree({
      {"FUNDING.yml", "ko_fi: top\n"},
      {".github/FUNDING.yml", "ko_fi: top-github\n"},
      {"lib/FUNDING.yml", "ko_fi: lib-itself\n"},
      {"pkg/.github/FUNDING.yml", "github: [a, b]\npatreon: p\n"},
      {"deps/acme/.github/funding.YML", "liberapay: acme\n"},
      {"quiet/.github/FUNDING.yml", "github: 12345\nko_fi: ~\n"},
      {"broken/.github/FUNDING.yml", "ko_fi: ok\nliberapay: [\n"},
  });
  const RunResult run = run_tipwell(tree, {"export"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.stdout_bytes, "");
  EXPECT_EQ(tree.read("tipwell.csv"),
            kHeader +
                "acme,https://liberapay.com/acme\n"
                "pkg,\"https://github.com/sponsors/a\nhttps://github.com/sponsors/b\n"
                "https://www.patreon.com/p\"\n");
}

// Quotes and the trailing YAML comment are not part of the link. "numbers" gets no row, as neither
// a number nor a null yields a link.
TEST(ManifestEndToEnd, SingleTextUnderGithubOrCustomIsAListOfOne) {
  // As manifests commonly write them: one name, one address, each link at
  // the place of its entry; a single value that is not text still counts
  // for nothing.
  TempTree tree({
      {"name/.github/FUNDING.yml", "github: octo\n"},
      {"address/.github/FUNDING.yml", "custom: https://example.com/give # ours\n"},
      {"mixed/.github/FUNDING.yml",
       "patreon: p\ngithub: 'octo'\nko_fi: k\ncustom: \"https://example.com/give\"\n"},
      {"numbers/.github/FUNDING.yml", "github: 12345\ncustom: ~\n"},
  });
  const RunResult run = run_tipwell(tree, {"export"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(tree.read("tipwell.csv"),
            kHeader +
                "address,https://example.com/give\n"
                "mixed,\"https://www.patreon.com/p\nhttps://github.com/sponsors/octo\n"
                "https://ko-fi.com/k\nhttps://example.com/give\"\n"
                "name,https://github.com/sponsors/octo\n");
}

// Escapes in the suffix are decoded before it is judged: %69nt reads as int, so that value is
// dropped, while %73tr reads as str and int%00 is not int, so both of those stay text. In "named",
// 7 is kept although its handle resolves to the core int tag, and 8 is dropped despite the anchor
// before its tag.
TEST(ManifestEndToEnd, TagsCountByTheHandleAsWritten) {
  // Only the handle !! with a core suffix makes a value a number; what a
  // %TAG directive makes of a handle does not matter.
  TempTree tree({
      {"verbatim/.github/FUNDING.yml", "patreon: !<tag:yaml.org,2002:int> 5\n"},
      {"local/.github/FUNDING.yml",
       "%TAG !! tag:example.com,2000:\n---\nko_fi: !!int 5\nliberapay: !!str 6\n"},
      {"named/.github/FUNDING.yml",
       "%TAG !e! tag:yaml.org,2002:\n---\ngithub: [!e!int 7, &n !!int 8]\n"},
      {"escaped/.github/FUNDING.yml",
       "ko_fi: !!%69nt 9\nliberapay: !!%73tr 9\npatreon: !!int%00 9\n"},
  });
  const RunResult run = run_tipwell(tree, {"export"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(tree.read("tipwell.csv"), kHeader +
                                          "escaped,\"https://liberapay.com/9\n"
                                          "https://www.patreon.com/9\"\n"
                                          "local,https://liberapay.com/6\n"
                                          "named,https://github.com/sponsors/7\n"
                                          "verbatim,https://www.patreon.com/5\n");
}

// Both manifest links go, not just the one for the same service as the README's link.
TEST(ManifestEndToEnd, ReadmeLinkDisplacesTheManifestsLinks) {
  TempTree tree({
      {"lib/.github/FUNDING.yml", "ko_fi: from-manifest\nliberapay: too\n"},
      {"lib/README.md", "Support: https://ko-fi.com/from-readme\n"},
  });
  const RunResult run = run_tipwell(tree, {"export"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(tree.read("tipwell.csv"), kHeader + "lib,https://ko-fi.com/from-readme\n");
}

TEST(ManifestEndToEnd, DanglingLinkAndFolderNamedLikeAManifestAreSkipped) {
  TempTree tree({{"ok/.github/FUNDING.yml", "ko_fi: ok\n"}});
  tree.mkdir("dangling/.github");
  // The target is relative to the link's own folder, where no missing.yml exists.
  tree.symlink("missing.yml", "dangling/.github/FUNDING.yml");
  tree.mkdir("folder/.github/FUNDING.yml");
  tree.write("folder/.github/FUNDING.yml/inner.txt", "x");
  const RunResult run = run_tipwell(tree, {"export"});
  EXPECT_EQ(run.exit_status, 0);
  // Other output on stderr is allowed; only an error report would fail the test.
  EXPECT_EQ(run.stderr_bytes.find("Error"), std::string::npos);
  EXPECT_EQ(tree.read("tipwell.csv"), kHeader + "ok,https://ko-fi.com/ok\n");
}

TEST(ManifestEndToEnd, UnreadableManifestEndsTheRun) {
  if (const std::string why = needs_root("run tipwell as uid 65534"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  // Even --help must fail, which shows that the manifests are read before the argument is acted
  // on.
  for (const char* arg : {"", "export", "--help"}) {
    SCOPED_TRACE(arg);
    // A new tree for each argument keeps one run's files from affecting the check for tipwell.csv
    // in the next.
    TempTree tree({
        {"a/.github/FUNDING.yml", "ko_fi: a\n"},
        {"b/.github/FUNDING.yml", "ko_fi: b\n"},
        {"c/.github/FUNDING.yml", "ko_fi: c\n"},
        {"c/README.md", "https://ko-fi.com/readme\n"},
    });
    // Mode 0600 leaves reading to the owner, so the run has to drop root, which would ignore the
    // mode bits.
    tree.chmod("b/.github/FUNDING.yml", 0600);
    RunOptions options;
    options.as_nobody = true;
    const RunResult run = run_tipwell(tree, args_of(arg), options);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.stdout_bytes, "");
    EXPECT_EQ(run.stderr_bytes,
              "Error: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }\n");
    // Nothing partial may be written, although the manifests in a and c are readable.
    EXPECT_FALSE(tree.exists("tipwell.csv"));
  }
}

}  // namespace
}  // namespace tipwell::testing
