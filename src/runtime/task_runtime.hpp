#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace velnora {

template <class T>
class Task;
template <class T>
class TaskSet;

namespace runtime_detail {

// What a task function returning void yields.
struct Nothing {};

template <class F>
using TaskValue = std::conditional_t<std::is_void_v<std::invoke_result_t<std::decay_t<F>&>>,
                                     Nothing, std::invoke_result_t<std::decay_t<F>&>>;

// The shared end of one task: its outcome once it has ended, or the listener
// that takes it (a TaskSet).
template <class T>
class TaskState {
 public:
  // Called once, by the thread that ran the task.
  void finish(Result<T> outcome) {
    std::unique_lock lock(mutex_);
    if (listener_) {
      auto listener = std::move(listener_);
      listener_ = nullptr;
      finished_ = true;
      lock.unlock();
      listener(std::move(outcome));
      return;
    }
    outcome_.emplace(std::move(outcome));
    finished_ = true;
    lock.unlock();
    done_.notify_all();
  }

  Result<T> wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_; });
    return std::move(*outcome_);
  }

  bool finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }

  // Hands the outcome to `listener` when the task ends, or at once if it has.
  void on_finish(std::function<void(Result<T>)> listener) {
    std::unique_lock lock(mutex_);
    if (finished_) {
      auto outcome = std::move(*outcome_);
      outcome_.reset();
      lock.unlock();
      listener(std::move(outcome));
      return;
    }
    listener_ = std::move(listener);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::optional<Result<T>> outcome_;
  std::function<void(Result<T>)> listener_;
};

// Runs `fn` and records its outcome; an exception that escapes the task ends it
// abnormally and is described, never rethrown into another thread.
template <class T, class F>
void run_task(TaskState<T>& state, F& fn) {
  std::optional<Result<T>> outcome;
  try {
    if constexpr (std::is_same_v<T, Nothing> && std::is_void_v<std::invoke_result_t<F&>>) {
      fn();
      outcome.emplace(Nothing{});
    } else {
      outcome.emplace(fn());
    }
  } catch (const std::exception& e) {
    outcome.emplace(make_error(std::string("the task stopped abnormally: ") + e.what()));
  } catch (...) {
    outcome.emplace(make_error("the task stopped abnormally"));
  }
  state.finish(std::move(*outcome));
}

}  // namespace runtime_detail

// Runs the installer's tasks.
//
// spawn(): a task runs on a worker thread of its own for as long as it runs, so a
// task may block (on a lock, on a file, on other tasks) without holding up any
// other task; idle worker threads are reused.
// spawn_blocking() / run_blocking(): blocking jobs (unpacking, file walks) run on a
// bounded pool of threads, never more at once than its size; further jobs queue.
//
// Every function returns a Task handle. Dropping the handle leaves the task
// running to its end. A task function should report failures as values (a
// Result); an exception escaping it ends only that task, and join() then answers
// the run-time's description of it ("the task stopped abnormally: ...").
class TaskRuntime {
 public:
  struct Options {
    // Size of the blocking pool; 0 picks the number of processors (at least 4).
    unsigned blocking_threads = 0;
  };

  TaskRuntime();
  explicit TaskRuntime(Options options);
  // Waits for every task and blocking job to end.
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // The process's run-time, created on first use and never torn down, so tasks
  // still running when the process exits end with it.
  static TaskRuntime& shared();

  // Starts `fn()` as a task. Task<void-returning fn> yields runtime_detail::Nothing.
  template <class F>
  Task<runtime_detail::TaskValue<F>> spawn(F&& fn) {
    return start<F>(std::forward<F>(fn), false);
  }

  // Starts `fn()` as a job on the blocking pool.
  template <class F>
  Task<runtime_detail::TaskValue<F>> spawn_blocking(F&& fn) {
    return start<F>(std::forward<F>(fn), true);
  }

  // Runs `fn()` on the blocking pool and waits for its end.
  template <class F>
  Result<runtime_detail::TaskValue<F>> run_blocking(F&& fn) {
    return spawn_blocking(std::forward<F>(fn)).join();
  }

  unsigned blocking_threads() const;

 private:
  template <class F>
  Task<runtime_detail::TaskValue<F>> start(F&& fn, bool blocking) {
    using T = runtime_detail::TaskValue<F>;
    auto state = std::make_shared<runtime_detail::TaskState<T>>();
    auto work = std::make_shared<std::decay_t<F>>(std::forward<F>(fn));
    std::function<void()> job = [state, work] { runtime_detail::run_task(*state, *work); };
    if (blocking)
      post_blocking(std::move(job));
    else
      post_task(std::move(job));
    return Task<T>(std::move(state));
  }

  void post_task(std::function<void()> job);
  void post_blocking(std::function<void()> job);

  struct Pools;
  std::unique_ptr<Pools> pools_;
};

// The handle of one running task. Move-only; dropping it detaches the task.
template <class T>
class Task {
 public:
  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;

  // Waits for the task's end: its value, or the description of an abnormal end.
  // Once only: the handle is empty afterwards.
  Result<T> join() {
    auto state = std::move(state_);
    return state->wait();
  }

  bool finished() const { return state_ && state_->finished(); }
  bool valid() const { return state_ != nullptr; }

 private:
  friend class TaskRuntime;
  friend class TaskSet<T>;
  explicit Task(std::shared_ptr<runtime_detail::TaskState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<runtime_detail::TaskState<T>> state_;
};

// Waits for a set of tasks in the order in which they end. Dropping the set, or
// ceasing to wait, leaves the tasks still running to their end.
template <class T>
class TaskSet {
 public:
  TaskSet() : queue_(std::make_shared<Queue>()) {}

  void add(Task<T> task) {
    if (!task.valid()) return;
    {
      std::lock_guard lock(queue_->mutex);
      ++queue_->pending;
    }
    task.state_->on_finish([queue = queue_](Result<T> outcome) {
      {
        std::lock_guard lock(queue->mutex);
        queue->ended.push_back(std::move(outcome));
      }
      queue->changed.notify_one();
    });
  }

  // Tasks added and not yet taken by join_next().
  std::size_t size() const {
    std::lock_guard lock(queue_->mutex);
    return queue_->pending;
  }
  bool empty() const { return size() == 0; }

  // Waits for the next task to end and answers its outcome; nothing when every
  // added task has been taken.
  std::optional<Result<T>> join_next() {
    std::unique_lock lock(queue_->mutex);
    if (queue_->pending == 0) return std::nullopt;
    queue_->changed.wait(lock, [&] { return !queue_->ended.empty(); });
    Result<T> outcome = std::move(queue_->ended.front());
    queue_->ended.pop_front();
    --queue_->pending;
    return outcome;
  }

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t pending = 0;
    std::deque<Result<T>> ended;
  };
  std::shared_ptr<Queue> queue_;
};

}  // namespace velnora
