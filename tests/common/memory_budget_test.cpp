#include "common/memory_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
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

}  // namespace
}  // namespace velnora
