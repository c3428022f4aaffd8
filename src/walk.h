// Selects README files and funding manifests below "." by name, reads each
// ahead on the walk's workers, and hands them over in walk order.
#ifndef TIPWELL_WALK_H_
#define TIPWELL_WALK_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "file_links.h"
#include "io_error.h"

namespace tipwell {

class WorkerPool;

// Which list a file name belongs to: "readme.md" or "funding.yml" once
// lowercased (only names that are valid UTF-8 qualify).
enum class ProjectFileKind : uint8_t { None, Readme, Funding };
ProjectFileKind project_file_kind(std::string_view name);

// Takes the selected files one at a time, in walk order.
class FoundFiles {
 public:
  virtual ~FoundFiles() = default;
  // `path` is the file's ("./a/README.md"), `mode` says which kind it is,
  // `outcome` is what reading it gave.
  virtual void take(std::string path, RecordMode mode, FileLinks outcome) = 0;
};

// Walks "." depth-first in pre-order on `pool`; hidden directories are
// entered, links never followed, and what is handed over does not depend
// on the number of threads. A directory that cannot be opened is skipped
// silently; a listing that fails part-way or an entry whose type cannot be
// learned ends the walk with that error, wrapped around a WalkError (kind:
// the inner error's kind), and nothing more is handed over. A directory
// whose path is PATH_MAX bytes or longer counts as one that cannot be
// opened. Every selected file is read ahead on the pool while its folder
// is open; a file whose path is PATH_MAX bytes or longer counts as one
// that is not a regular file, as it would for a reader given the path.
Result<void> walk_project_files(const WorkerPool& pool, FoundFiles& found);

}  // namespace tipwell

#endif  // TIPWELL_WALK_H_
