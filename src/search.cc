// The support-link register: one map from project name to link text per
// process, behind one lock, and the rule that names a file's project.
#include "search.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "unicode.h"

namespace tipwell {
namespace {

// Room the map is made with; it grows beyond this only when it must.
constexpr size_t kInitialEntries = 500;

// One component of a file path, as the name rule sees it.
struct Component {
  enum class Kind { Root, CurrentDir, ParentDir, Name };
  Kind kind;
  std::string_view text;
};

// Splits a path into components: a leading "/" is the root, a leading "."
// the current directory; empty parts and a "." anywhere else are not
// components at all.
std::vector<Component> path_components(std::string_view path) {
  std::vector<Component> components;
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

// The per-process key of the map's hash, from the kernel's random source.
// Drawn once, so the order inside the map differs from run to run but stays
// the same within one.
struct HashKey {
  uint64_t k0;
  uint64_t k1;
};

HashKey draw_hash_key() {
  uint64_t words[2] = {0, 0};
  auto* out = reinterpret_cast<unsigned char*>(words);
  size_t filled = 0;
  while (filled < sizeof words) {
    const ssize_t n = ::getrandom(out + filled, sizeof words - filled, 0);
    if (n > 0) {
      filled += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // Without a random source the hash still works; only its key is
      // weaker, so take what the clock and the stack offer.
      words[0] ^=
          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      words[1] ^= reinterpret_cast<uintptr_t>(&words);
      break;
    }
  }
  return {words[0], words[1]};
}

const HashKey& process_hash_key() {
  static const HashKey key = draw_hash_key();
  return key;
}

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-1-3: keyed, so names chosen by whoever wrote the tree cannot be
// made to collide on purpose.
uint64_t sip_hash13(const HashKey& key, std::string_view data) {
  uint64_t v0 = key.k0 ^ 0x736f6d6570736575ULL;
  uint64_t v1 = key.k1 ^ 0x646f72616e646f6dULL;
  uint64_t v2 = key.k0 ^ 0x6c7967656e657261ULL;
  uint64_t v3 = key.k1 ^ 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  const size_t full = data.size() / 8 * 8;
  for (size_t i = 0; i < full; i += 8) {
    uint64_t m;
    std::memcpy(&m, data.data() + i, 8);  // little-endian on every target
    v3 ^= m;
    round();
    v0 ^= m;
  }
  uint64_t last = static_cast<uint64_t>(data.size() & 0xff) << 56;
  for (size_t i = full; i < data.size(); ++i) {
    last |= static_cast<uint64_t>(static_cast<unsigned char>(data[i])) << (8 * (i - full));
  }
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

struct KeyedHash {
  size_t operator()(const std::string& name) const {
    return static_cast<size_t>(sip_hash13(process_hash_key(), name));
  }
};

}  // namespace

std::optional<std::string> project_name_of(std::string_view file_path, RecordMode mode) {
  const int removals = mode == RecordMode::Manifest ? 2 : 1;
  std::vector<Component> components =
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

using EntryMap = std::unordered_map<std::string, std::string, KeyedHash>;

struct SupportLinkRegister::Impl {
  Impl() { entries.reserve(kInitialEntries); }

  std::mutex mu;
  EntryMap entries;  // guarded by mu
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
  // try_emplace leaves the text alone when the name is already there; the
  // entry then keeps its own equal key and gets the whole new text.
  auto [it, inserted] = impl_->entries.try_emplace(std::move(*name), std::move(link_text));
  if (!inserted) it->second = std::move(link_text);
}

void SupportLinkRegister::fill_absent_from(SupportLinkRegister& other) {
  if (&other == this) return;
  const std::scoped_lock lock(impl_->mu, other.impl_->mu);
  EntryMap& from = other.impl_->entries;
  while (!from.empty()) {
    auto node = from.extract(from.begin());
    impl_->entries.insert(std::move(node));  // kept there when the name is taken
  }
}

namespace {

using Entry = std::pair<const std::string, std::string>;

// An entry's place in name order: its name's first eight bytes ride along
// as a number that compares like them, so most comparisons need not reach
// the entry itself.
struct SortKey {
  uint64_t prefix;
  const Entry* entry;
};

SortKey sort_key_of(const Entry& entry) {
  uint64_t prefix = 0;
  for (size_t i = 0; i < 8; ++i) {
    const uint64_t byte = i < entry.first.size() ? static_cast<unsigned char>(entry.first[i]) : 0u;
    prefix = prefix << 8 | byte;
  }
  return {prefix, &entry};
}

bool sorts_before(const SortKey& a, const SortKey& b) {
  // Equal numbers may still differ (a shorter name reads as zeros).
  return a.prefix != b.prefix ? a.prefix < b.prefix : a.entry->first < b.entry->first;
}

// Entries per part when the register is sorted in parts.
constexpr size_t kEntriesPerSortPart = 4096;

// Every entry in name order; with `parallel`, ranges of the map's buckets
// are sorted at once, then merged two by two, a round at a time.
std::vector<SortKey> sorted_keys(const EntryMap& entries, const ParallelFor* parallel) {
  const size_t parts =
      parallel != nullptr
          ? std::min(entries.bucket_count(),
                     (entries.size() + kEntriesPerSortPart - 1) / kEntriesPerSortPart)
          : 1;
  std::vector<std::vector<SortKey>> runs(std::max<size_t>(parts, 1));
  const auto sort_part = [&](size_t part) {
    std::vector<SortKey>& run = runs[part];
    const size_t first = entries.bucket_count() * part / runs.size();
    const size_t last = entries.bucket_count() * (part + 1) / runs.size();
    for (size_t bucket = first; bucket < last; ++bucket) {
      for (auto it = entries.begin(bucket); it != entries.end(bucket); ++it) {
        run.push_back(sort_key_of(*it));
      }
    }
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

std::vector<SupportLinkRegister::EntryView> SupportLinkRegister::sorted_entries(
    const ParallelFor* parallel) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  const std::vector<SortKey> keys = sorted_keys(impl_->entries, parallel);
  std::vector<EntryView> sorted;
  sorted.reserve(keys.size());
  for (const SortKey& item : keys) sorted.emplace_back(item.entry->first, item.entry->second);
  return sorted;
}

SupportLinkRegister& support_link_register() {
  // Never freed: the register lives until the process ends, and a static
  // local is made exactly once even when threads race to first use.
  static auto* const instance = new SupportLinkRegister();
  return *instance;
}

}  // namespace tipwell
