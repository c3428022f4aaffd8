// The filing rule, applied to the files in the order the walk hands them over.
#include "filer.h"

#include <utility>

#include "worker_pool.h"

namespace tipwell {

void LinkFiler::take(std::string path, RecordMode mode, FileLinks outcome) {
  const bool is_readme = mode == RecordMode::Readme;
  // Nothing after a failure of its kind counts: the run ends with it.
  std::optional<IoError>& failure = is_readme ? readme_failure_ : manifest_failure_;
  if (failure) return;
  if (const IoError* error = outcome.error()) {
    failure = *error;
  } else if (std::string* text = outcome.text()) {
    (is_readme ? links_ : manifest_links_).record(path, std::move(*text), mode);
  }
}

Result<void> LinkFiler::finish() {
  if (manifest_failure_) return *manifest_failure_;
  links_.fill_absent_from(manifest_links_);
  if (readme_failure_) return *readme_failure_;
  return {};
}

Result<void> file_tree_links(const WorkerPool& pool, SupportLinkRegister& links) {
  LinkFiler filer(links);
  if (Result<void> walked = walk_project_files(pool, filer); !walked.ok()) return walked;
  return filer.finish();
}

Result<void> file_tree_links(SupportLinkRegister& links) {
  return file_tree_links(process_worker_pool(), links);
}

}  // namespace tipwell
