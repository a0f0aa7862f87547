#include "probe/tcp_probe.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvanta::probe {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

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

net::awaitable<void> attempt(ProbeTarget target, ProbeResult& result) {
  auto executor = co_await net::this_coro::executor;
  std::vector<tcp::endpoint> endpoints;
  boost::system::error_code ec;
  const auto address = net::ip::make_address(target.host, ec);
  if (!ec) {
    endpoints.emplace_back(address, target.port);
  } else {
    tcp::resolver resolver(executor);
    auto [rec, found] =
        co_await resolver.async_resolve(target.host, std::to_string(target.port), kTuple);
    if (rec) {
      result.error = describe(rec);
      co_return;
    }
    for (const auto& entry : found) endpoints.push_back(entry.endpoint());
  }
  tcp::socket socket(executor);
  auto [cec, connected] = co_await net::async_connect(socket, endpoints, kTuple);
  if (cec) {
    result.error = describe(cec);
    co_return;
  }
  result.reachable = true;
  result.error.clear();
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace

std::vector<ProbeResult> probe_all(const std::vector<ProbeTarget>& targets,
                                   std::chrono::milliseconds limit) {
  std::vector<ProbeResult> results(targets.size());
  if (targets.empty()) return results;
  net::io_context io;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    results[i].error = "连接超时";
    if (targets[i].host.empty() || targets[i].port == 0) {
      results[i].error = "地址无效";
      continue;
    }
    net::co_spawn(io, attempt(targets[i], results[i]), net::detached);
  }
  // Attempts still running at the limit are abandoned with the context.
  io.run_for(limit);
  return results;
}

ProbeResult probe(const ProbeTarget& target, std::chrono::milliseconds limit) {
  return probe_all({target}, limit).front();
}

}  // namespace orvanta::probe
