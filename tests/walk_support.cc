// The walk tests' shared support: pools, the plain walk they compare
// against, and the helpers around them.
#include "walk_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include "icu_library.h"
#include "unicode.h"

namespace tipwell::testing {

// Gives the walk tests a sequential answer to hold the parallel walk against. reference_walk lists
// the tree below the working directory, reference_selection picks the project files from that list
// by way of oracle_kind, and expect_walk_matches_reference compares both with the walker and
// collect_project_files at each size in kThreadCounts. Paths start at ".", so an InDirectory must
// be in place first, and the tree must stay unchanged meanwhile, since order is compared too. The
// pools sit in one static map that has no lock and is kept until the process ends.
const WorkerPool& pool_of(size_t threads) {
  static auto* const pools = new std::map<size_t, std::unique_ptr<WorkerPool>>();
  std::unique_ptr<WorkerPool>& pool = (*pools)[threads];
  if (!pool) pool = std::make_unique<WorkerPool>(threads);
  return *pool;
}

// The old directory is held as a descriptor, so the way back needs no path. The working directory
// belongs to the whole process: nested scopes must end in reverse order.
InDirectory::InDirectory(const std::string& dir)
    : saved_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  EXPECT_GE(saved_, 0);
  EXPECT_EQ(::chdir(dir.c_str()), 0) << dir;
}

InDirectory::~InDirectory() {
  EXPECT_EQ(::fchdir(saved_), 0);
  ::close(saved_);
}

std::optional<std::string> unicode_lowercase(const std::string& text) {
  // The nullopt equals no string, so oracle_kind answers None for such names.
  if (!is_valid_utf8(text)) return std::nullopt;
  static const auto from_utf8 = TIPWELL_ICU_FUNCTION(u_strFromUTF8);
  static const auto to_lower = TIPWELL_ICU_FUNCTION(u_strToLower);
  static const auto to_utf8 = TIPWELL_ICU_FUNCTION(u_strToUTF8);
  static const auto error_name = TIPWELL_ICU_FUNCTION(u_errorName);
  UErrorCode status = U_ZERO_ERROR;
  // UTF-16 needs no more units than UTF-8 has bytes; the 9 bytes of "readme.md" get 22 units.
  std::vector<UChar> utf16(text.size() * 2 + 4);
  int32_t length16 = 0;
  from_utf8(utf16.data(), static_cast<int32_t>(utf16.size()), &length16, text.data(),
            static_cast<int32_t>(text.size()), &status);
  // Lowercasing can lengthen text: U+0130 becomes "i" and a combining dot.
  std::vector<UChar> lower(utf16.size() * 3 + 4);
  const int32_t lower_length = to_lower(lower.data(), static_cast<int32_t>(lower.size()),
                                        utf16.data(), length16, "", &status);
  // One UTF-16 unit takes at most three bytes of UTF-8.
  std::string out(static_cast<size_t>(lower_length) * 3 + 4, '\0');
  int32_t out_length = 0;
  to_utf8(out.data(), static_cast<int32_t>(out.size()), &out_length, lower.data(), lower_length,
          &status);
  // ICU calls do nothing once status holds a failure, so one check covers all three.
  EXPECT_TRUE(U_SUCCESS(status)) << error_name(status);
  out.resize(static_cast<size_t>(out_length));
  return out;
}

ProjectFileKind oracle_kind(const std::string& name) {
  const std::optional<std::string> lower = unicode_lowercase(name);
  if (lower == "readme.md") return ProjectFileKind::Readme;
  if (lower == "funding.yml") return ProjectFileKind::Funding;
  return ProjectFileKind::None;
}

// Without a '/', rfind gives npos, and npos + 1 wraps to 0: the whole path is returned.
std::string final_component(const std::string& path) { return path.substr(path.rfind('/') + 1); }

uint64_t depth_of(const std::string& path) {
  return static_cast<uint64_t>(std::count(path.begin(), path.end(), '/'));
}

// The count includes the descriptor that the iteration itself holds, so compare two results of
// this function.
size_t open_descriptors() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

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
      // Some file systems report no type. The query does not follow links, so a link to a
      // directory is not entered, and link cycles cannot trap the walk.
      if (entry->d_type == DT_UNKNOWN) {
        struct stat status;
        is_dir = ::fstatat(::dirfd(stream), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISDIR(status.st_mode);
      }
      // Groups as (dir + "/") += name: the name is appended to a temporary, and dir stays as it
      // is.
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
    // Copies the entry and advances next before the push below, which may move the levels and
    // leave top dangling.
    const auto [path, is_dir] = top.entries[top.next++];
    paths.push_back(path);
    if (is_dir) stack.push_back(list(path));
  }
  return paths;
}

ProjectFiles reference_selection(const std::vector<std::string>& all) {
  ProjectFiles files;
  // Starts at 1 to pass over the root. Only names count, so a directory called README.md is
  // selected too.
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

WalkOutcome walk_everything(const WorkerPool& pool, const WalkOptions& options) {
  TreeWalk walk(pool, options);
  WalkOutcome outcome;
  for (;;) {
    WalkItem item = walk.next();
    if (item.kind == WalkItem::Kind::End) break;
    if (item.kind == WalkItem::Kind::Error) {
      outcome.error = std::move(item.error);
      // An error ends the walk: the item after it must be End.
      EXPECT_EQ(walk.next().kind, WalkItem::Kind::End);
      break;
    }
    EXPECT_EQ(item.depth, depth_of(item.path)) << item.path;
    EXPECT_EQ(item.tag, 1);
    outcome.paths.push_back(std::move(item.path));
  }
  return outcome;
}

void expect_walk_matches_reference() {
  const std::vector<std::string> reference = reference_walk();
  const ProjectFiles expected = reference_selection(reference);
  for (const size_t threads : kThreadCounts) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const WalkOutcome all = walk_everything(pool_of(threads));
    // The message is evaluated only on failure, when error holds a value.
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
  // ASSERT_GE returns from this function alone; the calling test runs on.
  ASSERT_GE(fd, 0) << path << ": errno " << errno;
  ::close(fd);
}

}  // namespace tipwell::testing
