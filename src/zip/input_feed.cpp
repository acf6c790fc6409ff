#include "zip/input_feed.hpp"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace velnora::zip {
namespace {

// Pieces of a mapped file stay within the CPU cache; a heap buffer is read in large pieces.
constexpr std::size_t kStagedPiece = 1024 * 1024;
constexpr std::size_t kInPlacePiece = 64 * 1024 * 1024;

const std::uintptr_t kPageMask = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)) - 1;

// Set once the system refused a copy (a sandbox may forbid the call): no use asking again.
std::atomic<bool> kernel_copy_refused{false};

// Copies through the kernel from this process's own memory; false when the system refuses.
bool kernel_copy(unsigned char* to, const unsigned char* from, std::size_t len) {
  if (kernel_copy_refused.load(std::memory_order_relaxed)) return false;
  const pid_t self = getpid();
  while (len) {
    iovec local{to, len};
    iovec remote{const_cast<unsigned char*>(from), len};
    ssize_t n = process_vm_readv(self, &local, 1, &remote, 1, 0);
    if (n <= 0) {
      if (n < 0 && (errno == ENOSYS || errno == EPERM))
        kernel_copy_refused.store(true, std::memory_order_relaxed);
      return false;
    }
    to += n;
    from += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::span<const unsigned char> InputFeed::next(std::size_t max) {
  release();
  if (max == 0) max = staging_ ? kStagedPiece : kInPlacePiece;
  std::size_t len = std::min(max, remaining());
  source_ = data_.subspan(pos_, len);
  if (!staging_ || len == 0) {
    pos_ += len;
    return source_;
  }
  pos_ += len;
  // Without memory for the copy, read in place: slower, never wrong.
  if (!staging_->reserve(len)) return source_;
  if (!kernel_copy(staging_->data(), source_.data(), len))
    std::memcpy(staging_->data(), source_.data(), len);
  return {staging_->data(), len};
}

void InputFeed::release() {
  if (staging_ && !source_.empty()) {
    // Only pages wholly inside the piece: its neighbours' bytes may still be needed.
    auto begin = (reinterpret_cast<std::uintptr_t>(source_.data()) + kPageMask) & ~kPageMask;
    auto end = (reinterpret_cast<std::uintptr_t>(source_.data()) + source_.size()) & ~kPageMask;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  }
  source_ = {};
}

}  // namespace velnora::zip
