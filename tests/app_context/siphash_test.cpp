#include "app_context/siphash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

using velnora::assets::siphash128;

namespace {

std::array<unsigned char, 16> bytes_of(velnora::assets::Hash128 h) {
  std::array<unsigned char, 16> out{};
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<unsigned char>(h.first >> (8 * i));
    out[8 + i] = static_cast<unsigned char>(h.second >> (8 * i));
  }
  return out;
}

constexpr std::uint64_t k0 = 0x0706050403020100ULL;
constexpr std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;

std::string message(std::size_t length) {
  std::string m;
  for (std::size_t i = 0; i < length; ++i) m += static_cast<char>(i);
  return m;
}

}  // namespace

// The published 128-bit reference vectors (key 00..0f, message 00..len-1) pin the shared
// round structure; the 1-3 variant differs only in its round counts.
TEST(SipHash, MatchesPublished128BitVectors) {
  const std::array<unsigned char, 16> empty = {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6,
                                               0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93};
  const std::array<unsigned char, 16> one = {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44,
                                             0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc, 0x45};
  EXPECT_EQ(bytes_of(siphash128<2, 4>(k0, k1, message(0))), empty);
  EXPECT_EQ(bytes_of(siphash128<2, 4>(k0, k1, message(1))), one);
}

TEST(SipHash, RoundCountsAndKeysChangeTheDigest) {
  const std::string m = message(15);
  const auto a = siphash128<1, 3>(k0, k1, m);
  EXPECT_NE(bytes_of(a), bytes_of(siphash128<2, 4>(k0, k1, m)));
  EXPECT_NE(bytes_of(a), bytes_of(siphash128<1, 3>(k0, k1 + 1, m)));
  // Every tail length (0..7 bytes after the last whole word) takes part.
  for (std::size_t n = 8; n < 16; ++n)
    EXPECT_NE(bytes_of(siphash128<1, 3>(k0, k1, message(n))),
              bytes_of(siphash128<1, 3>(k0, k1, message(n + 1))));
}
