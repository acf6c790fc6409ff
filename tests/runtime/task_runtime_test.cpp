/*
 * Checks a runtime that runs functions as tasks and hands back their values through handles and
 * sets. Two layers of result are kept apart: the outer one, from joining, tells whether the task
 * ended normally, and the inner one is whatever the task returned. Where order matters, tasks are
 * held back with promises and shared futures instead of timed sleeps, so the outcome does not hang
 * on the scheduler. Tasks that use a test's locals by reference are joined, or signal back, before
 * the test returns.
 */
#include "runtime/task_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velnora {
namespace {

using namespace std::chrono_literals;

TEST(TaskRuntime, JoinAnswersTheTaskValue) {
  TaskRuntime runtime;
  auto task = runtime.spawn([] { return std::string("done"); });
  auto outcome = task.join();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(*outcome, "done");
}

TEST(TaskRuntime, AFailedResultIsTheTaskValueNotAnAbnormalEnd) {
  TaskRuntime runtime;
  // The lambda returns an error without throwing, so joining succeeds and the failure is found one
  // level further in.
  auto outcome =
      runtime.spawn([]() -> Status { return make_error("Failed to acquire lock!"); }).join();
  ASSERT_TRUE(outcome.ok());
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->message(), "Failed to acquire lock!");
}

// The exception's text is appended to a fixed prefix. One other task is spawned before the failure
// is joined and one after it, so neither kind may be affected.
TEST(TaskRuntime, AnExceptionEndsOnlyItsOwnTask) {
  TaskRuntime runtime;
  auto failing = runtime.spawn([]() -> int { throw std::runtime_error("boom"); });
  auto fine = runtime.spawn([] { return 7; });
  auto failed = failing.join();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "the task stopped abnormally: boom");
  EXPECT_EQ(*fine.join(), 7);
  EXPECT_EQ(*runtime.spawn([] { return 8; }).join(), 8);
}

TEST(TaskRuntime, DroppingTheHandleLeavesTheTaskRunning) {
  std::promise<void> release;
  std::promise<int> reached;
  auto release_future = release.get_future().share();
  TaskRuntime runtime;
  {
    // The handle goes out of scope while the task is still blocked. A destructor that waited for
    // the task would hang here, since `release` is set only after this block.
    auto dropped = runtime.spawn([&, release_future] {
      release_future.wait();
      reached.set_value(42);
    });
  }
  release.set_value();
  EXPECT_EQ(reached.get_future().get(), 42);
}

// Tasks that wait for other tasks must not starve them of threads.
TEST(TaskRuntime, ManyTasksWaitingForLaterTasksAllFinish) {
  TaskRuntime runtime;
  // The waiters can all be blocked before the opener is spawned. A fixed pool of 64 threads or
  // fewer would then have none left for the opener, and the first join would hang.
  constexpr int kWaiters = 64;
  std::promise<void> gate;
  auto gate_future = gate.get_future().share();
  std::vector<Task<int>> waiters;
  for (int i = 0; i < kWaiters; ++i)
    waiters.push_back(runtime.spawn([gate_future, i] {
      gate_future.wait();
      return i;
    }));
  auto opener = runtime.spawn([&] { gate.set_value(); });
  int sum = 0;
  for (auto& task : waiters) sum += *task.join();
  // The tasks return 0 to 63, which add up to 64 * 63 / 2 = 2016, so a lost or repeated value
  // changes the sum.
  EXPECT_EQ(sum, kWaiters * (kWaiters - 1) / 2);
  EXPECT_TRUE(opener.join().ok());
}

TEST(TaskRuntime, BlockingPoolRunsNoMoreJobsAtOnceThanItsSize) {
  TaskRuntime runtime(TaskRuntime::Options{.blocking_threads = 2});
  EXPECT_EQ(runtime.blocking_threads(), 2u);
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  // The jobs return no value; `Nothing` is the value type for such tasks.
  TaskSet<runtime_detail::Nothing> jobs;
  for (int i = 0; i < 8; ++i)
    jobs.add(runtime.spawn_blocking([&] {
      int now = ++running;
      int seen = peak.load();
      // Raises `peak` to `now` without losing another thread's update: a failed exchange reloads
      // `seen`, and the loop ends once `seen` is no smaller. With `now` 2 and `seen` 1, either
      // this thread stores 2 or it finds 2 already there and stops.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      // Hold the thread until two jobs have overlapped, so a busy machine that schedules
      // the second pool thread late still shows the pool's full width.
      for (auto until = std::chrono::steady_clock::now() + 10s;
           peak.load() < 2 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
      // Keeps the count up a little longer, so that a third job, if one were let in, had time to
      // raise `peak`.
      std::this_thread::sleep_for(1ms);
      --running;
    }));
  while (auto outcome = jobs.join_next()) EXPECT_TRUE(outcome->ok());
  EXPECT_EQ(peak.load(), 2);
}

TEST(TaskRuntime, RunBlockingAnswersTheJobValueFromATask) {
  TaskRuntime runtime;
  // The outer task waits for a blocking job from inside the runtime and doubles its value: 5 * 2 =
  // 10.
  auto outcome = runtime.spawn([&] { return *runtime.run_blocking([] { return 5; }) * 2; }).join();
  EXPECT_EQ(*outcome, 10);
}

TEST(TaskSet, AnswersInTheOrderTasksEnd) {
  TaskRuntime runtime;
  // Each task waits for its own signal; release them in the reverse order of spawning.
  constexpr int kTasks = 5;
  std::vector<std::promise<void>> signals(kTasks);
  TaskSet<int> set;
  for (int i = 0; i < kTasks; ++i) {
    // A shared future can be copied, so the lambda can hold it by value while the promise stays in
    // the vector.
    auto signal = signals[i].get_future().share();
    set.add(runtime.spawn([signal, i] {
      signal.wait();
      return i;
    }));
  }
  EXPECT_EQ(set.size(), static_cast<std::size_t>(kTasks));
  // Only task i has been released when join_next is called, so the answers must be 4, 3, 2, 1, 0.
  // A set that joined in the order of adding would block on task 0.
  for (int i = kTasks - 1; i >= 0; --i) {
    signals[i].set_value();
    auto outcome = set.join_next();
    ASSERT_TRUE(outcome.has_value());
    // The first `*` opens the optional, which is empty once the set has no tasks left, and the
    // second opens the join result.
    EXPECT_EQ(**outcome, i);
  }
  EXPECT_FALSE(set.join_next().has_value());
  EXPECT_TRUE(set.empty());
}

TEST(TaskSet, TakesTasksThatEndedBeforeTheyWereAdded) {
  TaskRuntime runtime;
  auto task = runtime.spawn([] { return 3; });
  while (!task.finished()) std::this_thread::sleep_for(1ms);
  TaskSet<int> set;
  // The task ended before the set knew of it, so add must cope with a finished task; otherwise
  // join_next would wait forever.
  set.add(std::move(task));
  auto outcome = set.join_next();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(**outcome, 3);
}

TEST(TaskSet, DroppedSetLeavesItsTasksRunning) {
  TaskRuntime runtime;
  std::promise<void> release;
  std::atomic<int> ended{0};
  auto release_future = release.get_future().share();
  {
    // As with a dropped handle, a set that joined its tasks on destruction would hang at the
    // closing brace, because `release` comes after it.
    TaskSet<int> set;
    for (int i = 0; i < 3; ++i)
      set.add(runtime.spawn([release_future, &ended] {
        release_future.wait();
        return ++ended;
      }));
  }
  release.set_value();
  while (ended.load() < 3) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ended.load(), 3);
}

TEST(TaskRuntime, SharedRuntimeIsOneInstance) {
  EXPECT_EQ(&TaskRuntime::shared(), &TaskRuntime::shared());
  EXPECT_EQ(*TaskRuntime::shared().spawn([] { return 1; }).join(), 1);
}

}  // namespace
}  // namespace velnora
