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
//
// A file is read for going front to back: a read that runs past what the buffer holds keeps the
// bytes it still needs and reads only the rest, and the next pieces are asked of the kernel ahead
// of time: reads of consecutive ranges read each byte of the file once, and the disk reads on
// while a piece is unpacked.
class ArchiveSource {
 public:
  explicit ArchiveSource(std::span<const unsigned char> memory);
  // Reads the first `size` bytes of the file open at `fd`; the descriptor stays the caller's.
  // `piece` is how far a read reaches at least (and so the buffer it needs).
  ArchiveSource(int fd, std::uint64_t size, std::size_t piece = kDefaultPiece);
  ArchiveSource(const ArchiveSource&) = delete;
  ArchiveSource& operator=(const ArchiveSource&) = delete;

  // Large enough that a read costs little per byte, small enough to stay in the CPU cache between
  // reading, decoding and writing.
  static constexpr std::size_t kDefaultPiece = 1024 * 1024;

  std::uint64_t size() const { return size_; }
  bool in_memory() const { return fd_ < 0; }

  // Reads ahead stop at `limit` (reads asked for beyond it still happen): where the records this
  // source is used for end.
  void set_read_limit(std::uint64_t limit) { limit_ = limit; }

  // From now on reads the file open at `fd` (which stays the caller's) instead of memory: the
  // file holds the same bytes, and the memory may go. Spans handed out before are no longer valid.
  void read_from_file(int fd, std::size_t piece = kDefaultPiece);
  // Gives back the buffer (a read grows it again).
  void release_buffer();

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
  // Fills the buffer from `from` (inside the window or at its end) to at least `until`.
  Status fill(std::uint64_t from, std::uint64_t until);

  std::span<const unsigned char> memory_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::size_t piece_ = kDefaultPiece;
  std::uint64_t limit_ = 0;
  OutputBuffer buffer_;
  // The file's bytes held in the buffer: [window_pos_, +window_len_).
  std::uint64_t window_pos_ = 0;
  std::size_t window_len_ = 0;
  std::uint64_t advised_until_ = 0;  // the file is asked for ahead of time up to here
};

}  // namespace velnora::zip
