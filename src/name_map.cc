// The name map: chunks of entries in the order they came, and an index of
// their hashes with linear probing.
#include "name_map.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace tipwell {
namespace {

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

// Slots the index starts with: a few pages, for the trees of a few
// hundred projects that most runs see.
constexpr size_t kFirstSlots = 1024;

constexpr uint64_t kNumberMask = 0xffffffffu;

}  // namespace

NameMap::NameMap() : index_(kFirstSlots, 0) {}

NameMap::~NameMap() = default;

uint64_t* NameMap::find_slot(std::string_view name, uint64_t hash) {
  const size_t mask = index_.size() - 1;
  const uint64_t tag = hash & ~kNumberMask;
  for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
    uint64_t& slot = index_[i];
    if (slot == 0) return &slot;
    if ((slot & ~kNumberMask) == tag && at((slot & kNumberMask) - 1).name == name) return &slot;
  }
}

NameMap::Entry& NameMap::add(uint64_t* slot, std::string name, std::string text, uint64_t hash) {
  if (size_ % kChunk == 0) chunks_.push_back(std::make_unique<Entry[]>(kChunk));
  Entry& entry = at(size_);
  entry.name = std::move(name);
  entry.text = std::move(text);
  entry.hash = hash;
  ++size_;
  *slot = (hash & ~kNumberMask) | size_;
  if (size_ * 2 > index_.size()) grow_index();
  return entry;
}

void NameMap::grow_index() {
  std::vector<uint64_t> bigger(index_.size() * 2, 0);
  const size_t mask = bigger.size() - 1;
  for (size_t number = 0; number < size_; ++number) {
    const uint64_t hash = at(number).hash;
    size_t i = static_cast<size_t>(hash) & mask;
    while (bigger[i] != 0) i = (i + 1) & mask;
    bigger[i] = (hash & ~kNumberMask) | (number + 1);
  }
  index_ = std::move(bigger);
}

void NameMap::set(std::string name, std::string text) {
  const uint64_t hash = sip_hash13(process_hash_key(), name);
  uint64_t* const slot = find_slot(name, hash);
  if (*slot != 0) {
    at((*slot & kNumberMask) - 1).text = std::move(text);
  } else {
    add(slot, std::move(name), std::move(text), hash);
  }
}

void NameMap::add_absent_from(NameMap& other) {
  // Each lookup in a big map misses the cache twice, at its index slot and
  // at the entry that the slot names, and nothing else waits for it: so
  // the slot of the entry kAhead * 2 on is fetched, and the entry that the
  // slot of the one kAhead on names. Filing many-readmes' 5,000 manifests
  // into its 50,000 projects took 2.5 ms on the main thread, with every
  // worker idle.
  constexpr size_t kAhead = 8;
  const size_t count = other.size();
  const auto first_slot = [&](size_t i) {
    return &index_[static_cast<size_t>(other.at(i).hash) & (index_.size() - 1)];
  };
  for (size_t i = 0; i < count; ++i) {
    if (i + 2 * kAhead < count) __builtin_prefetch(first_slot(i + 2 * kAhead));
    if (i + kAhead < count) {
      if (const uint64_t slot = *first_slot(i + kAhead); slot != 0) {
        __builtin_prefetch(&at((slot & kNumberMask) - 1));
      }
    }
    Entry& entry = other.at(i);
    uint64_t* const slot = find_slot(entry.name, entry.hash);
    if (*slot == 0) add(slot, std::move(entry.name), std::move(entry.text), entry.hash);
  }
}

void NameMap::clear() {
  chunks_.clear();
  size_ = 0;
  index_.assign(kFirstSlots, 0);
}

}  // namespace tipwell
