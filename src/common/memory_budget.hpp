#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace velnora {

// An allowance of bytes that work running at the same time may hold in memory
// together (downloaded bodies, whole-entry decode buffers). Whoever would pass
// it takes another road (a temporary file, a streaming decoder) instead of
// growing; so what a process holds stays flat however much work runs at once.
class MemoryBudget {
 public:
  // The application holds about 160 MiB before any installation (mostly the web view's
  // libraries); 64 MiB on top keeps a whole installation under 256 MiB.
  static constexpr std::size_t kDefaultLimit = std::size_t{64} << 20;

  explicit MemoryBudget(std::size_t limit = kDefaultLimit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Takes `bytes` when they fit beside what is already taken; false takes nothing.
  bool try_take(std::size_t bytes) {
    std::size_t used = used_.load(std::memory_order_relaxed);
    do {
      if (bytes > limit_ || used > limit_ - bytes) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_acq_rel));
    return true;
  }
  void give_back(std::size_t bytes) { used_.fetch_sub(bytes, std::memory_order_acq_rel); }

  std::size_t in_use() const { return used_.load(std::memory_order_acquire); }
  std::size_t limit() const { return limit_; }

  // The one budget of the process, for every installation running in it.
  static MemoryBudget& process() {
    static MemoryBudget budget;
    return budget;
  }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

// Bytes taken from a budget, given back when the lease ends. Grows in steps;
// a step that does not fit leaves the lease as it was.
class BudgetLease {
 public:
  BudgetLease() = default;
  explicit BudgetLease(MemoryBudget& budget) : budget_(&budget) {}
  BudgetLease(BudgetLease&& other) noexcept
      : budget_(other.budget_), bytes_(std::exchange(other.bytes_, 0)) {}
  BudgetLease& operator=(BudgetLease&& other) noexcept {
    if (this != &other) {
      release();
      budget_ = other.budget_;
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  ~BudgetLease() { release(); }

  // Holds `total` bytes in all; false (and unchanged) when the growth does not fit.
  bool grow_to(std::size_t total) {
    if (total <= bytes_) return true;
    if (!budget_ || !budget_->try_take(total - bytes_)) return false;
    bytes_ = total;
    return true;
  }
  void release() {
    if (budget_ && bytes_) budget_->give_back(bytes_);
    bytes_ = 0;
  }
  std::size_t bytes() const { return bytes_; }

 private:
  MemoryBudget* budget_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace velnora
