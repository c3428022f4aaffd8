// Listing one directory into its slot, and reading a listing's kept files.
//
// Descriptors: a thread holds the directory it lists or reads, and for a
// moment also a file it reads there or the subdirectory it goes on with:
// at most two per thread, none of them kept between tasks.
//
// Long paths: a directory is listed at its path, which the system refuses
// from PATH_MAX bytes on. Such a directory is taken as one that cannot be
// opened: its entry is delivered, its contents are not, and the walk goes
// on. A worker that opens a subdirectory through its parent's descriptor
// could go further, but the outcome must not depend on which thread lists
// which directory, and the readers open the collected files by path, which
// the same limit stops. (An entry whose own path reaches the limit in a
// directory that is shorter is still delivered.)
#include "walk_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "thread_scratch.h"

namespace tipwell {

namespace {

// Large enough that most directories take one call; every thread holds
// one, and a big directory fills it.
constexpr size_t kListingBufferSize = size_t{32} * 1024;

// A thread keeps room for this many entries, and for this many bytes of
// their names, between listings: a big directory's worth, kept on every
// thread, would be most of the walk's memory.
constexpr size_t kKeptEntries = 256;
constexpr size_t kKeptNameBytes = size_t{4} * 1024;

}  // namespace

// Opens the slot's directory. A directory that cannot be opened for what
// it is (access denied, gone, a link, too long a path) is passed through
// as empty; but when the system runs short (of descriptors or memory) the
// directory is fine and its contents would be lost without a word, so
// that is the walk's error, at the directory's depth and path.
UniqueFd open_directory(WalkSlot& slot, int base_fd, const char* path) {
  if (slot.path_size >= PATH_MAX) return UniqueFd();
  UniqueFd fd(::openat(base_fd, path, kDirectoryFlags));
  if (!fd && (errno == EMFILE || errno == ENFILE || errno == ENOMEM)) {
    slot.error = new ListingError{slot.depth, std::string(slot.path()), errno};
  }
  return fd;
}

namespace {

// What one thread needs for listing, kept for the thread's life.
struct ListingScratch {
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kListingBufferSize);
  std::vector<ListedEntry> entries;
  std::string names;
};

// A kept entry's path, for the reader.
struct KeptPath {
  std::string path;
};
std::string& path_scratch() { return thread_scratch<KeptPath>().path; }

ListingScratch& listing_scratch() { return thread_scratch<ListingScratch>(); }

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Reads the open directory into the scratch's entries and names; stops at
// the first failure, which it returns.
ListingError* read_directory(const WalkSlot& slot, int fd, ListingScratch& scratch) {
  const WalkOptions options = slot.shared->options;
  const uint64_t depth = slot.depth + 1;
  char* const buffer = scratch.buffer.get();
  for (;;) {
    const ssize_t got = options.read_listing != nullptr
                            ? options.read_listing(fd, buffer, kListingBufferSize)
                            : ::getdents64(fd, buffer, kListingBufferSize);
    if (got < 0) {
      const int code = errno;
      if (code == EINTR) continue;
      // A directory removed after it was opened (the working directory
      // itself, say) refuses to be listed with ENOENT: its listing ends
      // there, as the C library's directory reader takes it.
      if (code == ENOENT) return nullptr;
      return new ListingError{depth, std::nullopt, code};
    }
    if (got == 0) return nullptr;
    for (size_t offset = 0; offset < static_cast<size_t>(got);) {
      const auto* record = reinterpret_cast<const struct dirent64*>(buffer + offset);
      offset += record->d_reclen;
      const char* const name = record->d_name;
      if (is_dot_or_dot_dot(name)) continue;
      const std::string_view name_view(name, std::strlen(name));
      bool is_dir = record->d_type == DT_DIR;
      bool is_regular = record->d_type == DT_REG;
      if (record->d_type == DT_UNKNOWN || options.ignore_listed_types) {
        struct stat status;
        const int failed = options.query_type != nullptr
                               ? options.query_type(fd, name, &status)
                               : ::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW);
        if (failed != 0) {
          const int code = errno;
          return new ListingError{depth, join(slot.path(), name_view), code};
        }
        is_dir = S_ISDIR(status.st_mode);
        is_regular = S_ISREG(status.st_mode);
      }
      const uint8_t tag = options.filter != nullptr ? options.filter(name_view) : 1;
      if (tag == 0 && !is_dir) continue;
      ListedEntry& entry = scratch.entries.emplace_back();
      entry.tag = tag;
      entry.is_dir = is_dir;
      entry.listed_regular = tag != 0 && is_regular;
      entry.name_offset = static_cast<uint32_t>(scratch.names.size());
      // NUL included: the reader opens the name as it stands.
      scratch.names.append(name_view.data(), name_view.size() + 1);
    }
  }
}

}  // namespace

// Fills the slot's listing from the open directory: its entries, then
// their names, in one block.
void list_directory(WalkSlot& slot, int fd) {
  ListingScratch& scratch = listing_scratch();
  slot.error = read_directory(slot, fd, scratch);
  if (!scratch.entries.empty()) {
    const size_t count = scratch.entries.size();
    void* const block = ::operator new(count * sizeof(ListedEntry) + scratch.names.size());
    auto* const entries = static_cast<ListedEntry*>(block);
    for (size_t i = 0; i < count; ++i) {
      new (entries + i) ListedEntry(std::move(scratch.entries[i]));
      if (entries[i].is_dir) ++slot.dir_count;
    }
    std::copy(scratch.names.begin(), scratch.names.end(), reinterpret_cast<char*>(entries + count));
    slot.entries = entries;
    slot.entry_count = static_cast<uint32_t>(count);
  }
  scratch.entries.clear();
  scratch.names.clear();
  if (scratch.entries.capacity() > kKeptEntries) std::vector<ListedEntry>().swap(scratch.entries);
  if (scratch.names.capacity() > kKeptNameBytes) std::string().swap(scratch.names);
}

// Whether the reader has files of the listing to read.
bool has_reads(const WalkSlot& slot) {
  if (slot.shared->options.reader == nullptr ||
      slot.shared->stopped.load(std::memory_order_relaxed)) {
    return false;
  }
  for (uint32_t i = 0; i < slot.entry_count; ++i) {
    if (slot.entries[i].tag != 0) return true;
  }
  return false;
}

// Reads the listing's kept entries through the open directory, or at
// their whole paths when `fd` is AT_FDCWD.
void read_entries(WalkSlot& slot, int fd) {
  const EntryReader reader = slot.shared->options.reader;
  std::string& path = path_scratch();
  for (uint32_t i = 0; i < slot.entry_count; ++i) {
    ListedEntry& entry = slot.entries[i];
    if (entry.tag == 0) continue;
    const char* const name = slot.name_of(entry);
    join_into(path, slot.path(), name);
    entry.payload =
        reader(fd, fd == AT_FDCWD ? path.c_str() : name, path, entry.tag, entry.listed_regular);
  }
}

ReopenedDirectory& reopened_directory() { return thread_scratch<ReopenedDirectory>(); }

namespace {

// The slot's directory, open on this thread (owned by its
// ReopenedDirectory), relative to the one kept when that is above it; -1
// when it cannot be opened. Only for opening files in it, which costs less
// than a descriptor to read. The slot was listed at its path, so the path
// is short enough.
int reopen_directory(const WalkSlot& slot) {
  ReopenedDirectory& last = reopened_directory();
  const std::string_view path = slot.path();
  const bool below = last.walk == slot.shared->serial && last.fd &&
                     path.size() > last.path.size() && path.starts_with(last.path) &&
                     path[last.path.size()] == '/';
  const int base = below ? last.fd.get() : AT_FDCWD;
  const size_t rest = below ? last.path.size() + 1 : 0;
  UniqueFd fd(::openat(base, slot.path_bytes() + rest, kDirectoryFlags | O_PATH));
  if (!fd) return -1;
  last.fd = std::move(fd);
  last.walk = slot.shared->serial;
  last.path.assign(path);
  return last.fd.get();
}

}  // namespace

// Reads a kUnread listing's files, unless the walk has stopped: for
// whoever claimed them. A descriptor belongs to the thread that opened it
// (see worker_pool.h), so they are opened through a directory of this
// thread's. Should that fail (the tree changed, or descriptors ran out),
// each file is read at its whole path, and the reader meets the failure as
// any file's.
void read_unread(WalkSlot& slot) {
  WalkShared* const shared = slot.shared.get();
  if (!shared->stopped.load(std::memory_order_relaxed)) {
    const int fd = reopen_directory(slot);
    read_entries(slot, fd >= 0 ? fd : AT_FDCWD);
  }
  shared->reads_left.fetch_sub(1, std::memory_order_relaxed);
  slot.state.store(kListed, std::memory_order_release);
}

}  // namespace tipwell
