// The walk's tasks on the pool (listing a directory and going on down,
// handing out a listing's subdirectories, reading files left to be read,
// freeing what the caller is done with), and the making of the slots they
// run. The walker's own.
#ifndef TIPWELL_WALK_TASKS_H_
#define TIPWELL_WALK_TASKS_H_

#include <cstdint>
#include <string_view>

#include "walk_slot.h"

namespace tipwell {

// The slot of the directory `name` in `dir` ("" for the root).
// Its task lists the directory and goes on down.
WalkSlot* new_slot(WalkShared& shared, std::string_view dir, std::string_view name, uint64_t depth);

// Makes the slot of a listed subdirectory that nobody has claimed, and
// claims it; nullptr when someone else was first.
WalkSlot* claim_subdir(const WalkSlot& listing, ListedEntry& entry, uint64_t place);

// The slots whose last reference the walk's caller lets go of, freed on
// the pool a batch at a time, or at once where the pool has no threads.
// A slot, its listing and the payloads are made on the workers, and memory
// freed on another thread than the one that made it takes the maker's
// arena lock: where a tree is many small folders, that was a quarter of
// the caller's time, and the caller is what the walk waits for there.
// Freed on the pool, `tipwell noop` on many-readmes takes 13 % less time
// on all processors and 3 % on two (median of 20 paired ratios each).
class RetiredSlots {
 public:
  explicit RetiredSlots(bool pool_frees) : pool_frees_(pool_frees) {}
  ~RetiredSlots() { hand_over(); }
  RetiredSlots(const RetiredSlots&) = delete;
  RetiredSlots& operator=(const RetiredSlots&) = delete;

  // Lets go of the reference; where it was the last, the slot joins the
  // batch, which goes to the pool once full.
  void retire(SlotRef slot);
  // Queues the batch so far.
  void hand_over();

 private:
  struct Batch;
  const bool pool_frees_;
  Batch* batch_ = nullptr;
};

}  // namespace tipwell

#endif  // TIPWELL_WALK_TASKS_H_
