// Finds README files and funding manifests below ".".
#ifndef TIPWELL_WALK_H_
#define TIPWELL_WALK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entry.h"
#include "file_links.h"

namespace tipwell {

// Byte-string paths ("./a/b/README.md"), in the order the walk met them.
struct ProjectFiles {
  std::vector<std::string> readme_paths;
  std::vector<std::string> funding_paths;
  // Each file read ahead during the walk, while its folder is open: one outcome
  // per path, in the same order, or none when the walk did not read.
  std::vector<FileLinks> readme_reads;
  std::vector<FileLinks> funding_reads;
};

// The walker's error record: where the walk stopped and what failed.
// Renders as Error { depth: 2, inner: Io { path: Some("./lib/docs"),
// err: Os { … } } }.
class WalkError : public ErrorDetail {
 public:
  WalkError(uint64_t depth, std::optional<std::string> path, IoError err)
      : depth_(depth), path_(std::move(path)), err_(std::move(err)) {}
  std::string render() const override;

  uint64_t depth() const { return depth_; }
  const std::optional<std::string>& path() const { return path_; }
  const IoError& err() const { return err_; }

 private:
  uint64_t depth_;
  std::optional<std::string> path_;
  IoError err_;
};

class WorkerPool;

// Which list a file name belongs to: "readme.md" or "funding.yml" once
// lowercased (only names that are valid UTF-8 qualify).
enum class ProjectFileKind : uint8_t { None, Readme, Funding };
ProjectFileKind project_file_kind(std::string_view name);

// Walks "." depth-first in pre-order on the process-wide worker pool;
// hidden directories are entered, links never followed, and the result
// does not depend on the number of threads. A directory that cannot be
// opened is skipped silently; a listing that fails part-way or an entry
// whose type cannot be learned ends the walk with that error, wrapped
// around a WalkError (kind: the inner error's kind). A directory whose
// path is PATH_MAX bytes or longer counts as one that cannot be opened.
// The pool is sized from TIPWELL_THREADS, else TIPWELL_NUM_CPUS.
// Every selected file is read ahead on the pool (`readme_reads`,
// `funding_reads`); a file whose path is PATH_MAX bytes or longer counts
// as one that is not a regular file, as it would for a reader given the
// path.
Result<ProjectFiles> collect_project_files();

enum class ReadAhead { No, Yes };
// The same walk on a given pool.
Result<ProjectFiles> collect_project_files(const WorkerPool& pool,
                                           ReadAhead read_ahead = ReadAhead::No);

class SupportLinkRegister;

// The walk above, with every selected file read ahead, and its links filed
// into `links` as the walk hands each file over, while the workers list
// the rest of the tree. What `links` ends up holding, and the error
// returned, are those of filing after the walk: every manifest in list
// order, then every README in list order, each stage stopping at its first
// failure (a failed walk files nothing that counts: its error is returned).
Result<void> file_tree_links(const WorkerPool& pool, SupportLinkRegister& links);
// The same on the process-wide pool.
Result<void> file_tree_links(SupportLinkRegister& links);

}  // namespace tipwell

#endif  // TIPWELL_WALK_H_
