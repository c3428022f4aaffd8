// A directory's slot in the ordered walk: what its listing holds, the
// walk's shared state, and who frees them. The walker's own: only its
// files include this.
#ifndef TIPWELL_WALK_SLOT_H_
#define TIPWELL_WALK_SLOT_H_

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "walk_options.h"
#include "worker_pool.h"

namespace tipwell {

// A slot's life, state by state (WalkSlot::state):
//
//   made      by new_slot: the root (the caller's start), a listing worker's
//             first subdirectories, a subdirectory run, or the caller;
//             claiming a subdirectory is a compare-and-swap on the parent
//             entry's `dir`. The maker writes path, depth and order; the
//             slot is then queued, and nobody else has seen it.
//   kListing  the one worker that runs it writes entries, names, dir_count,
//             error and the payloads of files it reads at once; nobody
//             reads them (the caller waits for the state to change).
//   kUnread   listed, its files left to be read: the slot is back in line
//             as run_reads. Whoever wins read_claimed (the read task or the
//             caller) writes the payloads; others may read names and kinds.
//   kListed   done. Only the entries' `dir` fields still change, by
//             compare-and-swap (the caller, a subdirectory run); the caller
//             moves payloads out. Read by the caller's frame and by a
//             subdirectory run of this listing.
//   freed     when its last reference goes (release_slot); it lets go of
//             its hold on the walk's shared state last.
//
// States change by release stores, read by acquire loads, so what a state
// says is written is seen by whoever sees the state.
//
// A slot has two references: the task side (the queue or the worker that
// lists it) and the owner side (its parent's listing, then the caller's
// frame). The last one to let go frees it, together with the listings
// below it that nobody will take now.

struct WalkSlot;

struct WalkShared {
  WalkShared(std::shared_ptr<TaskQueue> task_queue, const WalkOptions& walk_options, size_t threads)
      : tasks(std::move(task_queue)), options(walk_options), reads_limit(threads) {}
  // Tells this walk apart from every other of the process, where an
  // address could be reused.
  const uint64_t serial = next_serial.fetch_add(1, std::memory_order_relaxed);
  static inline std::atomic<uint64_t> next_serial{1};
  const std::shared_ptr<TaskQueue> tasks;
  const WalkOptions options;
  const size_t reads_limit;          // listings whose files are left to be read at once, at most
  std::atomic<bool> stopped{false};  // read at every step, written once
  // Changed by the workers at every listing: on a cache line of its own.
  alignas(64) TaskGate gate{options.backlog_limit};
  // The holds of SharedRef handles. On a cache line of its own, since
  // every worker changes it while all of them read the fields above.
  alignas(64) std::atomic<size_t> refs{1};
  std::atomic<size_t> reads_left{0};  // such listings now
};

// Lets go of one hold on the walk's shared state; the last one frees it.
void release_shared(WalkShared* shared);

// One hold on the walk's shared state: the caller's walk has one (see
// TreeWalk), and so has every slot from its making to its freeing.
// Whatever a task can reach is a slot it holds, or reached through one, so
// the state it reads is there; the last hold frees it, once the walk is
// over and its last slot gone. A hold costs one atomic add when a slot is
// made and one subtract when it is freed.
class SharedRef {
 public:
  // Counts one more hold, for a new holder.
  static SharedRef another(WalkShared& shared) {
    shared.refs.fetch_add(1, std::memory_order_relaxed);
    return SharedRef(&shared);
  }
  SharedRef(const SharedRef&) = delete;
  SharedRef& operator=(const SharedRef&) = delete;
  ~SharedRef() { release_shared(shared_); }

  WalkShared* get() const { return shared_; }
  WalkShared* operator->() const { return shared_; }

 private:
  explicit SharedRef(WalkShared* shared) : shared_(shared) {}
  WalkShared* const shared_;
};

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
extern WalkSlot* const kTakenByCaller;

struct ListingError {
  uint64_t depth;
  std::optional<std::string> path;
  int code;
};

// How a directory is opened for listing: never through a link.
inline constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A slot's state.
inline constexpr uint32_t kListing = 0;
inline constexpr uint32_t kListed = 1;
inline constexpr uint32_t kUnread = 2;  // listed; its files wait to be read (see run_reads)

// One allocation per directory: the slot, then its path's bytes.
struct WalkSlot : PoolTask {
  WalkSlot(WalkShared& walk, uint64_t dir_depth, uint32_t size)
      : shared(SharedRef::another(walk)), depth(dir_depth), path_size(size) {}
  const char* path_bytes() const { return reinterpret_cast<const char*>(this) + sizeof(WalkSlot); }
  std::string_view path() const { return {path_bytes(), path_size}; }
  // A listed entry's name; the listing's names follow its entries.
  const char* name_of(const ListedEntry& entry) const {
    return reinterpret_cast<const char*>(entries + entry_count) + entry.name_offset;
  }

  const SharedRef shared;   // let go of last, when the slot is freed
  const uint64_t depth;     // the directory's own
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

// The subdirectories share the listing's numbers in listing order.
inline uint64_t subdir_share(const WalkSlot& listing) {
  return listing.order_span / listing.dir_count;
}
inline uint64_t subdir_order(const WalkSlot& listing, uint64_t place) {
  const uint64_t share = subdir_share(listing);
  return share > 0 ? listing.order + place * share
                   : listing.order + std::min(place, listing.order_span);
}

// Frees a slot that nobody else has seen.
void delete_slot(WalkSlot* slot);

// Lets go of one reference; the last one frees the slot and lets go of the
// owner side of every subdirectory listing that nobody took from it. Then
// nobody else can reach its entries: a claim needs the caller's frame or a
// task that hands out subdirectories, and each holds a reference.
void release_slot(WalkSlot* slot);
// release_slot in two steps, for whoever frees elsewhere: whether this was
// the last reference, and the freeing that follows it.
bool let_go_of(WalkSlot* slot);
void free_released(WalkSlot* slot);

// One counted reference to a slot, let go of (release_slot) when the
// handle is dropped; or handed over with the raw pointer to a holder that
// keeps it so (the pool's queue, a parent's entry).
class SlotRef {
 public:
  SlotRef() = default;
  // Takes over a reference that the slot's count already holds.
  explicit SlotRef(WalkSlot* slot) : slot_(slot) {}
  // Counts one more reference to `slot`, for a new holder.
  static SlotRef another(WalkSlot& slot) {
    slot.refs.fetch_add(1, std::memory_order_relaxed);
    return SlotRef(&slot);
  }
  SlotRef(SlotRef&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
  SlotRef& operator=(SlotRef&& other) noexcept {
    reset(std::exchange(other.slot_, nullptr));
    return *this;
  }
  SlotRef(const SlotRef&) = delete;
  SlotRef& operator=(const SlotRef&) = delete;
  ~SlotRef() { reset(); }

  WalkSlot* get() const { return slot_; }
  WalkSlot* operator->() const { return slot_; }
  WalkSlot& operator*() const { return *slot_; }
  explicit operator bool() const { return slot_ != nullptr; }

  // The reference goes on with the pointer; the count stays as it is.
  [[nodiscard]] WalkSlot* hand_over() { return std::exchange(slot_, nullptr); }
  // Lets go of the reference held, if any, and takes over `slot`'s.
  void reset(WalkSlot* slot = nullptr) {
    if (slot_ != nullptr) release_slot(slot_);
    slot_ = slot;
  }

 private:
  WalkSlot* slot_ = nullptr;
};

// `dir`/`name` in `path`, whose room is kept.
void join_into(std::string& path, std::string_view dir, std::string_view name);
std::string join(std::string_view dir, std::string_view name);

}  // namespace tipwell

#endif  // TIPWELL_WALK_SLOT_H_
