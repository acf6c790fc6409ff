#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "app_context/siphash.hpp"

namespace velnora::assets {

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

// The three parts of a key's hash that place it in a hash-and-displace (CHD) map.
struct KeyHashes {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

inline KeyHashes key_hashes(std::uint64_t hash_key, std::string_view key) {
  const Hash128 h = siphash13_128(0, hash_key, key);
  return KeyHashes{static_cast<std::uint32_t>(h.first >> 32), static_cast<std::uint32_t>(h.first),
                   static_cast<std::uint32_t>(h.second)};
}

// Unsigned 32-bit arithmetic wraps, which is the modulo 2^32 the placement needs.
inline std::uint32_t displaced_index(const KeyHashes& h, Displacement d, std::size_t entries) {
  return static_cast<std::uint32_t>((d.d2 + h.f1 * d.d1 + h.f2) % entries);
}

// A static perfect-hash map over entries that each carry a `key` text. Built offline; the
// lookup costs one hash and one key comparison.
template <class Entry>
struct PerfectHashMap {
  std::uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
  std::span<const Entry> entries;

  const Entry* find(std::string_view key) const {
    if (displacements.empty() || entries.empty()) return nullptr;
    const KeyHashes h = key_hashes(hash_key, key);
    const Displacement d = displacements[h.g % displacements.size()];
    const Entry& candidate = entries[displaced_index(h, d, entries.size())];
    return std::string_view(candidate.key) == key ? &candidate : nullptr;
  }
};

// What the build writes for one map: the hash key, the displacements, and for each slot of the
// entry list the index of the input key that goes there.
struct PerfectHashLayout {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> order;
};

// Finds a layout for distinct keys. Deterministic: the same keys give the same layout.
PerfectHashLayout build_perfect_hash(std::span<const std::string_view> keys);

}  // namespace velnora::assets
