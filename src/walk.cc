// Selects README files and funding manifests below "." by name alone, and
// reads each one while its folder is open.
#include "walk.h"

#include <limits.h>

#include <memory>
#include <utility>

#include "ascii.h"
#include "walk_tree.h"
#include "worker_pool.h"

namespace tipwell {
namespace {

// Runs on the workers, for every entry of the tree.
uint8_t select_entry(std::string_view name) {
  return static_cast<uint8_t>(project_file_kind(name));
}

RecordMode mode_of(uint8_t tag) {
  return tag == static_cast<uint8_t>(ProjectFileKind::Readme) ? RecordMode::Readme
                                                              : RecordMode::Manifest;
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
  payload->links = read_file_links(dir_fd, name, mode_of(tag), listed_regular);
  return payload;
}

}  // namespace

ProjectFileKind project_file_kind(std::string_view name) {
  // The rule is Unicode's full lowercase mapping of a name that is valid
  // UTF-8. For these two all-ASCII names an ASCII comparison decides the
  // same: a name that matches is ASCII, hence valid UTF-8; and a name with
  // any other character cannot lowercase into one of them, because the only
  // character outside ASCII whose lowercase form is pure ASCII is the
  // Kelvin sign (to "k"), which neither name holds; every other one keeps a
  // character outside ASCII (U+0130 becomes "i" and a combining dot).
  if (equals_ignoring_ascii_case(name, "readme.md")) return ProjectFileKind::Readme;
  if (equals_ignoring_ascii_case(name, "funding.yml")) return ProjectFileKind::Funding;
  return ProjectFileKind::None;
}

Result<void> walk_project_files(const WorkerPool& pool, FoundFiles& found) {
  WalkOptions options;
  options.filter = select_entry;
  options.reader = read_entry;
  TreeWalk walk(pool, options);
  for (;;) {
    WalkItem item = walk.next();
    switch (item.kind) {
      case WalkItem::Kind::End:
        return {};
      case WalkItem::Kind::Error: {
        const IoErrorKind kind = item.error->err().kind();
        return IoError::wrapped(kind, std::make_shared<const WalkError>(std::move(*item.error)));
      }
      case WalkItem::Kind::Entry:
        found.take(std::move(item.path), mode_of(item.tag),
                   std::move(static_cast<FileLinksPayload&>(*item.payload).links));
        break;
    }
  }
}

}  // namespace tipwell
