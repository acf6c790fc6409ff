/*
 * Advances through one entry's byte range, clamping each request to what is left.
 */
#include "zip/input_feed.hpp"

#include <algorithm>

namespace velnora::zip {

std::span<const unsigned char> InputFeed::next(std::size_t max) {
  std::uint64_t piece = max ? max : source_.piece_size();
  auto len = static_cast<std::size_t>(std::min(piece, remaining()));
  if (len == 0) return {};
  auto bytes = source_.read(offset_ + pos_, len);
  if (!bytes) {
    error_ = bytes.message();
    // Leaves remaining() at 0, so later calls return empty and error_ keeps the first cause.
    pos_ = size_;
    return {};
  }
  pos_ += len;
  return *bytes;
}

}  // namespace velnora::zip
