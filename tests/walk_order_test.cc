// The walk's order and contents: selection by name, and the ordered
// parallel walk checked against a plain sequential pre-order walk of the
// same tree, on every pool, however far the workers may run ahead.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "unicode.h"
#include "walk.h"
#include "walk_support.h"
#include "walk_tree.h"
#include "worker_pool.h"

namespace tipwell {
namespace {

using testing::expect_walk_matches_reference;
using testing::InDirectory;
using testing::kThreadCounts;
using testing::oracle_kind;
using testing::pool_of;
using testing::reference_selection;
using testing::reference_walk;
using testing::TempTree;
using testing::unicode_lowercase;
using testing::walk_everything;
using testing::write_file;

// ---------------------------------------------------------------------------
// Selection by name

TEST(WalkSelection, NamesInAnyLetterCase) {
  struct NameCase {
    std::string name;
    ProjectFileKind kind;
  };
  const NameCase cases[] = {
      {"README.md", ProjectFileKind::Readme},
      {"readme.md", ProjectFileKind::Readme},
      {"ReadMe.Md", ProjectFileKind::Readme},
      {"README.MD", ProjectFileKind::Readme},
      {"FUNDING.yml", ProjectFileKind::Funding},
      {"funding.YML", ProjectFileKind::Funding},
      {"FuNdInG.YmL", ProjectFileKind::Funding},
      {"README.markdown", ProjectFileKind::None},
      {"README", ProjectFileKind::None},
      {"README.md.bak", ProjectFileKind::None},
      {"FUNDING.yaml", ProjectFileKind::None},
      {".README.md", ProjectFileKind::None},
      {"README.md ", ProjectFileKind::None},
      {"readme_md", ProjectFileKind::None},
      {"", ProjectFileKind::None},
      {std::string("readme.md\0", 10), ProjectFileKind::None},
      {"FUND\xc4\xb0NG.yml", ProjectFileKind::None},  // U+0130: "i" and a dot
      {"fund\xc4\xb1ng.yml", ProjectFileKind::None},  // U+0131 dotless i
      {"\xef\xbc\xb2"
       "EADME.md",
       ProjectFileKind::None},  // fullwidth R
      {"README.md\xff", ProjectFileKind::None},
      {"\xff"
       "EADME.md",
       ProjectFileKind::None},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(project_file_kind(c.name), c.kind);
    EXPECT_EQ(oracle_kind(c.name), c.kind);
  }
}

// The ASCII comparison is exact because of one fact of Unicode's data: no
// character outside ASCII lowercases to pure ASCII but the Kelvin sign.
TEST(WalkSelection, OnlyTheKelvinSignLowercasesIntoAscii) {
  std::vector<char32_t> into_ascii;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text;
    append_utf8(text, c);
    const std::optional<std::string> lower = unicode_lowercase(text);
    ASSERT_TRUE(lower.has_value());
    if (std::all_of(lower->begin(), lower->end(),
                    [](char b) { return static_cast<unsigned char>(b) < 0x80; })) {
      into_ascii.push_back(c);
    }
  }
  EXPECT_EQ(into_ascii, std::vector<char32_t>{0x212A});
}

// Names made from the two by case changes, look-alikes, cuts and stray
// bytes: the ASCII rule and Unicode's lowercasing agree on every one.
TEST(WalkSelection, AgreesWithUnicodeLowercasing) {
  const char* const swaps[] = {"\xe2\x84\xaa", "\xc4\xb0", "\xc4\xb1",     "\xc5\xbf",
                               "\xc3\xa9",     "\xff",     "\xe2\x84\xab", "\xcc\x81"};
  std::mt19937 random(20240601);
  int selected = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string base = round % 2 ? "readme.md" : "funding.yml";
    std::string name;
    for (const char c : base) {
      switch (random() % 8) {
        case 0:
          name += swaps[random() % std::size(swaps)];
          break;
        case 1:
        case 2:
          name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          break;
        default:
          name += c;
      }
    }
    if (random() % 10 == 0) name.pop_back();
    if (random() % 10 == 0) name += "k";
    SCOPED_TRACE(name);
    const ProjectFileKind kind = project_file_kind(name);
    ASSERT_EQ(kind, oracle_kind(name));
    selected += kind != ProjectFileKind::None;
  }
  EXPECT_GT(selected, 100);  // the mix does reach both answers
}

// ---------------------------------------------------------------------------
// Order and contents against the plain walk

TEST(WalkOrder, EmptyWorkingDirectory) {
  TempTree tree;
  const InDirectory in(tree.path());
  for (const size_t threads : kThreadCounts) {
    Result<ProjectFiles> files = collect_project_files(pool_of(threads));
    ASSERT_TRUE(files.ok());
    EXPECT_TRUE(files.value().readme_paths.empty());
    EXPECT_TRUE(files.value().funding_paths.empty());
    EXPECT_EQ(walk_everything(pool_of(threads)).paths, std::vector<std::string>{"."});
  }
}

// The cases that matter, with the exact lists (in a directory of one
// entry each, so that listing order cannot change them).
TEST(WalkOrder, KnownTree) {
  TempTree tree({
      {"a/README.md", ""},
      {"a/b/Readme.md", ""},
      {"a/.github/FUNDING.yml", ""},
      {"c/README.MD", ""},
      {"d/readme.md", ""},
      {"e/ReadMe.Md", ""},
      {"f/README.markdown", ""},
      {"g/README", ""},
      {"h/README.md.bak", ""},
      {"i/FUNDING.yaml", ""},
      {"j/README.md/inner/funding.yml", ""},
      {"n/\xff\xfe.md", ""},
      {"n/README.md", ""},
      {"n/x/README.md", ""},
  });
  tree.mkdir("k");
  tree.symlink("../a/README.md", "k/FUNDING.yml");
  tree.mkdir("l");
  tree.symlink("../a", "l/README.md");  // a link to a directory: never entered
  tree.symlink("../a", "l/into");
  tree.mkdir("\xff/p");
  tree.write("\xff/p/README.md", "");
  const InDirectory in(tree.path());
  for (const size_t threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    Result<ProjectFiles> files = collect_project_files(pool_of(threads));
    ASSERT_TRUE(files.ok());
    std::vector<std::string> readmes = files.value().readme_paths;
    std::vector<std::string> manifests = files.value().funding_paths;
    std::sort(readmes.begin(), readmes.end());
    std::sort(manifests.begin(), manifests.end());
    EXPECT_EQ(readmes, (std::vector<std::string>{"./a/README.md", "./a/b/Readme.md",
                                                 "./c/README.MD", "./d/readme.md", "./e/ReadMe.Md",
                                                 "./j/README.md", "./l/README.md", "./n/README.md",
                                                 "./n/x/README.md", "./\xff/p/README.md"}));
    EXPECT_EQ(manifests,
              (std::vector<std::string>{"./a/.github/FUNDING.yml",
                                        "./j/README.md/inner/funding.yml", "./k/FUNDING.yml"}));
  }
  expect_walk_matches_reference();
}

// A directory's contents come right after it and before its next sibling.
TEST(WalkOrder, SiblingSubtreesDoNotInterleave) {
  TempTree tree;
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 5; ++j) {
      tree.write("p" + std::to_string(i) + "/q" + std::to_string(j) + "/README.md", "");
    }
  }
  const InDirectory in(tree.path());
  for (const size_t threads : kThreadCounts) {
    Result<ProjectFiles> files = collect_project_files(pool_of(threads));
    ASSERT_TRUE(files.ok());
    const std::vector<std::string>& readmes = files.value().readme_paths;
    ASSERT_EQ(readmes.size(), 200u);
    for (size_t i = 0; i < readmes.size(); i += 5) {
      const std::string top = readmes[i].substr(0, readmes[i].find('/', 2));
      for (size_t j = i; j < i + 5; ++j) EXPECT_EQ(readmes[j].rfind(top + "/", 0), 0u);
    }
  }
  expect_walk_matches_reference();
}

// Random shapes: nested and hidden directories, files and directories with
// the two names in many spellings, links of every kind, names that are not
// UTF-8, FIFOs.
void build_random_tree(const std::string& root, uint32_t seed) {
  const char* const names[] = {
      "README.md",
      "readme.md",
      "ReadMe.Md",
      "README.MD",
      "FUNDING.yml",
      "funding.YML",
      "Funding.Yml",
      "README.markdown",
      "README",
      "README.md.bak",
      "FUNDING.yaml",
      ".github",
      ".hidden",
      "node_modules",
      "\xff\xfe",
      "README\xff.md",
      "FUND\xc4\xb0NG.yml",
      "\342\204\252elvin",
      "lib",
      "docs",
      "src",
      "a b",
      "caf\xc3\xa9",
  };
  std::mt19937 random(seed);
  std::vector<std::pair<std::string, int>> dirs = {{root, 0}};
  size_t entries = 0;
  while (!dirs.empty() && entries < 600) {
    const auto [dir, depth] = dirs.back();
    dirs.pop_back();
    const int count = static_cast<int>(random() % 8);
    for (int i = 0; i < count; ++i) {
      std::string name = names[random() % std::size(names)];
      if (random() % 3 == 0) name += std::to_string(random() % 100);
      if (random() % 4 == 0 && name.size() < 12) name = names[random() % 7];
      const std::string path = dir + "/" += name;
      struct stat status;
      if (::lstat(path.c_str(), &status) == 0) continue;
      ++entries;
      switch (random() % 10) {
        case 0:
        case 1:
        case 2:
        case 3:
          if (depth < 6) {
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
            dirs.emplace_back(path, depth + 1);
            break;
          }
          [[fallthrough]];
        case 4:
        case 5:
        case 6:
          write_file(path);
          break;
        case 7:
          ASSERT_EQ(::symlink(random() % 2 ? ".." : ".", path.c_str()), 0);
          break;
        case 8:
          ASSERT_EQ(::symlink(random() % 2 ? "README.md" : "nowhere", path.c_str()), 0);
          break;
        default:
          ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      }
    }
  }
}

TEST(WalkOrder, RandomTreesMatchThePlainWalk) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    TempTree tree;
    build_random_tree(tree.path(), seed);
    const InDirectory in(tree.path());
    expect_walk_matches_reference();
  }
}

// Many directories below a wide root: work spreads over the threads and
// results arrive out of order.
TEST(WalkOrder, WideAndBushyTree) {
  TempTree tree;
  for (int i = 0; i < 300; ++i) {
    const std::string package = "node_modules/pkg" + std::to_string(i);
    tree.write(package + "/README.md", "");
    tree.write(package + "/lib/index.js", "");
    if (i % 7 == 0) tree.write(package + "/.github/FUNDING.yml", "");
    if (i % 11 == 0) tree.write(package + "/node_modules/dep/readme.MD", "");
  }
  const InDirectory in(tree.path());
  expect_walk_matches_reference();
}

// ---------------------------------------------------------------------------
// How far the workers run ahead of the caller

std::atomic<int> listings_done{0};

ssize_t counting_listing(int fd, void* buffer, size_t size) {
  const ssize_t got = ::getdents64(fd, buffer, size);
  if (got == 0) listings_done.fetch_add(1);
  return got;
}

// A caller that stops for a while: the workers list about the backlog's
// limit ahead of it (here some fifty directories), not the whole tree, and
// then the walk goes on as usual. A few listings taken at once by several
// threads may run past the limit, hence the margin.
TEST(WalkBacklog, WorkersWaitForAStoppedCaller) {
  TempTree tree;
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 50; ++j) tree.mkdir("d" + std::to_string(i) + "/e" + std::to_string(j));
  }
  const InDirectory in(tree.path());
  const std::vector<std::string> reference = reference_walk();
  constexpr int kDirectories = 1 + 40 + 40 * 50;
  for (const size_t threads : {size_t{1}, size_t{2}}) {
    SCOPED_TRACE(threads);
    listings_done = 0;
    WalkOptions options;
    options.read_listing = counting_listing;
    options.backlog_limit = 100;
    TreeWalk walk(pool_of(threads), options);
    std::vector<std::string> paths;
    while (paths.size() < 3) paths.push_back(walk.next().path);  // ., ./dI, ./dI/eJ
    // Ample time for the whole tree, were the workers not held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int listed = listings_done.load();
    EXPECT_LT(listed, 300) << "of " << kDirectories;
    for (;;) {
      WalkItem item = walk.next();
      if (item.kind != WalkItem::Kind::Entry) break;
      paths.push_back(std::move(item.path));
    }
    EXPECT_EQ(paths, reference);
    EXPECT_EQ(listings_done.load(), kDirectories);
  }
}

// ---------------------------------------------------------------------------
// The process's pool

TEST(WalkPool, ProcessPoolWalksLikeTheOthers) {
  TempTree tree({{"a/README.md", ""}, {"b/.github/FUNDING.yml", ""}});
  const InDirectory in(tree.path());
  Result<ProjectFiles> files = collect_project_files();
  ASSERT_TRUE(files.ok());
  const ProjectFiles expected = reference_selection(reference_walk());
  EXPECT_EQ(files.value().readme_paths, expected.readme_paths);
  EXPECT_EQ(files.value().funding_paths, expected.funding_paths);
  EXPECT_GE(process_worker_pool().thread_count(), 1u);
  EXPECT_EQ(&process_worker_pool(), &process_worker_pool());
}

// A pool that could start no thread: the caller lists while it waits.
TEST(WalkPool, PoolWithoutThreads) {
  TempTree tree;
  build_random_tree(tree.path(), 99);
  const InDirectory in(tree.path());
  const WorkerPool pool(0);
  const std::vector<std::string> reference = reference_walk();
  EXPECT_EQ(walk_everything(pool).paths, reference);
}

}  // namespace
}  // namespace tipwell
