#include "lib/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace velnora {

std::string base64_encode(std::span<const unsigned char> bytes) {
  // Whole groups of three bytes encode on their own, so large inputs go in slices
  // that fit the encoder's int lengths.
  constexpr std::size_t kSlice = 3 * 1024 * 1024;
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
    std::size_t length = std::min(kSlice, bytes.size() - at);
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()) + written, bytes.data() + at,
                        static_cast<int>(length)));
  }
  out.resize(written);
  return out;
}

}  // namespace velnora
