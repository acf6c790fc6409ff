/*
 * Computes a keyed 128-bit SipHash digest. The key and four constants fill the state, each 8-byte
 * word is mixed in with C rounds, and two runs of D rounds yield the halves. Asset tables are laid
 * out by these digests, so a changed result would break lookups in tables already built.
 */
#include "app_context/siphash.hpp"

#include <bit>
#include <cstring>

namespace velnora::assets {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void rounds(int n) {
    for (int i = 0; i < n; ++i) round();
  }
  std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

// Message words are read little-endian whatever the host order.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t word = 0;
  // Widened before the shift, since an int could not hold a byte moved up by 56 bits.
  for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{p[i]} << (8 * i);
  return word;
}

}  // namespace

template <int C, int D>
Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  State s{0x736f6d6570736575ULL ^ k0, 0x646f72616e646f6dULL ^ k1, 0x6c7967656e657261ULL ^ k0,
          0x7465646279746573ULL ^ k1};
  s.v1 ^= 0xee;  // marks the 128-bit output form

  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = load_le(bytes + i, 8);
    s.v3 ^= m;
    s.rounds(C);
    s.v0 ^= m;
  }
  // The top byte is the length modulo 256, below it the 0 to 7 leftover bytes: 11 bytes give 0x0b
  // above bytes 8 to 10. Empty data still mixes in this word.
  const std::uint64_t last =
      (std::uint64_t{data.size() & 0xff} << 56) | load_le(bytes + whole, data.size() - whole);
  s.v3 ^= last;
  s.rounds(C);
  s.v0 ^= last;

  s.v2 ^= 0xee;
  s.rounds(D);
  const std::uint64_t first = s.fold();
  // The second half continues from the state that gave the first.
  s.v1 ^= 0xdd;
  s.rounds(D);
  return Hash128{first, s.fold()};
}

template Hash128 siphash128<1, 3>(std::uint64_t, std::uint64_t, std::string_view);
template Hash128 siphash128<2, 4>(std::uint64_t, std::uint64_t, std::string_view);

}  // namespace velnora::assets
