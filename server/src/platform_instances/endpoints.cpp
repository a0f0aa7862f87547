#include <boost/asio/post.hpp>

#include "app.h"
#include "gateway/gateway_host.h"
#include "permissions/catalogue.h"
#include "platform_instances/bodies.h"
#include "platform_instances/listeners.h"
#include "platform_instances/platform_instances.h"
#include "platform_instances/relay.h"
#include "platform_instances/serving.h"
#include "platform_instances/store.h"
#include "probe/tcp_probe.h"

namespace orvanta {

namespace json = boost::json;

namespace {

using namespace platform_instances;
using http::Request;
using http::Responder;
using http::Response;

// What every handler works with: the listeners serve the instances and the
// book holds their usage and failures.
struct Ctx {
  App& app;
  GatewayHost& host;
  std::shared_ptr<ListenerBook> usage;
};

Response list(const Ctx& x, Request& req) {
  const auto& user = req.auth();
  json::array out;
  x.app.db.run([&](db::Connection& c) {
    for (auto& m : list_managed(c, *x.usage, user.can(perm::kPlatformInstancesAll), user.id))
      out.push_back(std::move(m.record));
  });
  return Response::json(out);
}

Response port_status(const Ctx& x, Request&) {
  const auto& o = x.app.options;
  const std::int64_t total = o.pool_last - o.pool_first + 1;
  const auto used = x.app.db.run([&](db::Connection& c) {
    return used_ports(c, static_cast<std::int64_t>(o.pool_first),
                      static_cast<std::int64_t>(o.pool_last));
  });
  const auto allocated = static_cast<std::int64_t>(used.size());
  return Response::json(json::object{{"total", total},
                                     {"available", total - allocated},
                                     {"allocated", allocated},
                                     {"used_ports", used},
                                     {"port_range", json::array{o.pool_first, o.pool_last}}});
}

Response create(const Ctx& x, Request& req) {
  auto& app = x.app;
  const auto token = random_token();
  const auto now = iso_utc(app.clock.now_ms());
  const auto [id, port] = app.db.transaction([&](db::Connection& c) {
    const auto b = read_new(c, req);
    check_quota(c, req.auth().id, app.options.instance_quota);
    const auto port = free_port(c, app.options);
    if (!port) throw http::conflict("端口池已满，暂时无法创建新的平台实例");
    return std::pair{insert_managed(c, req.auth().id, b, *port, token, now), *port};
  });
  boost::asio::post(app.io(), [&app, &host = x.host, usage = x.usage, id, port, token] {
    bring_up(app, host, *usage, id, port, token);
  });
  req.params["id"] = std::to_string(id);
  auto record = visible(app, *x.usage, req).record;
  record["message"] = "平台实例创建中";
  return Response::json(record, 201);
}

Response show(const Ctx& x, Request& req) {
  return Response::json(visible(x.app, *x.usage, req).record);
}

Response update(const Ctx& x, Request& req) {
  const auto m = visible(x.app, *x.usage, req);
  const auto ch = read_changes(req);
  const auto now = iso_utc(x.app.clock.now_ms());
  x.app.db.transaction([&](db::Connection& c) { apply_changes(c, m.id, ch, now); });
  return Response::json(visible(x.app, *x.usage, req).record);
}

Response destroy(const Ctx& x, Request& req) {
  const auto m = visible(x.app, *x.usage, req);
  x.host.release(m.port);
  x.usage->forget(m.port);
  x.usage->clear_failure(m.id);
  x.app.db.run([&](db::Connection& c) { delete_managed(c, m.id); });
  return Response::message("平台实例已删除");
}

Response stop(const Ctx& x, Request& req) {
  const auto m = visible(x.app, *x.usage, req);
  if (m.status != "running" ||
      !x.usage->stop(x.app.db, m.id, m.port, iso_utc(x.app.clock.now_ms()))) {
    throw http::conflict("实例当前不在运行，无需停止");
  }
  x.host.release(m.port);
  x.usage->forget(m.port);
  return Response::message("实例已停止");
}

void start(const Ctx& x, Request& req, Responder res) {
  const auto m = visible(x.app, *x.usage, req);
  if (m.status == "running" && x.host.serving(m.port)) throw http::conflict("实例已在运行");
  if (m.status == "creating") throw http::conflict("实例正在创建中，请稍后再试");
  bring_up(x.app, x.host, *x.usage, m.id, m.port, m.token, [&app = x.app, usage = x.usage, res] {
    res.answer([&] {
      const auto after = visible(app, *usage, res.request());
      if (after.status != "running") {
        throw http::HttpError(
            503, "启动失败：" + std::string(after.record.at("error_message").as_string()));
      }
      return Response::message("实例已启动");
    });
  });
}

void health(const Ctx& x, Request& req, Responder res) {
  const auto m = visible(x.app, *x.usage, req);
  std::vector<probe::ProbeTarget> targets;
  if (m.status == "running") targets.push_back({"127.0.0.1", m.port});
  probe::probe_all_async(
      x.app.io().get_executor(), std::move(targets), probe::kConnectLimit, 1,
      [res, id = m.id, status = m.status](std::vector<probe::ProbeResult> outcome) {
        const bool healthy = !outcome.empty() && outcome.front().reachable;
        res.send(
            Response::json(json::object{{"id", id}, {"status", status}, {"healthy", healthy}}));
      });
}

// Calls relayed to the instance (platform_instances/relay.h).
void relay(const Ctx& x, Request& req, Responder res, const std::string& method,
           const std::string& target) {
  const auto m = visible(x.app, *x.usage, req);
  if (m.status != "running") throw http::conflict("实例当前不在运行");
  if (method == "POST") req.fields();  // 400 unless the body is a JSON object
  probe::InstanceAddress address;
  address.host = "127.0.0.1";
  address.port = m.port;
  address.token = m.token;
  relay_to_instance(x.app, res, address, method, target, req.body);
}

void models(const Ctx& x, Request& req, Responder res) {
  relay(x, req, std::move(res), "GET", "/v1/models");
}

void completions(const Ctx& x, Request& req, Responder res) {
  relay(x, req, std::move(res), "POST", "/v1/chat/completions");
}

std::shared_ptr<ListenerBook> start_listeners(App& app, GatewayHost& host) {
  auto usage = std::make_shared<ListenerBook>(host.gateway());
  keep_usage_saved(app, usage);
  remove_with_accounts(app, host, usage);
  serve_again_on_start(app, host, usage);
  return usage;
}

}  // namespace

OwnManaged install_platform_instances(App& app, GatewayHost& host) {
  using http::Access;
  migrate(app.db);
  const Ctx x{app, host, start_listeners(app, host)};
  const auto on = [x](Response (*h)(const Ctx&, Request&)) -> http::Handler {
    return [x, h](Request& req) { return h(x, req); };
  };
  const auto later = [x](void (*h)(const Ctx&, Request&, Responder)) -> http::AsyncHandler {
    return [x, h](Request& req, Responder res) { h(x, req, std::move(res)); };
  };
  const auto read = Access::need(perm::kPlatformInstancesRead);
  const auto write = Access::need(perm::kPlatformInstancesWrite);
  const std::string one = "/api/platform-instances/{id}";
  auto& r = app.router;
  r.get("/api/platform-instances", read, on(list));
  r.get("/api/platform-instances/port-status", read, on(port_status));
  r.post("/api/platform-instances", write, on(create));
  r.get(one, read, on(show));
  r.put(one, write, on(update));
  r.del(one, write, on(destroy));
  r.post(one + "/stop", write, on(stop));
  r.post_async(one + "/start", write, later(start));
  r.get_async(one + "/health", read, later(health));
  r.get_async(one + "/v1/models", read, later(models));
  r.post_async(one + "/v1/chat/completions", write, later(completions));

  return [&app, usage = x.usage](std::int64_t owner) {
    json::array out;
    app.db.run([&](db::Connection& c) {
      for (auto& m : list_managed(c, *usage, false, owner)) out.push_back(std::move(m.record));
    });
    return out;
  };
}

}  // namespace orvanta
