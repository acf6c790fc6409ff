#include "runtime/task_runtime.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

namespace velnora {
namespace {

unsigned default_blocking_threads() { return std::max(4u, std::thread::hardware_concurrency()); }

}  // namespace

// Task threads: one per running task, kept and reused once idle. A fixed-size
// pool would let tasks that wait for other tasks (an installation waiting for
// its parts) take every thread and wait for ever.
class TaskThreads {
 public:
  ~TaskThreads() { shut_down(); }

  // Lets every queued task run to its end, then ends the threads.
  void shut_down() {
    // Ending tasks may start further tasks, whose threads are joined in the next round.
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      wake_.notify_all();
      for (auto& thread : threads) thread.join();
    }
  }

  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // Threads that wait and have not yet taken a job: enough of them, or a new one.
    if (queue_.size() > idle_)
      threads_.emplace_back([this] { work(); });
    else
      wake_.notify_one();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (queue_.empty() && !stopping_) {
        ++idle_;
        wake_.wait(lock);
        --idle_;
      }
      // Stopping only once every queued job has run: the owner waits for all tasks.
      if (queue_.empty()) return;
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

struct TaskRuntime::Pools {
  explicit Pools(unsigned blocking) : blocking_size(blocking), blocking_pool(blocking) {}
  unsigned blocking_size;
  asio::thread_pool blocking_pool;
  TaskThreads tasks;
};

TaskRuntime::TaskRuntime() : TaskRuntime(Options{}) {}

TaskRuntime::TaskRuntime(Options options)
    : pools_(std::make_unique<Pools>(options.blocking_threads ? options.blocking_threads
                                                              : default_blocking_threads())) {}

TaskRuntime::~TaskRuntime() {
  // Tasks may still start blocking jobs while they end, so they go first.
  pools_->tasks.shut_down();
  pools_->blocking_pool.join();
}

TaskRuntime& TaskRuntime::shared() {
  static TaskRuntime* runtime = new TaskRuntime();
  return *runtime;
}

unsigned TaskRuntime::blocking_threads() const { return pools_->blocking_size; }

void TaskRuntime::post_task(std::function<void()> job) { pools_->tasks.post(std::move(job)); }

void TaskRuntime::post_blocking(std::function<void()> job) {
  asio::post(pools_->blocking_pool, std::move(job));
}

}  // namespace velnora
