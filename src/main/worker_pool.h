// A fixed set of worker threads that run the host's commands.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvanta {

class WorkerPool {
 public:
  // `threads` == 0 picks the number of hardware threads (at least 2).
  explicit WorkerPool(std::size_t threads = 0);
  // Stops taking tasks, drops the queued ones and waits for the running ones.
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; tasks run in any order and may overlap.
  void post(std::function<void()> task);
  std::size_t size() const { return threads_.size(); }

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace orvanta
