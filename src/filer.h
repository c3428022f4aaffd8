// The filing rule: which of the files the walk hands over count, and in
// what order, for the register a run ends with.
#ifndef TIPWELL_FILER_H_
#define TIPWELL_FILER_H_

#include <optional>
#include <string>

#include "file_links.h"
#include "io_error.h"
#include "search.h"
#include "walk.h"

namespace tipwell {

class WorkerPool;

// Files what each file gave, taken in walk order, so that the register and
// the error come out as those of filing after the walk: every manifest in
// list order, then every README in list order, each stage stopping at its
// first failure.
class LinkFiler : public FoundFiles {
 public:
  explicit LinkFiler(SupportLinkRegister& links) : links_(links) {}

  void take(std::string path, RecordMode mode, FileLinks outcome) override;
  // Once every file is taken: the first manifest's failure, else what is
  // left of the manifests fills the projects that no README gave text,
  // and the first README's failure is returned, if any.
  Result<void> finish();

 private:
  SupportLinkRegister& links_;
  // Every manifest counts as filed before any README, so a project's
  // README text replaces its manifest's, and of several manifests the last
  // one stays; a manifest's failure is the run's, whatever a README did.
  // So READMEs are filed as they come, and manifests into a register of
  // their own, where the last one of each project stays.
  SupportLinkRegister manifest_links_;
  std::optional<IoError> manifest_failure_;
  std::optional<IoError> readme_failure_;
};

// The walk of walk_project_files, its files filed into `links` by a
// LinkFiler as the walk hands each over, while the workers list the rest
// of the tree. A failed walk files nothing that counts: its error is
// returned.
Result<void> file_tree_links(const WorkerPool& pool, SupportLinkRegister& links);
// The same on the process-wide pool.
Result<void> file_tree_links(SupportLinkRegister& links);

}  // namespace tipwell

#endif  // TIPWELL_FILER_H_
