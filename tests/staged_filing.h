// Filing after the walk, in stages: the walk's files collected first, then
// every manifest filed in list order, then every README. The run files
// during the walk instead (filer.h); this is what that must come out as,
// so the tests keep it as their oracle.
#ifndef TIPWELL_TESTS_STAGED_FILING_H_
#define TIPWELL_TESTS_STAGED_FILING_H_

#include <string>
#include <vector>

#include "file_links.h"
#include "io_error.h"
#include "search.h"
#include "walk.h"
#include "worker_pool.h"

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

enum class ReadAhead { No, Yes };
// The walk of walk_project_files on `pool`, its files collected; with
// ReadAhead::No, no file is read (the selection alone).
Result<ProjectFiles> collect_project_files(const WorkerPool& pool,
                                           ReadAhead read_ahead = ReadAhead::No);
// The same on the process-wide pool, every file read ahead.
Result<ProjectFiles> collect_project_files();

// Files the links of every path in list order and stops at the first
// error. `read_ahead` holds one outcome per path when the files were read
// during the walk; when it is empty each file is read now.
Result<void> file_links_in_order(std::vector<std::string> paths, std::vector<FileLinks> read_ahead,
                                 RecordMode mode, SupportLinkRegister& links);

// Reads every manifest in list order and files its links in manifest mode
// (into the process-wide register when none is given), or files the
// outcomes read during the walk. Stops at and returns the first failure.
Result<void> read_funding_manifests(std::vector<std::string> funding_paths,
                                    std::vector<FileLinks> read_ahead, SupportLinkRegister& links);
Result<void> read_funding_manifests(std::vector<std::string> funding_paths,
                                    SupportLinkRegister& links);
Result<void> read_funding_manifests(std::vector<std::string> funding_paths);

// The same for READMEs, in README mode.
Result<void> scan_readmes(std::vector<std::string> readme_paths, std::vector<FileLinks> read_ahead,
                          SupportLinkRegister& links);
Result<void> scan_readmes(std::vector<std::string> readme_paths, SupportLinkRegister& links);
Result<void> scan_readmes(std::vector<std::string> readme_paths);

}  // namespace tipwell

#endif  // TIPWELL_TESTS_STAGED_FILING_H_
