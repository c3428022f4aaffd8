// The walk: error rendering, selection by name, and the ordered parallel
// walk checked against a plain sequential pre-order walk of the same tree.
#include "walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include "e2e_support.h"
#include "filer.h"
#include "icu_library.h"
#include "register_entries.h"
#include "search.h"
#include "staged_filing.h"
#include "unicode.h"
#include "walk_tree.h"
#include "worker_pool.h"

namespace tipwell {
namespace {

using testing::TempTree;

// ---------------------------------------------------------------------------
// Helpers

// Pools of 1, 2 and 16 threads, made once and kept, like the process's own.
const WorkerPool& pool_of(size_t threads) {
  static auto* const pools = new std::map<size_t, std::unique_ptr<WorkerPool>>();
  std::unique_ptr<WorkerPool>& pool = (*pools)[threads];
  if (!pool) pool = std::make_unique<WorkerPool>(threads);
  return *pool;
}
constexpr size_t kThreadCounts[] = {1, 2, 16};

// Makes `dir` the working directory for one scope.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir)
      : saved_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(saved_, 0);
    EXPECT_EQ(::chdir(dir.c_str()), 0) << dir;
  }
  ~InDirectory() {
    EXPECT_EQ(::fchdir(saved_), 0);
    ::close(saved_);
  }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  int saved_;
};

// The full lowercase mapping of Unicode, by ICU.
std::optional<std::string> unicode_lowercase(const std::string& text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  static const auto from_utf8 = TIPWELL_ICU_FUNCTION(u_strFromUTF8);
  static const auto to_lower = TIPWELL_ICU_FUNCTION(u_strToLower);
  static const auto to_utf8 = TIPWELL_ICU_FUNCTION(u_strToUTF8);
  static const auto error_name = TIPWELL_ICU_FUNCTION(u_errorName);
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> utf16(text.size() * 2 + 4);
  int32_t length16 = 0;
  from_utf8(utf16.data(), static_cast<int32_t>(utf16.size()), &length16, text.data(),
            static_cast<int32_t>(text.size()), &status);
  std::vector<UChar> lower(utf16.size() * 3 + 4);
  const int32_t lower_length = to_lower(lower.data(), static_cast<int32_t>(lower.size()),
                                        utf16.data(), length16, "", &status);
  std::string out(static_cast<size_t>(lower_length) * 3 + 4, '\0');
  int32_t out_length = 0;
  to_utf8(out.data(), static_cast<int32_t>(out.size()), &out_length, lower.data(), lower_length,
          &status);
  EXPECT_TRUE(U_SUCCESS(status)) << error_name(status);
  out.resize(static_cast<size_t>(out_length));
  return out;
}

// The selection rule as stated, with Unicode's lowercasing.
ProjectFileKind oracle_kind(const std::string& name) {
  const std::optional<std::string> lower = unicode_lowercase(name);
  if (lower == "readme.md") return ProjectFileKind::Readme;
  if (lower == "funding.yml") return ProjectFileKind::Funding;
  return ProjectFileKind::None;
}

std::string final_component(const std::string& path) { return path.substr(path.rfind('/') + 1); }

uint64_t depth_of(const std::string& path) {
  return static_cast<uint64_t>(std::count(path.begin(), path.end(), '/'));
}

// The plain walk: opendir/readdir, one directory at a time, in pre-order;
// every entry's path, the root's first. A directory that cannot be opened
// (by its path, as opendir does) adds nothing.
std::vector<std::string> reference_walk() {
  struct Level {
    std::vector<std::pair<std::string, bool>> entries;  // path, is a directory
    size_t next = 0;
  };
  const auto list = [](const std::string& dir) {
    Level level;
    DIR* const stream = ::opendir(dir.c_str());
    if (stream == nullptr) return level;
    while (const struct dirent* entry = ::readdir(stream)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool is_dir = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat status;
        is_dir = ::fstatat(::dirfd(stream), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISDIR(status.st_mode);
      }
      level.entries.emplace_back(dir + "/" += name, is_dir);
    }
    ::closedir(stream);
    return level;
  };
  std::vector<std::string> paths = {"."};
  std::vector<Level> stack;
  stack.push_back(list("."));
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const auto [path, is_dir] = top.entries[top.next++];
    paths.push_back(path);
    if (is_dir) stack.push_back(list(path));
  }
  return paths;
}

ProjectFiles reference_selection(const std::vector<std::string>& all) {
  ProjectFiles files;
  for (size_t i = 1; i < all.size(); ++i) {
    switch (oracle_kind(final_component(all[i]))) {
      case ProjectFileKind::Readme:
        files.readme_paths.push_back(all[i]);
        break;
      case ProjectFileKind::Funding:
        files.funding_paths.push_back(all[i]);
        break;
      case ProjectFileKind::None:
        break;
    }
  }
  return files;
}

struct WalkOutcome {
  std::vector<std::string> paths;
  std::optional<WalkError> error;
};

// Every entry the walker delivers (no filter), checking each depth.
WalkOutcome walk_everything(const WorkerPool& pool, const WalkOptions& options = {}) {
  TreeWalk walk(pool, options);
  WalkOutcome outcome;
  for (;;) {
    WalkItem item = walk.next();
    if (item.kind == WalkItem::Kind::End) break;
    if (item.kind == WalkItem::Kind::Error) {
      outcome.error = std::move(item.error);
      EXPECT_EQ(walk.next().kind, WalkItem::Kind::End);
      break;
    }
    EXPECT_EQ(item.depth, depth_of(item.path)) << item.path;
    EXPECT_EQ(item.tag, 1);
    outcome.paths.push_back(std::move(item.path));
  }
  return outcome;
}

// Fails the test unless every thread count gives the plain walk's lists,
// element for element, both from the walker itself and from
// collect_project_files.
void expect_walk_matches_reference() {
  const std::vector<std::string> reference = reference_walk();
  const ProjectFiles expected = reference_selection(reference);
  for (const size_t threads : kThreadCounts) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const WalkOutcome all = walk_everything(pool_of(threads));
    EXPECT_FALSE(all.error.has_value()) << all.error->render();
    EXPECT_EQ(all.paths, reference);
    WalkOptions untyped;
    untyped.ignore_listed_types = true;  // every type from fstatat
    EXPECT_EQ(walk_everything(pool_of(threads), untyped).paths, reference);
    WalkOptions held;
    held.backlog_limit = 1;  // the workers wait for the caller nearly always
    EXPECT_EQ(walk_everything(pool_of(threads), held).paths, reference);
    Result<ProjectFiles> files = collect_project_files(pool_of(threads));
    ASSERT_TRUE(files.ok()) << files.error().render();
    EXPECT_EQ(files.value().readme_paths, expected.readme_paths);
    EXPECT_EQ(files.value().funding_paths, expected.funding_paths);
  }
}

void write_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path << ": errno " << errno;
  ::close(fd);
}

// ---------------------------------------------------------------------------
// WalkError

TEST(WalkErrorRender, RecordWithDepthPathAndOsError) {
  struct RenderCase {
    WalkError error;
    std::string rendered;
  };
  const RenderCase cases[] = {
      {WalkError(2, "./lib/docs", IoError::os(2)),
       "Error { depth: 2, inner: Io { path: Some(\"./lib/docs\"), err: Os { code: 2, "
       "kind: NotFound, message: \"No such file or directory\" } } }"},
      {WalkError(0, ".", IoError::os(13)),
       "Error { depth: 0, inner: Io { path: Some(\".\"), err: Os { code: 13, kind: "
       "PermissionDenied, message: \"Permission denied\" } } }"},
      {WalkError(3, std::nullopt, IoError::os(5)),
       "Error { depth: 3, inner: Io { path: None, err: Os { code: 5, kind: "
       "Uncategorized, message: \"Input/output error\" } } }"},
      {WalkError(18446744073709551615u, "./a\xff/it's \"q\"", IoError::os(20)),
       "Error { depth: 18446744073709551615, inner: Io { path: Some(\"./a\\xFF/it\\'s "
       "\\\"q\\\"\"), err: Os { code: 20, kind: NotADirectory, message: \"Not a "
       "directory\" } } }"},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.rendered);
    EXPECT_EQ(c.error.render(), c.rendered);
  }
}

// A working directory that has been removed still answers for "." and
// opens, but the system refuses to list it (ENOENT): it lists as empty.
TEST(WalkErrors, RemovedWorkingDirectoryListsAsEmpty) {
  for (const size_t threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    TempTree tree({{"gone/README.md", ""}});
    const InDirectory in(tree.at("gone"));
    ASSERT_EQ(::unlink("README.md"), 0);
    ASSERT_EQ(::rmdir(tree.at("gone").c_str()), 0);
    Result<ProjectFiles> files = collect_project_files(pool_of(threads));
    ASSERT_TRUE(files.ok()) << files.error().render();
    EXPECT_TRUE(files.value().readme_paths.empty());
    EXPECT_TRUE(files.value().funding_paths.empty());
  }
}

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
// Depth and path length

// A chain of `levels` directories named `name`, with a README.md at each
// level; built through descriptors, since its paths outgrow PATH_MAX.
size_t open_descriptors() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

void make_chain(const std::string& top, int levels, const std::string& name, bool with_sibling) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 1; level <= levels; ++level) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << level;
    if (with_sibling) {
      ASSERT_EQ(::mkdirat(fd, "s", 0755), 0);
    }
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0) << level;
    if (with_sibling) {
      const int sibling = ::openat(fd, "s", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(::openat(sibling, "README.md", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ::close(sibling);
    }
    ::close(fd);
    fd = next;
    ::close(::openat(fd, "README.md", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  ::close(fd);
}

// Runs fn on a thread with a small stack: a walk whose depth in the tree
// became depth of recursion would overflow it.
void on_small_stack(std::function<void()> fn) {
  pthread_attr_t attributes;
  ASSERT_EQ(::pthread_attr_init(&attributes), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&attributes, size_t{64} * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(::pthread_create(
                &thread, &attributes,
                [](void* f) -> void* {
                  (*static_cast<std::function<void()>*>(f))();
                  return nullptr;
                },
                &fn),
            0);
  ::pthread_join(thread, nullptr);
  ::pthread_attr_destroy(&attributes);
}

// 5,000 levels of "d": the paths pass PATH_MAX at level 2,047, and every
// directory from there on counts as one that cannot be opened.
TEST(WalkDepth, FiveThousandLevels) {
  TempTree tree;
  make_chain(tree.path(), 5000, "d", false);
  {
    const InDirectory in(tree.path());
    // Directory k has the path "." + k * "/d": 1 + 2k bytes.
    const size_t listed_levels = (PATH_MAX - 2) / 2;
    ASSERT_EQ(listed_levels, 2047u);
    for (const size_t threads : kThreadCounts) {
      SCOPED_TRACE(threads);
      std::optional<Result<ProjectFiles>> files;
      on_small_stack([&] { files.emplace(collect_project_files(pool_of(threads))); });
      ASSERT_TRUE(files->ok()) << files->error().render();
      const std::vector<std::string>& readmes = files->value().readme_paths;
      ASSERT_EQ(readmes.size(), listed_levels);
      std::string expected = ".";
      for (size_t level = 1; level <= listed_levels; ++level) {
        expected += "/d";
        ASSERT_EQ(readmes[level - 1], expected + "/README.md");
      }
      // Dropped with the whole chain listed ahead and never taken.
      on_small_stack([&] {
        TreeWalk walk(pool_of(threads), WalkOptions{});
        EXPECT_EQ(walk.next().path, ".");
        EXPECT_EQ(walk.next().path, "./d");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      });
    }
    expect_walk_matches_reference();
  }
}

// Long names pass PATH_MAX in a few levels; a sibling at each level is
// listed by whichever thread takes it, and the limit holds the same way.
TEST(WalkDepth, PastPathMax) {
  TempTree tree;
  const std::string name(200, 'n');
  make_chain(tree.path(), 30, name, true);
  {
    const InDirectory in(tree.path());
    // Directory k of the chain: "." + k * 201 bytes, listable below
    // PATH_MAX; its sibling "s" adds 2 bytes to its parent's path.
    size_t chain_levels = 0;
    while (1 + (chain_levels + 1) * 201 < PATH_MAX) ++chain_levels;
    for (const size_t threads : kThreadCounts) {
      SCOPED_TRACE(threads);
      Result<ProjectFiles> files = collect_project_files(pool_of(threads));
      ASSERT_TRUE(files.ok()) << files.error().render();
      size_t chain = 0, siblings = 0;
      for (const std::string& path : files.value().readme_paths) {
        EXPECT_LT(path.size() - std::strlen("/README.md"), static_cast<size_t>(PATH_MAX));
        (final_component(path.substr(0, path.rfind('/'))) == "s" ? siblings : chain)++;
      }
      EXPECT_EQ(chain, chain_levels);
      // The sibling at level k sits in directory k-1 of the chain.
      EXPECT_EQ(siblings, chain_levels + 1);
    }
    expect_walk_matches_reference();
  }
}

// However wide and deep the tree, a walk holds a few descriptors per
// thread: with barely more than that allowed, nothing is missed.
TEST(WalkLimits, FewDescriptorsSuffice) {
  TempTree tree;
  for (int i = 0; i < 200; ++i) {
    tree.write("w" + std::to_string(i) + "/a/b/README.md", "");
  }
  make_chain(tree.path(), 300, "c", true);
  {
    const InDirectory in(tree.path());
    const std::vector<std::string> reference = reference_walk();
    const ProjectFiles expected = reference_selection(reference);
    ASSERT_EQ(expected.readme_paths.size(), 800u);
    // Two per worker for listing; reading ahead, one more per worker for
    // the listings whose files are left to the caller, who reads one.
    for (const auto& [read_ahead, per_worker] : {std::pair{ReadAhead::No, rlim_t{2}}, {ReadAhead::Yes, rlim_t{3}}}) {
      SCOPED_TRACE(per_worker);
      struct rlimit saved;
      ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
      struct rlimit tight = saved;
      tight.rlim_cur = open_descriptors() + 16 * per_worker + 2;
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
      Result<ProjectFiles> files = collect_project_files(pool_of(16), read_ahead);
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
      ASSERT_TRUE(files.ok()) << files.error().render();
      EXPECT_EQ(files.value().readme_paths, expected.readme_paths);
    }
  }
}

// The lowest free descriptor number on one of the pool's threads, whose
// table may be its own.
int lowest_free_descriptor_on_worker(const WorkerPool& pool) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> found{-1};
  while (found.load() < 0) {
    // The caller takes a part too, at times: then again.
    run_in_parallel(pool, 2, [&](size_t) {
      if (std::this_thread::get_id() == caller) return;
      const int fd = ::dup(0);
      ::close(fd);
      found.store(fd);
    });
  }
  return found.load();
}

// Out of descriptors, a directory is not one that cannot be opened: its
// contents would be lost without a word. The walk stops with the error at
// that directory, for the root and below it.
TEST(WalkLimits, OutOfDescriptorsIsTheWalksError) {
  TempTree tree({{"a/x", ""}});
  const InDirectory in(tree.path());
  struct Case {
    rlim_t spare;
    std::vector<std::string> delivered;
    uint64_t depth;
    const char* path;
  };
  const Case cases[] = {
      {0, {"."}, 0, "."},            // the root's own listing
      {1, {".", "./a"}, 1, "./a"},   // the worker holds the root and opens a
  };
  // The worker is running, and a walk has ended in an error, before the
  // limit drops: a sanitizer checking an object's type for the first time
  // needs descriptors of its own.
  const WorkerPool& pool = pool_of(1);
  WalkOptions failing;
  failing.read_listing = [](int, void*, size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  const WalkOutcome warm = walk_everything(pool, failing);
  ASSERT_TRUE(warm.error.has_value());
  ASSERT_EQ(warm.error->err().code(), EIO);
  // A new descriptor takes the lowest free number of its thread's table,
  // and fails from the limit on: so with the limit at the worker's lowest
  // free number plus one, it can open only one more.
  const auto open_now = static_cast<rlim_t>(lowest_free_descriptor_on_worker(pool));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spare);
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit tight = saved;
    tight.rlim_cur = open_now + c.spare;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const WalkOutcome outcome = walk_everything(pool);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(outcome.paths, c.delivered);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->depth(), c.depth);
    EXPECT_EQ(outcome.error->path(), c.path);
    EXPECT_EQ(outcome.error->err().code(), EMFILE);
  }
}

// ---------------------------------------------------------------------------
// Failures inside the walk, through the walker's seams

// The directory whose listing fails, by inode, and on which call.
std::atomic<ino_t> failing_dir{0};
std::atomic<int> failing_call{0};
std::atomic<int> calls_on_failing_dir{0};

ssize_t listing_that_fails(int fd, void* buffer, size_t size) {
  struct stat status;
  if (::fstat(fd, &status) == 0 && status.st_ino == failing_dir.load() &&
      calls_on_failing_dir.fetch_add(1) == failing_call.load()) {
    errno = EIO;
    return -1;
  }
  return ::getdents64(fd, buffer, size);
}

ino_t inode_of(const std::string& path) {
  struct stat status;
  EXPECT_EQ(::lstat(path.c_str(), &status), 0);
  return status.st_ino;
}

// Everything up to and including the subtree of `dir`, in the plain walk.
std::vector<std::string> through_subtree(const std::vector<std::string>& all,
                                         const std::string& dir) {
  auto it = std::find(all.begin(), all.end(), dir);
  EXPECT_NE(it, all.end());
  for (++it; it != all.end() && it->rfind(dir + "/", 0) == 0; ++it) {
  }
  return {all.begin(), it};
}

TEST(WalkErrors, ListingFailsPartWay) {
  TempTree tree({{"a/sub/README.md", ""},
                 {"b/one/README.md", ""},
                 {"b/two/FUNDING.yml", ""},
                 {"c/README.md", ""}});
  const InDirectory in(tree.path());
  const std::vector<std::string> reference = reference_walk();
  // On the first call nothing of b is listed; on the second (where the end
  // would be) all of it is, subtrees included.
  for (const int call : {0, 1}) {
    for (const size_t threads : kThreadCounts) {
      SCOPED_TRACE(std::to_string(call) + " " + std::to_string(threads));
      failing_dir = inode_of("b");
      failing_call = call;
      calls_on_failing_dir = 0;
      WalkOptions options;
      options.read_listing = listing_that_fails;
      const WalkOutcome outcome = walk_everything(pool_of(threads), options);
      std::vector<std::string> expected = through_subtree(reference, "./b");
      if (call == 0) {
        expected.erase(std::find(expected.begin(), expected.end(), "./b") + 1, expected.end());
      }
      EXPECT_EQ(outcome.paths, expected);
      ASSERT_TRUE(outcome.error.has_value());
      EXPECT_EQ(outcome.error->render(),
                "Error { depth: 2, inner: Io { path: None, err: Os { code: 5, kind: "
                "Uncategorized, message: \"Input/output error\" } } }");
    }
  }
  failing_dir = 0;
}

int type_query_that_fails(int dir_fd, const char* name, struct stat* status) {
  if (std::strcmp(name, "bad") == 0) {
    errno = ENOENT;
    return -1;
  }
  return ::fstatat(dir_fd, name, status, AT_SYMLINK_NOFOLLOW);
}

int root_query_that_fails(int dir_fd, const char* name, struct stat* status) {
  if (dir_fd == AT_FDCWD && std::strcmp(name, ".") == 0) {
    errno = EACCES;
    return -1;
  }
  return ::fstatat(dir_fd, name, status, AT_SYMLINK_NOFOLLOW);
}

TEST(WalkErrors, TypeCannotBeLearned) {
  TempTree tree(
      {{"x/ok/README.md", ""}, {"x/bad", ""}, {"x/z/README.md", ""}, {"y/README.md", ""}});
  const InDirectory in(tree.path());
  const std::vector<std::string> reference = reference_walk();
  const auto bad = std::find(reference.begin(), reference.end(), "./x/bad");
  ASSERT_NE(bad, reference.end());
  for (const size_t threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    WalkOptions options;
    options.ignore_listed_types = true;
    options.query_type = type_query_that_fails;
    const WalkOutcome outcome = walk_everything(pool_of(threads), options);
    EXPECT_EQ(outcome.paths, std::vector<std::string>(reference.begin(), bad));
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->render(),
              "Error { depth: 2, inner: Io { path: Some(\"./x/bad\"), err: Os { code: 2, "
              "kind: NotFound, message: \"No such file or directory\" } } }");
  }
}

TEST(WalkErrors, RootStatusIsTheOnlyItem) {
  TempTree tree({{"README.md", ""}});
  const InDirectory in(tree.path());
  WalkOptions options;
  options.query_type = root_query_that_fails;
  const WalkOutcome outcome = walk_everything(pool_of(2), options);
  EXPECT_TRUE(outcome.paths.empty());
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->depth(), 0u);
  EXPECT_EQ(outcome.error->path(), ".");
  EXPECT_EQ(outcome.error->err().code(), EACCES);
}

// ---------------------------------------------------------------------------
// Dropping a walk

TEST(WalkDrop, EarlyDropLeavesThePoolUsable) {
  TempTree tree;
  for (int i = 0; i < 500; ++i) {
    tree.write("d" + std::to_string(i) + "/e/README.md", "");
  }
  const InDirectory in(tree.path());
  for (const size_t threads : kThreadCounts) {
    for (int taken = 0; taken < 4; ++taken) {
      TreeWalk walk(pool_of(threads), WalkOptions{});
      for (int i = 0; i < taken; ++i) EXPECT_EQ(walk.next().kind, WalkItem::Kind::Entry);
    }
  }
  expect_walk_matches_reference();
}

// The directory whose listing holds the failing entry; once it has been
// read, every other listing call is counted and held at a gate.
std::atomic<ino_t> last_dir{0};
std::atomic<bool> last_dir_read{false};
std::atomic<int> calls_after{0};
std::atomic<bool> gate_open{false};

ssize_t gated_listing(int fd, void* buffer, size_t size) {
  struct stat status;
  if (::fstat(fd, &status) == 0 && status.st_ino == last_dir.load()) {
    const ssize_t got = ::getdents64(fd, buffer, size);
    last_dir_read = true;
    return got;
  }
  if (last_dir_read.load()) {
    calls_after.fetch_add(1);
    while (!gate_open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ::getdents64(fd, buffer, size);
}

int bad_name_fails(int dir_fd, const char* name, struct stat* status) {
  if (std::strcmp(name, "bad") == 0) {
    errno = EIO;
    return -1;
  }
  return ::fstatat(dir_fd, name, status, AT_SYMLINK_NOFOLLOW);
}

// After the error item, the workers finish the listing in hand and list
// nothing more of that walk. One thread lists in the caller's order, so
// every directory before a is listed before it, and after a at most the
// one listing that the gate holds (two calls: its names, then its end).
TEST(WalkDrop, WorkersAbandonADroppedWalk) {
  TempTree tree({{"a/bad", ""}});
  for (int i = 0; i < 100; ++i) tree.mkdir("b" + std::to_string(i));
  const InDirectory in(tree.path());
  const WorkerPool pool(1);
  last_dir = inode_of("a");
  last_dir_read = false;
  calls_after = 0;
  gate_open = false;
  WalkOptions options;
  options.read_listing = gated_listing;
  options.query_type = bad_name_fails;
  options.ignore_listed_types = true;
  WalkItem item;
  {
    TreeWalk walk(pool, options);
    do {
      item = walk.next();
    } while (item.kind == WalkItem::Kind::Entry);
  }
  gate_open = true;
  // Whatever of the walk is still queued runs here, or on the worker.
  while (pool.tasks()->help_once()) {
  }
  ASSERT_EQ(item.kind, WalkItem::Kind::Error);
  EXPECT_EQ(item.error->path(), "./a/bad");
  EXPECT_LE(calls_after.load(), 2);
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

// ---------------------------------------------------------------------------
// Reading

// What the test reader made of a README: its bytes.
struct ContentPayload : EntryPayload {
  std::string content;
};

// Calls of read_content, on every thread.
std::atomic<int> reads_made{0};

uint8_t readme_only(std::string_view name) { return name == "README.md" ? 1 : 0; }

std::unique_ptr<EntryPayload> read_content(int dir_fd, const char* name, std::string_view,
                                           uint8_t, bool) {
  reads_made.fetch_add(1, std::memory_order_relaxed);
  auto payload = std::make_unique<ContentPayload>();
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[64];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) payload->content.assign(buffer, static_cast<size_t>(got));
    ::close(fd);
  }
  return payload;
}

// c/README.md, c/c/README.md, …: "level 1", "level 2", …
void write_readme_chain(const TempTree& tree, int levels) {
  std::string dir;
  for (int level = 1; level <= levels; ++level) {
    dir += "c/";
    tree.write(dir + "README.md", "level " + std::to_string(level));
  }
}

// READMEs only, read by read_content.
WalkOptions content_options() {
  WalkOptions options;
  options.filter = readme_only;
  options.reader = read_content;
  return options;
}

// A chain of single folders, a README at every level: where threads are
// idle the worker goes on down and leaves the reading to the caller or
// another thread; whoever reads a file, it is read once, through its own
// folder, and handed over in walk order.
TEST(WalkReading, FilesAreReadWhereverTheyAreLeft) {
  TempTree tree;
  constexpr int kLevels = 400;
  write_readme_chain(tree, kLevels);
  const InDirectory in(tree.path());
  const WalkOptions options = content_options();
  const size_t descriptors_before = open_descriptors();
  for (const size_t threads : {size_t{0}, size_t{1}, size_t{2}, size_t{16}}) {
    SCOPED_TRACE(threads);
    int readmes = 0;
    reads_made = 0;
    {
      TreeWalk walk(pool_of(threads), options);
      for (WalkItem item = walk.next(); item.kind == WalkItem::Kind::Entry; item = walk.next()) {
        ASSERT_NE(item.payload, nullptr) << item.path;
        const auto& payload = static_cast<const ContentPayload&>(*item.payload);
        ++readmes;
        EXPECT_EQ(item.depth, static_cast<uint64_t>(readmes) + 1);
        EXPECT_EQ(payload.content, "level " + std::to_string(readmes)) << item.path;
      }
    }
    EXPECT_EQ(readmes, kLevels);
    EXPECT_EQ(reads_made.load(), kLevels);
    // The folder that the caller opened again to read is closed with the walk.
    EXPECT_EQ(open_descriptors(), descriptors_before);
  }
}

// A caller that stops for a while: the worker going down the chain leaves
// no more folders open than the pool has threads, then reads the files
// itself, within three descriptors per worker.
TEST(WalkReading, LeftFoldersStayWithinTheDescriptorBound) {
  TempTree tree;
  constexpr int kLevels = 300;
  write_readme_chain(tree, kLevels);
  const InDirectory in(tree.path());
  const WalkOptions options = content_options();
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit tight = saved;
  tight.rlim_cur = open_descriptors() + 16 * 3 + 2;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  int readmes = 0;
  {
    TreeWalk walk(pool_of(16), options);
    for (WalkItem item = walk.next(); item.kind != WalkItem::Kind::End; item = walk.next()) {
      ASSERT_EQ(item.kind, WalkItem::Kind::Entry) << item.error->render();
      ++readmes;
      EXPECT_EQ(static_cast<const ContentPayload&>(*item.payload).content,
                "level " + std::to_string(readmes));
      if (readmes == 1) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(readmes, kLevels);
}

// A walk dropped with listings whose files were left to it leaves no folder
// open, not even the one its caller opened again to read some of them.
TEST(WalkReading, DroppedWalkClosesTheFoldersLeftToIt) {
  TempTree tree;
  write_readme_chain(tree, 300);
  const InDirectory in(tree.path());
  const WalkOptions options = content_options();
  const size_t before = open_descriptors();
  for (int taken = 1; taken <= 8; taken *= 2) {
    SCOPED_TRACE(taken);
    {
      TreeWalk walk(pool_of(16), options);
      for (int i = 0; i < taken; ++i) ASSERT_EQ(walk.next().kind, WalkItem::Kind::Entry);
    }
    // The worker may still be on its way down: the folders close when it
    // lets go of the walk.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (open_descriptors() != before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(open_descriptors(), before);
  }
}

// ---------------------------------------------------------------------------
// Filing during the walk

using FiledEntries = testing::RegisterEntries;
using testing::register_entries;

// What filing the files one by one after the walk gives: the register's
// entries, or the error's rendering.
struct Filed {
  FiledEntries entries;
  std::optional<std::string> error;
  bool operator==(const Filed&) const = default;
};

Filed filed_after_the_walk(const WorkerPool& pool) {
  SupportLinkRegister links;
  Result<ProjectFiles> files = collect_project_files(pool, ReadAhead::Yes);
  if (!files.ok()) return {{}, files.error().render()};
  ProjectFiles& found = files.value();
  Result<void> r = read_funding_manifests(std::move(found.funding_paths),
                                          std::move(found.funding_reads), links);
  if (r.ok()) r = scan_readmes(std::move(found.readme_paths), std::move(found.readme_reads), links);
  if (!r.ok()) return {{}, r.error().render()};
  return {register_entries(links), std::nullopt};
}

Filed filed_during_the_walk(const WorkerPool& pool) {
  SupportLinkRegister links;
  const Result<void> r = file_tree_links(pool, links);
  if (!r.ok()) return {{}, r.error().render()};
  return {register_entries(links), std::nullopt};
}

// Projects that several manifests and READMEs name, in every order the
// listing may put them: the manifests' last one, and any README over it.
TEST(WalkFiling, SameRegisterAsFilingAfterTheWalk) {
  TempTree tree;
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    tree.write("m" + n + "/shared/.github/FUNDING.yml", "ko_fi: m" + n + "\n");
    tree.write("m" + n + "/only-manifests/.github/FUNDING.yml", "patreon: m" + n + "\n");
    if (i % 3 == 0) tree.write("m" + n + "/shared/README.md", "https://ko-fi.com/r" + n + "\n");
    tree.write("r" + n + "/only-readmes/README.md", "https://liberapay.com/r" + n + "\n");
    tree.write("r" + n + "/p" + n + "/README.md", "no link here\n");
    tree.write("r" + n + "/p" + n + "/.github/FUNDING.yml", "github: [a" + n + ", b" + n + "]\n");
  }
  InDirectory in(tree.path());
  for (const size_t threads : {size_t{0}, size_t{1}, size_t{2}, size_t{16}}) {
    SCOPED_TRACE(threads);
    const WorkerPool& pool = pool_of(threads);
    const Filed after = filed_after_the_walk(pool);
    ASSERT_FALSE(after.error) << *after.error;
    ASSERT_EQ(after.entries.size(), 3u + 12u);  // shared, only-*, p0 … p11
    EXPECT_EQ(filed_during_the_walk(pool), after);
  }
}

// A file that cannot be read (EIO at the first read, for root too): the
// manifest's failure comes first wherever the README's stands, and a
// README's failure alone is the one reported.
TEST(WalkFiling, SameErrorAsFilingAfterTheWalk) {
  TempTree tree({{"a/README.md", "https://ko-fi.com/a\n"},
                 {"b/.github/FUNDING.yml", "ko_fi: b\n"}});
  tree.symlink("/proc/self/mem", "c/README.md");
  InDirectory in(tree.path());
  for (const size_t threads : {size_t{0}, size_t{16}}) {
    SCOPED_TRACE(threads);
    const Filed readme_failure = filed_during_the_walk(pool_of(threads));
    ASSERT_TRUE(readme_failure.error);
    EXPECT_EQ(readme_failure, filed_after_the_walk(pool_of(threads)));
  }
  tree.symlink("/proc/self/mem", "d/.github/FUNDING.yml");
  for (const size_t threads : {size_t{0}, size_t{16}}) {
    SCOPED_TRACE(threads);
    const Filed manifest_failure = filed_during_the_walk(pool_of(threads));
    ASSERT_TRUE(manifest_failure.error);
    EXPECT_EQ(manifest_failure, filed_after_the_walk(pool_of(threads)));
  }
}

}  // namespace
}  // namespace tipwell
