// The walk's tasks on the pool (listing a directory and going on down,
// handing out a listing's subdirectories, reading files left to be read),
// and the making of the slots they run. The walker's own.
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

}  // namespace tipwell

#endif  // TIPWELL_WALK_TASKS_H_
