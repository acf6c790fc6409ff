#include "common/memory_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velnora {
namespace {

TEST(MemoryBudget, LeasesShareTheLimitAndGiveBackWhenTheyEnd) {
  MemoryBudget budget(100);
  {
    BudgetLease a(budget);
    BudgetLease b(budget);
    EXPECT_TRUE(a.grow_to(60));
    EXPECT_FALSE(b.grow_to(41));  // would pass the limit: nothing taken
    EXPECT_EQ(b.bytes(), 0u);
    EXPECT_TRUE(b.grow_to(40));
    EXPECT_EQ(budget.in_use(), 100u);
    EXPECT_FALSE(a.grow_to(61));
    EXPECT_EQ(a.bytes(), 60u);
    BudgetLease moved = std::move(a);
    EXPECT_EQ(budget.in_use(), 100u);
  }
  EXPECT_EQ(budget.in_use(), 0u);
  EXPECT_EQ(budget.high_water(), 100u);  // the most held at once stays known
  EXPECT_FALSE(BudgetLease(budget).grow_to(101));
  EXPECT_FALSE(BudgetLease(budget).grow_to(SIZE_MAX));
}

TEST(MemoryBudget, NeverPassesItsLimitUnderContention) {
  MemoryBudget budget(1000);
  std::atomic<std::size_t> peak{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        BudgetLease lease(budget);
        if (lease.grow_to(300)) {
          std::size_t seen = budget.in_use();
          std::size_t previous = peak.load();
          while (seen > previous && !peak.compare_exchange_weak(previous, seen)) {
          }
        }
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_LE(peak.load(), 1000u);
  EXPECT_EQ(budget.in_use(), 0u);
}

// Room is handed out in the order it was asked for: a later, smaller need that would fit
// waits its turn, and no try passes the waiters over.
TEST(MemoryBudget, RoomComesInTurnAndTriesNeverPassTheWaiters) {
  MemoryBudget budget(100);
  BudgetLease held(budget);
  ASSERT_TRUE(held.grow_to(80));
  std::vector<std::string> told;
  std::vector<BudgetLease> given;
  const auto tell = [&](std::string name) {
    return [&, name](BudgetLease room) {
      told.push_back(name);
      given.push_back(std::move(room));
    };
  };
  budget.when_room(50, tell("first"));
  budget.when_room(10, tell("second"));
  EXPECT_TRUE(told.empty());
  EXPECT_FALSE(BudgetLease(budget).grow_to(5));
  held.release();
  EXPECT_EQ(told, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(budget.in_use(), 60u);
  budget.when_room(40, tell("at once"));
  EXPECT_EQ(told.back(), "at once");
  given.clear();
  EXPECT_EQ(budget.in_use(), 0u);
}

// A need larger than the whole budget is met once nothing else is held, and holds it alone.
TEST(MemoryBudget, ANeedLargerThanTheLimitIsMetWhenNothingElseIsHeld) {
  MemoryBudget budget(100);
  BudgetLease small(budget);
  ASSERT_TRUE(small.grow_to(1));
  BudgetLease large;
  budget.when_room(250, [&](BudgetLease room) { large = std::move(room); });
  EXPECT_EQ(large.bytes(), 0u);
  small.release();
  EXPECT_EQ(large.bytes(), 250u);
  EXPECT_FALSE(BudgetLease(budget).grow_to(1));
  large.release();
  EXPECT_EQ(budget.in_use(), 0u);
}

// Blocks the calling thread until `budget` hands it `bytes`.
BudgetLease wait_for_room(MemoryBudget& budget, std::size_t bytes) {
  std::mutex mutex;
  std::condition_variable came;
  std::optional<BudgetLease> room;
  budget.when_room(bytes, [&](BudgetLease lease) {
    std::lock_guard lock(mutex);
    room.emplace(std::move(lease));
    came.notify_one();
  });
  std::unique_lock lock(mutex);
  came.wait(lock, [&] { return room.has_value(); });
  return std::move(*room);
}

// Threads waiting for room while others take and give back what fits: every wait ends (no
// room given back goes unnoticed) and the limit is never passed.
TEST(MemoryBudget, EveryWaitEndsAndTheLimitHoldsUnderContention) {
  MemoryBudget budget(1000);
  std::atomic<std::size_t> peak{0};
  const auto note_peak = [&] {
    std::size_t seen = budget.in_use();
    std::size_t previous = peak.load();
    while (seen > previous && !peak.compare_exchange_weak(previous, seen)) {
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        if (t % 2 == 0) {
          BudgetLease room = wait_for_room(budget, 100 + 100 * ((t + i) % 8));
          note_peak();
        } else {
          BudgetLease lease(budget);
          if (lease.grow_to(300)) note_peak();
        }
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_LE(peak.load(), 1000u);
  EXPECT_LE(budget.high_water(), 1000u);
  EXPECT_GE(budget.high_water(), peak.load());
  EXPECT_EQ(budget.in_use(), 0u);
}

// Parts unpacking on the process's run-time, which is never torn down, go on while the process
// exits, and take and give back room after its clean-up has begun. An exit handler registered
// before the budget's first use runs after every clean-up registered since: the room given back
// there must still serve the waiters (a budget destroyed at exit frees them twice).
std::atomic<BudgetLease*> held_while_leaving{nullptr};
std::atomic<bool> served_while_leaving{false};

void give_back_while_leaving() {
  held_while_leaving.load()->release();
  std::_Exit(served_while_leaving ? 0 : 3);
}

TEST(MemoryBudgetDeathTest, TheProcessBudgetServesItsWaitersWhileTheProcessExits) {
  // A fresh process, so that this test's handler is registered before the budget is made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(give_back_while_leaving);
        MemoryBudget& budget = MemoryBudget::process();
        auto* held = new BudgetLease(budget);  // held by work that outlives the clean-up
        if (!held->grow_to(budget.limit())) std::_Exit(4);
        held_while_leaving = held;
        for (int i = 0; i < 64; ++i)
          budget.when_room(budget.limit(), [](BudgetLease) { served_while_leaving = true; });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velnora
