#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "zip/archive_source.hpp"

namespace velnora::zip {

// Hands out an entry's compressed bytes piece by piece, from memory in place or from a file through
// the source's reused buffer.
//
// A read that fails (an i/o error, no memory) ends the input: the decoder then sees its data cut
// short, and error() tells the real cause.
class InputFeed {
 public:
  InputFeed(ArchiveSource& source, std::uint64_t offset, std::uint64_t size)
      : source_(source), offset_(offset), size_(size) {}
  InputFeed(const InputFeed&) = delete;
  InputFeed& operator=(const InputFeed&) = delete;

  // The next piece of at most `max` bytes (as much as the source hands out at once when 0); empty
  // once everything was handed out. The previous piece must no longer be in use.
  std::span<const unsigned char> next(std::size_t max = 0);
  // Everything not yet handed out, as one piece.
  std::span<const unsigned char> rest() { return next(static_cast<std::size_t>(remaining())); }
  std::uint64_t remaining() const { return size_ - pos_; }
  std::uint64_t size() const { return size_; }

  // What holding everything not yet handed out as one piece would add to the source's buffer.
  std::size_t whole_growth() const {
    return source_.growth_for(static_cast<std::size_t>(remaining()));
  }
  // Makes room for rest(); false when the memory cannot be had.
  bool reserve_whole() { return source_.reserve(static_cast<std::size_t>(remaining())); }

  // Why the input ended early; empty when it did not.
  const std::string& error() const { return error_; }

 private:
  ArchiveSource& source_;
  std::uint64_t offset_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
  std::string error_;
};

}  // namespace velnora::zip
