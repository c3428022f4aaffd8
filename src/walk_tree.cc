// The ordered parallel walk: its caller's side.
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
#include "walk_tree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "walk_listing.h"
#include "walk_slot.h"
#include "walk_tasks.h"

namespace tipwell {
namespace {

// How the caller waits for a listing: a few yields (a listing often takes
// a few microseconds), then sleeps that grow to a limit. Nobody wakes the
// caller, so a worker never pays for a wake-up: the caller only has to keep
// up with the workers over time, not with each listing, and once it wakes
// it finds many listings ready. The limit bounds the delay at the end and
// what piles up meanwhile. Waiting on the slot's state with std::atomic's
// wait instead, every listing notifying it, took 6 % longer on deep and
// 1 % on many-readmes with all processors, 2 % and 0 % on two (median of
// 30 paired ratios each).
constexpr int kSpinYields = 4;
constexpr std::chrono::microseconds kFirstPause{20};
constexpr std::chrono::microseconds kLongestPause{500};

// The caller's step into a listed subdirectory: takes the owner side of
// its listing from the entry, claiming it first (and queueing it) where no
// worker has.
SlotRef take_subdir(const WalkSlot& listing, ListedEntry& entry, uint64_t place) {
  std::atomic_ref<WalkSlot*> dir(entry.dir);
  WalkSlot* slot = dir.load(std::memory_order_acquire);
  if (slot == nullptr) {
    slot = claim_subdir(listing, entry, place);
    if (slot != nullptr) {
      listing.shared->tasks->push_chain(slot, slot, 1);
    } else {
      slot = dir.load(std::memory_order_acquire);
    }
  }
  dir.store(kTakenByCaller, std::memory_order_relaxed);
  return SlotRef(slot);
}

}  // namespace

struct TreeWalk::Frame {
  SlotRef slot;  // the owner side
  size_t index = 0;
  uint32_t dirs = 0;  // subdirectories passed
  bool listed = false;
};

void LetGoOfShared::operator()(WalkShared* shared) const { release_shared(shared); }

TreeWalk::TreeWalk(const WorkerPool& pool, const WalkOptions& options)
    : shared_(new WalkShared(pool.tasks(), options, pool.thread_count())),
      threads_(pool.thread_count()),
      retired_(std::make_unique<RetiredSlots>(threads_ > 0)) {}

TreeWalk::~TreeWalk() {
  stop();
  ReopenedDirectory& reopened = reopened_directory();
  if (reopened.walk == shared_->serial) reopened = ReopenedDirectory();
}

void TreeWalk::stop() {
  if (stopped_) return;
  stopped_ = true;
  shared_->stopped.store(true, std::memory_order_relaxed);
  // What is left of the walk runs (and does nothing) whatever the backlog.
  shared_->gate.opened.store(true, std::memory_order_relaxed);
  shared_->tasks->wake_all();
  for (Frame& frame : frames_) retired_->retire(std::move(frame.slot));
  frames_.clear();
  retired_->hand_over();
}

void TreeWalk::reached(const WalkSlot& slot) {
  TaskGate& gate = shared_->gate;
  const int64_t weight = int64_t{slot.entry_count} + 1;
  const int64_t left = gate.take_off(weight);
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
    WalkSlot* const root = new_slot(*shared_, "", ".", 0);
    root->order_span = UINT64_MAX;
    frames_.push_back(Frame{SlotRef(root)});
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
    WalkSlot* const slot = frame.slot.get();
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
        item.payload = entry.payload.get();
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
    retired_->retire(std::move(frame.slot));
    frames_.pop_back();
  }
  stopped_ = true;  // the end: nothing is left to stop
  retired_->hand_over();
  return WalkItem{};
}

std::string WalkError::render() const {
  return "Error { depth: " + std::to_string(depth_) + ", inner: Io { path: " +
         (path_ ? "Some(" + render_path(*path_) + ")" : std::string("None")) +
         ", err: " + err_.render() + " } }";
}

}  // namespace tipwell
