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
using SortKey = SupportLinkRegister::SortedEntries::Key;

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

// Every entry in name order; with `parallel`, ranges of the entries are
// sorted at once, then merged two by two, a round at a time.
std::vector<SortKey> sorted_keys(const NameMap& entries, const ParallelFor* parallel) {
  const size_t parts =
      parallel != nullptr ? (entries.size() + kEntriesPerSortPart - 1) / kEntriesPerSortPart : 1;
  std::vector<std::vector<SortKey>> runs(std::max<size_t>(parts, 1));
  const auto sort_part = [&](size_t part) {
    std::vector<SortKey>& run = runs[part];
    const size_t first = entries.size() * part / runs.size();
    const size_t last = entries.size() * (part + 1) / runs.size();
    run.reserve(last - first);
    for (size_t i = first; i < last; ++i) run.push_back(sort_key_of(entries.at(i)));
    std::sort(run.begin(), run.end(), sorts_before);
  };
  if (runs.size() == 1) {
    sort_part(0);
    return std::move(runs.front());
  }
  (*parallel)(runs.size(), sort_part);
  while (runs.size() > 1) {
    std::vector<std::vector<SortKey>> merged((runs.size() + 1) / 2);
    (*parallel)(merged.size(), [&](size_t i) {
      if (2 * i + 1 == runs.size()) {
        merged[i] = std::move(runs[2 * i]);
        return;
      }
      const std::vector<SortKey>& a = runs[2 * i];
      const std::vector<SortKey>& b = runs[2 * i + 1];
      merged[i].resize(a.size() + b.size());
      std::merge(a.begin(), a.end(), b.begin(), b.end(), merged[i].begin(), sorts_before);
    });
    runs = std::move(merged);
  }
  return std::move(runs.front());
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
