#pragma once

#include <cstddef>
#include <span>

#include "zip/output_buffer.hpp"

namespace velnora::zip {

// Hands out an entry's compressed bytes piece by piece.
//
// A heap buffer is read in place. A mapped file (`staging` given) is read through the kernel into a
// small reused buffer instead: on virtual machines the first touch of each page of a fresh mapping
// costs about as much as copying it several times over, while the kernel reaches the same pages
// cheaply. The pages of pieces already read are then dropped from the process, so a large mapped
// part does not stay resident while it unpacks.
class InputFeed {
 public:
  InputFeed(std::span<const unsigned char> data, OutputBuffer* staging)
      : data_(data), staging_(staging) {}
  ~InputFeed() { release(); }
  InputFeed(const InputFeed&) = delete;
  InputFeed& operator=(const InputFeed&) = delete;

  // The next piece of at most `max` bytes (a default size when 0); empty once everything was handed
  // out. The previous piece must no longer be in use.
  std::span<const unsigned char> next(std::size_t max = 0);
  // Everything not yet handed out, as one piece.
  std::span<const unsigned char> rest() { return next(remaining()); }
  std::size_t remaining() const { return data_.size() - pos_; }
  std::size_t size() const { return data_.size(); }

 private:
  void release();

  std::span<const unsigned char> data_;
  OutputBuffer* staging_;
  std::size_t pos_ = 0;
  std::span<const unsigned char> source_;  // the archive's bytes of the current piece
};

}  // namespace velnora::zip
