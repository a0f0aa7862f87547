/*
 * Checks an instance in stages, a bare TCP connection first and then a GET of its model list, and
 * turns the answer into a Diagnosis. The first failing stage adds one issue and ends the pass, so
 * later flags stay false. If there are issues and a repair callback reports fixes, a second pass
 * runs and its result is final; there is no third. settle() derives status and message last, once
 * the flags, issues and fixed are set. The work is a chain of callbacks that carry their own
 * copies of address, limits and done.
 */
#include "probe/diagnosis.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/json.hpp>

namespace orvanta::probe {

namespace net = boost::asio;
namespace json = boost::json;

namespace {

// 1 << 20 is 1048576, the largest model list body the request accepts.
constexpr std::size_t kModelListLimit = 1 << 20;

std::string host_port(const InstanceAddress& address) {
  // A colon in the host can only mean IPv6 here, since hosts are stored without a port. The
  // brackets keep the port readable.
  const bool v6 = address.host.find(':') != std::string::npos;
  return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

using Done = std::function<void(Diagnosis)>;

// What the model list answer tells, on top of a working connection.
Diagnosis judge(const InstanceAddress& address, const outbound::Response& answer) {
  Diagnosis d;
  d.connection = true;
  // Must come before the status checks, as a request that did not complete has no status to judge.
  // The connection flag stays true because the TCP probe has already succeeded.
  if (!answer.completed()) {
    d.issues.push_back({"api", "连接已建立，但模型列表接口没有正常应答：" + answer.error});
    return d;
  }
  if (answer.status == 401 || answer.status == 403) {
    d.issues.push_back({"auth", address.token.empty() ? "实例要求访问令牌，但没有配置 Token"
                                                      : "实例拒绝了配置的 Token (HTTP " +
                                                            std::to_string(answer.status) + ")"});
    return d;
  }
  if (answer.status < 200 || answer.status > 299) {
    d.issues.push_back(
        {"api", "模型列表接口返回 HTTP " + std::to_string(answer.status) + "，可能不是兼容的网关"});
    return d;
  }
  // Any 2xx answer counts as an accepted token, even if the body below turns out to be unreadable.
  d.auth = true;
  boost::system::error_code ec;
  const auto value = json::parse(answer.body, ec);
  // Each step passes null on, so a parse error, a top level that is not an object and a missing
  // "data" all end in the same issue. With an error code, parse reports bad JSON without throwing.
  const auto* obj = ec ? nullptr : value.if_object();
  const auto* data = obj ? obj->if_contains("data") : nullptr;
  if (!data || !data->is_array()) {
    d.issues.push_back({"models", "模型列表的格式无法识别"});
    return d;
  }
  for (const auto& entry : data->as_array()) {
    const auto* model = entry.if_object();
    const auto* id = model ? model->if_contains("id") : nullptr;
    // Entries without a string id are skipped and do not fail the list. If none is left, the
    // models check fails.
    if (id && id->is_string()) d.model_ids.emplace_back(id->as_string());
  }
  d.models = !d.model_ids.empty();
  if (!d.models) d.issues.push_back({"models", "实例没有可用的模型"});
  return d;
}

// One pass of the checks, without repairs.
void check(const net::any_io_executor& executor, const InstanceAddress& address,
           const DiagnosisLimits& limits, Done done) {
  // A batch of one target, so the callback always finds exactly one result at the front.
  probe_all_async(
      executor, {{address.host, address.port}}, limits.connect, 1,
      [executor, address, limits, done = std::move(done)](std::vector<ProbeResult> reach) {
        if (!reach.front().reachable) {
          Diagnosis d;
          d.issues.push_back(
              {"connection", "无法连接到 " + host_port(address) + "：" + reach.front().error});
          return done(std::move(d));
        }
        auto request = instance_request(address, "GET", address.base_path + "/models", {});
        // Looking up the name and connecting get the short limit again, since the request opens a
        // connection of its own; the other phases share the longer one.
        request.limits.resolve = request.limits.connect = limits.connect;
        request.limits.handshake = request.limits.idle = request.limits.total = limits.request;
        request.limits.max_body = kModelListLimit;
        outbound::Handlers handlers;
        handlers.on_done = [address, done](outbound::Response answer) {
          done(judge(address, answer));
        };
        outbound::start(executor, std::move(request), std::move(handlers));
      });
}

void settle(Diagnosis& d) {
  // Looks only at the flags, so a repaired instance is "online" although its record still lists
  // issues.
  if (d.connection && d.auth && d.models) {
    d.status = "online";
  } else {
    d.status = d.connection ? "degraded" : "offline";
  }
  // Must be tested before the issues: a fixed record carries those of the first pass and would
  // otherwise be reported as having problems.
  if (d.fixed) {
    d.message = "已自动修复问题，实例恢复正常";
  } else if (d.issues.empty()) {
    d.message = "实例状态正常";
  } else {
    d.message = "发现 " + std::to_string(d.issues.size()) + " 个问题";
  }
}

}  // namespace

outbound::Request instance_request(const InstanceAddress& address, const std::string& method,
                                   const std::string& target, const std::string& json_body) {
  outbound::Request r;
  r.method = method;
  r.scheme = address.scheme;
  r.host = address.host;
  r.port = address.port;
  r.target = target;
  r.headers.emplace_back("Accept", "application/json");
  if (!address.token.empty()) r.headers.emplace_back("Authorization", "Bearer " + address.token);
  if (!json_body.empty()) {
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = json_body;
  }
  return r;
}

void diagnose_async(const net::any_io_executor& executor, std::optional<InstanceAddress> address,
                    Repair repair, DiagnosisLimits limits, Done done) {
  if (!address) {
    Diagnosis d;
    // Set by hand, because settle() would call a record without a connection "offline".
    d.status = "error";
    d.issues.push_back({"config", "实例地址无效，请检查服务器地址、端口或 URL"});
    d.message = "发现 1 个问题";
    // Posted and not called directly, so done never runs inside diagnose_async, whether the
    // address is valid or not.
    net::post(executor, [d = std::move(d), done = std::move(done)] { done(d); });
    return;
  }
  check(executor, *address, limits,
        [executor, address = *address, repair = std::move(repair), limits,
         done = std::move(done)](Diagnosis first) {
          std::vector<DiagnosisFix> fixes;
          // The repair runs right here in the callback, so it occupies the executor's thread until
          // it returns.
          if (!first.issues.empty() && repair) fixes = repair(first);
          if (fixes.empty()) {
            settle(first);
            return done(std::move(first));
          }
          check(executor, address, limits,
                [first, fixes = std::move(fixes), done](Diagnosis again) {
                  again.fixes_applied = fixes;
                  // Judged by the second pass alone, before the first pass's issues are copied in
                  // below. If something still fails, the record keeps only the new issues.
                  again.fixed = again.issues.empty();
                  // A full repair still reports what was found before it.
                  if (again.fixed) again.issues = first.issues;
                  settle(again);
                  done(std::move(again));
                });
        });
}

Diagnosis diagnose(const std::optional<InstanceAddress>& address, const Repair& repair,
                   const DiagnosisLimits& limits) {
  net::io_context io;
  Diagnosis out;
  diagnose_async(io.get_executor(), address, repair, limits,
                 [&out](Diagnosis d) { out = std::move(d); });
  // Returns when no work is left, by which time done has filled out; that is why capturing the
  // local by reference works.
  io.run();
  return out;
}

json::object to_json(const Diagnosis& d) {
  json::array issues;
  for (const auto& issue : d.issues) {
    issues.push_back(json::object{{"type", issue.type}, {"message", issue.message}});
  }
  json::array fixes;
  for (const auto& fix : d.fixes_applied) {
    fixes.push_back(json::object{{"action", fix.action}, {"message", fix.message}});
  }
  json::array models(d.model_ids.begin(), d.model_ids.end());
  // The key "models" occurs twice with different meanings: a flag under "checks" and the list of
  // ids at the top level.
  return json::object{
      {"status", d.status},
      {"checks",
       json::object{{"connection", d.connection}, {"auth", d.auth}, {"models", d.models}}},
      {"issues", std::move(issues)},
      {"fixes_applied", std::move(fixes)},
      {"fixed", d.fixed},
      {"message", d.message},
      {"models", std::move(models)},
  };
}

}  // namespace orvanta::probe
