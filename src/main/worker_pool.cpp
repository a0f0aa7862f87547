/*
 * Runs posted tasks on a fixed set of threads fed from one queue. mutex_ guards the queue and the
 * stopping flag, and wake_ rouses workers when either changes. The destructor joins every worker,
 * so a task must not destroy its own pool.
 */
#include "main/worker_pool.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace orvanta {

WorkerPool::WorkerPool(std::size_t threads) {
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      // The condition also covers spurious wake-ups and tasks queued before this worker began to
      // wait.
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      // The lock is released by now, so tasks can overlap and post others.
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[worker] task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[worker] task failed\n");
    }
  }
}

}  // namespace orvanta
