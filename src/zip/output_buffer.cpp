#include "zip/output_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace velnora::zip {
namespace {

constexpr std::size_t kHugePage = 2 * 1024 * 1024;

}  // namespace

OutputBuffer::~OutputBuffer() { release(); }

void OutputBuffer::release() {
  if (data_) ::munmap(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
}

std::size_t OutputBuffer::capacity_after(std::size_t size) const {
  if (size <= capacity_) return capacity_;
  if (size > SIZE_MAX / 4) return SIZE_MAX;  // never mapped: reserve() fails
  // Grow in whole huge pages, at least doubling, so a run of growing entries maps few times.
  return std::max((size + kHugePage - 1) / kHugePage * kHugePage, 2 * capacity_);
}

bool OutputBuffer::reserve(std::size_t size) {
  if (size <= capacity_) return true;
  std::size_t want = capacity_after(size);
  release();
  // Over-allocate by one huge page to start on a huge-page boundary.
  std::size_t span = want + kHugePage;
  void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  auto addr = reinterpret_cast<std::uintptr_t>(p);
  auto aligned = (addr + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > addr) ::munmap(p, aligned - addr);
  std::size_t tail = addr + span - (aligned + want);
  if (tail) ::munmap(reinterpret_cast<void*>(aligned + want), tail);
  data_ = reinterpret_cast<unsigned char*>(aligned);
  capacity_ = want;
  // Only a buffer of several huge pages gains from them; a smaller one (a reader's piece, a
  // directory's) would take a whole huge page of memory for the few bytes it holds.
  if (capacity_ > kHugePage) ::madvise(data_, capacity_, MADV_HUGEPAGE);
  return true;
}

}  // namespace velnora::zip
