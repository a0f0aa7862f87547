/*
 * Runs one worker thread that alternates between a probing round and a wait that stop() can cut
 * short. A round gets its targets from the lister, probes them in batches and passes the whole
 * list to the recorder. The mutex guards only the stop flag and the start of the thread and is
 * never held during a probe or a callback, so stop() can set the flag while a round is busy.
 */
#include "probe/background.h"

#include <algorithm>
#include <iostream>

namespace orvanta::probe {

BackgroundProber::BackgroundProber(Settings settings, Lister lister, Recorder recorder)
    : settings_(settings), lister_(std::move(lister)), recorder_(std::move(recorder)) {
  // round() advances by this number, so 0 would keep it at the first batch for ever.
  settings_.concurrency = std::max<std::size_t>(settings_.concurrency, 1);
}

BackgroundProber::~BackgroundProber() { stop(); }

void BackgroundProber::start() {
  std::lock_guard lock(mutex_);
  // The stop flag is never cleared, so a stopped prober cannot be started again.
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] { loop(); });
}

void BackgroundProber::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joins without the lock, because the worker needs the mutex to see the flag. The id check keeps
  // a callback that calls stop() from joining its own thread.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool BackgroundProber::stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void BackgroundProber::loop() {
  bool first = true;
  for (;;) {
    try {
      round(first);
    } catch (const std::exception& e) {
      std::cerr << "[status-probe] round failed: " << e.what() << std::endl;
    }
    first = false;
    std::unique_lock lock(mutex_);
    // Returns true only when stopping; a timeout gives false and leads to the next round. The
    // interval runs from the end of a round, not its start.
    if (wake_.wait_for(lock, settings_.interval, [this] { return stopping_; })) return;
  }
}

void BackgroundProber::round(bool first) {
  auto targets = lister_(first);
  if (targets.empty()) return;
  for (std::size_t from = 0; from < targets.size(); from += settings_.concurrency) {
    // Stopping between batches leaves the round without a call to the recorder, so partial results
    // are not recorded.
    if (stopping()) return;
    const std::size_t to = std::min(targets.size(), from + settings_.concurrency);
    std::vector<ProbeTarget> batch;
    for (std::size_t i = from; i < to; ++i) batch.push_back(targets[i].target);
    const auto outcome = probe_all(batch, settings_.limit);
    // Outcomes are numbered per batch: with 10 targets and a concurrency of 8, target 9 is in the
    // second batch and reads outcome 1.
    for (std::size_t i = from; i < to; ++i) targets[i].reachable = outcome[i - from].reachable;
  }
  recorder_(targets);
}

}  // namespace orvanta::probe
