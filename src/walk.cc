// Finds README files and funding manifests below "." by name alone.
#include "walk.h"

#include <limits.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "search.h"
#include "walk_tree.h"
#include "worker_pool.h"

namespace tipwell {
namespace {

// Compares with a lowercase ASCII name, folding only ASCII capitals.
bool equals_folded(std::string_view name, std::string_view lowercase) {
  if (name.size() != lowercase.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowercase[i]) return false;
  }
  return true;
}

// Runs on the workers, for every entry of the tree.
uint8_t select_entry(std::string_view name) {
  return static_cast<uint8_t>(project_file_kind(name));
}

struct FileLinksPayload : EntryPayload {
  FileLinks links;
};

// Runs for every selected entry while its folder is open: on the worker
// that listed the folder, or on the walk's caller (see walk_tree.h).
std::unique_ptr<EntryPayload> read_entry(int dir_fd, const char* name, std::string_view path,
                                         uint8_t tag, bool listed_regular) {
  auto payload = std::make_unique<FileLinksPayload>();
  // Out of reach by its path, hence out of reach here too: what is filed
  // must not depend on whether a file was read ahead.
  if (path.size() >= PATH_MAX) return payload;
  const RecordMode mode = tag == static_cast<uint8_t>(ProjectFileKind::Readme)
                              ? RecordMode::Readme
                              : RecordMode::Manifest;
  payload->links = read_file_links(dir_fd, name, mode, listed_regular);
  return payload;
}

}  // namespace

std::string WalkError::render() const {
  return "Error { depth: " + std::to_string(depth_) + ", inner: Io { path: " +
         (path_ ? "Some(" + render_path(*path_) + ")" : std::string("None")) +
         ", err: " + err_.render() + " } }";
}

ProjectFileKind project_file_kind(std::string_view name) {
  // The rule is Unicode's full lowercase mapping of a name that is valid
  // UTF-8. For these two all-ASCII names an ASCII comparison decides the
  // same: a name that matches is ASCII, hence valid UTF-8; and a name with
  // any other character cannot lowercase into one of them, because the only
  // character outside ASCII whose lowercase form is pure ASCII is the
  // Kelvin sign (to "k"), which neither name holds; every other one keeps a
  // character outside ASCII (U+0130 becomes "i" and a combining dot).
  if (equals_folded(name, "readme.md")) return ProjectFileKind::Readme;
  if (equals_folded(name, "funding.yml")) return ProjectFileKind::Funding;
  return ProjectFileKind::None;
}

namespace {

WalkOptions project_file_options(ReadAhead read_ahead) {
  WalkOptions options;
  options.filter = select_entry;
  if (read_ahead == ReadAhead::Yes) options.reader = read_entry;
  return options;
}

IoError walk_failure(WalkItem& item) {
  const IoErrorKind kind = item.error->err().kind();
  return IoError::wrapped(kind, std::make_shared<const WalkError>(std::move(*item.error)));
}

FileLinks& links_of(WalkItem& item) { return static_cast<FileLinksPayload&>(*item.payload).links; }

}  // namespace

Result<ProjectFiles> collect_project_files(const WorkerPool& pool, ReadAhead read_ahead) {
  TreeWalk walk(pool, project_file_options(read_ahead));
  ProjectFiles files;
  for (;;) {
    WalkItem item = walk.next();
    switch (item.kind) {
      case WalkItem::Kind::End:
        return files;
      case WalkItem::Kind::Error:
        return walk_failure(item);
      case WalkItem::Kind::Entry:
        const bool is_readme = item.tag == static_cast<uint8_t>(ProjectFileKind::Readme);
        (is_readme ? files.readme_paths : files.funding_paths).push_back(std::move(item.path));
        if (item.payload) {
          (is_readme ? files.readme_reads : files.funding_reads).push_back(std::move(links_of(item)));
        }
        break;
    }
  }
}

Result<ProjectFiles> collect_project_files() {
  return collect_project_files(process_worker_pool(), ReadAhead::Yes);
}

Result<void> file_tree_links(const WorkerPool& pool, SupportLinkRegister& links) {
  TreeWalk walk(pool, project_file_options(ReadAhead::Yes));
  // Every manifest counts as filed before any README, so a project's README
  // text replaces its manifest's, and of several manifests the last one
  // stays; a manifest's failure is the run's, whatever a README did. So
  // READMEs are filed as they come, and manifests into a register of their
  // own, where the last one of each project stays; at the end that fills
  // the projects that no README gave text.
  SupportLinkRegister manifest_links;
  std::optional<IoError> manifest_failure;
  std::optional<IoError> readme_failure;
  for (;;) {
    WalkItem item = walk.next();
    if (item.kind == WalkItem::Kind::End) break;
    if (item.kind == WalkItem::Kind::Error) return walk_failure(item);
    const bool is_readme = item.tag == static_cast<uint8_t>(ProjectFileKind::Readme);
    // Nothing after a failure of its kind counts: the run ends with it.
    std::optional<IoError>& failure = is_readme ? readme_failure : manifest_failure;
    if (failure) continue;
    if (Result<void> filed =
            file_links(item.path, std::move(links_of(item)),
                       is_readme ? RecordMode::Readme : RecordMode::Manifest,
                       is_readme ? links : manifest_links);
        !filed.ok()) {
      failure = filed.error();
    }
  }
  if (manifest_failure) return *manifest_failure;
  links.fill_absent_from(manifest_links);
  if (readme_failure) return *readme_failure;
  return {};
}

Result<void> file_tree_links(SupportLinkRegister& links) {
  return file_tree_links(process_worker_pool(), links);
}

}  // namespace tipwell
