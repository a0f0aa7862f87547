/*
 * Manages gateway instances that users create, each a database row tied to one port of a pool and
 * served by GatewayHost under the row's token. Creating one stores it as "creating" and hands it
 * to bring_up, which opens the port, probes it and records "running" or "error"; starting one and
 * restarting the server take the same path. A shared ListenerBook holds unsaved usage and failures
 * that could not be stored, and each read lays them over the row. A timer moves the usage into the
 * database. A port's listener is released before its usage is forgotten.
 */
#include "api/platform_instances.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <iostream>
#include <set>

#include "api/instance_relay.h"
#include "api/instances.h"
#include "api/platform_listeners.h"
#include "app.h"
#include "gateway/gateway_host.h"
#include "outbound/headers.h"
#include "permissions/catalogue.h"
#include "probe/diagnosis.h"
#include "probe/tcp_probe.h"

namespace orvanta {

namespace json = boost::json;

namespace {

// read_managed depends on this order, from p.id at 0 to the display name at 16. NULLIF turns an
// empty nickname into NULL, so COALESCE falls back to the username. The LEFT JOIN keeps an
// instance in the result even when no user row matches.
constexpr const char* kColumns =
    "SELECT p.id, p.owner_id, p.name, p.model_provider, p.model_config_id, p.base_url, p.models, "
    "p.default_model, p.port, p.token, p.status, p.error_message, p.total_messages, "
    "p.total_tokens, p.created_at, p.updated_at, COALESCE(NULLIF(u.nickname, ''), u.username) "
    "FROM platform_instances p LEFT JOIN users u ON u.id = p.owner_id ";

// The typed fields are for the server's own use and record is what clients receive. The token
// appears only in the former, so a route that answers with record does not give it away.
struct Managed {
  std::int64_t id = 0;
  std::int64_t owner = 0;
  std::uint16_t port = 0;
  std::string token;
  std::string status;
  std::string name;
  json::object record;
};

// Builds the current view of an instance, not just the stored row, so code that decides by status
// should use m.status from here. The statement must stand on a row selected with kColumns.
Managed read_managed(const db::Statement& st, const ListenerBook& usage) {
  Managed m;
  m.id = st.int64(0);
  m.owner = st.int64(1);
  m.name = st.text(2);
  m.port = static_cast<std::uint16_t>(st.int64(8));
  m.token = st.text(9);
  m.status = st.text(10);
  auto error_message = st.text(11);
  // A failure held in memory overrides the stored status. When bring_up could not store its
  // outcome the row may still say "creating", which the start route refuses; shown as "error", it
  // can be started again.
  if (const auto failed = usage.failure(m.id)) {
    m.status = "error";
    error_message = *failed;
  }
  std::int64_t messages = st.int64(12);
  std::int64_t tokens = st.int64(13);
  // What the running listener counted since the last save comes on top.
  if (m.status == "running") {
    // Looked up by port, and only while the instance counts as running after the override above.
    // With 40 messages saved and 3 counted since, the record shows 43.
    const auto unsaved = usage.unsaved(m.port);
    messages += unsaved.messages;
    tokens += unsaved.tokens;
  }
  // Parsing with an error code does not throw, so an unreadable models text becomes an empty list
  // and one bad row cannot break the whole listing.
  boost::system::error_code ec;
  auto models = json::parse(st.text(6), ec);
  m.record = json::object{
      {"id", m.id},
      {"user_id", m.owner},
      {"user_name", st.opt_text(16).value_or("")},
      {"name", m.name},
      {"model_provider", st.text(3)},
      {"model_config_id", st.opt_int64(4) ? json::value(*st.opt_int64(4)) : json::value(nullptr)},
      {"base_url", st.text(5)},
      {"models", ec ? json::value(json::array()) : models},
      {"default_model", st.text(7)},
      {"port", m.port},
      {"endpoint", "http://127.0.0.1:" + std::to_string(m.port) + "/v1"},
      {"status", m.status},
      {"error_message", error_message},
      {"total_messages", messages},
      {"total_tokens", tokens},
      {"created_at", st.text(14)},
      {"updated_at", st.text(15)},
  };
  return m;
}

// The managed instance of {id} if the caller may see it (owner or
// administrator); 404 otherwise.
Managed visible(App& app, const ListenerBook& usage, const http::Request& req) {
  // The id comes from the request's path parameters. Someone else's instance and a missing one
  // give the same 404, so the answer does not reveal which ids exist.
  const auto& user = req.auth();
  return app.db.run([&](db::Connection& c) {
    auto st = c.prepare(std::string(kColumns) + "WHERE p.id = ?");
    st.bind_all(req.id_param());
    if (st.step()) {
      auto m = read_managed(st, usage);
      if (m.owner == user.id || user.can(perm::kPlatformInstancesAll)) return m;
    }
    throw http::not_found("平台实例不存在");
  });
}

// False when the instance no longer exists.
bool set_status(App& app, std::int64_t id, const std::string& status, const std::string& error) {
  const auto now = iso_utc(app.clock.now_ms());
  return app.db.run([&](db::Connection& c) {
    c.execute(
        "UPDATE platform_instances SET status = ?, error_message = ?, updated_at = ? WHERE id = ?",
        status, error, now, id);
    // No changed row means that the id matched nothing. bring_up relies on this to notice an
    // instance deleted while its port was being probed.
    return c.changes() > 0;
  });
}

// Serves the instance and records the outcome: "running" once the port
// answers, "error" with the reason otherwise; then calls `done`. The port is
// probed without holding the calling thread. Runs on the server's threads, so
// it throws nothing: when the outcome cannot be stored, the port is not served
// (the record stays as it was and the next start tries again).
void bring_up(
    App& app, GatewayHost& host, ListenerBook& usage, std::int64_t id, std::uint16_t port,
    const std::string& token, std::function<void()> done = [] {}) {
  // An old failure has to go first, since read_managed would let it hide the status this attempt
  // stores.
  usage.clear_failure(id);
  // Takes an empty string for success and a reason for failure. It runs after bring_up has
  // returned, once the probe ends, so app, host and usage, held by reference, must live at least
  // that long.
  auto store = [&app, &host, &usage, id, port](const std::string& error) {
    try {
      if (!error.empty()) {
        set_status(app, id, "error", error);
      } else if (!set_status(app, id, "running", "")) {
        host.release(port);  // deleted while it was being brought up
      }
    } catch (const std::exception& e) {
      std::cerr << "[platform-instances] status of instance " << id
                << " could not be stored: " << e.what() << std::endl;
      host.release(port);
      // With the database unavailable the failure is kept in memory, where read_managed finds it
      // and reports the instance as "error".
      usage.note_failure(id, "实例状态无法保存，请稍后重试启动");
    }
  };
  try {
    // A listener left with another token must not answer for this instance.
    if (host.serving(port) && !host.owns({"http", "127.0.0.1", port, "", token})) {
      host.release(port);
    }
    // True for a port never served and also after the release above. A listener that already has
    // the right token is kept as it is, together with its counts.
    if (!host.serving(port)) {
      // The port is forgotten before the new listener starts, so that this step cannot touch
      // anything the new one counts.
      usage.forget(port);
      host.serve(port, token);
    }
  } catch (const std::exception&) {
    store("无法在端口 " + std::to_string(port) + " 上启动实例服务");
    // No probe is started on this path, so its callback will never run and done has to be called
    // here; otherwise a waiting start request would get no answer.
    return done();
  }
  probe::probe_all_async(
      app.io().get_executor(), {{"127.0.0.1", port}}, probe::kConnectLimit, 1,
      [store = std::move(store), done = std::move(done)](std::vector<probe::ProbeResult> outcome) {
        // The empty test must come first, because front() on an empty vector is undefined.
        if (outcome.empty() || !outcome.front().reachable) {
          store("实例端口没有应答：" + (outcome.empty() ? std::string() : outcome.front().error));
        } else {
          store("");
        }
        // Comes after store, since the start route's callback reads the status back to choose its
        // answer.
        done();
      });
}

// Returns the lowest port of the pool that no row holds: in a pool from 100 to 102 with 100 and
// 102 taken, it gives 101. Stopped and failed instances keep their ports, as their rows count too.
// A full pool gives nullopt.
std::optional<std::uint16_t> free_port(db::Connection& c, const Options& o) {
  std::set<std::int64_t> taken;
  auto st = c.prepare("SELECT port FROM platform_instances");
  while (st.step()) taken.insert(st.int64(0));
  // The counter is wider than a port number. A 16-bit one would wrap from 65535 to 0 and never get
  // past a pool that ends at 65535.
  for (unsigned p = o.pool_first; p <= o.pool_last; ++p) {
    if (!taken.count(p)) return static_cast<std::uint16_t>(p);
  }
  return std::nullopt;
}

// One user may hold at most `quota` managed instances, so that nobody takes
// the whole port pool.
void check_quota(db::Connection& c, std::int64_t owner, int quota) {
  // Instances in every status count, stopped ones included, because each holds a port. It must run
  // before the INSERT: with a quota of 3, a user with 2 instances may add one, and a user with 3
  // is refused.
  auto st = c.prepare("SELECT COUNT(*) FROM platform_instances WHERE owner_id = ?");
  st.bind_all(owner);
  if (st.step() && st.int64(0) >= quota) {
    throw http::conflict("每个用户最多可创建 " + std::to_string(quota) +
                         " 个平台实例，您已达到上限；请先删除不再使用的实例");
  }
}

// What a create request comes down to, whichever way the model was chosen. model_config_id is set
// only for the provider "shared", and models holds the names to be stored as JSON.
struct CreateBody {
  std::string name, provider, base_url, default_model;
  std::optional<std::int64_t> model_config_id;
  json::array models;
};

// Takes the caller's connection so that a shared configuration is looked up in the transaction
// that inserts the instance. It writes nothing itself, and every refusal is thrown as a 400.
CreateBody read_create(db::Connection& c, const http::Request& req) {
  const auto f = req.fields();
  CreateBody b;
  b.name = limited_text(f, "name", 100).value_or("");
  // find_first_not_of gives npos for an empty string as well as for one of blanks alone, so one
  // test covers both. The name is stored untrimmed.
  if (b.name.find_first_not_of(" \t\r\n") == std::string::npos) {
    throw http::bad_request("请输入实例名称");
  }
  b.provider = limited_text(f, "model_provider", 50).value_or("");
  if (b.provider.empty()) throw http::bad_request("请选择模型提供商");
  // For a shared model the URL, default model and model list come from the stored configuration.
  // The same fields in the body are ignored, and no API key is asked for.
  if (b.provider == "shared") {
    const auto& obj = f.object();
    const auto* id = obj.if_contains("model_config_id");
    // The id is accepted as a JSON string or as a number. std::stoll throws for text that does not
    // begin with a number and for values out of range, and both become a 400.
    if (id && id->is_string()) {
      try {
        b.model_config_id = std::stoll(std::string(id->get_string()));
      } catch (const std::exception&) {
        throw http::bad_request("共享模型不存在");
      }
    } else {
      b.model_config_id = f.opt_integer("model_config_id");
    }
    if (!b.model_config_id) throw http::bad_request("请选择共享模型");
    // Accepts an active configuration that belongs to the platform, is public or is the caller's
    // own. The error does not say whether it is missing, inactive or private.
    auto st = c.prepare(
        "SELECT base_url, default_model, models FROM model_configs WHERE id = ? AND is_active = 1 "
        "AND (user_id IS NULL OR is_public = 1 OR user_id = ?)");
    st.bind_all(*b.model_config_id, req.auth().id);
    if (!st.step()) throw http::bad_request("共享模型不存在或不可用");
    b.base_url = st.text(0);
    b.default_model = st.text(1);
    boost::system::error_code ec;
    // Unreadable text leaves the model list empty and does not fail the creation.
    auto models = json::parse(st.text(2), ec);
    if (!ec && models.is_array()) {
      for (const auto& m : models.as_array()) {
        // Configurations store models as names or as objects, while an instance keeps just the
        // names: ["a", {"id": "b", "name": "B"}] becomes ["a", "b"].
        if (m.is_string()) b.models.push_back(m);
        if (const auto* o = m.if_object(); o && o->contains("id")) b.models.push_back(o->at("id"));
      }
    }
    return b;
  }
  // The provider key is checked for presence only: the managed instance runs
  // on the platform's own gateway and the key is not kept.
  const auto api_key = limited_text(f, "api_key", 1024).value_or("");
  if (api_key.empty()) throw http::bad_request("请输入 API Key");
  outbound::require_header_safe("api_key", api_key);
  b.base_url = limited_text(f, "base_url", 2048).value_or("");
  outbound::require_header_safe("base_url", b.base_url);
  // Unlike in a model configuration, an empty URL is refused here, since it starts with neither
  // prefix.
  if (b.base_url.rfind("http://", 0) != 0 && b.base_url.rfind("https://", 0) != 0) {
    throw http::bad_request("Base URL 必须以 http:// 或 https:// 开头");
  }
  for (const auto& m : f.opt_string_list("models").value_or(std::vector<std::string>{})) {
    outbound::require_header_safe("models", m);
    b.models.emplace_back(m);
  }
  b.default_model = limited_text(f, "default_model", 200).value_or("");
  outbound::require_header_safe("default_model", b.default_model);
  return b;
}

// State of the periodic save. It is held through a shared_ptr so that pending timer callbacks can
// watch it weakly and notice when it is gone.
struct UsageSaver {
  explicit UsageSaver(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
  // Time of the last save attempt in the milliseconds of app.clock, not of the timer's own clock.
  std::int64_t last = 0;
};

// Catches everything because it runs in a timer callback and during shutdown. An exception from
// the callback would skip the re-arming and end the periodic saving.
void save_usage(App& app, ListenerBook& usage) {
  try {
    usage.save_running(app.db);
  } catch (const std::exception& e) {
    std::cerr << "[platform-instances] usage could not be saved: " << e.what() << std::endl;
  }
}

// A steady_timer fires once per wait, so each tick arms the next. The callback holds the saver
// weakly: a strong pointer would make the timer's pending wait own the timer itself.
void arm_usage_saver(App& app, std::shared_ptr<ListenerBook> usage,
                     std::weak_ptr<UsageSaver> weak) {
  const auto saver = weak.lock();
  if (!saver) return;
  saver->timer.expires_after(std::chrono::seconds(1));
  saver->timer.async_wait([&app, usage, weak](const boost::system::error_code& ec) {
    const auto saver = weak.lock();
    // An error code means that the wait was cancelled, as happens on stop. Returning without
    // re-arming ends the chain.
    if (ec || !saver) return;
    // Ticks are cheap and most do not save. With last at 5000 and an interval of 3000, a tick at
    // 7900 does nothing and one at 8000 saves.
    if (const auto now = app.clock.now_ms(); now - saver->last >= ListenerBook::kSaveInterval) {
      save_usage(app, *usage);
      // Set even when the save failed, so the next attempt waits a full interval and does not come
      // with the next tick.
      saver->last = now;
    }
    arm_usage_saver(app, usage, weak);
  });
}

// Saves the listeners' usage every ListenerBook::kSaveInterval of the server's
// clock (looked at every second) and once more when the server stops. The
// stop callback owns the timer, so that it goes before the io_context.
void keep_usage_saved(App& app, const std::shared_ptr<ListenerBook>& usage) {
  auto saver = std::make_shared<UsageSaver>(app.io());
  app.on_started.push_back([&app, usage, weak = std::weak_ptr(saver)] {
    // Counting from the start of the server puts the first save one interval later. Left at 0, a
    // clock that counts from the epoch would trigger it on the first tick.
    if (const auto s = weak.lock()) s->last = app.clock.now_ms();
    arm_usage_saver(app, usage, weak);
  });
  app.on_stop.push_back([&app, usage, saver] {
    // The timer is cancelled first, then the usage counted since the last periodic save is
    // written.
    saver->timer.cancel();
    save_usage(app, *usage);
  });
}

// A deleted account's instances go with it: their listeners stop once the
// delete committed, so that their ports are free for new instances.
void remove_with_accounts(App& app, GatewayHost& host, const std::shared_ptr<ListenerBook>& usage) {
  // Works in two steps: the callback deletes rows through the account deletion's connection, and
  // the function it returns stops the listeners later. If the deletion fails before its commit,
  // the instances still have both rows and listeners.
  app.on_account_delete.push_back([&host, usage](db::Connection& c, std::int64_t user) {
    // The ports have to be collected before the DELETE, which removes the only record of them. The
    // returned function takes its own copy.
    std::vector<std::uint16_t> ports;
    auto st = c.prepare("SELECT port FROM platform_instances WHERE owner_id = ?");
    st.bind_all(user);
    while (st.step()) ports.push_back(static_cast<std::uint16_t>(st.int64(0)));
    c.execute("DELETE FROM platform_instances WHERE owner_id = ?", user);
    return std::function<void()>([&host, usage, ports] {
      for (const auto port : ports) {
        host.release(port);
        usage->forget(port);
      }
    });
  });
}

}  // namespace

void install_platform_instances(App& app, GatewayHost& host) {
  // The UNIQUE port backs up free_port, as two rows can never share one. model_config_id has no
  // foreign key: the instance copied what it needs at creation, so deleting the configuration
  // leaves it in place.
  app.db.migrate("platform_instances.1",
                 {"CREATE TABLE platform_instances ("
                  "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
                  "  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                  "  name TEXT NOT NULL,"
                  "  model_provider TEXT NOT NULL,"
                  "  model_config_id INTEGER,"
                  "  base_url TEXT NOT NULL DEFAULT '',"
                  "  models TEXT NOT NULL DEFAULT '[]',"
                  "  default_model TEXT NOT NULL DEFAULT '',"
                  "  port INTEGER NOT NULL UNIQUE,"
                  "  token TEXT NOT NULL,"
                  "  status TEXT NOT NULL,"
                  "  error_message TEXT NOT NULL DEFAULT '',"
                  "  total_messages INTEGER NOT NULL DEFAULT 0,"
                  "  total_tokens INTEGER NOT NULL DEFAULT 0,"
                  "  created_at TEXT NOT NULL,"
                  "  updated_at TEXT NOT NULL)",
                  "CREATE INDEX platform_instances_owner ON platform_instances(owner_id)"});

  // One book for all routes and callbacks. They share ownership of it, so it lives as long as any
  // of them is still registered.
  auto usage = std::make_shared<ListenerBook>(host.gateway());
  keep_usage_saved(app, usage);
  remove_with_accounts(app, host, usage);

  // Instances that were serving (or being created) before a restart serve
  // again; listeners of the pool that no instance owns stop.
  app.on_started.push_back([&app, &host, usage] {
    struct Row {
      std::int64_t id;
      std::uint16_t port;
      std::string token;
    };
    // The rows are read into memory first, so that bring_up, which may write statuses, runs after
    // the query has ended. "creating" is included because a restart can cut off a creation before
    // its outcome was stored. Stopped and failed instances stay down until someone starts them.
    auto rows = app.db.run([&](db::Connection& c) {
      std::vector<Row> out;
      auto st = c.prepare(
          "SELECT id, port, token FROM platform_instances WHERE status IN ('running', 'creating')");
      while (st.step()) {
        out.push_back({st.int64(0), static_cast<std::uint16_t>(st.int64(1)), st.text(2)});
      }
      return out;
    });
    for (const auto& row : rows) bring_up(app, host, *usage, row.id, row.port, row.token);
    // Runs after the loop above has served its ports, and those are spared because their rows own
    // them.
    for (const auto port : host.gateway().ports()) {
      const bool owned = std::any_of(rows.begin(), rows.end(),
                                     [port](const Row& row) { return row.port == port; });
      // Ports outside the pool are left alone, since the gateway may serve them for something
      // other than these instances.
      if (!owned && port >= app.options.pool_first && port <= app.options.pool_last) {
        host.release(port);
      }
    }
  });

  auto& r = app.router;
  using http::Access;
  using http::Request;
  using http::Response;

  r.get("/api/platform-instances", Access::need(perm::kPlatformInstancesRead),
        [&app, &host, usage](Request& req) {
          const auto& user = req.auth();
          json::array out;
          app.db.run([&](db::Connection& c) {
            // The first placeholder is the caller's permission to see all instances. When true, it
            // makes the condition hold for every row; when false, only the owner comparison
            // decides.
            auto st = c.prepare(std::string(kColumns) + "WHERE ? OR p.owner_id = ? ORDER BY p.id");
            st.bind_all(user.can(perm::kPlatformInstancesAll), user.id);
            while (st.step()) out.push_back(read_managed(st, *usage).record);
          });
          return Response::json(out);
        });

  r.get("/api/platform-instances/port-status", Access::need(perm::kPlatformInstancesRead),
        [&app](Request&) {
          // Both ends belong to the pool, hence the 1: ports 100 to 109 are 10 ports.
          const std::int64_t total = app.options.pool_last - app.options.pool_first + 1;
          const auto used = app.db.run([&](db::Connection& c) {
            // Counts only ports inside the present pool. An instance may hold one outside it after
            // the options were changed, and counting that would make "available" too low.
            auto st = c.prepare(
                "SELECT DISTINCT port FROM platform_instances WHERE port BETWEEN ? AND ? ORDER BY "
                "port");
            st.bind_all(static_cast<std::int64_t>(app.options.pool_first),
                        static_cast<std::int64_t>(app.options.pool_last));
            json::array ports;
            while (st.step()) ports.push_back(st.int64(0));
            return ports;
          });
          const auto allocated = static_cast<std::int64_t>(used.size());
          return Response::json(json::object{
              {"total", total},
              {"available", total - allocated},
              {"allocated", allocated},
              {"used_ports", used},
              {"port_range", json::array{app.options.pool_first, app.options.pool_last}}});
        });

  r.post("/api/platform-instances", Access::need(perm::kPlatformInstancesWrite),
         [&app, &host, usage](Request& req) {
           const auto token = random_token();
           const auto now = iso_utc(app.clock.now_ms());
           // The quota check, the choice of a port and the INSERT belong together in one
           // transaction, so that the count and the free port still hold when the row is written.
           // A refusal throws out of it before anything is inserted.
           const auto [id, port] = app.db.transaction([&](db::Connection& c) {
             const auto b = read_create(c, req);
             check_quota(c, req.auth().id, app.options.instance_quota);
             const auto port = free_port(c, app.options);
             if (!port) throw http::conflict("端口池已满，暂时无法创建新的平台实例");
             c.execute(
                 "INSERT INTO platform_instances (owner_id, name, model_provider, model_config_id, "
                 "base_url, models, default_model, port, token, status, created_at, updated_at) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'creating', ?, ?)",
                 req.auth().id, b.name, b.provider, b.model_config_id, b.base_url,
                 json::serialize(b.models), b.default_model, static_cast<std::int64_t>(*port),
                 token, now, now);
             return std::pair{c.last_insert_id(), *port};
           });
           // Posted only after the transaction has returned, so bring_up finds the row. The
           // request does not wait for the probe, and the client learns the outcome from a later
           // read.
           boost::asio::post(app.io(), [&app, &host, usage, id, port, token] {
             bring_up(app, host, *usage, id, port, token);
           });
           // visible takes the id from the path, which this route does not have, so the new id is
           // put there before the call.
           req.params["id"] = std::to_string(id);
           auto record = visible(app, *usage, req).record;
           record["message"] = "平台实例创建中";
           return Response::json(record, 201);
         });

  r.get("/api/platform-instances/{id}", Access::need(perm::kPlatformInstancesRead),
        [&app, &host, usage](Request& req) {
          return Response::json(visible(app, *usage, req).record);
        });

  r.put("/api/platform-instances/{id}", Access::need(perm::kPlatformInstancesWrite),
        [&app, &host, usage](Request& req) {
          // Checks access before the body is looked at, so a stranger gets 404 whatever they send.
          // The instance's m.id is then used for all the updates.
          const auto m = visible(app, *usage, req);
          const auto f = req.fields();
          const auto name = limited_text(f, "name", 100);
          if (name && name->find_first_not_of(" \t\r\n") == std::string::npos) {
            throw http::bad_request("请输入实例名称");
          }
          const auto default_model = limited_text(f, "default_model", 200);
          outbound::require_header_safe("default_model", default_model);
          const auto models = f.opt_string_list("models");
          for (const auto& model : models.value_or(std::vector<std::string>{})) {
            outbound::require_header_safe("models", model);
          }
          const auto now = iso_utc(app.clock.now_ms());
          // Each field that was sent gets its own UPDATE, and the transaction makes them take
          // effect together. Absent fields stay untouched, an empty models list is stored as "[]",
          // and updated_at moves even when nothing else was sent. The listener is not involved, so
          // a running instance keeps serving.
          app.db.transaction([&](db::Connection& c) {
            if (name) c.execute("UPDATE platform_instances SET name = ? WHERE id = ?", *name, m.id);
            if (default_model) {
              c.execute("UPDATE platform_instances SET default_model = ? WHERE id = ?",
                        *default_model, m.id);
            }
            if (models) {
              json::array list(models->begin(), models->end());
              c.execute("UPDATE platform_instances SET models = ? WHERE id = ?",
                        json::serialize(list), m.id);
            }
            c.execute("UPDATE platform_instances SET updated_at = ? WHERE id = ?", now, m.id);
          });
          return Response::json(visible(app, *usage, req).record);
        });

  r.del("/api/platform-instances/{id}", Access::need(perm::kPlatformInstancesWrite),
        [&app, &host, usage](Request& req) {
          const auto m = visible(app, *usage, req);
          // The listener goes before the row. free_port looks only at rows, so deleting the row
          // first could hand the port to a new instance while the old listener still answers on
          // it. If bring_up is still probing this instance, its later status update matches no row
          // and it releases the port again.
          host.release(m.port);
          usage->forget(m.port);
          usage->clear_failure(m.id);
          app.db.run([&](db::Connection& c) {
            c.execute("DELETE FROM platform_instances WHERE id = ?", m.id);
          });
          return Response::message("平台实例已删除");
        });

  r.post("/api/platform-instances/{id}/stop", Access::need(perm::kPlatformInstancesWrite),
         [&app, &host, usage](Request& req) {
           const auto m = visible(app, *usage, req);
           // usage->stop is reached only for a running instance, and it must come before the
           // release and forget below, while the book still has the port's counts. When it returns
           // false, the listener is left as it is.
           if (m.status != "running" ||
               !usage->stop(app.db, m.id, m.port, iso_utc(app.clock.now_ms()))) {
             throw http::conflict("实例当前不在运行，无需停止");
           }
           host.release(m.port);
           usage->forget(m.port);
           return Response::message("实例已停止");
         });

  r.post_async(
      "/api/platform-instances/{id}/start", Access::need(perm::kPlatformInstancesWrite),
      [&app, &host, usage](Request& req, http::Responder res) {
        const auto m = visible(app, *usage, req);
        // Both conditions are needed: an instance recorded as running whose listener is gone may
        // be started again.
        if (m.status == "running" && host.serving(m.port)) {
          throw http::conflict("实例已在运行");
        }
        // A bring_up is already due or under way for this instance, and a second one would work on
        // the same port.
        if (m.status == "creating") throw http::conflict("实例正在创建中，请稍后再试");
        // Validation errors are thrown before this point; from here on the answer comes from the
        // callback, once the outcome has been stored.
        bring_up(app, host, *usage, m.id, m.port, m.token, [&app, usage, res] {
          res.answer([&] {
            // Read again because m dates from before the start. If the instance was deleted in the
            // meantime, this gives a 404.
            const auto after = visible(app, *usage, res.request());
            // The reason in the 503 is the one bring_up stored, or the failure kept in memory when
            // storing it was impossible.
            if (after.status != "running") {
              throw http::HttpError(
                  503, "启动失败：" + std::string(after.record.at("error_message").as_string()));
            }
            return Response::message("实例已启动");
          });
        });
      });

  r.get_async("/api/platform-instances/{id}/health", Access::need(perm::kPlatformInstancesRead),
              [&app, &host, usage](Request& req, http::Responder res) {
                const auto m = visible(app, *usage, req);
                std::vector<probe::ProbeTarget> targets;
                // An instance that is not running adds no target. The outcome is then empty and
                // reported as unhealthy, without a connection being tried.
                if (m.status == "running") targets.push_back({"127.0.0.1", m.port});
                probe::probe_all_async(
                    app.io().get_executor(), std::move(targets), probe::kConnectLimit, 1,
                    [res, id = m.id, status = m.status](std::vector<probe::ProbeResult> outcome) {
                      // Describes this one probe only. The stored status is not changed, so
                      // "running" together with healthy false is a possible answer.
                      const bool healthy = !outcome.empty() && outcome.front().reachable;
                      res.send(Response::json(
                          json::object{{"id", id}, {"status", status}, {"healthy", healthy}}));
                    });
              });

  // Calls relayed to the instance (api/instance_relay.h).
  auto relay = [&app, &host, usage](Request& req, http::Responder res, const std::string& method,
                                    const std::string& target) {
    // Access and status are checked before anything is sent on, so a hidden instance gives 404 and
    // a stopped one 409.
    const auto m = visible(app, *usage, req);
    if (m.status != "running") throw http::conflict("实例当前不在运行");
    if (method == "POST") req.fields();  // 400 unless the body is a JSON object
    probe::InstanceAddress address;
    address.host = "127.0.0.1";
    address.port = m.port;
    // The token is added on the server, so callers use the instance with their own login and never
    // need to see it.
    address.token = m.token;
    // The body is passed on as it was received; the parsing above only validates it.
    relay_to_instance(app, res, address, method, target, req.body);
  };
  r.get_async("/api/platform-instances/{id}/v1/models", Access::need(perm::kPlatformInstancesRead),
              [relay](Request& req, http::Responder res) { relay(req, res, "GET", "/v1/models"); });
  // A chat call needs the write permission, while listing the models needs only read.
  r.post_async("/api/platform-instances/{id}/v1/chat/completions",
               Access::need(perm::kPlatformInstancesWrite),
               [relay](Request& req, http::Responder res) {
                 relay(req, res, "POST", "/v1/chat/completions");
               });
}

}  // namespace orvanta
