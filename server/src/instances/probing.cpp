/*
 * Handles the requests that have to reach an instance over the network, and the periodic rounds
 * that probe unasked. The checks read the instances from the database first, then hand their
 * addresses to an asynchronous probe, whose callback keeps its own copies of the ids it needs,
 * stores the result and answers through the Responder. Each status found goes through
 * record_probed, which also tells the owner of a change. Restarting and clearing a cache answer by
 * return value instead, after platform_served has let the request through.
 */
#include "instances/probing.h"

#include "app.h"
#include "gateway/gateway_host.h"
#include "instances/store.h"
#include "platform_instances/as_instances.h"
#include "probe/background.h"
#include "probe/diagnosis.h"
#include "probe/tcp_probe.h"

namespace orvanta::instances {

namespace json = boost::json;
using http::Request;
using http::Responder;
using http::Response;

namespace {

// Connection attempts one check-all-status runs at the same time.
constexpr std::size_t kProbeConcurrency = 16;

// The instance of the request's {id} if it is the caller's and the platform
// serves it; 409 with `refusal` otherwise.
std::pair<Instance, std::uint16_t> platform_served(App& app, GatewayHost& host,
                                                   const http::Request& req,
                                                   const std::string& refusal) {
  auto inst =
      app.db.run([&](db::Connection& c) { return own_instance(c, req.auth().id, req.id_param()); });
  // own_instance has already thrown 404 for an id that is not the caller's, so the 409 below only
  // concerns the caller's own instances.
  const auto address = inst.address();
  if (!address || !host.owns(*address)) throw http::conflict(refusal);
  return {std::move(inst), address->port};
}

// Stores what check-all-status found and answers it, the running managed
// instances (the platform serves them) included as online.
Response all_statuses(App& app, std::int64_t owner, const std::vector<Instance>& instances,
                      const std::vector<std::size_t>& probed,
                      const std::vector<probe::ProbeResult>& outcome) {
  ProbeOutcome statuses;
  // Each instance starts as offline, so one without an address keeps that status. statuses has the
  // order of instances, which lets probed index it: if the second of three instances has no
  // address, probed is {0, 2} and outcome[1] belongs to statuses[2].
  for (const auto& inst : instances) statuses.emplace_back(inst.id, "offline");
  for (std::size_t k = 0; k < probed.size(); ++k) {
    if (outcome[k].reachable) statuses[probed[k]].second = "online";
  }
  record_probed(app, statuses);
  json::array results;
  for (const auto& [id, status] : statuses) {
    results.push_back(json::object{{"instance_id", id}, {"status", status}});
  }
  // These are added after record_probed, so they appear in the answer but their status is not
  // stored here.
  app.db.run([&](db::Connection& c) {
    for (const auto& m : platform_instances::running_as_instances(c, owner))
      results.push_back(json::object{{"instance_id", m.record.at("id")}, {"status", "online"}});
  });
  return Response::json(json::object{{"results", std::move(results)}});
}

}  // namespace

// A round at start, then one per interval while somebody signed in within
// the last hour.
void install_status_probes(App& app) {
  constexpr std::int64_t kActiveWindow = 3600;
  probe::BackgroundProber::Settings settings;
  settings.interval = std::chrono::seconds(app.options.status_probe_interval);
  auto lister = [&app](bool first) {
    return app.db.run([&](db::Connection& c) {
      std::vector<probe::Probed> out;
      // Only the first round skips this test. At now_s() = 10000 it asks about sessions issued
      // since 6400; without one, the empty list leaves the round nothing to probe.
      if (!first && !auth::Sessions::issued_since(c, app.clock.now_s() - kActiveWindow)) return out;
      for (const auto& inst : all_instances(c)) {
        const auto address = inst.address();
        probe::Probed p;
        p.id = inst.id;
        if (address) p.target = {address->host, address->port};
        out.push_back(std::move(p));
      }
      return out;
    });
  };
  auto recorder = [&app](const std::vector<probe::Probed>& probed) {
    ProbeOutcome outcome;
    for (const auto& p : probed) outcome.emplace_back(p.id, p.reachable ? "online" : "offline");
    record_probed(app, outcome);
  };
  // Both hooks share ownership of the prober, so it outlives this function.
  auto prober = std::make_shared<probe::BackgroundProber>(settings, lister, recorder);
  app.on_started.push_back([prober] { prober->start(); });
  app.on_stop.push_back([prober] { prober->stop(); });
}

void check_all_status(App& app, Request& req, Responder res) {
  const auto owner = req.auth().id;
  auto instances = own_instances(app, owner);
  std::vector<probe::ProbeTarget> targets;
  std::vector<std::size_t> probed;  // index into instances of each target
  for (std::size_t i = 0; i < instances.size(); ++i) {
    if (auto a = instances[i].address()) {
      targets.push_back({a->host, a->port});
      probed.push_back(i);
    }
  }
  // The callback runs after the probing, so it owns instances and probed. all_statuses relies on
  // one result per target, in the order of targets.
  probe::probe_all_async(
      app.io().get_executor(), std::move(targets), probe::kConnectLimit, kProbeConcurrency,
      [&app, res, owner, instances = std::move(instances),
       probed = std::move(probed)](std::vector<probe::ProbeResult> outcome) {
        res.answer([&] { return all_statuses(app, owner, instances, probed, outcome); });
      });
}

void check_status(App& app, Request& req, Responder res) {
  auto inst =
      app.db.run([&](db::Connection& c) { return own_instance(c, req.auth().id, req.id_param()); });
  std::vector<probe::ProbeTarget> targets;
  if (const auto address = inst.address()) {
    targets.push_back({address->host, address->port});
  }
  probe::probe_all_async(
      app.io().get_executor(), std::move(targets), probe::kConnectLimit, 1,
      [&app, res, id = inst.id](std::vector<probe::ProbeResult> outcome) {
        res.answer([&] {
          // Without an address there was no target to reach, and an empty outcome counts as
          // offline; the emptiness test has to come before front().
          const bool up = !outcome.empty() && outcome.front().reachable;
          const std::string status = up ? "online" : "offline";
          record_probed(app, {{id, status}});
          return Response::json(json::object{{"instance_id", id}, {"status", status}});
        });
      });
}

void diagnose(App& app, GatewayHost& host, Request& req, Responder res) {
  auto inst =
      app.db.run([&](db::Connection& c) { return own_instance(c, req.auth().id, req.id_param()); });
  const auto address = inst.address();
  probe::Repair repair;
  // repair stays empty for an instance the platform does not serve, so nothing is revived on its
  // behalf.
  if (address && host.owns(*address)) {
    const auto port = address->port;
    repair = [&host, port](const probe::Diagnosis& found) {
      std::vector<probe::DiagnosisFix> fixes;
      // revive is tried only when the diagnosis found no connection, and a fix is reported only if
      // it returned true.
      if (!found.connection && host.revive(port)) {
        fixes.push_back({"restart", "实例服务未在运行，已重新启动"});
      }
      return fixes;
    };
  }
  probe::diagnose_async(app.io().get_executor(), address, std::move(repair), {},
                        [&app, res, id = inst.id](probe::Diagnosis result) {
                          res.answer([&] {
                            // Only the stored status turns "error" into "offline"; the answer
                            // below is built from the unchanged diagnosis.
                            const std::string status =
                                result.status == "error" ? "offline" : result.status;
                            record_probed(app, {{id, status}});
                            return Response::json(probe::to_json(result));
                          });
                        });
}

Response restart(App& app, GatewayHost& host, Request& req) {
  const auto [inst, port] = platform_served(
      app, host, req, "该实例不由本平台托管，平台无法重启它；请在实例所在的机器上重启");
  // The host is addressed by port alone, which platform_served took from an address the host owns.
  if (!host.restart(port)) {
    throw http::HttpError(503, "重启失败：端口 " + std::to_string(port) + " 无法重新监听");
  }
  return Response::message("实例 " + inst.name + " 已重启");
}

Response clear_cache(App& app, GatewayHost& host, Request& req) {
  const auto [inst, port] = platform_served(
      app, host, req, "该实例不由本平台托管，平台无法清理它的缓存；请在实例所在的机器上操作");
  const auto dropped = host.clear_cache(port);
  // An empty optional means failure, while a count of 0 is a success and is answered as such.
  if (!dropped) {
    throw http::HttpError(503, "清理失败：实例服务当前未在运行");
  }
  return Response::message("已清理缓存（" + std::to_string(*dropped) + " 条）");
}

}  // namespace orvanta::instances
