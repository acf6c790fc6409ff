#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace velnora {

class BudgetLease;

// An allowance of bytes that work running at the same time may hold in memory
// together. Whoever would pass it takes another road (a temporary file, a streaming
// decoder) instead of growing, or, where there is none, waits for room; so what a
// process holds stays flat however much work runs at once. The process has two: the
// budget of downloaded bodies and whole-entry decode buffers, and the allowance of the
// decoders' dictionaries and windows, which only decoders wait for.
class MemoryBudget {
 public:
  // The application holds about 160 MiB before any installation (mostly the web view's
  // libraries); 64 MiB on top keeps an installation without LZMA, XZ or Zstandard entries
  // under 256 MiB.
  static constexpr std::size_t kDefaultLimit = std::size_t{64} << 20;
  // Four xz -9 dictionaries at once, or one of 7-Zip's -mx9; with the budget on top, any
  // installation stays under 512 MiB.
  static constexpr std::size_t kDecoderLimit = std::size_t{256} << 20;

  explicit MemoryBudget(std::size_t limit = kDefaultLimit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Takes `bytes` when they fit beside what is already taken and nobody waits for
  // room (so waiters are never passed over); false takes nothing.
  bool try_take(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (!waiters_.empty() || !fits(bytes)) return false;
    take(bytes);
    return true;
  }
  void give_back(std::size_t bytes) noexcept;

  // The queue of those who wait: hands a lease of `bytes` to `granted` once they fit,
  // first come first served: at once, on this thread, when they fit now; else later, on
  // the thread that gives back the room. A need larger than the whole limit is met once
  // nothing else is held. `granted` must not throw. Whoever waits must hold nothing of
  // this allowance, or the room might never come: Extraction::wait_for_room lets go of
  // everything first.
  void when_room(std::size_t bytes, std::function<void(BudgetLease)> granted);

  std::size_t in_use() const {
    std::lock_guard lock(mutex_);
    return used_;
  }
  // The most ever taken at once.
  std::size_t high_water() const {
    std::lock_guard lock(mutex_);
    return high_water_;
  }
  std::size_t limit() const { return limit_; }

  // The process's budget and decoder allowance, for every installation running in it.
  // Never destroyed: parts unpacking on the process's run-time go on while the process
  // exits, and take and give back room after its clean-up has begun.
  static MemoryBudget& process() {
    static auto* budget = new MemoryBudget();
    return *budget;
  }
  static MemoryBudget& decoders() {
    static auto* allowance = new MemoryBudget(kDecoderLimit);
    return *allowance;
  }

 private:
  struct Waiter {
    std::size_t bytes;
    std::function<void(BudgetLease)> granted;
  };

  bool fits(std::size_t bytes) const { return bytes <= limit_ && used_ <= limit_ - bytes; }
  void take(std::size_t bytes) {
    used_ += bytes;
    high_water_ = std::max(high_water_, used_);
  }
  // Takes the room of the first waiter when it has come; that waiter is then told
  // outside the lock.
  std::optional<Waiter> serve_first();

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::size_t used_ = 0;
  std::size_t high_water_ = 0;
  std::deque<Waiter> waiters_;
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
  void release() noexcept {
    if (budget_ && bytes_) budget_->give_back(bytes_);
    bytes_ = 0;
  }
  std::size_t bytes() const { return bytes_; }

 private:
  friend class MemoryBudget;
  // Bytes the budget has already taken for this lease.
  BudgetLease(MemoryBudget& budget, std::size_t bytes) : budget_(&budget), bytes_(bytes) {}

  MemoryBudget* budget_ = nullptr;
  std::size_t bytes_ = 0;
};

inline std::optional<MemoryBudget::Waiter> MemoryBudget::serve_first() {
  std::lock_guard lock(mutex_);
  if (waiters_.empty()) return std::nullopt;
  Waiter& first = waiters_.front();
  if (!fits(first.bytes) && used_ != 0) return std::nullopt;
  take(first.bytes);
  std::optional<Waiter> served(std::move(first));
  waiters_.pop_front();
  return served;
}

inline void MemoryBudget::give_back(std::size_t bytes) noexcept {
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
  }
  // Told one at a time, without the lock: being told may start work that takes or
  // gives back room at once.
  while (auto served = serve_first()) served->granted(BudgetLease(*this, served->bytes));
}

inline void MemoryBudget::when_room(std::size_t bytes, std::function<void(BudgetLease)> granted) {
  {
    std::lock_guard lock(mutex_);
    if (!waiters_.empty() || (!fits(bytes) && used_ != 0)) {
      waiters_.push_back({bytes, std::move(granted)});
      return;
    }
    take(bytes);
  }
  granted(BudgetLease(*this, bytes));
}

}  // namespace velnora
