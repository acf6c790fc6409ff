/*
 * Searches for a hash-and-displace layout that puts n keys into n slots without collision. Keys
 * are hashed under one seed and grouped into buckets, and each bucket needs a displacement pair
 * that sends all its keys to free slots. If a bucket finds none, the attempt is dropped and
 * repeated with the next seed. PerfectHashMap::find repeats the same bucket and slot arithmetic,
 * so the two must change together.
 */
#include "app_context/perfect_hash.hpp"

#include <algorithm>
#include <optional>
#include <random>

namespace velnora::assets {
namespace {

constexpr std::size_t kKeysPerBucket = 5;

std::optional<PerfectHashLayout> try_layout(std::span<const std::string_view> keys,
                                            std::uint64_t hash_key) {
  const std::size_t n = keys.size();
  // Rounds up: 11 keys give (11 + 4) / 5 = 3 buckets.
  const std::size_t bucket_count = (n + kKeysPerBucket - 1) / kKeysPerBucket;
  std::vector<KeyHashes> hashes;
  hashes.reserve(n);
  for (auto key : keys) hashes.push_back(key_hashes(hash_key, key));

  struct Bucket {
    std::size_t index;
    std::vector<std::size_t> keys;
  };
  std::vector<Bucket> buckets(bucket_count);
  for (std::size_t b = 0; b < bucket_count; ++b) buckets[b].index = b;
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].keys.push_back(i);
  // Fullest buckets first: they are the hardest to place while the table is still empty.
  std::stable_sort(buckets.begin(), buckets.end(),
                   [](const Bucket& a, const Bucket& b) { return a.keys.size() > b.keys.size(); });

  PerfectHashLayout layout{hash_key, std::vector<Displacement>(bucket_count, {0, 0}), {}};
  std::vector<std::optional<std::size_t>> slots(n);
  std::vector<std::uint64_t> tried(n, 0);  // slot -> attempt that claimed it
  std::uint64_t attempt = 0;
  std::vector<std::pair<std::size_t, std::size_t>> claims;

  for (const Bucket& bucket : buckets) {
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        ++attempt;
        claims.clear();
        bool fits = true;
        for (std::size_t key : bucket.keys) {
          const std::uint32_t slot = displaced_index(hashes[key], {d1, d2}, n);
          // The second test catches two keys of the same bucket landing on one slot. Stamps of
          // earlier attempts no longer match, so nothing is cleared between pairs.
          if (slots[slot] || tried[slot] == attempt) {
            fits = false;
            break;
          }
          tried[slot] = attempt;
          claims.emplace_back(slot, key);
        }
        if (!fits) continue;
        // Written only when the whole bucket fits, so a rejected pair leaves the slots untouched.
        for (auto [slot, key] : claims) slots[slot] = key;
        layout.displacements[bucket.index] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  layout.order.reserve(n);
  // With n keys placed in n distinct slots, no slot is empty here.
  for (const auto& slot : slots) layout.order.push_back(*slot);
  return layout;
}

}  // namespace

PerfectHashLayout build_perfect_hash(std::span<const std::string_view> keys) {
  if (keys.empty()) return {};
  std::mt19937_64 keys_source(0x56656c6e6f7261ULL);  // fixed seed: reproducible builds
  // Equal keys hash alike under every seed, so this loop ends only for distinct keys.
  for (;;) {
    if (auto layout = try_layout(keys, keys_source())) return std::move(*layout);
  }
}

}  // namespace velnora::assets
