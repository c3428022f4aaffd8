// The ordered parallel walk.
//
// Every directory is one slot: a task on the worker pool that lists the
// directory, and the place where its listing waits for the caller. A
// listing holds only what the caller can see (kept entries, and a child
// slot for each subdirectory), so a slot is small whatever the directory.
// A worker lists a directory, queues the slots of its subdirectories and
// goes on with the first one itself, opening it through the directory's
// descriptor; so a chain of single subdirectories stays on one thread.
// The caller walks the slots in pre-order with a stack of frames on the
// heap (no recursion follows the tree's depth, on any thread), waiting
// only for the slot it needs next; a slot it waits for that is still
// queued becomes the pool's next task, ahead of all the others.
//
// Order and memory: each slot carries its place in pre-order as a number,
// a share of its parent's range of numbers split evenly among the
// parent's subdirectories, and the pool runs the lowest number first. So
// the workers list what the caller will need soonest, not whatever was
// found last. Listings the caller has not reached yet are its backlog: once
// that holds more than the options' backlog_limit entries, the pool's gate holds back
// the walk's tasks that lie past every listing done so far, until the
// caller has used up half of it; tasks in the gaps before that still run,
// since the caller needs them first. Memory then follows the tree's width
// around the caller, not the tree's size. (Deep or very wide trees run out
// of numbers; slots then share one, which only makes the order rougher.)
//
// A slot has two references: the task side (the queue or the worker that
// lists it) and the owner side (its parent's listing, then the caller's
// frame). The last one to let go frees it, together with the listings
// below it that nobody will take now.
//
// Reading: the reader sees a listing's kept files once the listing is
// done, through the directory's descriptor, on the worker, before it opens
// the subdirectory it goes on with. Where threads are idle the walk is
// narrow, and a worker that goes on down the tree leaves the reading to be
// done apart instead: the listing goes back in line as a task that reads
// its files, which nobody is woken for, and the caller reads them on
// reaching the listing unless a thread has already; a chain of single
// subdirectories then lists at the speed of listing alone. When the caller
// lags (on two processors it may share the worker's), the worker wakes an
// idle thread to take over those reads; at most as many listings wait so
// as the pool has threads. Their reader opens the directory again: a
// descriptor is only good on the thread that opened it (see
// worker_pool.h).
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
#include "walk_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "thread_scratch.h"
#include "unique_fd.h"

namespace tipwell {

struct WalkShared {
  WalkShared(std::shared_ptr<TaskQueue> task_queue, const WalkOptions& walk_options,
             size_t threads)
      : tasks(std::move(task_queue)), options(walk_options), reads_limit(threads) {}
  // Tells this walk apart from every other of the process, where an
  // address could be reused.
  const uint64_t serial = next_serial.fetch_add(1, std::memory_order_relaxed);
  static inline std::atomic<uint64_t> next_serial{1};
  const std::shared_ptr<TaskQueue> tasks;
  const WalkOptions options;
  const size_t reads_limit;  // listings whose files are left to be read at once, at most
  std::atomic<bool> stopped{false};  // read at every step, written once
  // Changed by the workers at every listing: on a cache line of its own.
  alignas(64) TaskGate gate{options.backlog_limit};
  // The walk's own, and one per slot whose task side is still held: what
  // a worker may still touch. On a cache line of its own, since every
  // worker changes it while all of them read the fields above.
  alignas(64) std::atomic<size_t> refs{1};
  std::atomic<size_t> reads_left{0};  // such listings now
};

namespace {

// A listed entry: a kept one, or a directory (kept or not), whose slot is
// made only when someone is about to list it.
struct ListedEntry {
  // A directory's listing once someone has claimed it (its owner side,
  // until the caller takes it: then kTakenByCaller); nullptr until then.
  // Read and claimed through std::atomic_ref: the caller and the task that
  // hands out the listing's subdirectories may claim it at once.
  WalkSlot* dir = nullptr;
  std::unique_ptr<EntryPayload> payload;
  // The name, in the listing's block of names, ending in a NUL. The caller
  // makes the path: memory made on one thread and freed on another costs
  // both a lock, on every kept entry.
  uint32_t name_offset = 0;
  uint8_t tag = 0;
  bool is_dir = false;
  bool listed_regular = false;  // the listing says it is a regular file
};

// Stands in an entry for a directory listing that the caller has taken.
// Only its address is used.
char taken_by_caller;
WalkSlot* const kTakenByCaller = reinterpret_cast<WalkSlot*>(&taken_by_caller);

struct ListingError {
  uint64_t depth;
  std::optional<std::string> path;
  int code;
};

// How a directory is opened for listing: never through a link.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A slot's state.
constexpr uint32_t kListing = 0;
constexpr uint32_t kListed = 1;
constexpr uint32_t kUnread = 2;  // listed; its files wait to be read (see run_reads)

// Large enough that most directories take one call; every thread holds
// one, and a big directory fills it.
constexpr size_t kListingBufferSize = size_t{32} * 1024;

// A thread keeps room for this many entries, and for this many bytes of
// their names, between listings: a big directory's worth, kept on every
// thread, would be most of the walk's memory.
constexpr size_t kKeptEntries = 256;
constexpr size_t kKeptNameBytes = size_t{4} * 1024;

// How the caller waits for a listing: a few yields (a listing often takes
// a few microseconds), then sleeps that grow to a limit. Nobody wakes the
// caller, so a worker never pays for a wake-up: the caller only has to keep
// up with the workers over time, not with each listing, and once it wakes
// it finds many listings ready. The limit bounds the delay at the end and
// what piles up meanwhile.
constexpr int kSpinYields = 4;
constexpr std::chrono::microseconds kFirstPause{20};
constexpr std::chrono::microseconds kLongestPause{500};

}  // namespace

// One allocation per directory: the slot, then its path's bytes.
struct WalkSlot : PoolTask {
  WalkSlot(WalkShared* walk, uint64_t dir_depth, uint32_t size)
      : shared(walk), depth(dir_depth), path_size(size) {}
  const char* path_bytes() const { return reinterpret_cast<const char*>(this) + sizeof(WalkSlot); }
  std::string_view path() const { return {path_bytes(), path_size}; }
  // A listed entry's name; the listing's names follow its entries.
  const char* name_of(const ListedEntry& entry) const {
    return reinterpret_cast<const char*>(entries + entry_count) + entry.name_offset;
  }

  WalkShared* const shared;
  const uint64_t depth;  // the directory's own
  uint64_t order_span = 0;  // its subtree's numbers: order … order + order_span
  const uint32_t path_size;
  std::atomic<uint32_t> state{kListing};
  // The task side, the owner side, and one for each task that hands out
  // its subdirectories.
  std::atomic<uint32_t> refs{2};
  // Written by the worker before the state turns kListed.
  uint32_t entry_count = 0;
  uint32_t dir_count = 0;
  ListedEntry* entries = nullptr;  // then the names, in one block
  ListingError* error = nullptr;
  // Whoever sets it reads a kUnread listing's files: its read task or the
  // caller, once.
  std::atomic<bool> read_claimed{false};
};

namespace {

void run_listing(PoolTask* task);
void run_subdirs(PoolTask* task);
void run_reads(PoolTask* task);

// The subdirectories of a listing after the one its worker goes on with,
// in listing order: one task hands them out one at a time, to whichever
// thread takes it, and goes back in line after each. So a listing of many
// folders costs its entries until someone lists them, not a slot each,
// however far ahead of the caller it lies.
struct SubdirRun : PoolTask {
  WalkSlot* listing = nullptr;  // holds a reference
  uint32_t next_entry = 0;      // where to look for the next one
  uint32_t next_dir = 0;        // the place among the subdirectories of that one
};

// Tasks to queue at once, in order.
struct Chain {
  PoolTask* first = nullptr;
  PoolTask* last = nullptr;
  size_t count = 0;
  void append(PoolTask* task) {
    if (last == nullptr) {
      first = task;
    } else {
      last->next = task;
    }
    last = task;
    ++count;
  }
};

// The slot of the directory `name` in `dir` ("" for the root).
WalkSlot* new_slot(WalkShared* shared, std::string_view dir, std::string_view name,
                   uint64_t depth) {
  const size_t size = dir.empty() ? name.size() : dir.size() + 1 + name.size();
  void* const memory = ::operator new(sizeof(WalkSlot) + size + 1);
  auto* const slot = new (memory) WalkSlot(shared, depth, static_cast<uint32_t>(size));
  char* path = static_cast<char*>(memory) + sizeof(WalkSlot);
  if (!dir.empty()) {
    path = std::copy(dir.begin(), dir.end(), path);
    *path++ = '/';
  }
  *std::copy(name.begin(), name.end(), path) = '\0';
  slot->run = run_listing;
  slot->gate = &shared->gate;
  return slot;
}

// The subdirectories share the listing's numbers in listing order.
uint64_t subdir_share(const WalkSlot& listing) { return listing.order_span / listing.dir_count; }
uint64_t subdir_order(const WalkSlot& listing, uint64_t place) {
  const uint64_t share = subdir_share(listing);
  return share > 0 ? listing.order + place * share
                   : listing.order + std::min(place, listing.order_span);
}

// The slot of the listing's entry, the `place`-th subdirectory.
WalkSlot* new_subdir_slot(const WalkSlot& listing, const ListedEntry& entry, uint64_t place) {
  WalkSlot* const slot =
      new_slot(listing.shared, listing.path(), listing.name_of(entry), listing.depth + 1);
  slot->order = subdir_order(listing, place);
  slot->order_span = subdir_share(listing);
  return slot;
}

void destroy_entries(WalkSlot* slot) {
  for (uint32_t i = 0; i < slot->entry_count; ++i) slot->entries[i].~ListedEntry();
  ::operator delete(slot->entries);
}

void delete_slot(WalkSlot* slot) {
  if (slot->state.load(std::memory_order_relaxed) == kUnread) {
    slot->shared->reads_left.fetch_sub(1, std::memory_order_relaxed);
  }
  if (slot->entries != nullptr) destroy_entries(slot);
  delete slot->error;
  slot->~WalkSlot();
  ::operator delete(slot);
}

void release_shared(WalkShared* shared, size_t count) {
  if (shared->refs.fetch_sub(count, std::memory_order_acq_rel) == count) delete shared;
}

// Lets go of one reference; the last one frees the slot and lets go of the
// owner side of every subdirectory listing that nobody took from it. Then
// nobody else can reach its entries: a claim needs the caller's frame or a
// task that hands out subdirectories, and each holds a reference.
void release_slot(WalkSlot* slot) {
  if (slot->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Listings nest as deep as the tree: a stack, not recursion.
  std::vector<WalkSlot*> doomed;
  for (;;) {
    for (uint32_t i = 0; i < slot->entry_count; ++i) {
      WalkSlot* const dir = slot->entries[i].dir;
      if (dir != nullptr && dir != kTakenByCaller &&
          dir->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        doomed.push_back(dir);
      }
    }
    delete_slot(slot);
    if (doomed.empty()) return;
    slot = doomed.back();
    doomed.pop_back();
  }
}

// Makes the slot of a listed subdirectory that nobody has claimed, and
// claims it; nullptr when someone else was first.
WalkSlot* claim_subdir(const WalkSlot& listing, ListedEntry& entry, uint64_t place) {
  std::atomic_ref<WalkSlot*> dir(entry.dir);
  if (dir.load(std::memory_order_acquire) != nullptr) return nullptr;
  WalkSlot* const slot = new_subdir_slot(listing, entry, place);
  WalkSlot* expected = nullptr;
  if (dir.compare_exchange_strong(expected, slot, std::memory_order_acq_rel,
                                  std::memory_order_acquire)) {
    return slot;
  }
  delete_slot(slot);  // never seen by anyone
  return nullptr;
}

// `dir`/`name` in `path`, whose room is kept.
void join_into(std::string& path, std::string_view dir, std::string_view name) {
  path.clear();
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir).push_back('/');
  path.append(name);
}

std::string join(std::string_view dir, std::string_view name) {
  std::string path;
  join_into(path, dir, name);
  return path;
}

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
  if (slot.shared->options.reader == nullptr || slot.shared->stopped.load(std::memory_order_relaxed)) {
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

ReopenedDirectory& reopened_directory() { return thread_scratch<ReopenedDirectory>(); }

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

// Reads a kUnread listing's files, unless the walk has stopped: for
// whoever claimed them. A descriptor belongs to the thread that opened it
// (see worker_pool.h), so they are opened through a directory of this
// thread's. Should that fail (the tree changed, or descriptors ran out),
// each file is read at its whole path, and the reader meets the failure as
// any file's.
void read_unread(WalkSlot& slot) {
  WalkShared* const shared = slot.shared;
  if (!shared->stopped.load(std::memory_order_relaxed)) {
    const int fd = reopen_directory(slot);
    read_entries(slot, fd >= 0 ? fd : AT_FDCWD);
  }
  shared->reads_left.fetch_sub(1, std::memory_order_relaxed);
  slot.state.store(kListed, std::memory_order_release);
}

// The pool's task for a listing's files left to be read: reads them unless
// the caller came to them first.
void run_reads(PoolTask* task) {
  auto* const slot = static_cast<WalkSlot*>(task);
  WalkShared* const shared = slot->shared;
  if (!slot->read_claimed.exchange(true, std::memory_order_acq_rel)) read_unread(*slot);
  // Kept a moment longer only where nobody else sees it.
  if (!has_own_descriptor_table()) reopened_directory() = ReopenedDirectory();
  release_slot(slot);
  release_shared(shared, 1);
}

// Whether the files of a listing whose worker goes on with a subdirectory
// may be left to be read apart: threads are idle, so the walk is narrow
// here, and one of them (or the caller) can read while the worker lists;
// and few listings wait so.
bool may_leave_reads(WalkShared& shared) {
  if (!shared.tasks->has_idle_thread()) return false;
  size_t now = shared.reads_left.load(std::memory_order_relaxed);
  while (now < shared.reads_limit) {
    if (shared.reads_left.compare_exchange_weak(now, now + 1, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

// Claims the listing's first subdirectories: the one the worker goes on
// with, and one more for each other thread of the pool, so that idle
// threads all find work at once; then one task hands out the rest. Nobody
// else sees the listing yet.
WalkSlot* hand_out_subdirs(WalkSlot& slot) {
  WalkShared* const shared = slot.shared;
  const uint32_t claimed_now =
      static_cast<uint32_t>(std::min<size_t>(slot.dir_count, shared->reads_limit + 1));
  WalkSlot* kept = nullptr;
  Chain queued;
  uint32_t next_entry = 0;
  for (uint32_t place = 0; place < claimed_now; ++next_entry) {
    ListedEntry& entry = slot.entries[next_entry];
    if (!entry.is_dir) continue;
    WalkSlot* const dir = new_subdir_slot(slot, entry, place++);
    entry.dir = dir;
    if (kept == nullptr) {
      kept = dir;
    } else {
      queued.append(dir);
    }
  }
  size_t tasks = claimed_now;
  if (claimed_now < slot.dir_count) {
    auto* const run = new SubdirRun;
    run->run = run_subdirs;
    run->gate = &shared->gate;
    run->order = subdir_order(slot, claimed_now);
    run->listing = &slot;
    run->next_entry = next_entry;
    run->next_dir = claimed_now;
    slot.refs.fetch_add(1, std::memory_order_relaxed);
    queued.append(run);
    ++tasks;
  }
  shared->refs.fetch_add(tasks, std::memory_order_relaxed);
  if (queued.count > 0) shared->tasks->push_chain(queued.first, queued.last, queued.count);
  return kept;
}

// Lists the slot's directory, open in `fd` (or not: then it is empty),
// then the first subdirectory of each listing in turn, the others being
// handed out to the pool. The listing's files are read before the
// subdirectory is opened, or left to be read apart: then a chain of single
// subdirectories waits for no reading. Gives back the number of task sides
// let go, each holding the walk's shared state.
size_t list_down(WalkSlot* slot, UniqueFd fd) {
  WalkShared* const shared = slot->shared;
  size_t released = 0;
  while (slot != nullptr) {
    if (fd && !shared->stopped.load(std::memory_order_relaxed)) list_directory(*slot, fd.get());
    // The slot itself counts, so that empty listings weigh too.
    shared->gate.backlog.fetch_add(int64_t{slot->entry_count} + 1, std::memory_order_relaxed);
    shared->gate.finished(slot->order);
    // Once the walk stops, nobody takes these listings: none is claimed.
    WalkSlot* const kept = slot->dir_count > 0 && !shared->stopped.load(std::memory_order_relaxed)
                               ? hand_out_subdirs(*slot)
                               : nullptr;
    const bool reads = fd && has_reads(*slot);
    const bool left = reads && kept != nullptr && may_leave_reads(*shared);
    // At most two descriptors: the directory, and a file or the next one.
    if (reads && !left) {
      // Left files wait because the caller lags (on two processors it may
      // share this thread's): an idle thread reads them instead.
      if (kept != nullptr && shared->reads_left.load(std::memory_order_relaxed) > 0) {
        shared->tasks->wake_one();
      }
      read_entries(*slot, fd.get());
    }
    UniqueFd kept_fd;
    if (kept != nullptr) {
      const char* const name = kept->path_bytes() + slot->path_size + 1;
      kept_fd = open_directory(*kept, fd.get(), name);
    }
    fd.reset();
    if (left) {
      // The slot goes back in line as the task that reads (which keeps
      // the task side and its hold on the shared state).
      slot->run = run_reads;
      slot->state.store(kUnread, std::memory_order_release);
      // Behind the listings left before it: read from the top down, as
      // the caller takes them, each below the last one its thread read.
      shared->tasks->push_last(slot);
    } else {
      slot->state.store(kListed, std::memory_order_release);
      release_slot(slot);
      ++released;
    }
    slot = kept;
    fd = std::move(kept_fd);
  }
  return released;
}

// The pool's task for a slot: opens its directory by path, and lists down.
void run_listing(PoolTask* task) {
  auto* const slot = static_cast<WalkSlot*>(task);
  WalkShared* const shared = slot->shared;
  UniqueFd fd;
  if (!shared->stopped.load(std::memory_order_relaxed)) {
    fd = open_directory(*slot, AT_FDCWD, slot->path_bytes());
  }
  release_shared(shared, list_down(slot, std::move(fd)));
}

// The pool's task for a listing's subdirectories: claims the next ones
// that nobody has claimed (the caller may have come to some first), one
// to list itself and one more for each other thread, queues those and goes
// back in line behind them if more are left, and lists the first. So the
// threads find work queued while they get through those, rather than
// waiting for each other at the one task.
void run_subdirs(PoolTask* task) {
  auto* const run = static_cast<SubdirRun*>(task);
  WalkSlot* const listing = run->listing;
  WalkShared* const shared = listing->shared;
  WalkSlot* claimed = nullptr;
  Chain queued;
  if (!shared->stopped.load(std::memory_order_relaxed)) {
    for (size_t wanted = shared->reads_limit + 1;
         wanted > 0 && run->next_dir < listing->dir_count;) {
      ListedEntry& entry = listing->entries[run->next_entry++];
      if (!entry.is_dir) continue;
      WalkSlot* const slot = claim_subdir(*listing, entry, run->next_dir++);
      if (slot == nullptr) continue;
      --wanted;
      if (claimed == nullptr) {
        claimed = slot;
      } else {
        queued.append(slot);
      }
    }
  }
  // Each claimed slot's task side holds the shared state, and so does the
  // run: a run that goes back in line adds one hold for the slot it lists,
  // one that is done passes its own to that slot; so each queued task
  // adds one.
  const bool more = claimed != nullptr && run->next_dir < listing->dir_count;
  if (more) {
    run->order = subdir_order(*listing, run->next_dir);
    queued.append(run);
  }
  if (queued.count > 0) {
    shared->refs.fetch_add(queued.count, std::memory_order_relaxed);
    shared->tasks->push_chain(queued.first, queued.last, queued.count);
  }
  if (!more) {
    release_slot(listing);
    delete run;
    if (claimed == nullptr) {
      release_shared(shared, 1);
      return;
    }
  }
  UniqueFd fd;
  if (!shared->stopped.load(std::memory_order_relaxed)) {
    fd = open_directory(*claimed, AT_FDCWD, claimed->path_bytes());
  }
  release_shared(shared, list_down(claimed, std::move(fd)));
}

// The caller's step into a listed subdirectory: takes the owner side of
// its listing from the entry, claiming it first (and queueing it) where no
// worker has.
WalkSlot* take_subdir(const WalkSlot& listing, ListedEntry& entry, uint64_t place) {
  std::atomic_ref<WalkSlot*> dir(entry.dir);
  WalkSlot* slot = dir.load(std::memory_order_acquire);
  if (slot == nullptr) {
    slot = claim_subdir(listing, entry, place);
    if (slot != nullptr) {
      listing.shared->refs.fetch_add(1, std::memory_order_relaxed);  // its task side's
      listing.shared->tasks->push_chain(slot, slot, 1);
    } else {
      slot = dir.load(std::memory_order_acquire);
    }
  }
  dir.store(kTakenByCaller, std::memory_order_relaxed);
  return slot;
}

}  // namespace

TreeWalk::TreeWalk(const WorkerPool& pool, const WalkOptions& options)
    : shared_(new WalkShared(pool.tasks(), options, pool.thread_count())),
      threads_(pool.thread_count()) {}

TreeWalk::~TreeWalk() {
  stop();
  ReopenedDirectory& reopened = reopened_directory();
  if (reopened.walk == shared_->serial) reopened = ReopenedDirectory();
  release_shared(shared_, 1);
}

void TreeWalk::stop() {
  if (stopped_) return;
  stopped_ = true;
  shared_->stopped.store(true, std::memory_order_relaxed);
  // What is left of the walk runs (and does nothing) whatever the backlog.
  shared_->gate.opened.store(true, std::memory_order_relaxed);
  shared_->tasks->wake_all();
  for (const Frame& frame : frames_) release_slot(frame.slot);
  frames_.clear();
}

void TreeWalk::reached(const WalkSlot& slot) {
  TaskGate& gate = shared_->gate;
  const int64_t weight = int64_t{slot.entry_count} + 1;
  const int64_t left = gate.backlog.fetch_sub(weight, std::memory_order_seq_cst) - weight;
  if (left <= gate.limit / 2 && gate.sleepers.load(std::memory_order_seq_cst)) {
    gate.sleepers.store(false, std::memory_order_relaxed);
    shared_->tasks->wake_all();
  }
}

std::optional<WalkItem> TreeWalk::start() {
  const WalkOptions& options = shared_->options;
  struct stat status;
  const int failed = options.query_type != nullptr
                         ? options.query_type(AT_FDCWD, ".", &status)
                         : ::fstatat(AT_FDCWD, ".", &status, AT_SYMLINK_NOFOLLOW);
  if (failed != 0) {
    WalkItem item;
    item.kind = WalkItem::Kind::Error;
    item.error.emplace(0, ".", IoError::os(errno));
    stop();
    return item;
  }
  if (S_ISDIR(status.st_mode)) {
    WalkSlot* const root = new_slot(shared_, "", ".", 0);
    root->order_span = UINT64_MAX;
    shared_->refs.fetch_add(1, std::memory_order_relaxed);
    frames_.push_back(Frame{root});
    shared_->tasks->push_chain(root, root, 1);
  }
  const uint8_t tag = options.filter != nullptr ? options.filter(".") : 1;
  if (tag == 0) return std::nullopt;
  WalkItem item;
  item.kind = WalkItem::Kind::Entry;
  item.tag = tag;
  item.path = ".";
  return item;
}

void TreeWalk::wait_for(WalkSlot* slot) {
  if (slot->state.load(std::memory_order_acquire) != kListing) return;
  if (threads_ == 0) {
    // Nobody else runs the pool's tasks.
    while (slot->state.load(std::memory_order_acquire) == kListing) {
      shared_->tasks->help_once();
    }
    return;
  }
  // Whatever else is pending, this listing is needed first.
  shared_->tasks->promote(slot);
  wait_while(*slot, kListing);
}

void TreeWalk::wait_while(const WalkSlot& slot, uint32_t state) {
  for (int i = 0; i < kSpinYields; ++i) {
    if (slot.state.load(std::memory_order_acquire) != state) return;
    std::this_thread::yield();
  }
  for (std::chrono::microseconds pause = kFirstPause;; pause = std::min(pause * 2, kLongestPause)) {
    if (slot.state.load(std::memory_order_acquire) != state) return;
    std::this_thread::sleep_for(pause);
  }
}

void TreeWalk::read_left_files(WalkSlot& slot) {
  if (slot.state.load(std::memory_order_acquire) != kUnread) return;
  if (!slot.read_claimed.exchange(true, std::memory_order_acq_rel)) {
    read_unread(slot);
    return;
  }
  // A worker is reading them.
  wait_while(slot, kUnread);
}

WalkItem TreeWalk::next() {
  if (!started_) {
    started_ = true;
    if (std::optional<WalkItem> root = start()) return std::move(*root);
  }
  while (!frames_.empty()) {
    Frame& frame = frames_.back();
    WalkSlot* const slot = frame.slot;
    if (!frame.listed) {
      wait_for(slot);
      read_left_files(*slot);
      reached(*slot);
      frame.listed = true;
    }
    if (frame.index < slot->entry_count) {
      ListedEntry& entry = slot->entries[frame.index++];
      WalkItem item;
      if (entry.tag != 0) {
        item.kind = WalkItem::Kind::Entry;
        item.depth = slot->depth + 1;
        item.tag = entry.tag;
        item.path = join(slot->path(), slot->name_of(entry));
        item.payload = std::move(entry.payload);
      }
      // The frame reference dies here when the stack grows.
      if (entry.is_dir) frames_.push_back(Frame{take_subdir(*slot, entry, frame.dirs++)});
      if (item.kind == WalkItem::Kind::Entry) return item;
      continue;
    }
    if (slot->error != nullptr) {
      ListingError& failure = *slot->error;
      WalkItem item;
      item.kind = WalkItem::Kind::Error;
      item.error.emplace(failure.depth, std::move(failure.path), IoError::os(failure.code));
      stop();
      return item;
    }
    release_slot(slot);
    frames_.pop_back();
  }
  stopped_ = true;  // the end: nothing is left to stop
  return WalkItem{};
}

std::string WalkError::render() const {
  return "Error { depth: " + std::to_string(depth_) + ", inner: Io { path: " +
         (path_ ? "Some(" + render_path(*path_) + ")" : std::string("None")) +
         ", err: " + err_.render() + " } }";
}

}  // namespace tipwell
