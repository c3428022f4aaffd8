// What the walk tests share: pools of several sizes, a scoped working
// directory, the plain sequential walk and selection they compare the
// parallel walk against, and small file helpers.
#ifndef TIPWELL_TESTS_WALK_SUPPORT_H_
#define TIPWELL_TESTS_WALK_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "staged_filing.h"
#include "walk.h"
#include "walk_tree.h"
#include "worker_pool.h"

namespace tipwell::testing {

// Pools of 1, 2 and 16 threads, made once and kept, like the process's own.
const WorkerPool& pool_of(size_t threads);
inline constexpr size_t kThreadCounts[] = {1, 2, 16};

// Makes `dir` the working directory for one scope.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir);
  ~InDirectory();
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  int saved_;
};

// The full lowercase mapping of Unicode, by ICU; nullopt for bytes that
// are not UTF-8.
std::optional<std::string> unicode_lowercase(const std::string& text);

// The selection rule as stated, with Unicode's lowercasing.
ProjectFileKind oracle_kind(const std::string& name);

std::string final_component(const std::string& path);
uint64_t depth_of(const std::string& path);  // the number of '/' in it

// The descriptors open in this process.
size_t open_descriptors();

// The plain walk of ".": opendir/readdir, one directory at a time, in
// pre-order; every entry's path, the root's first. A directory that cannot
// be opened (by its path, as opendir does) adds nothing.
std::vector<std::string> reference_walk();

// The README and manifest paths among a reference walk's, in its order.
ProjectFiles reference_selection(const std::vector<std::string>& all);

struct WalkOutcome {
  std::vector<std::string> paths;
  std::optional<WalkError> error;
};

// Every entry the walker delivers (no filter), checking each depth.
WalkOutcome walk_everything(const WorkerPool& pool, const WalkOptions& options = {});

// Fails the test unless every thread count gives the plain walk's lists,
// element for element, both from the walker itself and from
// collect_project_files.
void expect_walk_matches_reference();

// Makes an empty file (fails the test when it cannot).
void write_file(const std::string& path);

}  // namespace tipwell::testing

#endif  // TIPWELL_TESTS_WALK_SUPPORT_H_
