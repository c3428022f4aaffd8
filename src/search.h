// The support links of each project: the register that holds them, and the
// rule that names a file's project.
#ifndef TIPWELL_SEARCH_H_
#define TIPWELL_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "file_links.h"  // RecordMode
#include "name_map.h"
#include "parallel_for.h"

namespace tipwell {

// The project a file belongs to: the final name component left after
// removing one (README) or two (manifest) components; nullopt when none is
// left or it is ".", ".." or "/". A name that is not valid UTF-8 is decoded
// lossily.
std::optional<std::string> project_name_of(std::string_view file_path, RecordMode mode);

class SupportLinkRegister {
 public:
  SupportLinkRegister();
  ~SupportLinkRegister();
  SupportLinkRegister(const SupportLinkRegister&) = delete;
  SupportLinkRegister& operator=(const SupportLinkRegister&) = delete;

  // Files link_text under the file's project, replacing whatever text the
  // project held; discards it when the path names no project.
  void record(std::string_view file_path, std::string link_text, RecordMode mode);

  // Moves every entry of `other` whose project holds no text here into
  // this register; `other` is left empty.
  void fill_absent_from(SupportLinkRegister& other);

  using EntryView = std::pair<std::string_view, std::string_view>;
  class SortedEntries;
  // Every entry as (project name, link text), sorted by project name (byte
  // order), so tables and exported files of one tree compare equal between
  // runs whatever the hash key; sorted in parts at once with `parallel`. The
  // views stay valid until the register next changes; nothing may record
  // meanwhile.
  SortedEntries sorted_entries(const ParallelFor* parallel = nullptr);

 private:
  struct Impl;
  Impl* impl_;
};

// The entries in name order, each seen through its place in the register:
// a list of views made after the sort cost a write and, in name order, a
// cache miss per entry, all on one thread (on many-readmes' 50,000
// projects 1.4-2.7 ms, most of it faulting in the list's fresh pages),
// where the table's rows read the entries on many.
class SupportLinkRegister::SortedEntries {
 public:
  // An entry's place in name order: its name's first eight bytes ride
  // along as a number that compares like them, so most comparisons of the
  // sort need not reach the entry itself.
  struct Key {
    uint64_t prefix;
    const NameMap::Entry* entry;
  };

  class Iterator {
   public:
    Iterator(const SortedEntries& all, size_t at) : all_(&all), at_(at) {}
    EntryView operator*() const { return (*all_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const Iterator& other) const = default;

   private:
    const SortedEntries* all_;
    size_t at_;
  };

  struct Keys {
    std::unique_ptr<Key[]> keys;
    size_t count = 0;
  };

  SortedEntries() = default;
  explicit SortedEntries(Keys keys) : keys_(std::move(keys)) {}

  size_t size() const { return keys_.count; }
  EntryView operator[](size_t index) const {
    const NameMap::Entry& entry = *keys_.keys[index].entry;
    return {entry.name, entry.text};
  }
  // Asks for the entry's place in the register to be fetched ahead.
  void prefetch(size_t index) const { __builtin_prefetch(keys_.keys[index].entry); }
  Iterator begin() const { return {*this, 0}; }
  Iterator end() const { return {*this, keys_.count}; }
  // Lets go of the list, and of its memory.
  void clear() { keys_ = Keys(); }

 private:
  Keys keys_;
};

// The process-wide register: made on first use, never destroyed.
SupportLinkRegister& support_link_register();

}  // namespace tipwell

#endif  // TIPWELL_SEARCH_H_
