#include "app.h"
#include "gateway/gateway_host.h"
#include "instances/instances.h"
#include "instances/store.h"
#include "outbound/headers.h"
#include "permissions/catalogue.h"
#include "platform_instances/as_instances.h"
#include "probe/background.h"
#include "probe/diagnosis.h"
#include "probe/tcp_probe.h"

namespace orvanta {

namespace json = boost::json;

namespace {

using namespace instances;

// Connection attempts one check-all-status runs at the same time.
constexpr std::size_t kProbeConcurrency = 16;

constexpr const char* kStatuses[] = {"online", "offline", "busy", "restarting", "degraded"};

std::string json_list(const http::Fields& f, std::string_view key) {
  const auto* list = f.opt_array(key);
  return list ? json::serialize(*list) : "[]";
}

Changes read_changes(const http::Request& req) {
  const auto f = req.fields();
  Changes ch;
  ch.name = limited_text(f, "name", 100);
  ch.host = limited_text(f, "host", 255);
  ch.token = limited_text(f, "token", 1024);
  ch.instance_url = limited_text(f, "instance_url", 2048);
  // These reach the instance in request headers (Host, Authorization).
  outbound::require_header_safe("host", ch.host);
  outbound::require_header_safe("token", ch.token);
  outbound::require_header_safe("instance_url", ch.instance_url);
  if (ch.instance_url) {
    if (const auto parsed = probe::parse_url(*ch.instance_url)) {
      outbound::require_header_safe("instance_url", parsed->token);
    }
  }
  ch.connection_mode = limited_text(f, "connection_mode", 20);
  if (ch.connection_mode && *ch.connection_mode != "host-port" && *ch.connection_mode != "url") {
    throw http::bad_request("connection_mode 只能是 host-port 或 url");
  }
  ch.group = limited_text(f, "group", 100);
  ch.resource = limited_text(f, "resource", 1000);
  ch.port = f.opt_integer("port");
  if (ch.port && (*ch.port < 0 || *ch.port > 65535)) {
    throw http::bad_request("端口必须在 0 到 65535 之间");
  }
  if (f.has("tasks")) ch.tasks = json_list(f, "tasks");
  if (f.has("model_config_ids")) ch.model_config_ids = json_list(f, "model_config_ids");
  const auto& obj = f.object();
  if (auto it = obj.find("bound_model_config_id"); it != obj.end()) {
    const auto& v = it->value();
    if (!v.is_null() && !v.is_string() && !v.is_int64() && !v.is_uint64()) {
      throw http::bad_request("字段 bound_model_config_id 必须是标识或 null");
    }
    ch.bound_given = true;
    if (!v.is_null() && !(v.is_string() && v.get_string().empty())) {
      ch.bound_model_config_id = json::serialize(v);
    }
  }
  ch.messages = f.opt_array("messages");
  return ch;
}

// 400 once the owner holds kMaxInstancesPerUser instances.
void check_instance_count(db::Connection& c, std::int64_t owner) {
  auto st = c.prepare("SELECT COUNT(*) FROM instances WHERE owner_id = ?");
  st.bind_all(owner);
  if (st.step() && st.int64(0) >= static_cast<std::int64_t>(kMaxInstancesPerUser)) {
    throw http::bad_request("每个用户最多添加 " + std::to_string(kMaxInstancesPerUser) +
                            " 个实例，您已达到上限；请先删除不再使用的实例");
  }
}

// The instance of the request's {id} if it is the caller's and the platform
// serves it; 409 with `refusal` otherwise.
std::pair<Instance, std::uint16_t> platform_served(App& app, GatewayHost& host,
                                                   const http::Request& req,
                                                   const std::string& refusal) {
  auto inst =
      app.db.run([&](db::Connection& c) { return own_instance(c, req.auth().id, req.id_param()); });
  const auto address = inst.address();
  if (!address || !host.owns(*address)) throw http::conflict(refusal);
  return {std::move(inst), address->port};
}

// Keeps every user's instance statuses current in the background while
// someone uses the platform: a round at start, then one per interval while
// somebody signed in within the last hour.
void install_status_probes(App& app) {
  constexpr std::int64_t kActiveWindow = 3600;
  probe::BackgroundProber::Settings settings;
  settings.interval = std::chrono::seconds(app.options.status_probe_interval);
  auto lister = [&app](bool first) {
    return app.db.run([&](db::Connection& c) {
      std::vector<probe::Probed> out;
      if (!first && !auth::Sessions::issued_since(c, app.clock.now_s() - kActiveWindow)) return out;
      auto st = c.prepare(std::string(kColumns) + "ORDER BY id");
      while (st.step()) {
        const auto inst = read_instance(st);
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
  auto prober = std::make_shared<probe::BackgroundProber>(settings, lister, recorder);
  app.on_started.push_back([prober] { prober->start(); });
  app.on_stop.push_back([prober] { prober->stop(); });
}

}  // namespace

void install_instances(App& app, GatewayHost& host) {
  migrate(app.db);
  install_status_probes(app);

  auto& r = app.router;
  using http::Access;
  using http::Request;
  using http::Response;

  r.get("/api/instances", Access::need(perm::kInstancesRead), [&app](Request& req) {
    json::array out;
    app.db.run([&](db::Connection& c) {
      auto st = c.prepare(std::string(kColumns) + "WHERE owner_id = ? ORDER BY id");
      st.bind_all(req.auth().id);
      std::vector<Instance> rows;
      while (st.step()) rows.push_back(read_instance(st));
      for (auto& i : rows) out.push_back(with_messages(c, std::move(i)));
      // The running managed instances can be used wherever an own one can.
      for (auto& m : platform_instances::running_as_instances(c, req.auth().id))
        out.push_back(std::move(m.record));
    });
    return Response::json(out);
  });

  r.post("/api/instances", Access::need(perm::kInstancesWrite), [&app](Request& req) {
    const auto ch = read_changes(req);
    if (!ch.name) throw http::bad_request("缺少字段 name");
    if (ch.messages) throw http::bad_request("创建实例时不能携带 messages");
    const auto now = iso_utc(app.clock.now_ms());
    auto record = app.db.transaction([&](db::Connection& c) {
      check_instance_count(c, req.auth().id);
      c.execute(
          "INSERT INTO instances (owner_id, name, created_at, updated_at) VALUES (?, ?, ?, ?)",
          req.auth().id, *ch.name, now, now);
      const auto id = c.last_insert_id();
      apply_changes(c, id, ch, now);
      return with_messages(c, own_instance(c, req.auth().id, id));
    });
    return Response::json(record, 201);
  });

  r.post_async("/api/instances/check-all-status", Access::need(perm::kInstancesRead),
               [&app](Request& req, http::Responder res) {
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
                 probe::probe_all_async(
                     app.io().get_executor(), std::move(targets), probe::kConnectLimit,
                     kProbeConcurrency,
                     [&app, res, owner, instances = std::move(instances),
                      probed = std::move(probed)](std::vector<probe::ProbeResult> outcome) {
                       res.answer([&] {
                         ProbeOutcome statuses;
                         for (const auto& inst : instances)
                           statuses.emplace_back(inst.id, "offline");
                         for (std::size_t k = 0; k < probed.size(); ++k) {
                           if (outcome[k].reachable) statuses[probed[k]].second = "online";
                         }
                         record_probed(app, statuses);
                         json::array results;
                         for (const auto& [id, status] : statuses) {
                           results.push_back(json::object{{"instance_id", id}, {"status", status}});
                         }
                         // Managed instances: the platform serves them while they run.
                         app.db.run([&](db::Connection& c) {
                           for (const auto& m : platform_instances::running_as_instances(c, owner))
                             results.push_back(json::object{{"instance_id", m.record.at("id")},
                                                            {"status", "online"}});
                         });
                         return Response::json(json::object{{"results", std::move(results)}});
                       });
                     });
               });

  r.get("/api/instances/{id}", Access::need(perm::kInstancesRead), [&app](Request& req) {
    return Response::json(app.db.run([&](db::Connection& c) {
      return with_messages(c, own_instance(c, req.auth().id, req.id_param()));
    }));
  });

  r.put("/api/instances/{id}", Access::need(perm::kInstancesWrite), [&app](Request& req) {
    const auto ch = read_changes(req);
    const auto now = iso_utc(app.clock.now_ms());
    return Response::json(app.db.transaction([&](db::Connection& c) {
      const auto id = own_instance(c, req.auth().id, req.id_param()).id;
      apply_changes(c, id, ch, now);
      auto inst = own_instance(c, req.auth().id, id);
      if (ch.messages) {
        const auto oldest = message_log().write(c, id, *ch.messages, check_instance_message);
        // The answer carries what the caller wrote, also beyond the usual window.
        inst.record["messages"] = oldest ? message_log().since(c, id, *oldest) : json::array();
        return std::move(inst.record);
      }
      return with_messages(c, std::move(inst));
    }));
  });

  r.del("/api/instances/{id}", Access::need(perm::kInstancesWrite), [&app](Request& req) {
    app.db.transaction([&](db::Connection& c) {
      const auto id = own_instance(c, req.auth().id, req.id_param()).id;
      c.execute("DELETE FROM instances WHERE id = ?", id);
    });
    return Response::message("实例已删除");
  });

  r.put("/api/instances/{id}/status", Access::need(perm::kInstancesWrite), [&app](Request& req) {
    const auto status = req.query_value("status").value_or("");
    if (std::find(std::begin(kStatuses), std::end(kStatuses), status) == std::end(kStatuses)) {
      throw http::bad_request("状态无效，可选值为 online、offline、busy、restarting、degraded");
    }
    const auto now = iso_utc(app.clock.now_ms());
    const auto id = app.db.transaction([&](db::Connection& c) {
      const auto id = own_instance(c, req.auth().id, req.id_param()).id;
      store_status(c, id, status, now);
      return id;
    });
    return Response::json(json::object{{"instance_id", id}, {"status", status}});
  });

  r.post_async(
      "/api/instances/{id}/check-status", Access::need(perm::kInstancesRead),
      [&app](Request& req, http::Responder res) {
        auto inst = app.db.run(
            [&](db::Connection& c) { return own_instance(c, req.auth().id, req.id_param()); });
        std::vector<probe::ProbeTarget> targets;
        if (const auto address = inst.address()) {
          targets.push_back({address->host, address->port});
        }
        probe::probe_all_async(
            app.io().get_executor(), std::move(targets), probe::kConnectLimit, 1,
            [&app, res, id = inst.id](std::vector<probe::ProbeResult> outcome) {
              res.answer([&] {
                const bool up = !outcome.empty() && outcome.front().reachable;
                const std::string status = up ? "online" : "offline";
                record_probed(app, {{id, status}});
                return Response::json(json::object{{"instance_id", id}, {"status", status}});
              });
            });
      });

  r.get("/api/instances/{id}/messages", Access::need(perm::kInstancesRead), [&app](Request& req) {
    const auto query = history::read_page_query(req, app.clock.now_ms());
    return Response::json(app.db.run([&](db::Connection& c) {
      const auto id = own_instance(c, req.auth().id, req.id_param()).id;
      return message_log().page(c, id, query);
    }));
  });

  r.post_async("/api/instances/{id}/diagnose", Access::need(perm::kInstancesRead),
               [&app, &host](Request& req, http::Responder res) {
                 auto inst = app.db.run([&](db::Connection& c) {
                   return own_instance(c, req.auth().id, req.id_param());
                 });
                 const auto address = inst.address();
                 probe::Repair repair;
                 if (address && host.owns(*address)) {
                   const auto port = address->port;
                   repair = [&host, port](const probe::Diagnosis& found) {
                     std::vector<probe::DiagnosisFix> fixes;
                     if (!found.connection && host.revive(port)) {
                       fixes.push_back({"restart", "实例服务未在运行，已重新启动"});
                     }
                     return fixes;
                   };
                 }
                 probe::diagnose_async(app.io().get_executor(), address, std::move(repair), {},
                                       [&app, res, id = inst.id](probe::Diagnosis result) {
                                         res.answer([&] {
                                           const std::string status =
                                               result.status == "error" ? "offline" : result.status;
                                           record_probed(app, {{id, status}});
                                           return Response::json(probe::to_json(result));
                                         });
                                       });
               });

  r.post("/api/instances/{id}/restart", Access::need(perm::kInstancesWrite),
         [&app, &host](Request& req) {
           const auto [inst, port] = platform_served(
               app, host, req, "该实例不由本平台托管，平台无法重启它；请在实例所在的机器上重启");
           if (!host.restart(port)) {
             throw http::HttpError(503, "重启失败：端口 " + std::to_string(port) + " 无法重新监听");
           }
           return Response::message("实例 " + inst.name + " 已重启");
         });

  r.post("/api/instances/{id}/clear-cache", Access::need(perm::kInstancesWrite),
         [&app, &host](Request& req) {
           const auto [inst, port] = platform_served(
               app, host, req,
               "该实例不由本平台托管，平台无法清理它的缓存；请在实例所在的机器上操作");
           const auto dropped = host.clear_cache(port);
           if (!dropped) {
             throw http::HttpError(503, "清理失败：实例服务当前未在运行");
           }
           return Response::message("已清理缓存（" + std::to_string(*dropped) + " 条）");
         });
}

}  // namespace orvanta
