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
// narrow, and a worker that goes on down the tree leaves the reading to
// the caller instead, who does it on reaching the listing: a chain of
// single subdirectories then lists at the speed of listing alone. Such a
// listing keeps its directory open until then; at most as many at once as
// the pool has threads.
//
// Descriptors: a worker holds the directory it lists, and for a moment
// also a file it reads there or the subdirectory it goes on with: at most
// two per thread; and at most one more per thread for the listings left to
// the caller, who reads one file at a time.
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

#include "unique_fd.h"

namespace tipwell {

struct WalkShared {
  WalkShared(std::shared_ptr<TaskQueue> task_queue, const WalkOptions& walk_options,
             size_t threads)
      : tasks(std::move(task_queue)), options(walk_options), reads_limit(threads) {}
  const std::shared_ptr<TaskQueue> tasks;
  const WalkOptions options;
  const size_t reads_limit;  // listings left to the caller to read at once, at most
  std::atomic<bool> stopped{false};  // read at every step, written once
  // Changed by the workers at every listing: on a cache line of its own.
  alignas(64) TaskGate gate{options.backlog_limit};
  // The walk's own, and one per slot whose task side is still held: what
  // a worker may still touch. On a cache line of its own, since every
  // worker changes it while all of them read the fields above.
  alignas(64) std::atomic<size_t> refs{1};
  std::atomic<size_t> reads_left{0};  // such listings now, the caller's to read
};

namespace {

struct ListedEntry {
  WalkSlot* dir = nullptr;  // a directory's listing; holds its owner side
  // A kept entry's name. The caller makes the path: memory made on one
  // thread and freed on another costs both a lock, on every kept entry.
  std::string name;
  uint8_t tag = 0;
  bool listed_regular = false;  // the listing says it is a regular file
  std::unique_ptr<EntryPayload> payload;
};

struct ListingError {
  uint64_t depth;
  std::optional<std::string> path;
  int code;
};

// A slot's state.
constexpr uint32_t kListing = 0;
constexpr uint32_t kListed = 1;
constexpr uint32_t kUnread = 2;  // listed; its files are the caller's to read

// Large enough that most directories take one call; every thread holds
// one, and a big directory fills it.
constexpr size_t kListingBufferSize = size_t{32} * 1024;

// A thread keeps room for this many entries between listings: a big
// directory's worth, kept on every thread, would be most of the walk's
// memory.
constexpr size_t kKeptEntries = 256;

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

  WalkShared* const shared;
  const uint64_t depth;  // the directory's own
  uint64_t order_span = 0;  // its subtree's numbers: order … order + order_span
  const uint32_t path_size;
  std::atomic<uint32_t> state{kListing};
  std::atomic<uint32_t> refs{2};
  // Written by the worker before the state turns kListed.
  uint32_t entry_count = 0;
  ListedEntry* entries = nullptr;  // new[]
  ListingError* error = nullptr;   // after the last entry
  int unread_fd = -1;              // the directory, open, while kUnread
};

namespace {

void run_listing(PoolTask* task);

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

void delete_slot(WalkSlot* slot) {
  if (slot->unread_fd >= 0) {
    ::close(slot->unread_fd);
    slot->shared->reads_left.fetch_sub(1, std::memory_order_relaxed);
  }
  delete[] slot->entries;
  delete slot->error;
  slot->~WalkSlot();
  ::operator delete(slot);
}

void release_shared(WalkShared* shared, size_t count) {
  if (shared->refs.fetch_sub(count, std::memory_order_acq_rel) == count) delete shared;
}

// Lets go of one reference; the last one frees the slot and lets go of the
// owner side of every subdirectory listing that nobody took from it.
void release_slot(WalkSlot* slot) {
  if (slot->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Listings nest as deep as the tree: a stack, not recursion.
  std::vector<WalkSlot*> doomed;
  for (;;) {
    for (uint32_t i = 0; i < slot->entry_count; ++i) {
      WalkSlot* const dir = slot->entries[i].dir;
      if (dir != nullptr && dir->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        doomed.push_back(dir);
      }
    }
    delete_slot(slot);
    if (doomed.empty()) return;
    slot = doomed.back();
    doomed.pop_back();
  }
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

// The subdirectories of one listing, in listing order.
struct Chain {
  WalkSlot* first = nullptr;
  WalkSlot* last = nullptr;
  size_t count = 0;
  void append(WalkSlot* slot) {
    if (last == nullptr) {
      first = slot;
    } else {
      last->next = slot;
    }
    last = slot;
    ++count;
  }
};

// Opens the slot's directory. A directory that cannot be opened for what
// it is (access denied, gone, a link, too long a path) is passed through
// as empty; but when the system runs short (of descriptors or memory) the
// directory is fine and its contents would be lost without a word, so
// that is the walk's error, at the directory's depth and path.
UniqueFd open_directory(WalkSlot& slot, int base_fd, const char* path) {
  if (slot.path_size >= PATH_MAX) return UniqueFd();
  UniqueFd fd(::openat(base_fd, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && (errno == EMFILE || errno == ENFILE || errno == ENOMEM)) {
    slot.error = new ListingError{slot.depth, std::string(slot.path()), errno};
  }
  return fd;
}

// What one thread needs for listing, kept for the thread's life.
struct ListingScratch {
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kListingBufferSize);
  std::vector<ListedEntry> entries;
};

// A kept entry's path, for the reader.
std::string& path_scratch() {
  thread_local std::string path;
  return path;
}

ListingScratch& listing_scratch() {
  thread_local ListingScratch scratch;
  return scratch;
}

bool is_dot_or_dot_dot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Reads the open directory into `entries` and collects its subdirectories;
// stops at the first failure, which it returns.
ListingError* read_directory(const WalkSlot& slot, int fd, char* buffer,
                             std::vector<ListedEntry>& entries, Chain& children) {
  const WalkOptions options = slot.shared->options;
  const uint64_t depth = slot.depth + 1;
  for (;;) {
    const ssize_t got = options.read_listing != nullptr
                            ? options.read_listing(fd, buffer, kListingBufferSize)
                            : ::getdents64(fd, buffer, kListingBufferSize);
    if (got < 0) {
      const int code = errno;
      if (code == EINTR) continue;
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
      ListedEntry& entry = entries.emplace_back();
      entry.tag = tag;
      if (tag != 0) {
        entry.name = name_view;
        entry.listed_regular = is_regular;
      }
      if (is_dir) {
        entry.dir = new_slot(slot.shared, slot.path(), name_view, depth);
        children.append(entry.dir);
      }
    }
  }
}

// Fills the slot's listing from the open directory.
void list_directory(WalkSlot& slot, int fd, Chain& children) {
  ListingScratch& scratch = listing_scratch();
  slot.error = read_directory(slot, fd, scratch.buffer.get(), scratch.entries, children);
  if (scratch.entries.empty()) return;
  slot.entries = new ListedEntry[scratch.entries.size()];
  slot.entry_count = static_cast<uint32_t>(scratch.entries.size());
  std::move(scratch.entries.begin(), scratch.entries.end(), slot.entries);
  scratch.entries.clear();
  if (scratch.entries.capacity() > kKeptEntries) std::vector<ListedEntry>().swap(scratch.entries);
}

// The subdirectories share the slot's numbers in listing order.
void number_children(const WalkSlot& slot, const Chain& children) {
  const uint64_t share = slot.order_span / children.count;
  uint64_t index = 0;
  for (PoolTask* task = children.first; task != nullptr; task = task->next, ++index) {
    auto* const child = static_cast<WalkSlot*>(task);
    if (share > 0) {
      child->order = slot.order + index * share;
      child->order_span = share;
    } else {
      child->order = slot.order + std::min(index, slot.order_span);
    }
  }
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

// Reads the listing's kept entries through the open directory.
void read_entries(WalkSlot& slot, int fd) {
  const EntryReader reader = slot.shared->options.reader;
  std::string& path = path_scratch();
  for (uint32_t i = 0; i < slot.entry_count; ++i) {
    ListedEntry& entry = slot.entries[i];
    if (entry.tag == 0) continue;
    join_into(path, slot.path(), entry.name);
    entry.payload = reader(fd, entry.name.c_str(), path, entry.tag, entry.listed_regular);
  }
}

// Whether the files of a listing whose worker goes on with a subdirectory
// may be left to the caller: threads are idle, so the walk is narrow here
// and the caller has time; and few listings wait so, each holding its
// directory's descriptor.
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

// The pool's task: lists the slot's directory, then the first subdirectory
// of each listing in turn, queueing the others. The listing's files are
// read before the subdirectory is opened, or left to the caller: then a
// chain of single subdirectories waits for no reading.
void run_listing(PoolTask* task) {
  auto* slot = static_cast<WalkSlot*>(task);
  WalkShared* const shared = slot->shared;
  size_t released = 0;  // task sides let go, given back to shared at the end
  UniqueFd fd;
  if (!shared->stopped.load(std::memory_order_relaxed)) {
    fd = open_directory(*slot, AT_FDCWD, slot->path_bytes());
  }
  while (slot != nullptr) {
    Chain children;
    if (fd && !shared->stopped.load(std::memory_order_relaxed)) {
      list_directory(*slot, fd.get(), children);
    }
    // The slot itself counts, so that empty listings weigh too.
    shared->gate.backlog.fetch_add(int64_t{slot->entry_count} + 1, std::memory_order_relaxed);
    shared->gate.finished(slot->order);
    WalkSlot* kept = nullptr;
    if (children.count > 0) {
      number_children(*slot, children);
      shared->refs.fetch_add(children.count, std::memory_order_relaxed);
      if (shared->stopped.load(std::memory_order_relaxed)) {
        // Nobody will take these listings: let go of their task side.
        for (WalkSlot* child = children.first; child != nullptr;) {
          WalkSlot* const following = static_cast<WalkSlot*>(child->next);
          child->next = nullptr;
          release_slot(child);
          ++released;
          child = following;
        }
      } else {
        kept = children.first;
        if (children.count > 1) {
          shared->tasks->push_chain(kept->next, children.last, children.count - 1);
        }
        kept->next = nullptr;
      }
    }
    const bool reads = fd && has_reads(*slot);
    const bool left = reads && kept != nullptr && may_leave_reads(*shared);
    // At most two descriptors: the directory, and a file or the next one.
    if (reads && !left) read_entries(*slot, fd.get());
    UniqueFd kept_fd;
    if (kept != nullptr) {
      const char* const name = kept->path_bytes() + slot->path_size + 1;
      kept_fd = open_directory(*kept, fd.get(), name);
    }
    // The slot keeps the directory's descriptor for the caller's reading.
    if (left) slot->unread_fd = fd.release();
    fd.reset();
    slot->state.store(left ? kUnread : kListed, std::memory_order_release);
    release_slot(slot);
    ++released;
    slot = kept;
    fd = std::move(kept_fd);
  }
  release_shared(shared, released);
}

}  // namespace

TreeWalk::TreeWalk(const WorkerPool& pool, const WalkOptions& options)
    : shared_(new WalkShared(pool.tasks(), options, pool.thread_count())),
      threads_(pool.thread_count()) {}

TreeWalk::~TreeWalk() {
  stop();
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
  for (int i = 0; i < kSpinYields; ++i) {
    std::this_thread::yield();
    if (slot->state.load(std::memory_order_acquire) != kListing) return;
  }
  for (std::chrono::microseconds pause = kFirstPause;; pause = std::min(pause * 2, kLongestPause)) {
    std::this_thread::sleep_for(pause);
    if (slot->state.load(std::memory_order_acquire) != kListing) return;
  }
}

void TreeWalk::read_left_files(WalkSlot& slot) {
  if (slot.state.load(std::memory_order_relaxed) != kUnread) return;
  if (!stopped_) read_entries(slot, slot.unread_fd);
  ::close(std::exchange(slot.unread_fd, -1));
  shared_->reads_left.fetch_sub(1, std::memory_order_relaxed);
  slot.state.store(kListed, std::memory_order_relaxed);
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
        item.path = join(slot->path(), entry.name);
        item.payload = std::move(entry.payload);
      }
      // The frame reference dies here when the stack grows.
      if (entry.dir != nullptr) frames_.push_back(Frame{std::exchange(entry.dir, nullptr)});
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

}  // namespace tipwell
