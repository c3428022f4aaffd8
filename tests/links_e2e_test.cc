// Funding manifests and READMEs through the real binary: which links a
// run files from them and under which project, and the run's end when
// one cannot be read.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace tipwell::testing {
namespace {

const std::string kHeader = "Projects,Support Links\n";

struct ExportCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::string csv;  // after the header
};

const ExportCase kExportCases[] = {
    {"manifests file under the parent of their folder",
     {
         {"FUNDING.yml", "ko_fi: top\n"},
         {".github/FUNDING.yml", "ko_fi: top-github\n"},
         {"lib/FUNDING.yml", "ko_fi: lib-itself\n"},
         {"pkg/.github/FUNDING.yml", "github: [a, b]\npatreon: p\n"},
         {"deps/acme/.github/funding.YML", "liberapay: acme\n"},
         {"quiet/.github/FUNDING.yml", "github: 12345\nko_fi: ~\n"},
         {"broken/.github/FUNDING.yml", "ko_fi: ok\nliberapay: [\n"},
     },
     "acme,https://liberapay.com/acme\n"
     "pkg,\"https://github.com/sponsors/a\nhttps://github.com/sponsors/b\n"
     "https://www.patreon.com/p\"\n"},
    // As manifests commonly write them: one name, one address, each link
    // at the place of its entry; a single value that is not text still
    // counts for nothing.
    {"a single text under github or custom is a list of one",
     {
         {"name/.github/FUNDING.yml", "github: octo\n"},
         {"address/.github/FUNDING.yml", "custom: https://example.com/give # ours\n"},
         {"mixed/.github/FUNDING.yml",
          "patreon: p\ngithub: 'octo'\nko_fi: k\ncustom: \"https://example.com/give\"\n"},
         {"numbers/.github/FUNDING.yml", "github: 12345\ncustom: ~\n"},
     },
     "address,https://example.com/give\n"
     "mixed,\"https://www.patreon.com/p\nhttps://github.com/sponsors/octo\n"
     "https://ko-fi.com/k\nhttps://example.com/give\"\n"
     "name,https://github.com/sponsors/octo\n"},
    // Only the handle !! with a core suffix makes a value a number; what a
    // %TAG directive makes of a handle does not matter.
    {"tags count by the handle as written",
     {
         {"verbatim/.github/FUNDING.yml", "patreon: !<tag:yaml.org,2002:int> 5\n"},
         {"local/.github/FUNDING.yml",
          "%TAG !! tag:example.com,2000:\n---\nko_fi: !!int 5\nliberapay: !!str 6\n"},
         {"named/.github/FUNDING.yml",
          "%TAG !e! tag:yaml.org,2002:\n---\ngithub: [!e!int 7, &n !!int 8]\n"},
         {"escaped/.github/FUNDING.yml",
          "ko_fi: !!%69nt 9\nliberapay: !!%73tr 9\npatreon: !!int%00 9\n"},
     },
     "escaped,\"https://liberapay.com/9\n"
     "https://www.patreon.com/9\"\n"
     "local,https://liberapay.com/6\n"
     "named,https://github.com/sponsors/7\n"
     "verbatim,https://www.patreon.com/5\n"},
    {"a README's link displaces the manifest's links",
     {
         {"lib/.github/FUNDING.yml", "ko_fi: from-manifest\nliberapay: too\n"},
         {"lib/README.md", "Support: https://ko-fi.com/from-readme\n"},
     },
     "lib,https://ko-fi.com/from-readme\n"},
    {"README links",
     {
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
     },
     "Mixed,https://Ko-Fi.com/Case\n"
     "lib,https://www.patreon.com/alice\n"
     "many,http://paypal.me/three\n"
     "quiet,https://ko-fi.com/kept\n"},
};

TEST(LinksEndToEnd, ExportedLinksOfEachTree) {
  for (const ExportCase& c : kExportCases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    for (const auto& [path, content] : c.files) tree.write(path, content);
    const RunResult run = run_tipwell(tree, {"export"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.stdout_bytes, "");
    EXPECT_EQ(tree.read("tipwell.csv"), kHeader + c.csv);
  }
}

TEST(LinksEndToEnd, DanglingLinkAndFolderNamedLikeAManifestAreSkipped) {
  TempTree tree({{"ok/.github/FUNDING.yml", "ko_fi: ok\n"}});
  tree.mkdir("dangling/.github");
  tree.symlink("missing.yml", "dangling/.github/FUNDING.yml");
  tree.mkdir("folder/.github/FUNDING.yml");
  tree.write("folder/.github/FUNDING.yml/inner.txt", "x");
  const RunResult run = run_tipwell(tree, {"export"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.stderr_bytes.find("Error"), std::string::npos);
  EXPECT_EQ(tree.read("tipwell.csv"), kHeader + "ok,https://ko-fi.com/ok\n");
}

// Root reads whatever the mode bits say, so the run drops to uid 65534.
// Whatever the argument, the walk's list is read before any command runs.
TEST(LinksEndToEnd, UnreadableFileEndsTheRun) {
  if (const std::string why = needs_root("run tipwell as uid 65534"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const struct {
    std::vector<std::pair<std::string, std::string>> files;
    const char* unreadable;
    mode_t mode;
    std::vector<const char*> args;
  } cases[] = {
      {{
           {"a/.github/FUNDING.yml", "ko_fi: a\n"},
           {"b/.github/FUNDING.yml", "ko_fi: b\n"},
           {"c/.github/FUNDING.yml", "ko_fi: c\n"},
           {"c/README.md", "https://ko-fi.com/readme\n"},
       },
       "b/.github/FUNDING.yml",
       0600,
       {"", "export", "--help"}},
      {{
           {"a/README.md", "https://ko-fi.com/a\n"},
           {"b/README.md", "https://ko-fi.com/b\n"},
           {"c/README.md", "https://ko-fi.com/c\n"},
       },
       "b/README.md",
       0000,
       {"", "export"}},
  };
  for (const auto& c : cases) {
    for (const char* arg : c.args) {
      SCOPED_TRACE(std::string(c.unreadable) + " " + arg);
      TempTree tree;
      for (const auto& [path, content] : c.files) tree.write(path, content);
      tree.chmod(c.unreadable, c.mode);
      RunOptions options;
      options.as_nobody = true;
      const RunResult run = run_tipwell(tree, args_of(arg), options);
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.stdout_bytes, "");
      EXPECT_EQ(run.stderr_bytes,
                "Error: Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }\n");
      EXPECT_FALSE(tree.exists("tipwell.csv"));
    }
  }
}

}  // namespace
}  // namespace tipwell::testing
