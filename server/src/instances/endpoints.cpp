#include "app.h"
#include "instances/instances.h"
#include "instances/probing.h"
#include "instances/store.h"
#include "outbound/headers.h"
#include "permissions/catalogue.h"
#include "platform_instances/as_instances.h"

namespace orvanta {

namespace json = boost::json;

namespace {

using namespace instances;
using http::Request;
using http::Responder;
using http::Response;

// The values the status route accepts. The comparison is exact, so a missing query parameter, read
// as "", is refused like an unknown word.
constexpr const char* kStatuses[] = {"online", "offline", "busy", "restarting", "degraded"};

// Gives the list as JSON text. Callers ask f.has() first, so "[]" stands for a field that is there
// but for which opt_array gives no list.
std::string json_list(const http::Fields& f, std::string_view key) {
  const auto* list = f.opt_array(key);
  return list ? json::serialize(*list) : "[]";
}

// Turns the request body into Changes and throws at the first unfit field. Both callers run it
// before opening their transaction, so a refused body has written nothing.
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
    // The token that parse_url takes out of the address gets its own check, reported under
    // instance_url because that is the field the caller sent. An address that does not parse is
    // not refused here.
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
  // Both ends are allowed: 0 and 65535 pass, -1 and 65536 are refused. An absent port skips the
  // test.
  if (ch.port && (*ch.port < 0 || *ch.port > 65535)) {
    throw http::bad_request("端口必须在 0 到 65535 之间");
  }
  // A list is set only when its field was sent, so leaving it out stays distinct from sending an
  // empty list.
  if (f.has("tasks")) ch.tasks = json_list(f, "tasks");
  if (f.has("model_config_ids")) ch.model_config_ids = json_list(f, "model_config_ids");
  const auto& obj = f.object();
  // Three cases must stay apart. Absent leaves bound_given false; null or "" sets bound_given
  // without an id; an id sets both. Booleans, fractions, arrays and objects are refused.
  if (auto it = obj.find("bound_model_config_id"); it != obj.end()) {
    const auto& v = it->value();
    if (!v.is_null() && !v.is_string() && !v.is_int64() && !v.is_uint64()) {
      throw http::bad_request("字段 bound_model_config_id 必须是标识或 null");
    }
    ch.bound_given = true;
    if (!v.is_null() && !(v.is_string() && v.get_string().empty())) {
      // Serializing keeps the id's type: the number 7 is held as 7, the string "7" with its
      // quotes.
      ch.bound_model_config_id = json::serialize(v);
    }
  }
  ch.messages = f.opt_array("messages");
  return ch;
}

Response list(App& app, Request& req) {
  json::array out;
  app.db.run([&](db::Connection& c) {
    for (auto& i : own_instances(c, req.auth().id)) out.push_back(with_messages(c, std::move(i)));
    // The running managed instances can be used wherever an own one can.
    for (auto& m : platform_instances::running_as_instances(c, req.auth().id))
      out.push_back(std::move(m.record));
  });
  return Response::json(out);
}

Response create(App& app, Request& req) {
  const auto ch = read_changes(req);
  if (!ch.name) throw http::bad_request("缺少字段 name");
  if (ch.messages) throw http::bad_request("创建实例时不能携带 messages");
  const auto now = iso_utc(app.clock.now_ms());
  auto record = app.db.transaction([&](db::Connection& c) {
    const auto id = insert_instance(c, req.auth().id, *ch.name, now);
    apply_changes(c, id, ch, now);
    return with_messages(c, own_instance(c, req.auth().id, id));
  });
  return Response::json(record, 201);
}

Response show(App& app, Request& req) {
  return Response::json(app.db.run([&](db::Connection& c) {
    return with_messages(c, own_instance(c, req.auth().id, req.id_param()));
  }));
}

Response update(App& app, Request& req) {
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
}

Response destroy(App& app, Request& req) {
  app.db.transaction([&](db::Connection& c) {
    delete_instance(c, own_instance(c, req.auth().id, req.id_param()).id);
  });
  return Response::message("实例已删除");
}

Response set_status(App& app, Request& req) {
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
}

Response messages(App& app, Request& req) {
  const auto query = history::read_page_query(req, app.clock.now_ms());
  return Response::json(app.db.run([&](db::Connection& c) {
    const auto id = own_instance(c, req.auth().id, req.id_param()).id;
    return message_log().page(c, id, query);
  }));
}

}  // namespace

void install_instances(App& app, GatewayHost& host) {
  using http::Access;
  migrate(app.db);
  install_status_probes(app);
  const auto on_app = [&app](Response (*h)(App&, Request&)) -> http::Handler {
    return [&app, h](Request& req) { return h(app, req); };
  };
  const auto on_host = [&app, &host](Response (*h)(App&, GatewayHost&, Request&)) -> http::Handler {
    return [&app, &host, h](Request& req) { return h(app, host, req); };
  };
  const auto read = Access::need(perm::kInstancesRead);
  const auto write = Access::need(perm::kInstancesWrite);
  auto& r = app.router;
  r.get("/api/instances", read, on_app(list));
  r.post("/api/instances", write, on_app(create));
  r.post_async("/api/instances/check-all-status", read,
               [&app](Request& req, Responder res) { check_all_status(app, req, std::move(res)); });
  r.get("/api/instances/{id}", read, on_app(show));
  r.put("/api/instances/{id}", write, on_app(update));
  r.del("/api/instances/{id}", write, on_app(destroy));
  r.put("/api/instances/{id}/status", write, on_app(set_status));
  r.post_async("/api/instances/{id}/check-status", read,
               [&app](Request& req, Responder res) { check_status(app, req, std::move(res)); });
  r.get("/api/instances/{id}/messages", read, on_app(messages));
  r.post_async("/api/instances/{id}/diagnose", read, [&app, &host](Request& req, Responder res) {
    diagnose(app, host, req, std::move(res));
  });
  r.post("/api/instances/{id}/restart", write, on_host(restart));
  r.post("/api/instances/{id}/clear-cache", write, on_host(clear_cache));
}

}  // namespace orvanta
