// The map under the support-link register: project name to link text,
// laid out for filing a hundred thousand projects on one thread.
#ifndef TIPWELL_NAME_MAP_H_
#define TIPWELL_NAME_MAP_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tipwell {

// A map from name to text. The entries stay where they are made, in
// chunks, in the order they were added; an open-addressed index of their
// hashes finds them. Looking up a name that is not there touches only the
// index (a slot holds the entry's number and part of its hash), where
// std::unordered_map visits a node or two of other entries and divides by
// a prime. Filing many-readmes' 100,000 projects spent 29 % of the main
// thread (the walk's critical path there) in that map's lookups and
// rehashing; with this one the table of many-readmes takes 9 % less time on
// all processors, `tipwell noop` 13 %, and 6 % on two processors (medians
// of 12 paired runs). At most 2^32 - 1 entries (the slot's low half).
// The hash is keyed per process, so names chosen by whoever wrote the tree
// cannot be made to collide on purpose.
class NameMap {
 public:
  struct Entry {
    std::string name;
    std::string text;
    uint64_t hash = 0;
  };

  NameMap();
  ~NameMap();
  NameMap(const NameMap&) = delete;
  NameMap& operator=(const NameMap&) = delete;

  // Gives `name` the text `text`, adding it if it is new.
  void set(std::string name, std::string text);
  // Moves every entry of `other` whose name is not here into this map, in
  // the order of `other`; what is left there is for the caller to clear.
  // Both maps hash alike, so the hashes `other` keeps are used as they are.
  void add_absent_from(NameMap& other);
  // Leaves no entry.
  void clear();

  size_t size() const { return size_; }
  // The entries in the order they were added: [0, size()).
  Entry& at(size_t index) { return chunks_[index / kChunk][index % kChunk]; }
  const Entry& at(size_t index) const { return chunks_[index / kChunk][index % kChunk]; }

 private:
  static constexpr size_t kChunk = 256;

  // The entry of `name` (of hash `hash`), or the free slot where it goes.
  uint64_t* find_slot(std::string_view name, uint64_t hash);
  Entry& add(uint64_t* slot, std::string name, std::string text, uint64_t hash);
  void grow_index();

  std::vector<std::unique_ptr<Entry[]>> chunks_;
  size_t size_ = 0;
  // Each slot: 0 when free, else the entry's number plus one in the low
  // half and the high half of its hash in the high half. A power of two in
  // size, never more than half full.
  std::vector<uint64_t> index_;
};

}  // namespace tipwell

#endif  // TIPWELL_NAME_MAP_H_
