#pragma once

#include <cstdint>
#include <string_view>

namespace velnora::assets {

// The two 64-bit halves of a 128-bit SipHash digest, in output order.
struct Hash128 {
  std::uint64_t first;
  std::uint64_t second;
};

// SipHash with 128-bit output and C compression / D finalisation rounds, keyed with (k0, k1).
template <int C, int D>
Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view data);

extern template Hash128 siphash128<1, 3>(std::uint64_t, std::uint64_t, std::string_view);
extern template Hash128 siphash128<2, 4>(std::uint64_t, std::uint64_t, std::string_view);

// SipHash-1-3, the hash the asset map is built over.
inline Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash128<1, 3>(k0, k1, data);
}

}  // namespace velnora::assets
