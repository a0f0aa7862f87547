// Background status probes on a thread of their own.
//
// Every interval the prober asks its lister for the targets of one round,
// probes them `concurrency` at a time with the TCP probe (each attempt ends at
// `limit`), and hands the outcomes to its recorder. It never runs on the
// server's request threads, so a slow or silent address delays nobody's
// request. A failing round is logged and the next one runs as planned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "probe/tcp_probe.h"

namespace orvanta::probe {

struct Probed {
  std::int64_t id = 0;  // the lister's own key, handed back unchanged
  ProbeTarget target;
  bool reachable = false;  // filled in by the round
};

class BackgroundProber {
 public:
  struct Settings {
    std::chrono::milliseconds interval{30'000};
    std::size_t concurrency = 8;
    std::chrono::milliseconds limit = kConnectLimit;
  };
  // The targets of one round; empty when no round is wanted now. `first` is
  // true for the round at start.
  using Lister = std::function<std::vector<Probed>(bool first)>;
  using Recorder = std::function<void(const std::vector<Probed>&)>;

  BackgroundProber(Settings settings, Lister lister, Recorder recorder);
  ~BackgroundProber();
  BackgroundProber(const BackgroundProber&) = delete;
  BackgroundProber& operator=(const BackgroundProber&) = delete;

  // Starts the thread; its first round runs at once.
  void start();
  // Ends the thread after the batch in progress. Idempotent.
  void stop();

 private:
  void loop();
  void round(bool first);
  bool stopping();

  Settings settings_;
  Lister lister_;
  Recorder recorder_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orvanta::probe
