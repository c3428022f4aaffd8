// The support-link register: one map from project name to link text per
// process, behind one lock, and the rule that names a file's project.
#include "search.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <utility>

#include "name_map.h"
#include "unicode.h"

namespace tipwell {
namespace {

// One component of a file path, as the name rule sees it.
struct Component {
  enum class Kind { Root, CurrentDir, ParentDir, Name };
  Kind kind;
  std::string_view text;
};

// The components of the end of a path that the name rule looks at: at most
// three parts and the root or the leading ".", so no allocation per file.
class Components {
 public:
  static constexpr size_t kMost = 4;
  void push_back(Component component) {
    if (size_ < kMost) parts_[size_++] = component;
  }
  void pop_back() { --size_; }
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  const Component& operator[](size_t i) const { return parts_[i]; }
  const Component& back() const { return parts_[size_ - 1]; }

 private:
  std::array<Component, kMost> parts_{};
  size_t size_ = 0;
};

// Splits a path into components: a leading "/" is the root, a leading "."
// the current directory; empty parts and a "." anywhere else are not
// components at all. `path` holds at most three parts (see
// last_components).
Components path_components(std::string_view path) {
  Components components;
  size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    components.push_back({Component::Kind::Root, path.substr(0, 1)});
    pos = 1;
  }
  bool first = components.empty();
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    if (part == "." && first) {
      components.push_back({Component::Kind::CurrentDir, part});
    } else if (part == "..") {
      components.push_back({Component::Kind::ParentDir, part});
    } else if (!part.empty() && part != ".") {
      components.push_back({Component::Kind::Name, part});
    }
    first = false;
    pos = end + 1;
  }
  return components;
}

// The end of `path` that holds its last `wanted` components, or all of it
// when it has no more. Only the last few components decide a project's
// name, and walking a path thousands of folders deep whole, once per link,
// would cost more than the rest of the record.
std::string_view last_components(std::string_view path, size_t wanted) {
  size_t count = 0;
  for (size_t end = path.size(); end > 0;) {
    const size_t slash = path.rfind('/', end - 1);
    if (slash == std::string_view::npos) break;
    const std::string_view part = path.substr(slash + 1, end - slash - 1);
    if (!part.empty() && part != "." && ++count == wanted) {
      // A part after a "/" is never the root nor the leading ".", so it
      // reads the same alone as inside the whole path.
      return slash > 0 ? path.substr(slash + 1) : path;
    }
    end = slash;
  }
  return path;
}

}  // namespace

std::optional<std::string> project_name_of(std::string_view file_path, RecordMode mode) {
  const int removals = mode == RecordMode::Manifest ? 2 : 1;
  Components components =
      path_components(last_components(file_path, static_cast<size_t>(removals) + 1));
  for (int i = 0; i < removals; ++i) {
    // An empty path and the root alone have no parent: they stay as they are.
    const bool root_only = components.size() == 1 && components[0].kind == Component::Kind::Root;
    if (!components.empty() && !root_only) components.pop_back();
  }
  if (components.empty() || components.back().kind != Component::Kind::Name) {
    return std::nullopt;
  }
  // Only a directory name can be invalid UTF-8 (the walk checks file
  // names); filing it under its lossy form loses no link.
  return decode_utf8_lossy(components.back().text);
}

struct SupportLinkRegister::Impl {
  std::mutex mu;
  NameMap entries;  // guarded by mu
};

SupportLinkRegister::SupportLinkRegister() : impl_(new Impl()) {}

SupportLinkRegister::~SupportLinkRegister() { delete impl_; }

void SupportLinkRegister::record(std::string_view file_path, std::string link_text,
                                 RecordMode mode) {
  // The name and the key copy are made before the lock: only the map work
  // runs under it.
  std::optional<std::string> name = project_name_of(file_path, mode);
  if (!name) return;
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->entries.set(std::move(*name), std::move(link_text));
}

void SupportLinkRegister::fill_absent_from(SupportLinkRegister& other) {
  if (&other == this) return;
  const std::scoped_lock lock(impl_->mu, other.impl_->mu);
  NameMap& from = other.impl_->entries;
  impl_->entries.add_absent_from(from);
  from.clear();
}

namespace {

using Entry = NameMap::Entry;
using SortedEntries = SupportLinkRegister::SortedEntries;
using SortKey = SortedEntries::Key;

SortKey sort_key_of(const Entry& entry) {
  uint64_t prefix = 0;
  for (size_t i = 0; i < 8; ++i) {
    const uint64_t byte = i < entry.name.size() ? static_cast<unsigned char>(entry.name[i]) : 0u;
    prefix = prefix << 8 | byte;
  }
  return {prefix, &entry};
}

bool sorts_before(const SortKey& a, const SortKey& b) {
  // Equal numbers may still differ (a shorter name reads as zeros).
  return a.prefix != b.prefix ? a.prefix < b.prefix : a.entry->name < b.entry->name;
}

// Entries per part when the register is sorted in parts.
constexpr size_t kEntriesPerSortPart = 4096;

// Every entry in name order; with `parallel`, in two rounds of parts at
// once (sorting by regular sampling): each part sorts its share of the
// entries into a run; a few keys taken evenly from every run split the
// names into as many ranges as there are runs, none of which then holds
// much more than twice its share; and each part gathers one range from
// all the runs and sorts it, in its place in the result. Merging the runs
// two by two took a round per halving, each paying the pool's wake-up:
// on many-readmes' 50,000 projects 2.2-3.2 ms in five rounds, 1.4-1.6 ms
// in these two.
SortedEntries::Keys sorted_keys(const NameMap& entries, const ParallelFor* parallel) {
  const size_t count = entries.size();
  // Not filled first: the parts write it where they run.
  SortedEntries::Keys sorted{std::make_unique_for_overwrite<SortKey[]>(count), count};
  const size_t parts =
      parallel != nullptr ? (count + kEntriesPerSortPart - 1) / kEntriesPerSortPart : 1;
  if (parts <= 1) {
    for (size_t i = 0; i < count; ++i) sorted.keys[i] = sort_key_of(entries.at(i));
    std::sort(sorted.keys.get(), sorted.keys.get() + count, sorts_before);
    return sorted;
  }
  std::vector<std::vector<SortKey>> runs(parts);
  (*parallel)(parts, [&](size_t part) {
    std::vector<SortKey>& run = runs[part];
    const size_t first = count * part / parts;
    const size_t last = count * (part + 1) / parts;
    run.reserve(last - first);
    for (size_t i = first; i < last; ++i) run.push_back(sort_key_of(entries.at(i)));
    std::sort(run.begin(), run.end(), sorts_before);
  });

  std::vector<SortKey> samples;
  samples.reserve(parts * parts);
  for (const std::vector<SortKey>& run : runs) {
    for (size_t k = 0; k < parts; ++k) samples.push_back(run[k * run.size() / parts]);
  }
  std::sort(samples.begin(), samples.end(), sorts_before);
  // starts[r * (parts + 1) + j]: where range j begins in run r; range j
  // holds the keys from splitter j - 1 on, up to splitter j. Names are
  // unique, so every key falls in one range.
  std::vector<size_t> starts(parts * (parts + 1));
  for (size_t r = 0; r < parts; ++r) {
    const std::vector<SortKey>& run = runs[r];
    size_t* const bounds = &starts[r * (parts + 1)];
    bounds[0] = 0;
    bounds[parts] = run.size();
    for (size_t j = 1; j < parts; ++j) {
      bounds[j] = static_cast<size_t>(
          std::lower_bound(run.begin() + static_cast<std::ptrdiff_t>(bounds[j - 1]), run.end(),
                           samples[j * parts], sorts_before) -
          run.begin());
    }
  }
  std::vector<size_t> places(parts + 1, 0);  // where each range goes in the result
  for (size_t j = 0; j < parts; ++j) {
    places[j + 1] = places[j];
    for (size_t r = 0; r < parts; ++r) {
      places[j + 1] += starts[r * (parts + 1) + j + 1] - starts[r * (parts + 1) + j];
    }
  }
  (*parallel)(parts, [&](size_t j) {
    SortKey* const first = sorted.keys.get() + places[j];
    SortKey* out = first;
    for (size_t r = 0; r < parts; ++r) {
      const auto run = runs[r].begin();
      out = std::copy(run + static_cast<std::ptrdiff_t>(starts[r * (parts + 1) + j]),
                      run + static_cast<std::ptrdiff_t>(starts[r * (parts + 1) + j + 1]), out);
    }
    std::sort(first, out, sorts_before);
  });
  return sorted;
}

}  // namespace

SupportLinkRegister::SortedEntries SupportLinkRegister::sorted_entries(
    const ParallelFor* parallel) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return SortedEntries(sorted_keys(impl_->entries, parallel));
}

SupportLinkRegister& support_link_register() {
  // Never freed: the register lives until the process ends, and a static
  // local is made exactly once even when threads race to first use.
  static auto* const instance = new SupportLinkRegister();
  return *instance;
}

}  // namespace tipwell
