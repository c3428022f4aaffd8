// Listing one directory into its slot, and reading the kept files of a
// listing through the directory. The walker's own.
#ifndef TIPWELL_WALK_LISTING_H_
#define TIPWELL_WALK_LISTING_H_

#include <cstdint>
#include <string>

#include "unique_fd.h"
#include "walk_slot.h"

namespace tipwell {

// Opens the slot's directory. A directory that cannot be opened for what
// it is (access denied, gone, a link, too long a path) is passed through
// as empty; but when the system runs short (of descriptors or memory) the
// directory is fine and its contents would be lost without a word, so
// that is the walk's error, at the directory's depth and path.
UniqueFd open_directory(WalkSlot& slot, int base_fd, const char* path);

// Fills the slot's listing from the open directory: its entries, then
// their names, in one block.
void list_directory(WalkSlot& slot, int fd);

// Whether the reader has files of the listing to read.
bool has_reads(const WalkSlot& slot);

// Reads the listing's kept entries through the open directory, or at
// their whole paths when `fd` is AT_FDCWD.
void read_entries(WalkSlot& slot, int fd);

// The directory that this thread opened last to read a listing's files
// (see read_unread), kept for the next one: most often below it, which
// then opens relative to it, not at a path as long as the tree is deep.
// A worker with a descriptor table of its own keeps it until it reads for
// another walk; a worker that shares the process's, only for its task;
// the walk's caller, until it ends the walk.
struct ReopenedDirectory {
  uint64_t walk = 0;  // the walk's serial number; 0: none
  std::string path;
  UniqueFd fd;
};

ReopenedDirectory& reopened_directory();

// Reads a kUnread listing's files, unless the walk has stopped, and marks
// the listing kListed: for whoever claimed them.
void read_unread(WalkSlot& slot);

}  // namespace tipwell

#endif  // TIPWELL_WALK_LISTING_H_
