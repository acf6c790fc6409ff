#include "zip/archive_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "zip/zip_directory.hpp"

namespace velnora::zip {
namespace {

// Large enough that a read costs little per byte, small enough to stay in the CPU cache between
// reading, decoding and writing.
constexpr std::size_t kFilePiece = 1024 * 1024;
// Memory is handed out in large pieces, which decoders' 32-bit counts still take.
constexpr std::size_t kMemoryPiece = 64 * 1024 * 1024;

}  // namespace

ArchiveSource::ArchiveSource(std::span<const unsigned char> memory)
    : memory_(memory), size_(memory.size()) {}

ArchiveSource::ArchiveSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {
  // Read front to back, once: the kernel reads ahead eagerly.
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

std::size_t ArchiveSource::piece_size() const { return in_memory() ? kMemoryPiece : kFilePiece; }

std::size_t ArchiveSource::growth_for(std::size_t len) const {
  if (in_memory()) return 0;
  // The buffer of one piece is there anyway; only what goes beyond it counts.
  std::size_t base = std::max(buffer_.capacity(), buffer_.capacity_after(kFilePiece));
  std::size_t want = buffer_.capacity_after(std::max(len, kFilePiece));
  return want > base ? want - base : 0;
}

bool ArchiveSource::reserve(std::size_t len) {
  if (in_memory() || std::max(len, kFilePiece) <= buffer_.capacity()) return true;
  window_len_ = 0;  // growing does not keep the contents
  return buffer_.reserve(std::max(len, kFilePiece));
}

Result<std::span<const unsigned char>> ArchiveSource::read(std::uint64_t pos, std::size_t len) {
  if (pos > size_ || len > size_ - pos) return io_error("a read past the end of the archive");
  if (in_memory()) return memory_.subspan(pos, len);
  if (pos >= window_pos_ && pos - window_pos_ <= window_len_ &&
      len <= window_len_ - (pos - window_pos_))
    return std::span<const unsigned char>(buffer_.data() + (pos - window_pos_), len);

  // Read from `pos` on, as far as the buffer reaches.
  window_len_ = 0;
  if (!reserve(len)) return make_error("out of memory while reading the archive");
  std::size_t want = static_cast<std::size_t>(
      std::min<std::uint64_t>(std::max(len, buffer_.capacity()), size_ - pos));
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(fd_, buffer_.data() + got, want - got, static_cast<off_t>(pos + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_error(std::generic_category().message(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  window_pos_ = pos;
  window_len_ = got;
  if (got < len) return io_error("the archive ends before its records do");
  return std::span<const unsigned char>(buffer_.data(), len);
}

}  // namespace velnora::zip
