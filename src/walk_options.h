// What a tree walk is asked to do: which entries to keep, what to read of
// them, and the seams tests replace.
#ifndef TIPWELL_WALK_OPTIONS_H_
#define TIPWELL_WALK_OPTIONS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace tipwell {

// Whether the caller wants an entry, decided from its name on the worker
// that lists the entry's directory: 0 passes it over (a directory is still
// descended into), any other value comes back with the entry. Entries that
// are passed over never leave the worker, so a directory of a million
// files costs no memory per file. (A hook that reads a kept file ahead, on
// the same worker and through the directory's descriptor, would sit beside
// this one.)
using EntryFilter = uint8_t (*)(std::string_view name);

// What a reader made of a kept entry; it comes back with the entry.
struct EntryPayload {
  virtual ~EntryPayload() = default;
};

// Work on a kept entry (not the root), done through its directory's open
// descriptor once the directory is listed: on the worker that lists it, or
// on the caller's thread when the worker goes on down a narrow part of the
// tree (see walk_tasks.cc). Files can be read while the walk goes on, by
// every worker at once.
// `path` is the entry's, valid during the call only. `listed_regular`: the
// listing (or the type query) says the entry itself is a regular file, not
// a link.
using EntryReader = std::unique_ptr<EntryPayload> (*)(int dir_fd, const char* name,
                                                      std::string_view path, uint8_t tag,
                                                      bool listed_regular);

struct WalkOptions {
  // Entries listed ahead of the caller before the workers wait for it to
  // catch up (see walk_tasks.cc): a few megabytes, and far more than the
  // workers list while the caller takes them.
  static constexpr int64_t kBacklogLimit = int64_t{1} << 14;

  EntryFilter filter = nullptr;  // nullptr keeps every entry, with tag 1
  EntryReader reader = nullptr;  // nullptr: no payloads
  int64_t backlog_limit = kBacklogLimit;
  // Seams for tests: the listing call (getdents64), the type query
  // (fstatat without following links; also asked for the root, with
  // AT_FDCWD and "."), and ignoring the types that the listing gives, as
  // on a file system that gives none.
  ssize_t (*read_listing)(int dir_fd, void* buffer, size_t size) = nullptr;
  int (*query_type)(int dir_fd, const char* name, struct stat* status) = nullptr;
  bool ignore_listed_types = false;
};

}  // namespace tipwell

#endif  // TIPWELL_WALK_OPTIONS_H_
