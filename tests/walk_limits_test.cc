// The walk's limits and errors: the error's rendering, depth and path
// length past PATH_MAX, few descriptors, failures inside the walk through
// its seams, and walks dropped part way.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "walk.h"
#include "walk_support.h"
#include "walk_tree.h"
#include "worker_pool.h"

namespace tipwell {
namespace {

using testing::expect_walk_matches_reference;
using testing::final_component;
using testing::InDirectory;
using testing::kThreadCounts;
using testing::open_descriptors;
using testing::pool_of;
using testing::reference_selection;
using testing::reference_walk;
using testing::TempTree;
using testing::walk_everything;
using testing::WalkOutcome;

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
// Depth and path length

// A chain of `levels` directories named `name`, with a README.md at each
// level; built through descriptors, since its paths outgrow PATH_MAX.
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
    for (const auto& [read_ahead, per_worker] :
         {std::pair{ReadAhead::No, rlim_t{2}}, {ReadAhead::Yes, rlim_t{3}}}) {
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
      {0, {"."}, 0, "."},           // the root's own listing
      {1, {".", "./a"}, 1, "./a"},  // the worker holds the root and opens a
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

}  // namespace
}  // namespace tipwell
