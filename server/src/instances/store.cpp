/*
 * Keeps the instances in the database and turns each row into an Instance, whose record member is
 * the JSON object sent to clients. Functions that take a db::Connection work within whatever the
 * caller has opened on it, while record_probed opens a transaction of its own. Ownership is
 * checked only where a query names the owner, so code that changes a row by id alone relies on an
 * earlier lookup or own_instance. The message log is a separate object, joined to a record only in
 * with_messages.
 */
#include "instances/store.h"

#include "app.h"
#include "instances/instances.h"

namespace orvanta {

namespace json = boost::json;

namespace instances {

namespace {

// A missing text and one that does not parse both give the fallback: with an array as fallback,
// NULL and "[1,2" each become [].
json::value parse_or(const std::optional<std::string>& text, json::value fallback) {
  if (!text) return fallback;
  boost::system::error_code ec;
  auto value = json::parse(*text, ec);
  return ec ? fallback : value;
}

}  // namespace

const history::MessageLog& message_log() {
  // Built on the first call and shared by all later ones, so every user of the log names the same
  // table and key column.
  static const history::MessageLog log("instance_messages", "instance_id");
  return log;
}

void migrate(db::Database& db) {
  // insert_instance fills only four columns, so the defaults here decide what a new instance looks
  // like: offline, no tasks, port 0. AUTOINCREMENT keeps SQLite from giving a deleted id to a new
  // row, so a probe that ends after a deletion can't store its status on another instance.
  message_log().migrate(db, "instances.1", "instances",
                        {"CREATE TABLE instances ("
                         "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
                         "  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                         "  name TEXT NOT NULL,"
                         "  host TEXT NOT NULL DEFAULT '',"
                         "  port INTEGER NOT NULL DEFAULT 0,"
                         "  token TEXT,"
                         "  instance_url TEXT,"
                         "  connection_mode TEXT NOT NULL DEFAULT 'host-port',"
                         "  group_name TEXT NOT NULL DEFAULT '',"
                         "  tasks TEXT NOT NULL DEFAULT '[]',"
                         "  resource TEXT NOT NULL DEFAULT '',"
                         "  model_config_ids TEXT NOT NULL DEFAULT '[]',"
                         "  bound_model_config_id TEXT,"
                         "  status TEXT NOT NULL DEFAULT 'offline',"
                         "  last_active TEXT,"
                         "  created_at TEXT NOT NULL,"
                         "  updated_at TEXT NOT NULL)",
                         "CREATE INDEX instances_owner ON instances(owner_id)"});
}

// read_instance reads these columns by position, 0 to 15, so a column added or moved here must be
// changed there too. The trailing space lets a clause be appended directly.
const char* const kColumns =
    "SELECT id, name, host, port, token, instance_url, connection_mode, group_name, tasks, "
    "resource, model_config_ids, bound_model_config_id, status, last_active, created_at, "
    "updated_at FROM instances ";

Instance read_instance(const db::Statement& st) {
  Instance i;
  i.id = st.int64(0);
  i.name = st.text(1);
  i.host = st.text(2);
  i.port = st.int64(3);
  i.token = st.opt_text(4).value_or("");
  i.instance_url = st.opt_text(5).value_or("");
  i.connection_mode = st.text(6);
  auto& o = i.record;
  o["id"] = i.id;
  o["name"] = i.name;
  o["host"] = i.host;
  o["port"] = i.port;
  // NULL and empty text are treated alike: the member holds "" and the record answers null.
  o["token"] = i.token.empty() ? json::value(nullptr) : json::value(i.token);
  o["instance_url"] = i.instance_url.empty() ? json::value(nullptr) : json::value(i.instance_url);
  o["connection_mode"] = i.connection_mode;
  o["group"] = st.text(7);
  o["tasks"] = parse_or(st.opt_text(8), json::array());
  o["resource"] = st.opt_text(9).value_or("");
  o["model_config_ids"] = parse_or(st.opt_text(10), json::array());
  // The column holds JSON text, not a plain value: a stored 5 is answered as the number 5, and
  // NULL as null.
  o["bound_model_config_id"] = parse_or(st.opt_text(11), nullptr);
  o["status"] = st.text(12);
  o["last_active"] = st.is_null(13) ? json::value(nullptr) : json::value(st.text(13));
  o["created_at"] = st.text(14);
  o["updated_at"] = st.text(15);
  o["models"] = json::array();
  return i;
}

std::optional<Instance> lookup(db::Connection& c, std::int64_t owner, std::int64_t id) {
  // The owner is part of the query, so another user's id gives the same empty result as one that
  // does not exist.
  auto st = c.prepare(std::string(kColumns) + "WHERE id = ? AND owner_id = ?");
  st.bind_all(id, owner);
  if (!st.step()) return std::nullopt;
  return read_instance(st);
}

Instance own_instance(db::Connection& c, std::int64_t owner, std::int64_t id) {
  auto inst = lookup(c, owner, id);
  if (!inst) throw http::not_found("实例不存在");
  return std::move(*inst);
}

json::object with_messages(db::Connection& c, Instance i) {
  i.record["messages"] = message_log().latest(c, i.id);
  return std::move(i.record);
}

void check_instance_message(const json::object& msg, std::size_t index) {
  const auto* role = msg.if_contains("role");
  const auto* content = msg.if_contains("content");
  if (!role || !role->is_string() || !content || !content->is_string()) {
    // index counts from 0 and the text from 1, so index 0 is reported as message 1. Other keys,
    // such as a timestamp, are not checked.
    throw http::bad_request("第 " + std::to_string(index + 1) + " 条消息需要文本 role 和 content");
  }
}

void apply_changes(db::Connection& c, std::int64_t id, const Changes& ch, const std::string& now) {
  db::Update update("instances");
  update.set("name", ch.name)
      .set("host", ch.host)
      .set("token", ch.token)
      .set("instance_url", ch.instance_url)
      .set("connection_mode", ch.connection_mode)
      .set("group_name", ch.group)
      .set("resource", ch.resource)
      .set("tasks", ch.tasks)
      .set("model_config_ids", ch.model_config_ids)
      .set("port", ch.port);
  // An empty optional can't tell a field that was left out from one sent to clear the binding, so
  // bound_given decides whether the column is written. ch.messages is not handled here; storing it
  // is left to the caller.
  if (ch.bound_given) update.always("bound_model_config_id", ch.bound_model_config_id);
  update.always("updated_at", now).run(c, id);
}

std::optional<StatusChange> store_status(db::Connection& c, std::int64_t id,
                                         const std::string& status, const std::string& now) {
  StatusChange change{0, id, status};
  bool changed = false;
  {
    auto st = c.prepare("SELECT owner_id, status FROM instances WHERE id = ?");
    st.bind_all(id);
    if (!st.step()) return std::nullopt;
    change.owner = st.int64(0);
    // The old status has to be read before the UPDATE, or no change could be seen. The owner comes
    // from the row because a probe knows only the id.
    changed = st.text(1) != status;
  }
  // last_active moves on with each online result, even when the status stays the same; an offline
  // result leaves it at the last time the instance was reached. updated_at is not touched by
  // probes.
  if (status == "online") {
    c.execute("UPDATE instances SET status = ?, last_active = ? WHERE id = ?", status, now, id);
  } else {
    c.execute("UPDATE instances SET status = ? WHERE id = ?", status, id);
  }
  if (!changed) return std::nullopt;
  return change;
}

void record_probed(App& app, const ProbeOutcome& outcome) {
  const auto now = iso_utc(app.clock.now_ms());
  // One transaction and one time cover the whole outcome. The pushes wait until it has returned,
  // so a client that reads the instance on receiving one finds the new status, and a failed
  // transaction announces nothing.
  const auto changes = app.db.transaction([&](db::Connection& c) {
    std::vector<StatusChange> out;
    for (const auto& [id, status] : outcome) {
      if (auto change = store_status(c, id, status, now)) out.push_back(std::move(*change));
    }
    return out;
  });
  for (const auto& ch : changes)
    app.live.instance_status(ch.owner, std::to_string(ch.id), ch.status);
}

std::vector<Instance> own_instances(db::Connection& c, std::int64_t owner) {
  std::vector<Instance> out;
  auto st = c.prepare(std::string(kColumns) + "WHERE owner_id = ? ORDER BY id");
  st.bind_all(owner);
  while (st.step()) out.push_back(read_instance(st));
  return out;
}

std::vector<Instance> own_instances(App& app, std::int64_t owner) {
  return app.db.run([&](db::Connection& c) { return own_instances(c, owner); });
}

std::vector<Instance> all_instances(db::Connection& c) {
  std::vector<Instance> out;
  // No owner filter, so the result must not go into a user's answer.
  auto st = c.prepare(std::string(kColumns) + "ORDER BY id");
  while (st.step()) out.push_back(read_instance(st));
  return out;
}

std::int64_t insert_instance(db::Connection& c, std::int64_t owner, const std::string& name,
                             const std::string& now) {
  auto st = c.prepare("SELECT COUNT(*) FROM instances WHERE owner_id = ?");
  st.bind_all(owner);
  // An owner with 99 instances can add the 100th; with 100 the call throws. The count and the
  // insert are separate statements, so the caller must keep other inserts for this owner out in
  // between.
  if (st.step() && st.int64(0) >= static_cast<std::int64_t>(kMaxInstancesPerUser)) {
    throw http::bad_request("每个用户最多添加 " + std::to_string(kMaxInstancesPerUser) +
                            " 个实例，您已达到上限；请先删除不再使用的实例");
  }
  c.execute("INSERT INTO instances (owner_id, name, created_at, updated_at) VALUES (?, ?, ?, ?)",
            owner, name, now, now);
  return c.last_insert_id();
}

void delete_instance(db::Connection& c, std::int64_t id) {
  // No owner check here: the caller must have established that the id belongs to the user.
  c.execute("DELETE FROM instances WHERE id = ?", id);
}

}  // namespace instances

std::optional<json::object> find_instance(db::Connection& c, std::int64_t owner, std::int64_t id) {
  auto inst = instances::lookup(c, owner, id);
  if (!inst) return std::nullopt;
  return std::move(inst->record);
}

void append_instance_messages(db::Connection& c, std::int64_t id, const json::array& messages) {
  // The messages are passed on without check_instance_message, so the caller answers for their
  // role and content.
  instances::message_log().append(c, id, messages);
}

}  // namespace orvanta
