/*
 * Probes addresses by opening TCP connections in coroutines and closing them at once. Each probe
 * races a deadline timer, which cancels whatever is pending and sets a flag that the coroutine
 * tests after each wait. A batch starts a fixed number of probes, and each one that ends launches
 * the next until all targets are claimed; the last to finish delivers the results. The blocking
 * forms run the same code on a private io_context.
 */
#include "probe/tcp_probe.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>

namespace orvanta::probe {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Makes awaited operations return their error code as a value, so a refused connection does not
// throw.
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

std::string describe(const boost::system::error_code& ec) {
  if (ec == net::error::connection_refused) return "连接被拒绝";
  if (ec == net::error::host_unreachable || ec == net::error::network_unreachable) {
    return "网络不可达";
  }
  if (ec == net::error::host_not_found || ec == net::error::host_not_found_try_again) {
    return "无法解析主机名";
  }
  return "连接失败 (" + ec.message() + ")";
}

// What the deadline cancels.
struct Attempt {
  explicit Attempt(const net::any_io_executor& ex) : resolver(ex), socket(ex) {}
  tcp::resolver resolver;
  tcp::socket socket;
  bool expired = false;
};

// The references stay valid because probe_async awaits this call. After an expiry it returns
// without writing a result, as the caller fills in the timeout.
net::awaitable<void> attempt(ProbeTarget target, Attempt& a, ProbeResult& result) {
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code ec;
  // A literal IP address goes straight to connecting; only a name needs the resolver.
  const auto address = net::ip::make_address(target.host, ec);
  if (!ec) {
    endpoints.emplace_back(address, target.port);
  } else {
    auto [rec, found] =
        co_await a.resolver.async_resolve(target.host, std::to_string(target.port), kTuple);
    if (a.expired) co_return;
    if (rec) {
      result.error = describe(rec);
      co_return;
    }
    for (const auto& entry : found) endpoints.push_back(entry.endpoint());
  }
  // Tries the endpoints in turn until one accepts, so the error is reported only when none did.
  auto [cec, connected] = co_await net::async_connect(a.socket, endpoints, kTuple);
  if (a.expired) co_return;
  if (cec) {
    result.error = describe(cec);
    co_return;
  }
  result.reachable = true;
  result.error.clear();
  boost::system::error_code ignored;
  a.socket.shutdown(tcp::socket::shutdown_both, ignored);
  a.socket.close(ignored);
}

// Shared by all probes of a batch. On an executor with several threads they can end at the same
// time, so the mutex guards the counters and results.
struct Batch {
  std::mutex mutex;
  std::vector<ProbeTarget> targets;
  std::vector<ProbeResult> results;
  std::size_t next = 0;
  std::size_t finished = 0;
  std::function<void(std::vector<ProbeResult>)> done;
};

void launch_next(const net::any_io_executor& executor, const std::shared_ptr<Batch>& batch,
                 std::chrono::milliseconds limit) {
  std::size_t index;
  {
    std::lock_guard lock(batch->mutex);
    if (batch->next >= batch->targets.size()) return;
    // Claimed under the lock, so no target is probed twice. With 3 targets and a concurrency of 2,
    // the first probe to end takes index 2 and the next finds nothing left.
    index = batch->next++;
  }
  // A strand for each probe keeps its deadline handler and its coroutine from running at the same
  // time, so Attempt needs no lock.
  net::co_spawn(net::make_strand(executor), probe_async(batch->targets[index], limit),
                [executor, batch, limit, index](std::exception_ptr, ProbeResult result) {
                  bool all = false;
                  {
                    std::lock_guard lock(batch->mutex);
                    batch->results[index] = std::move(result);
                    // Counted under the lock, so exactly one completion sees the full number and
                    // calls done. A probe that ended in an exception counts too, which lets the
                    // batch finish.
                    all = ++batch->finished == batch->targets.size();
                  }
                  if (all) return batch->done(std::move(batch->results));
                  launch_next(executor, batch, limit);
                });
}

}  // namespace

net::awaitable<ProbeResult> probe_async(ProbeTarget target, std::chrono::milliseconds limit) {
  ProbeResult result;
  result.error = "连接超时";
  if (target.host.empty() || target.port == 0) {
    result.error = "地址无效";
    co_return result;
  }
  auto executor = co_await net::this_coro::executor;
  // Shared with the timer handler, which can still be waiting to run after this coroutine has
  // ended.
  auto a = std::make_shared<Attempt>(executor);
  net::steady_timer deadline(executor, limit);
  deadline.async_wait([a](boost::system::error_code ec) {
    // Set when the timer was cancelled because the attempt finished first.
    if (ec) return;
    a->expired = true;
    a->resolver.cancel();
    boost::system::error_code ignored;
    a->socket.close(ignored);
  });
  co_await attempt(target, *a, result);
  deadline.cancel();
  if (a->expired) {
    result.reachable = false;
    result.error = "连接超时";
  }
  co_return result;
}

void probe_all_async(const net::any_io_executor& executor, std::vector<ProbeTarget> targets,
                     std::chrono::milliseconds limit, std::size_t concurrency,
                     std::function<void(std::vector<ProbeResult>)> done) {
  // Without targets no probe would ever complete, so done has to be posted here.
  if (targets.empty()) {
    net::post(executor, [done = std::move(done)] { done({}); });
    return;
  }
  auto batch = std::make_shared<Batch>();
  // Sized before the move below empties targets. Each probe then writes to its own slot, which
  // keeps the order.
  batch->results.resize(targets.size());
  batch->targets = std::move(targets);
  batch->done = std::move(done);
  // At least 1 and at most the number of targets: 0 for 5 targets gives 1, and 8 for 3 gives 3.
  const auto first = std::min(std::max<std::size_t>(concurrency, 1), batch->targets.size());
  for (std::size_t i = 0; i < first; ++i) launch_next(executor, batch, limit);
}

std::vector<ProbeResult> probe_all(const std::vector<ProbeTarget>& targets,
                                   std::chrono::milliseconds limit) {
  net::io_context io;
  std::vector<ProbeResult> results;
  probe_all_async(io.get_executor(), targets, limit, targets.size(),
                  [&results](std::vector<ProbeResult> r) { results = std::move(r); });
  io.run();
  return results;
}

ProbeResult probe(const ProbeTarget& target, std::chrono::milliseconds limit) {
  return probe_all({target}, limit).front();
}

}  // namespace orvanta::probe
