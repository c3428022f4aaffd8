// The walk's tasks on the pool.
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
#include "walk_tasks.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "walk_listing.h"

namespace tipwell {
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
  SlotRef listing;
  uint32_t next_entry = 0;  // where to look for the next one
  uint32_t next_dir = 0;    // the place among the subdirectories of that one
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

}  // namespace

// The slot of the directory `name` in `dir` ("" for the root).
WalkSlot* new_slot(WalkShared& shared, std::string_view dir, std::string_view name,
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
  slot->gate = &shared.gate;
  return slot;
}

namespace {

// The slot of the listing's entry, the `place`-th subdirectory.
WalkSlot* new_subdir_slot(const WalkSlot& listing, const ListedEntry& entry, uint64_t place) {
  WalkSlot* const slot =
      new_slot(*listing.shared.get(), listing.path(), listing.name_of(entry), listing.depth + 1);
  slot->order = subdir_order(listing, place);
  slot->order_span = subdir_share(listing);
  return slot;
}

}  // namespace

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

namespace {

// The pool's task for a listing's files left to be read: reads them unless
// the caller came to them first.
void run_reads(PoolTask* task) {
  SlotRef slot(static_cast<WalkSlot*>(task));  // the task side
  if (!slot->read_claimed.exchange(true, std::memory_order_acq_rel)) read_unread(*slot);
  // Kept a moment longer only where nobody else sees it.
  if (!has_own_descriptor_table()) reopened_directory() = ReopenedDirectory();
}

// Whether the files of a listing whose worker goes on with a subdirectory
// may be left to be read apart: threads are idle, so the walk is narrow
// here, and one of them (or the caller) can read while the worker lists;
// and few listings wait so. Never leaving them, deep took 40 % longer on
// all processors and 4 % on two; many-readmes and wide 2 % and 0 %
// (median of 20 to 30 paired ratios each).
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
  WalkShared* const shared = slot.shared.get();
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
  if (claimed_now < slot.dir_count) {
    auto* const run = new SubdirRun;
    run->run = run_subdirs;
    run->gate = &shared->gate;
    run->order = subdir_order(slot, claimed_now);
    run->listing = SlotRef::another(slot);
    run->next_entry = next_entry;
    run->next_dir = claimed_now;
    queued.append(run);
  }
  if (queued.count > 0) shared->tasks->push_chain(queued.first, queued.last, queued.count);
  return kept;
}

// Lists the slot's directory, open in `fd` (or not: then it is empty),
// then the first subdirectory of each listing in turn, the others being
// handed out to the pool. The listing's files are read before the
// subdirectory is opened, or left to be read apart: then a chain of single
// subdirectories waits for no reading.
void list_down(SlotRef slot, UniqueFd fd) {
  while (slot) {
    WalkShared* const shared = slot->shared.get();
    if (fd && !shared->stopped.load(std::memory_order_relaxed)) list_directory(*slot, fd.get());
    // The slot itself counts, so that empty listings weigh too.
    shared->gate.add(int64_t{slot->entry_count} + 1);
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
      shared->tasks->push_last(slot.hand_over());
    } else {
      slot->state.store(kListed, std::memory_order_release);
    }
    slot.reset(kept);  // the task side of the slot it goes on with
    fd = std::move(kept_fd);
  }
}

// The pool's task for a slot: opens its directory by path, and lists down.
void run_listing(PoolTask* task) {
  SlotRef slot(static_cast<WalkSlot*>(task));  // the task side
  UniqueFd fd;
  if (!slot->shared->stopped.load(std::memory_order_relaxed)) {
    fd = open_directory(*slot, AT_FDCWD, slot->path_bytes());
  }
  list_down(std::move(slot), std::move(fd));
}

// The pool's task for a listing's subdirectories: claims the next ones
// that nobody has claimed (the caller may have come to some first), one
// to list itself and one more for each other thread, queues those and goes
// back in line behind them if more are left, and lists the first. So the
// threads find work queued while they get through those, rather than
// waiting for each other at the one task.
void run_subdirs(PoolTask* task) {
  auto* const run = static_cast<SubdirRun*>(task);
  WalkSlot* const listing = run->listing.get();
  WalkShared* const shared = listing->shared.get();
  SlotRef claimed;  // its task side
  Chain queued;
  if (!shared->stopped.load(std::memory_order_relaxed)) {
    for (size_t wanted = shared->reads_limit + 1;
         wanted > 0 && run->next_dir < listing->dir_count;) {
      ListedEntry& entry = listing->entries[run->next_entry++];
      if (!entry.is_dir) continue;
      WalkSlot* const slot = claim_subdir(*listing, entry, run->next_dir++);
      if (slot == nullptr) continue;
      --wanted;
      if (!claimed) {
        claimed.reset(slot);
      } else {
        queued.append(slot);
      }
    }
  }
  const bool more = claimed && run->next_dir < listing->dir_count;
  if (more) {
    run->order = subdir_order(*listing, run->next_dir);
    queued.append(run);
  }
  if (queued.count > 0) shared->tasks->push_chain(queued.first, queued.last, queued.count);
  // The shared state is reached through the claimed slot from here on: the
  // run, and with it the listing, may be gone.
  if (!more) delete run;  // and its reference to the listing
  if (!claimed) return;
  UniqueFd fd;
  if (!claimed->shared->stopped.load(std::memory_order_relaxed)) {
    fd = open_directory(*claimed, AT_FDCWD, claimed->path_bytes());
  }
  list_down(std::move(claimed), std::move(fd));
}

}  // namespace

// Slots to free on the pool: a task of its own, never held back, that
// runs ahead of the walk's (order 0), so what the caller is done with goes
// soon.
struct RetiredSlots::Batch : PoolTask {
  // Enough that a push's cost on the queue's lock is little beside the
  // frees: with 16, `tipwell noop` on many-readmes took 5 % longer on all
  // processors and 2 % on two; with 256, within 2 % either way (median of
  // 16 to 20 paired ratios).
  static constexpr uint32_t kSize = 64;
  static void free_all(PoolTask* task) {
    auto* const batch = static_cast<Batch*>(task);
    for (uint32_t i = 0; i < batch->count; ++i) free_released(batch->slots[i]);
    delete batch;
  }
  uint32_t count = 0;
  WalkSlot* slots[kSize];
};

void RetiredSlots::retire(SlotRef slot) {
  WalkSlot* const released = slot.hand_over();
  if (!let_go_of(released)) return;
  if (!pool_frees_) {
    free_released(released);
    return;
  }
  if (batch_ == nullptr) {
    batch_ = new Batch;
    batch_->run = Batch::free_all;
  }
  batch_->slots[batch_->count++] = released;
  if (batch_->count == Batch::kSize) hand_over();
}

void RetiredSlots::hand_over() {
  if (batch_ == nullptr) return;
  // The batch's slots hold the walk's shared state, and with it the queue.
  TaskQueue& tasks = *batch_->slots[0]->shared->tasks;
  tasks.push_chain(batch_, batch_, 1);
  batch_ = nullptr;
}

}  // namespace tipwell
