#include "zip/archive_source.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "zip/zip_directory.hpp"

namespace velnora::zip {
namespace {

// Memory is handed out in large pieces, which decoders' 32-bit counts still take.
constexpr std::size_t kMemoryPiece = 64 * 1024 * 1024;

}  // namespace

ArchiveSource::ArchiveSource(std::span<const unsigned char> memory)
    : memory_(memory), size_(memory.size()), limit_(memory.size()) {}

ArchiveSource::ArchiveSource(int fd, std::uint64_t size, std::size_t piece)
    : size_(size), limit_(size) {
  read_from_file(fd, piece);
}

void ArchiveSource::read_from_file(int fd, std::size_t piece) {
  memory_ = {};
  fd_ = fd;
  piece_ = std::max<std::size_t>(piece, 4096);
  window_len_ = 0;
  advised_until_ = 0;
  // Read front to back, once: the kernel reads ahead eagerly.
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

void ArchiveSource::release_buffer() {
  buffer_.release();
  window_len_ = 0;
}

std::size_t ArchiveSource::piece_size() const { return in_memory() ? kMemoryPiece : piece_; }

std::size_t ArchiveSource::growth_for(std::size_t len) const {
  if (in_memory()) return 0;
  // The buffer of one piece is there anyway; only what goes beyond it counts.
  std::size_t base = std::max(buffer_.capacity(), buffer_.capacity_after(piece_));
  std::size_t want = buffer_.capacity_after(std::max(len, piece_));
  return want > base ? want - base : 0;
}

bool ArchiveSource::reserve(std::size_t len) {
  if (in_memory() || std::max(len, piece_) <= buffer_.capacity()) return true;
  window_len_ = 0;  // growing does not keep the contents
  return buffer_.reserve(std::max(len, piece_));
}

Result<std::span<const unsigned char>> ArchiveSource::read(std::uint64_t pos, std::size_t len) {
  if (pos > size_ || len > size_ - pos) return io_error("a read past the end of the archive");
  if (in_memory()) return memory_.subspan(pos, len);
  const std::uint64_t window_end = window_pos_ + window_len_;
  if (pos >= window_pos_ && pos <= window_end && len <= window_end - pos)
    return std::span<const unsigned char>(buffer_.data() + (pos - window_pos_), len);

  // Read ahead one piece, not past the limit unless the read itself goes there.
  const std::uint64_t until = pos + len;
  const std::uint64_t ahead =
      std::max(until, std::min({pos + piece_, std::max(limit_, until), size_}));
  const bool holds_start = window_len_ > 0 && pos >= window_pos_ && pos < window_end;
  if (holds_start && until - window_pos_ <= buffer_.capacity()) {
    // The rest fits behind what the buffer holds: read only that, moving nothing.
    if (auto st =
            fill(window_end, std::min<std::uint64_t>(ahead, window_pos_ + buffer_.capacity()));
        !st)
      return st.error();
    if (window_pos_ + window_len_ < until)
      return io_error("the archive ends before its records do");
    return std::span<const unsigned char>(buffer_.data() + (pos - window_pos_), len);
  }
  const auto span = static_cast<std::size_t>(ahead - pos);
  // Grown to what this read needs, not to a whole piece: a directory or a small archive
  // takes no more memory than its bytes.
  if (span > buffer_.capacity()) {
    window_len_ = 0;  // growing does not keep the contents
    if (!buffer_.reserve(span)) return make_error("out of memory while reading the archive");
  }
  // Bytes from `pos` on that the buffer still holds move to its front and are not read again.
  std::size_t kept = 0;
  if (holds_start && window_len_ > 0) {
    kept = static_cast<std::size_t>(window_end - pos);
    std::memmove(buffer_.data(), buffer_.data() + (pos - window_pos_), kept);
  }
  window_pos_ = pos;
  window_len_ = kept;
  if (auto st = fill(pos + kept, ahead); !st) return st.error();
  if (window_len_ < len) return io_error("the archive ends before its records do");
  return std::span<const unsigned char>(buffer_.data(), len);
}

Status ArchiveSource::fill(std::uint64_t from, std::uint64_t until) {
  while (from < until) {
    ssize_t n = ::pread(fd_, buffer_.data() + (from - window_pos_),
                        static_cast<std::size_t>(until - from), static_cast<off_t>(from));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_error(std::generic_category().message(errno));
    if (n == 0) break;
    from += static_cast<std::uint64_t>(n);
    window_len_ += static_cast<std::size_t>(n);
  }
  // While this piece is decoded and written, the disk reads the next ones.
  if (advised_until_ < from || advised_until_ > from + 2 * piece_) advised_until_ = from;
  const std::uint64_t advise_end = std::min<std::uint64_t>(from + 2 * piece_, limit_);
  if (advise_end > advised_until_) {
    ::posix_fadvise(fd_, static_cast<off_t>(advised_until_),
                    static_cast<off_t>(advise_end - advised_until_), POSIX_FADV_WILLNEED);
    advised_until_ = advise_end;
  }
  return {};
}

}  // namespace velnora::zip
