#include "platform_instances/store.h"

#include <set>

#include "app.h"
#include "permissions/catalogue.h"
#include "platform_instances/listeners.h"

namespace orvanta::platform_instances {

namespace json = boost::json;

// The UNIQUE port covers rows of every status: a stopped instance keeps its port, and inserting a
// second row with the same port fails.
void migrate(db::Database& db) {
  db.migrate("platform_instances.1",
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
}

// read_managed reads these columns by position, from 0 for p.id to 16 for the owner's name, so a
// change in the order has to be made in both places. An empty nickname falls back to the username.
const char* const kColumns =
    "SELECT p.id, p.owner_id, p.name, p.model_provider, p.model_config_id, p.base_url, p.models, "
    "p.default_model, p.port, p.token, p.status, p.error_message, p.total_messages, "
    "p.total_tokens, p.created_at, p.updated_at, COALESCE(NULLIF(u.nickname, ''), u.username) "
    "FROM platform_instances p LEFT JOIN users u ON u.id = p.owner_id ";

Managed read_managed(const db::Statement& st, const ListenerBook& usage) {
  Managed m;
  m.id = st.int64(0);
  m.owner = st.int64(1);
  m.name = st.text(2);
  m.port = static_cast<std::uint16_t>(st.int64(8));
  // The token is kept in Managed for calls to the instance but left out of `record`, so an answer
  // built from the record does not reveal it.
  m.token = st.text(9);
  m.status = st.text(10);
  auto error_message = st.text(11);
  // Applied before the usage check below, so an instance shown as "error" for this reason gets no
  // unsaved counts even if its row says running.
  if (const auto failed = usage.failure(m.id)) {
    m.status = "error";
    error_message = *failed;
  }
  std::int64_t messages = st.int64(12);
  std::int64_t tokens = st.int64(13);
  // What the running listener counted since the last save comes on top.
  if (m.status == "running") {
    // Reading does not move the baseline, so the next save still adds these counts. A stored total
    // of 40 with 4 unsaved shows 44 before and after that save.
    const auto unsaved = usage.unsaved(m.port);
    messages += unsaved.messages;
    tokens += unsaved.tokens;
  }
  boost::system::error_code ec;
  // The error code overload does not throw on malformed text; the record then shows an empty list
  // of models.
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

Managed visible(App& app, const ListenerBook& usage, const http::Request& req) {
  const auto& user = req.auth();
  return app.db.run([&](db::Connection& c) {
    auto st = c.prepare(std::string(kColumns) + "WHERE p.id = ?");
    st.bind_all(req.id_param());
    if (st.step()) {
      auto m = read_managed(st, usage);
      if (m.owner == user.id || user.can(perm::kPlatformInstancesAll)) return m;
    }
    // A missing instance and one the caller may not see end in the same 404, so the answer does
    // not reveal that the id exists.
    throw http::not_found("平台实例不存在");
  });
}

bool set_status(App& app, std::int64_t id, const std::string& status, const std::string& error) {
  const auto now = iso_utc(app.clock.now_ms());
  return app.db.run([&](db::Connection& c) {
    c.execute(
        "UPDATE platform_instances SET status = ?, error_message = ?, updated_at = ? WHERE id = ?",
        status, error, now, id);
    // SQLite counts a matched row as changed even when its values stay the same, so false means
    // that no row has this id.
    return c.changes() > 0;
  });
}

std::optional<std::uint16_t> free_port(db::Connection& c, const Options& o) {
  std::set<std::int64_t> taken;
  auto st = c.prepare("SELECT port FROM platform_instances");
  while (st.step()) taken.insert(st.int64(0));
  // The counter is wider than 16 bits, so a pool ending at 65535 still ends the loop instead of
  // wrapping to 0. With a pool of 9000 to 9002 and 9000 and 9002 taken, the result is 9001.
  for (unsigned p = o.pool_first; p <= o.pool_last; ++p) {
    if (!taken.count(p)) return static_cast<std::uint16_t>(p);
  }
  return std::nullopt;
}

void check_quota(db::Connection& c, std::int64_t owner, int quota) {
  auto st = c.prepare("SELECT COUNT(*) FROM platform_instances WHERE owner_id = ?");
  st.bind_all(owner);
  // Instances of every status count. With a quota of 3, an owner of 2 passes and an owner of 3 is
  // refused; a quota of 0 refuses everyone.
  if (st.step() && st.int64(0) >= quota) {
    throw http::conflict("每个用户最多可创建 " + std::to_string(quota) +
                         " 个平台实例，您已达到上限；请先删除不再使用的实例");
  }
}

std::vector<Managed> list_managed(db::Connection& c, const ListenerBook& usage, bool all,
                                  std::int64_t owner) {
  auto st = c.prepare(std::string(kColumns) + "WHERE ? OR p.owner_id = ? ORDER BY p.id");
  st.bind_all(all, owner);
  std::vector<Managed> out;
  while (st.step()) out.push_back(read_managed(st, usage));
  return out;
}

json::array used_ports(db::Connection& c, std::int64_t first, std::int64_t last) {
  auto st = c.prepare(
      "SELECT DISTINCT port FROM platform_instances WHERE port BETWEEN ? AND ? ORDER BY port");
  st.bind_all(first, last);
  json::array ports;
  while (st.step()) ports.push_back(st.int64(0));
  return ports;
}

std::int64_t insert_managed(db::Connection& c, std::int64_t owner, const NewManaged& m,
                            std::uint16_t port, const std::string& token, const std::string& now) {
  c.execute(
      "INSERT INTO platform_instances (owner_id, name, model_provider, model_config_id, "
      "base_url, models, default_model, port, token, status, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'creating', ?, ?)",
      owner, m.name, m.provider, m.model_config_id, m.base_url, json::serialize(m.models),
      m.default_model, static_cast<std::int64_t>(port), token, now, now);
  return c.last_insert_id();
}

void apply_changes(db::Connection& c, std::int64_t id, const ManagedChanges& ch,
                   const std::string& now) {
  if (ch.name) c.execute("UPDATE platform_instances SET name = ? WHERE id = ?", *ch.name, id);
  if (ch.default_model) {
    c.execute("UPDATE platform_instances SET default_model = ? WHERE id = ?", *ch.default_model,
              id);
  }
  if (ch.models) {
    json::array list(ch.models->begin(), ch.models->end());
    c.execute("UPDATE platform_instances SET models = ? WHERE id = ?", json::serialize(list), id);
  }
  c.execute("UPDATE platform_instances SET updated_at = ? WHERE id = ?", now, id);
}

void delete_managed(db::Connection& c, std::int64_t id) {
  c.execute("DELETE FROM platform_instances WHERE id = ?", id);
}

}  // namespace orvanta::platform_instances
