// A slot's lifetime: made by the walk's tasks or its caller, freed by
// whoever lets go of it last.
#include "walk_slot.h"

#include <vector>

namespace tipwell {

namespace {
char taken_by_caller;
}  // namespace
WalkSlot* const kTakenByCaller = reinterpret_cast<WalkSlot*>(&taken_by_caller);

namespace {

void destroy_entries(WalkSlot* slot) {
  for (uint32_t i = 0; i < slot->entry_count; ++i) slot->entries[i].~ListedEntry();
  ::operator delete(slot->entries);
}

}  // namespace

void delete_slot(WalkSlot* slot) {
  if (slot->state.load(std::memory_order_relaxed) == kUnread) {
    slot->shared->reads_left.fetch_sub(1, std::memory_order_relaxed);
  }
  if (slot->entries != nullptr) destroy_entries(slot);
  delete slot->error;
  slot->~WalkSlot();
  ::operator delete(slot);
}

void release_shared(WalkShared* shared) {
  if (shared->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete shared;
}

bool let_go_of(WalkSlot* slot) { return slot->refs.fetch_sub(1, std::memory_order_acq_rel) == 1; }

void release_slot(WalkSlot* slot) {
  if (let_go_of(slot)) free_released(slot);
}

void free_released(WalkSlot* slot) {
  // Listings nest as deep as the tree: a stack, not recursion.
  std::vector<WalkSlot*> doomed;
  for (;;) {
    for (uint32_t i = 0; i < slot->entry_count; ++i) {
      WalkSlot* const dir = slot->entries[i].dir;
      if (dir != nullptr && dir != kTakenByCaller && let_go_of(dir)) {
        doomed.push_back(dir);
      }
    }
    delete_slot(slot);
    if (doomed.empty()) return;
    slot = doomed.back();
    doomed.pop_back();
  }
}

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

}  // namespace tipwell
