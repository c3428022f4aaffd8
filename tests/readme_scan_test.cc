// Which links of a README's text are filed, and how the scan of README files
// reads them and fills a register.
#include "readme_scan.h"

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "platforms.h"
#include "register_entries.h"
#include "search.h"
#include "staged_filing.h"

namespace tipwell {
namespace {

// Checks which links of a README's text are accepted, and how README files are scanned into a
// register. The text tests hand tables of cases to check, which gathers the links that
// for_each_readme_link reports and compares last_readme_link with the end of that list. The
// ScanReadmes tests write files to a temp folder, pass their paths to scan_readmes and compare the
// register's entries as a map. Only the last accepted link of a README is filed, and paths are
// taken in the order given, so a later README replaces what its project held.
std::vector<std::string> readme_links(std::string_view bytes) {
  std::vector<std::string> links;
  for_each_readme_link(bytes, [&](std::string_view link) { links.emplace_back(link); });
  return links;
}

struct LinksCase {
  const char* name;
  std::string text;
  // The accepted links in the order they stand in the text; an empty list means that none is
  // accepted.
  std::vector<std::string> links;
};

// Runs each text through both readers, so that they cannot drift apart: the last link must be the
// end of the full list, or nullopt when the list is empty.
void check(const std::vector<LinksCase>& cases) {
  for (const LinksCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readme_links(c.text), c.links);
    // What a README files: the last of them, or nothing.
    EXPECT_EQ(last_readme_link(c.text),
              c.links.empty() ? std::nullopt : std::optional<std::string>(c.links.back()));
  }
}

// Closing parentheses and full stops are taken off the end in any mix, so alice.). becomes alice.
// Trimming stops at the first other character from the end: a.b)c(d) loses only its last
// parenthesis.
TEST(ReadmeLinks, TrimmedEnd) {
  check({
      {"markdown link then full stop",
       "Support me on [Ko-fi](https://ko-fi.com/alice).",
       {"https://ko-fi.com/alice"}},
      {"two closing parentheses",
       "(see [it](https://ko-fi.com/alice))",
       {"https://ko-fi.com/alice"}},
      {"full stop, parenthesis, full stop",
       "(at https://ko-fi.com/alice.).",
       {"https://ko-fi.com/alice"}},
      {"inner parentheses and full stops stay",
       "https://ko-fi.com/a.b)c(d)",
       {"https://ko-fi.com/a.b)c(d"}},
      // The host is taken before the trim, and then holds the tail.
      {"tail right after the host", "[Ko-fi](https://ko-fi.com).", {}},
  });
}

// The scheme must be in lower case, while the host is compared without regard to case and after
// percent-decoding. An accepted link is still given back as written, so KO-FI.com keeps its
// capitals. Port 99999 is above the highest port, 65535, and makes the link invalid.
TEST(ReadmeLinks, SchemeAndHostAsWritten) {
  check({
      {"http", "http://ko-fi.com/alice", {"http://ko-fi.com/alice"}},
      {"upper-case host", "https://KO-FI.com/Alice", {"https://KO-FI.com/Alice"}},
      {"percent-encoded host", "https://ko%2Dfi.com/alice", {"https://ko%2Dfi.com/alice"}},
      {"capitals in the scheme", "HTTPS://ko-fi.com/alice Https://ko-fi.com/alice", {}},
      {"user information and port",
       "https://me:pw@ko-fi.com:443/alice",
       {"https://me:pw@ko-fi.com:443/alice"}},
      {"user information naming the host", "https://ko-fi.com@evil.com/alice", {}},
      {"host after the last at sign",
       "https://evil.com@ko-fi.com/alice",
       {"https://evil.com@ko-fi.com/alice"}},
      {"bad port", "https://ko-fi.com:99999/alice", {}},
      {"trailing full stop on the host", "https://ko-fi.com./alice", {}},
      {"accented letter after the top-level part", "https://ko-fi.com\xc3\xa9/alice", {}},
      {"invalid byte ends the link", "https://ko-fi.com/al\xffice", {"https://ko-fi.com/al"}},
  });
}

TEST(ReadmeLinks, AllowList) {
  check({
      {"github sponsors", "https://github.com/sponsors/alice", {}},
      {"bare buy me a coffee", "https://buymeacoffee.com/alice", {}},
      {"buy me a coffee with www.",
       "https://www.buymeacoffee.com/alice",
       {"https://www.buymeacoffee.com/alice"}},
      {"both forms of patreon",
       "https://patreon.com/a https://www.patreon.com/b",
       {"https://patreon.com/a", "https://www.patreon.com/b"}},
      {"www. form of a bare-only host", "https://www.ko-fi.com/alice", {}},
      {"a sub-domain", "https://evil.ko-fi.com/alice", {}},
      {"a longer host", "https://ko-fi.com.evil.com/alice", {}},
      // UTS #46 maps the ligature to "fi"; an accented letter stays one.
      {"a host that maps to a platform's",
       "https://ko-%EF%AC%81.com/alice",
       {"https://ko-%EF%AC%81.com/alice"}},
      {"a host with a letter that is no ASCII", "https://ko-f%C3%AD.com/alice", {}},
      {"an ACE label", "https://xn--ko-fi-.com/alice", {}},
  });
  // Goes through the list itself, so a host added there is tried without a new case here.
  for (const std::string_view host : readme_link_hosts()) {
    const std::string link = "https://" + std::string(host) + "/alice";
    SCOPED_TRACE(link);
    // The link must come back unchanged and as the only one.
    EXPECT_EQ(readme_links(link), std::vector<std::string>{link});
  }
}

// An excluded part is searched for in the whole link, not only at the start of the path: the
// ko-fi.com link is refused because its query contains tidelift.com/security. Case counts, so
// /Debug is accepted.
TEST(ReadmeLinks, Exclusions) {
  check({
      {"open collective debug", "https://opencollective.com/debug/alice", {}},
      {"tidelift security", "https://tidelift.com/security", {}},
      {"anywhere in the link", "https://ko-fi.com/alice?from=tidelift.com/security", {}},
      {"in the user information", "https://opencollective.com/debug@ko-fi.com/a", {}},
      {"case-sensitive", "https://opencollective.com/Debug", {"https://opencollective.com/Debug"}},
      {"other pages of the same hosts",
       "https://opencollective.com/alice https://tidelift.com/funding/github/npm/x",
       {"https://opencollective.com/alice", "https://tidelift.com/funding/github/npm/x"}},
  });
}

// Links come out in the order of the text, whatever their platform. The comma after the first and
// the angle bracket after the last do not become part of them, and the GitHub link between them is
// left out.
TEST(ReadmeLinks, InTextOrder) {
  const std::string text =
      "# Title\n\nhttps://ko-fi.com/one, https://github.com/sponsors/no\n"
      "* [Patreon](https://www.patreon.com/two)\n<https://liberapay.com/three>\n";
  EXPECT_EQ(readme_links(text),
            (std::vector<std::string>{"https://ko-fi.com/one", "https://www.patreon.com/two",
                                      "https://liberapay.com/three"}));
  EXPECT_EQ(readme_links(""), std::vector<std::string>{});
}

// Turns the register's entries into an ordered map, so that the tests need not depend on the order
// in which projects were filed.
std::map<std::string, std::string> entries(SupportLinkRegister& links) {
  const testing::RegisterEntries seen = testing::register_entries(links);
  return {seen.begin(), seen.end()};
}

using testing::TempTree;

// Each accepted link replaces the one before, so only the third is left; they are not joined as
// the links of a manifest are.
TEST(ScanReadmes, LastLinkOfAReadmeRemains) {
  TempTree tree(
      {{"lib/README.md", "https://ko-fi.com/a\nhttps://patreon.com/b\nhttps://liberapay.com/c\n"}});
  SupportLinkRegister links;
  ASSERT_TRUE(scan_readmes({tree.at("lib/README.md")}, links).ok());
  EXPECT_EQ(entries(links),
            (std::map<std::string, std::string>{{"lib", "https://liberapay.com/c"}}));
}

TEST(ScanReadmes, LinksAreFollowedAndOtherFilesSkipped) {
  // Writing inner.txt makes dir/README.md a folder, so that a path with the right name leads to
  // something that is no file.
  TempTree tree({
      {"target.md", "https://ko-fi.com/linked\n"},
      {"real/README.md", "https://ko-fi.com/real\n"},
      {"dir/README.md/inner.txt", "https://ko-fi.com/no\n"},
  });
  tree.mkdir("linked");
  tree.mkdir("dangling");
  // A relative target counts from the folder that holds the link, so this one leads to target.md
  // at the top of the tree. Its link is filed under linked, the folder the path names.
  tree.symlink("../target.md", "linked/README.md");
  tree.symlink("../missing.md", "dangling/README.md");
  SupportLinkRegister links;
  ASSERT_TRUE(
      scan_readmes({tree.at("dangling/README.md"), tree.at("linked/README.md"),
                    tree.at("dir/README.md"), tree.at("gone/README.md"), tree.at("real/README.md")},
                   links)
          .ok());
  EXPECT_EQ(entries(links),
            (std::map<std::string, std::string>{{"linked", "https://ko-fi.com/linked"},
                                                {"real", "https://ko-fi.com/real"}}));
}

// A README runs after the manifests and replaces their links, unless it
// has no accepted link of its own.
TEST(ScanReadmes, LaterReadmeOfTheSameProjectWins) {
  // The three x folders have different parents but are one project, since the project is named by
  // the folder that holds the README. The one in c has no link and so leaves the second one's in
  // place.
  TempTree tree({
      {"a/x/README.md", "https://ko-fi.com/first\n"},
      {"b/x/README.md", "https://ko-fi.com/second\n"},
      {"c/x/README.md", "no links here\n"},
      {"y/README.md", "https://patreon.com/readme\n"},
      {"z/README.md", "https://github.com/sponsors/no\n"},
  });
  SupportLinkRegister links;
  // Puts in place what the manifests would have filed before the scan. The README of y then
  // replaces its entry, while that of z has only a link that is not accepted and leaves the entry
  // alone.
  links.record(tree.at("y/.github/FUNDING.yml"), "https://ko-fi.com/manifest",
               RecordMode::Manifest);
  links.record(tree.at("z/.github/FUNDING.yml"), "https://ko-fi.com/kept", RecordMode::Manifest);
  ASSERT_TRUE(
      scan_readmes({tree.at("a/x/README.md"), tree.at("b/x/README.md"), tree.at("c/x/README.md"),
                    tree.at("y/README.md"), tree.at("z/README.md")},
                   links)
          .ok());
  EXPECT_EQ(entries(links), (std::map<std::string, std::string>{{"x", "https://ko-fi.com/second"},
                                                                {"y", "https://patreon.com/readme"},
                                                                {"z", "https://ko-fi.com/kept"}}));
}

// With no paths the scan succeeds and files nothing.
TEST(ScanReadmes, EmptyListSucceeds) {
  SupportLinkRegister links;
  EXPECT_TRUE(scan_readmes({}, links).ok());
  EXPECT_EQ(entries(links), (std::map<std::string, std::string>{}));
}

// Root reads any file whatever its mode, but no one can read the start of
// a process's own address space: /proc/self/mem is a regular file whose
// first read fails.
TEST(ScanReadmes, FirstReadFailureStopsTheScan) {
  TempTree tree({
      {"before/README.md", "https://ko-fi.com/before\n"},
      {"after/README.md", "https://ko-fi.com/after\n"},
  });
  SupportLinkRegister links;
  // The failing path stands in the middle, so the result shows that the README before it stays
  // filed and the one after it is not reached.
  const Result<void> result = scan_readmes(
      {tree.at("before/README.md"), "/proc/self/mem", tree.at("after/README.md")}, links);
  // The next lines ask for the error, so the test ends here if the scan succeeded.
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().form(), IoError::Form::Os);
  EXPECT_EQ(result.error().code(), EIO);
  EXPECT_EQ(entries(links),
            (std::map<std::string, std::string>{{"before", "https://ko-fi.com/before"}}));
}

}  // namespace
}  // namespace tipwell
