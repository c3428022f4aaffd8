// The funding manifest reader: the links a manifest text yields, and the
// reading of manifest files into a register.
#include "manifest.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "io_error.h"
#include "register_entries.h"
#include "search.h"
#include "staged_filing.h"

namespace tipwell {
namespace {

// Checks how a funding manifest's YAML becomes lines of support links, and how manifest files are
// then filed in a register. The table cases go through manifest_link_text, which answers with the
// links joined by line feeds, or with nullopt when there are none or the text is refused. Two
// further tests measure how much link text a manifest may ask for. The fixture gives each
// remaining test a temp folder and a register, and read_funding_manifests gets a list of paths
// whose order matters: a later manifest replaces an earlier one of its project, and a failed read
// stops the rest.
struct ManifestCase {
  const char* name;
  // Held as a std::string so that a case can carry a NUL byte and the helpers can build long
  // texts.
  std::string yaml;
  // nullopt means that the manifest yields no link at all, while an empty string means one link
  // that is itself empty, as custom: [""] gives. Comparing the optionals keeps the two apart.
  std::optional<std::string> link_text;
};

// Gives depth lists, one inside the other, with the innermost empty: nested_lists(3) is [[[]]]. As
// the value of a root key the outermost list is already level two, so 999 lists end at level 1,000
// and 1,000 lists at level 1,001.
std::string nested_lists(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Ten levels of ten references: 10^10 elements if aliases were copies.
std::string alias_bomb() {
  std::string yaml = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  // YAML resolves an alias only to an anchor that stands earlier in the text, so the levels are
  // written from the bottom up. The first round gives l1: &l1 [*l0, *l0, ...] with ten aliases.
  for (int i = 1; i <= 10; ++i) {
    yaml += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) yaml += (j ? ", *l" : "*l") + std::to_string(i - 1);
    yaml += "]\n";
  }
  // The elements of custom are lists reached through aliases, not texts, so they are passed over
  // without being expanded and only the patreon link comes out. Putting patreon last shows that
  // the reader gets past the bomb and does not refuse the manifest.
  return yaml + "custom: *l10\npatreon: alice\n";
}

// After each colon comes only a comment, so every value is null, not text. The names and example
// links inside the comments must not turn into links either. It is defined above the table because
// objects of one source file are initialised in the order they are written.
const std::string kEveryKeyEmpty =
    "# These are supported funding model platforms\n"
    "\n"
    "github: # Replace with up to 4 GitHub Sponsors-enabled usernames e.g., [user1, user2]\n"
    "patreon: # Replace with a single Patreon username\n"
    "open_collective: # Replace with a single Open Collective username\n"
    "ko_fi: # Replace with a single Ko-fi username\n"
    "tidelift: # Replace with a single Tidelift platform-name/package-name e.g., npm/babel\n"
    "community_bridge: # Replace with a single Community Bridge project-name e.g., cloud-foundry\n"
    "liberapay: # Replace with a single Liberapay username\n"
    "issuehunt: # Replace with a single IssueHunt username\n"
    "otechie: # Replace with a single Otechie username\n"
    "lfx_crowdfunding: # Replace with a single LFX Crowdfunding project-name e.g., cloud-foundry\n"
    "custom: # Replace with up to 4 custom sponsorship URLs e.g., ['link1', 'link2']\n";

// A YAML error anywhere withholds every link, even those of earlier documents. Within one document
// a repeated key counts where it stands last: patreon, ko_fi, patreon gives the ko_fi link and
// then the second patreon one, and the first is dropped even if the later value yields nothing.
// Across documents both stay. The NUL case passes its length, 15 bytes for the first line and 11
// for the second, because a plain literal would end at the NUL and leave valid YAML.
const ManifestCase kManifestCases[] = {
    {"every key",
     "github: [octo]\n"
     "patreon: pat\n"
     "open_collective: oc\n"
     "ko_fi: kf\n"
     "tidelift: npm/tl\n"
     "community_bridge: cb\n"
     "liberapay: lp\n"
     "issuehunt: ih\n"
     "otechie: ot\n"
     "lfx_crowdfunding: lfx\n"
     "custom: [https://example.com/give]\n",
     "https://github.com/sponsors/octo\n"
     "https://www.patreon.com/pat\n"
     "https://opencollective.com/oc\n"
     "https://ko-fi.com/kf\n"
     "https://tidelift.com/funding/github/npm/tl\n"
     "https://funding.communitybridge.org/projects/cb\n"
     "https://liberapay.com/lp\n"
     "https://issuehunt.io/r/ih\n"
     "https://otechie.com/ot\n"
     "https://crowdfunding.lfx.linuxfoundation.org/projects/lfx\n"
     "https://example.com/give"},
    {"every key empty, each followed by a comment", kEveryKeyEmpty, std::nullopt},
    {"empty text", "", std::nullopt},
    {"only a comment", "# nothing here\n", std::nullopt},

    // github and custom take a list, or a single text as a list of one.
    {"github single text", "github: octo\n", "https://github.com/sponsors/octo"},
    {"github one-element list", "github: [octo]\n", "https://github.com/sponsors/octo"},
    {"github block list", "github:\n  - a\n  - b\n",
     "https://github.com/sponsors/a\nhttps://github.com/sponsors/b"},
    {"custom single text", "custom: https://example.com\n", "https://example.com"},
    {"custom single text kept as written", "custom: \"  not a url \"\n", "  not a url "},
    {"custom single empty text", "custom: ''\n", ""},
    {"github single empty text", "github: \"\"\n", "https://github.com/sponsors/"},
    {"github single text through an alias", "x: &who octo\ngithub: *who\n",
     "https://github.com/sponsors/octo"},
    {"github single !!str number", "github: !!str 42\n", "https://github.com/sponsors/42"},
    {"single values that are not text yield nothing",
     "github: 12345\ncustom: true\ngithub: ~\ncustom: 1.5\n", std::nullopt},
    {"github and custom left empty", "github:\ncustom: # none yet\n", std::nullopt},
    {"github mapping", "github: {name: octo}\n", std::nullopt},
    {"single texts stand where their entries stand",
     "patreon: p\ngithub: octo\nko_fi: k\ncustom: https://example.com/give\nliberapay: l\n",
     "https://www.patreon.com/p\nhttps://github.com/sponsors/octo\nhttps://ko-fi.com/k\n"
     "https://example.com/give\nhttps://liberapay.com/l"},
    {"github single text given again as a list", "github: a\nko_fi: k\ngithub: [b, c]\n",
     "https://ko-fi.com/k\nhttps://github.com/sponsors/b\nhttps://github.com/sponsors/c"},
    {"github list given again as a single text", "github: [a, b]\nko_fi: k\ngithub: c\n",
     "https://ko-fi.com/k\nhttps://github.com/sponsors/c"},
    {"custom elements as written", "custom: [\"not a url\", \"\", '  spaced  ', ftp://x]\n",
     "not a url\n\n  spaced  \nftp://x"},
    {"custom list of one empty text", "custom: [\"\"]\n", ""},
    {"list elements that are not text are passed over",
     "github: [1, null, ~, true, [x], {a: b}, ok, '2']\n",
     "https://github.com/sponsors/ok\nhttps://github.com/sponsors/2"},
    {"list of nothing but non-text", "custom: [1, 2.5, false]\n", std::nullopt},
    {"empty list", "github: []\n", std::nullopt},

    // The single-text keys take text only.
    {"patreon plain number", "patreon: 12345\n", std::nullopt},
    {"patreon quoted number", "patreon: \"12345\"\n", "https://www.patreon.com/12345"},
    {"patreon single-quoted", "patreon: '12345'\n", "https://www.patreon.com/12345"},
    {"patreon hex number", "patreon: 0x1F\n", std::nullopt},
    {"patreon float", "patreon: 1.5\n", std::nullopt},
    {"patreon boolean", "patreon: true\n", std::nullopt},
    {"patreon yes is text", "patreon: yes\n", "https://www.patreon.com/yes"},
    {"patreon list", "patreon: [alice]\n", std::nullopt},
    {"patreon mapping", "patreon: {name: alice}\n", std::nullopt},
    {"ko_fi tilde", "ko_fi: ~\n", std::nullopt},
    {"ko_fi null", "ko_fi: null\n", std::nullopt},
    {"ko_fi nothing", "ko_fi:\n", std::nullopt},
    {"ko_fi Null is text", "ko_fi: Null\n", "https://ko-fi.com/Null"},
    {"ko_fi NULL is text", "ko_fi: NULL\n", "https://ko-fi.com/NULL"},
    {"liberapay empty quoted", "liberapay: \"\"\n", "https://liberapay.com/"},
    {"patreon !!str and nothing", "patreon: !!str\n", "https://www.patreon.com/"},
    {"patreon anchor and nothing", "patreon: &p\n", "https://www.patreon.com/"},
    {"patreon !!str number", "patreon: !!str 12345\n", "https://www.patreon.com/12345"},
    {"patreon !!int quoted is still text", "patreon: !!int \"7\"\n", "https://www.patreon.com/7"},
    {"patreon !!null", "patreon: !!null null\n", std::nullopt},
    {"value kept exactly, nothing escaped", "patreon: \"a b/c?d=\\u00e9\"\n",
     "https://www.patreon.com/a b/c?d=\xC3\xA9"},
    {"block scalar keeps its line feed", "patreon: |\n  alice\n",
     "https://www.patreon.com/alice\n"},

    // Tags count by their handle and suffix as written.
    {"verbatim core tag is no handle", "patreon: !<tag:yaml.org,2002:int> 5\n",
     "https://www.patreon.com/5"},
    {"!! given another prefix is still !!",
     "%TAG !! tag:example.com,2000:\n---\npatreon: !!int 5\nko_fi: !!str 6\n",
     "https://ko-fi.com/6"},
    {"another handle for the core schema", "%TAG !e! tag:yaml.org,2002:\n---\npatreon: !e!int 5\n",
     "https://www.patreon.com/5"},
    {"percent-escaped suffixes", "patreon: !!%69nt 5\nko_fi: !!%73tr 6\n", "https://ko-fi.com/6"},
    {"escaped NUL after a core suffix", "patreon: !!int%00 5\n", "https://www.patreon.com/5"},
    {"tagged list elements",
     "%TAG !e! tag:yaml.org,2002:\n---\n"
     "github: [!!int 1, !<tag:yaml.org,2002:int> 2, &a !!str 3, !e!null null, !!null null]\n",
     "https://github.com/sponsors/2\nhttps://github.com/sponsors/3\n"
     "https://github.com/sponsors/null"},

    // Keys are matched whole and case-sensitively; only text keys count.
    {"wrong-case and hyphenated keys",
     "Patreon: a\nKO_FI: b\nko-fi: c\nGithub: [d]\nopen-collective: e\n patreon_: f\n",
     std::nullopt},
    {"unknown platform", "paypal: alice\nbuy_me_a_coffee: bob\n", std::nullopt},
    {"quoted key", "\"patreon\": alice\n", "https://www.patreon.com/alice"},
    {"explicit key", "? patreon\n: alice\n", "https://www.patreon.com/alice"},
    {"tagged key", "!!str patreon: alice\n", "https://www.patreon.com/alice"},
    {"non-text keys", "1: alice\nnull: bob\n~: carol\n[patreon]: dave\n", std::nullopt},

    // Order: documents, then entries, then elements.
    {"github list of two then patreon", "github: [a, b]\npatreon: p\n",
     "https://github.com/sponsors/a\nhttps://github.com/sponsors/b\nhttps://www.patreon.com/p"},
    {"patreon twice with a key between", "patreon: first\nko_fi: k\npatreon: second\n",
     "https://ko-fi.com/k\nhttps://www.patreon.com/second"},
    {"repeated key whose later value yields nothing", "patreon: first\nko_fi: k\npatreon: 5\n",
     "https://ko-fi.com/k"},
    {"two documents", "ko_fi: one\n---\nliberapay: two\n",
     "https://ko-fi.com/one\nhttps://liberapay.com/two"},
    {"same key in two documents", "ko_fi: one\n---\nko_fi: two\n",
     "https://ko-fi.com/one\nhttps://ko-fi.com/two"},
    {"YAML error in the second document", "ko_fi: one\n---\nliberapay: [two\n", std::nullopt},
    {"YAML error after the links", "patreon: alice\nko_fi: \"open\n", std::nullopt},
    {"root list of mappings", "- patreon: alice\n- ko_fi: bob\n", std::nullopt},
    {"root scalar", "patreon\n", std::nullopt},
    {"list document then mapping document", "- x\n---\nko_fi: bob\n", "https://ko-fi.com/bob"},

    // Bytes and encoding.
    {"byte order mark", "\xEF\xBB\xBFpatreon: alice\n", "https://www.patreon.com/alice"},
    {"invalid UTF-8 inside a value", "patreon: ab\xFF\xC3z\n",
     "https://www.patreon.com/ab\xEF\xBF\xBD\xEF\xBF\xBDz"},
    {"invalid UTF-8 inside a key", "patr\xFFon: alice\n", std::nullopt},
    {"non-ASCII value", "ko_fi: caf\xC3\xA9\n", "https://ko-fi.com/caf\xC3\xA9"},
    {"NUL byte is not YAML", std::string("patreon: alice\nko_fi: b\0b\n", 26), std::nullopt},
    {"CRLF line ends", "patreon: alice\r\nko_fi: bob\r\n",
     "https://www.patreon.com/alice\nhttps://ko-fi.com/bob"},

    // Anchors and aliases.
    {"alias to a text", "ko_fi: &name alice\nliberapay: *name\n",
     "https://ko-fi.com/alice\nhttps://liberapay.com/alice"},
    {"alias to a list", "x: &names [a, b]\ngithub: *names\n",
     "https://github.com/sponsors/a\nhttps://github.com/sponsors/b"},
    {"alias as a key", "k: &key patreon\n*key : alice\n", "https://www.patreon.com/alice"},
    {"alias to an unknown anchor", "patreon: alice\nko_fi: *nope\n", std::nullopt},
    {"alias bomb", alias_bomb(), "https://www.patreon.com/alice"},

    // Nesting: the root mapping is the first level.
    {"nesting of 1,000 levels", "patreon: alice\nx: " + nested_lists(999) + "\n",
     "https://www.patreon.com/alice"},
    {"nesting of 1,001 levels", "patreon: alice\nx: " + nested_lists(1000) + "\n", std::nullopt},
};

// Compares the whole joined text, so a wrong order, a stray line feed at the end or a missing
// separator fails a case just as a wrong link does.
TEST(ManifestLinkText, FromManifestText) {
  for (const ManifestCase& c : kManifestCases) {
    // Puts the case's name into a failure message, which would otherwise show only the two texts.
    SCOPED_TRACE(c.name);
    // EXPECT lets the loop go on, so one run reports every failing case.
    EXPECT_EQ(manifest_link_text(c.yaml), c.link_text);
  }
}

// Builds one long text under an anchor and a custom list that refers to it again and again. With a
// size of 3 and two references it gives s: &s xxx and then custom: [*s, *s]. The manifest grows by
// four bytes for each further reference, but the links grow by text_size and a line feed.
std::string aliased_text(size_t text_size, size_t references) {
  std::string yaml = "s: &s " + std::string(text_size, 'x') + "\ncustom: [";
  // The first alias has no comma before it, so the list gets no empty element.
  for (size_t i = 0; i < references; ++i) yaml += i ? ", *s" : "*s";
  return yaml + "]\n";
}

// The limit is on the size of the links that come out, not on the use of aliases, so both sides of
// it are tried with the same text and only the number of references differs.
TEST(ManifestLinkText, AliasesCannotMultiplyLinksWithoutBound) {
  // A few references to a long text are fine...
  std::optional<std::string> few = manifest_link_text(aliased_text(1000, 100));
  // Ends the test here if the text was refused, since the next line reads through the optional.
  ASSERT_TRUE(few.has_value());
  // Each of the 100 links is 1,000 bytes long, and 99 line feeds stand between them: 100 * 1,001 -
  // 1 = 100,099 bytes. This is some 70 times the size of the manifest, so a limit much tighter
  // than that would break this case.
  EXPECT_EQ(few->size(), 100 * 1001 - 1);
  // ...but 60 kB asking for 20 MB of links is refused whole.
  EXPECT_EQ(manifest_link_text(aliased_text(1000, 20000)), std::nullopt);
}

// Guards the other side of the limit on links: a list without aliases must come through however
// long it is, although the fixed front of each link makes the output much bigger than the input.
TEST(ManifestLinkText, LongListSpelledOutIsNeverRefused) {
  // The most link bytes per manifest byte that text without aliases gives.
  std::string yaml = "github: [a";
  // Starts at 1 because the opening text already holds the first element. Each round adds two
  // bytes to the manifest and a whole link to the result.
  for (int i = 1; i < 100000; ++i) yaml += ",a";
  std::optional<std::string> links = manifest_link_text(yaml + "]\n");
  ASSERT_TRUE(links.has_value());
  EXPECT_EQ(links->size(), 100000 * 30 - 1);
}

// A temp folder of manifests, read through a register of the test's own.
class ReadFundingManifests : public ::testing::Test {
 protected:
  using Entries = testing::RegisterEntries;

  // Reads back what the register holds, so that a test compares projects and their link texts in
  // one go.
  Entries entries() { return testing::register_entries(links_); }

  // GoogleTest builds a new fixture object for each test, so the folder and the register start out
  // empty and nothing carries over from one test to the next.
  testing::TempTree tree_;
  SupportLinkRegister links_;
};

// No paths is a success, not an error, and leaves the register as it was.
TEST_F(ReadFundingManifests, EmptyListFilesNothing) {
  EXPECT_TRUE(read_funding_manifests({}, links_).ok());
  EXPECT_EQ(entries(), Entries{});
}

// The project is the folder that holds .github, and either spelling of the file name will do. All
// links of one manifest are filed together as a single text, joined by line feeds.
TEST_F(ReadFundingManifests, FilesEachManifestUnderItsProject) {
  tree_.write("lib/.github/FUNDING.yml", "github: [a, b]\npatreon: p\n");
  tree_.write("other/.github/funding.yml", "ko_fi: k\n");
  // Valid YAML, but neither value holds a text, so there is nothing to file and the project gets
  // no entry, not even an empty one.
  tree_.write("quiet/.github/FUNDING.yml", "github: 12345\ncustom: [1, true]\n");
  // The list is left open, which is a YAML error. It costs only this manifest its links: the call
  // still succeeds, because only a failed read counts as an error.
  tree_.write("broken/.github/FUNDING.yml", "ko_fi: [\n");
  std::vector<std::string> paths = {
      tree_.at("lib/.github/FUNDING.yml"), tree_.at("other/.github/funding.yml"),
      tree_.at("quiet/.github/FUNDING.yml"), tree_.at("broken/.github/FUNDING.yml")};
  EXPECT_TRUE(read_funding_manifests(std::move(paths), links_).ok());
  EXPECT_EQ(entries(), (Entries{{"lib",
                                 "https://github.com/sponsors/a\nhttps://github.com/sponsors/b\n"
                                 "https://www.patreon.com/p"},
                                {"other", "https://ko-fi.com/k"}}));
}

// Both paths belong to the project lib, one through .github and one through docs. The later text
// replaces the earlier one as a whole and is not merged key by key.
TEST_F(ReadFundingManifests, LaterManifestOfOneProjectWins) {
  tree_.write("lib/.github/FUNDING.yml", "ko_fi: first\nliberapay: first\n");
  tree_.write("lib/docs/FUNDING.yml", "ko_fi: second\n");
  EXPECT_TRUE(read_funding_manifests(
                  {tree_.at("lib/.github/FUNDING.yml"), tree_.at("lib/docs/FUNDING.yml")}, links_)
                  .ok());
  // The liberapay link is gone too, although the second manifest has no liberapay entry.
  EXPECT_EQ(entries(), (Entries{{"lib", "https://ko-fi.com/second"}}));
}

// Paths that lead to no regular file are passed over without an error, since one bad entry in the
// list must not cost the other projects their links.
TEST_F(ReadFundingManifests, SymbolicLinkIsFollowedAndOddPathsSkipped) {
  tree_.write("shared/manifest.yml", "ko_fi: linked\n");
  tree_.mkdir("a/.github");
  // The entry is filed under a, where the link stands, and not under shared, where the file it
  // leads to lies.
  tree_.symlink(tree_.at("shared/manifest.yml"), "a/.github/FUNDING.yml");
  tree_.mkdir("b/.github");
  // The target is never created, so this link leads nowhere. The path under missing, further down,
  // does not exist at all.
  tree_.symlink(tree_.at("nowhere/FUNDING.yml"), "b/.github/FUNDING.yml");
  tree_.mkdir("c/.github/FUNDING.yml");  // a directory of that name
  // Stands last in the list, after all the paths to be skipped, so its entry proves that the
  // reading went on past each of them.
  tree_.write("d/.github/FUNDING.yml", "ko_fi: last\n");
  std::vector<std::string> paths = {
      tree_.at("a/.github/FUNDING.yml"), tree_.at("b/.github/FUNDING.yml"),
      tree_.at("c/.github/FUNDING.yml"), tree_.at("missing/.github/FUNDING.yml"),
      tree_.at("d/.github/FUNDING.yml")};
  EXPECT_TRUE(read_funding_manifests(std::move(paths), links_).ok());
  EXPECT_EQ(entries(),
            (Entries{{"a", "https://ko-fi.com/linked"}, {"d", "https://ko-fi.com/last"}}));
}

// A read that fails is treated differently from a path that is skipped: it ends the call with the
// error, and what was filed before it is not taken back.
TEST_F(ReadFundingManifests, ReadFailureStopsAtOnce) {
  // /proc/self/mem passes the regular-file test, but reading it from
  // offset 0 fails (nothing is mapped there): a read failure even for root.
  tree_.write("early/.github/FUNDING.yml", "ko_fi: early\n");
  tree_.write("late/.github/FUNDING.yml", "ko_fi: late\n");
  // The failing path stands between two good manifests, so one call shows both what is kept and
  // what is no longer reached.
  Result<void> read =
      read_funding_manifests({tree_.at("early/.github/FUNDING.yml"), "/proc/self/mem",
                              tree_.at("late/.github/FUNDING.yml")},
                             links_);
  // The lines below ask for the error, so the test goes no further if the read succeeded.
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().form(), IoError::Form::Os);
  // The error carries the errno value of the failed read, here EIO, so that a caller can tell
  // which system error it was.
  EXPECT_EQ(read.error().code(), EIO);
  // What came before stays filed; what came after was never read.
  EXPECT_EQ(entries(), (Entries{{"early", "https://ko-fi.com/early"}}));
}

}  // namespace
}  // namespace tipwell
