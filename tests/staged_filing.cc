// Filing after the walk, in stages: the tests' oracle for filing during it.
#include "staged_filing.h"

#include <fcntl.h>

#include <cassert>
#include <memory>
#include <utility>

#include "walk_tree.h"

namespace tipwell {
namespace {

// Collects what the walk hands over, by kind.
class Collected : public FoundFiles {
 public:
  // Path and outcome go onto the two lists of the same kind in one call, so index i in a path list
  // and its read list means the same file. file_links_in_order pairs them by that index.
  void take(std::string path, RecordMode mode, FileLinks outcome) override {
    const bool is_readme = mode == RecordMode::Readme;
    (is_readme ? files.readme_paths : files.funding_paths).push_back(std::move(path));
    (is_readme ? files.readme_reads : files.funding_reads).push_back(std::move(outcome));
  }
  ProjectFiles files;
};

// The walk's selection alone, without reading: the walker with the same
// name filter and no reader.
Result<ProjectFiles> selection_only(const WorkerPool& pool) {
  WalkOptions options;
  // The kind returned here comes back as the entry's tag, which the Entry case compares to choose
  // the path list.
  options.filter = [](std::string_view name) {
    return static_cast<uint8_t>(project_file_kind(name));
  };
  TreeWalk walk(pool, options);
  ProjectFiles files;
  for (;;) {
    WalkItem item = walk.next();
    switch (item.kind) {
      case WalkItem::Kind::End:
        return files;
      case WalkItem::Kind::Error: {
        // The kind is taken out first because the next line moves the error into the shared
        // WalkError. The first error ends the selection, and the paths gathered so far are
        // dropped.
        const IoErrorKind kind = item.error->err().kind();
        return IoError::wrapped(kind, std::make_shared<const WalkError>(std::move(*item.error)));
      }
      case WalkItem::Kind::Entry:
        const bool is_readme = item.tag == static_cast<uint8_t>(ProjectFileKind::Readme);
        (is_readme ? files.readme_paths : files.funding_paths).push_back(std::move(item.path));
        break;
    }
  }
}

}  // namespace

// With ReadAhead::No both read lists stay empty, which file_links_in_order takes as a request to
// read each file itself.
Result<ProjectFiles> collect_project_files(const WorkerPool& pool, ReadAhead read_ahead) {
  if (read_ahead == ReadAhead::No) return selection_only(pool);
  Collected collected;
  if (Result<void> walked = walk_project_files(pool, collected); !walked.ok()) {
    return walked.error();
  }
  return std::move(collected.files);
}

Result<ProjectFiles> collect_project_files() {
  return collect_project_files(process_worker_pool(), ReadAhead::Yes);
}

// Files strictly in list order, since a later record replaces an earlier one of the same name:
// ./a/y/README.md then ./b/y/README.md leaves y with the second text. The first error in that
// order is returned, and records made before it stay in the register.
Result<void> file_links_in_order(std::vector<std::string> paths, std::vector<FileLinks> read_ahead,
                                 RecordMode mode, SupportLinkRegister& links) {
  assert(read_ahead.empty() || read_ahead.size() == paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    // Read only when its turn comes, so no file after a failing one is opened. Relative paths
    // resolve against the current directory.
    FileLinks outcome = read_ahead.empty() ? read_file_links(AT_FDCWD, paths[i].c_str(), mode)
                                           : std::move(read_ahead[i]);
    if (const IoError* error = outcome.error()) return *error;
    // An outcome with neither error nor text files nothing and the loop goes on.
    if (std::string* text = outcome.text()) links.record(paths[i], std::move(*text), mode);
  }
  return {};
}

// For a name filed by both this and scan_readmes, the stage run later wins.
Result<void> read_funding_manifests(std::vector<std::string> funding_paths,
                                    std::vector<FileLinks> read_ahead, SupportLinkRegister& links) {
  return file_links_in_order(std::move(funding_paths), std::move(read_ahead), RecordMode::Manifest,
                             links);
}

Result<void> read_funding_manifests(std::vector<std::string> funding_paths,
                                    SupportLinkRegister& links) {
  return read_funding_manifests(std::move(funding_paths), {}, links);
}

Result<void> read_funding_manifests(std::vector<std::string> funding_paths) {
  // Records land in the process-wide register, so they outlast this call and mix with what was
  // filed there before.
  return read_funding_manifests(std::move(funding_paths), support_link_register());
}

Result<void> scan_readmes(std::vector<std::string> readme_paths, std::vector<FileLinks> read_ahead,
                          SupportLinkRegister& links) {
  return file_links_in_order(std::move(readme_paths), std::move(read_ahead), RecordMode::Readme,
                             links);
}

Result<void> scan_readmes(std::vector<std::string> readme_paths, SupportLinkRegister& links) {
  return scan_readmes(std::move(readme_paths), {}, links);
}

Result<void> scan_readmes(std::vector<std::string> readme_paths) {
  return scan_readmes(std::move(readme_paths), support_link_register());
}

}  // namespace tipwell
