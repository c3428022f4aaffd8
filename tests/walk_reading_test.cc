// Reading files during the walk: each file read once, through its own
// folder, handed over in walk order, within the descriptor bound; and
// filing during the walk, the same as filing after it.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "filer.h"
#include "register_entries.h"
#include "search.h"
#include "staged_filing.h"
#include "walk.h"
#include "walk_support.h"
#include "walk_tree.h"
#include "worker_pool.h"

namespace tipwell {
namespace {

using testing::InDirectory;
using testing::open_descriptors;
using testing::pool_of;
using testing::TempTree;

// ---------------------------------------------------------------------------
// Reading

// What the test reader made of a README: its bytes.
struct ContentPayload : EntryPayload {
  std::string content;
};

// Calls of read_content, on every thread.
std::atomic<int> reads_made{0};

uint8_t readme_only(std::string_view name) { return name == "README.md" ? 1 : 0; }

std::unique_ptr<EntryPayload> read_content(int dir_fd, const char* name, std::string_view, uint8_t,
                                           bool) {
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
  Result<void> r =
      read_funding_manifests(std::move(found.funding_paths), std::move(found.funding_reads), links);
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
  TempTree tree(
      {{"a/README.md", "https://ko-fi.com/a\n"}, {"b/.github/FUNDING.yml", "ko_fi: b\n"}});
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
