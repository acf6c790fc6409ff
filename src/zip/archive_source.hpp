#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "zip/output_buffer.hpp"

namespace velnora::zip {

// Where an archive's bytes are read from: memory of the process (read in place), or a file read
// piece by piece into one reused buffer. A file is never mapped: pages of a mapping that were read
// would count towards the process's memory for as long as the mapping lives, so an archive of many
// small entries would end up resident whole.
class ArchiveSource {
 public:
  explicit ArchiveSource(std::span<const unsigned char> memory);
  // Reads the first `size` bytes of the file open at `fd`; the descriptor stays the caller's.
  ArchiveSource(int fd, std::uint64_t size);
  ArchiveSource(const ArchiveSource&) = delete;
  ArchiveSource& operator=(const ArchiveSource&) = delete;

  std::uint64_t size() const { return size_; }
  bool in_memory() const { return fd_ < 0; }

  // The bytes [pos, pos + len), which must lie inside the archive. They stay valid until the next
  // read. A file is read ahead by at least `piece_size()` bytes, so reading on from there is cheap.
  Result<std::span<const unsigned char>> read(std::uint64_t pos, std::size_t len);

  // The size of piece that read() hands out cheaply (without growing its buffer).
  std::size_t piece_size() const;
  // Grows the buffer so that one read of `len` bytes cannot fail for want of memory; false when the
  // memory cannot be had. Always true for memory.
  bool reserve(std::size_t len);
  // Bytes the buffer would grow by to hand out `len` bytes at once (0 for memory).
  std::size_t growth_for(std::size_t len) const;

 private:
  std::span<const unsigned char> memory_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  OutputBuffer buffer_;
  std::uint64_t window_pos_ =
      0;  // the file's bytes held in the buffer: [window_pos_, +window_len_)
  std::size_t window_len_ = 0;
};

}  // namespace velnora::zip
