/*
 * Reads and writes the rows of `groups` and passes the groups' messages to a separate message log.
 * Members and tasks are kept as JSON text in their columns: capped_list checks and serializes a
 * list, and read_group parses it again. Reads of a group match id and owner together, so a foreign
 * group looks just like a missing one. The functions that change a group or its messages take only
 * the group's id, so their callers must have settled ownership first.
 */
#include "groups/store.h"

#include <charconv>
#include <utility>

#include "groups/groups.h"
#include "http/request.h"

namespace orvanta {

namespace json = boost::json;

namespace groups {

// Built on the first call, so its use does not depend on the order in which static objects of
// different files are initialized.
const history::MessageLog& message_log() {
  // Reaction counts and a reply's usage are the server's: a window's copy
  // never replaces them.
  static const history::MessageLog log("group_messages", "group_id", /*keyed_by_id=*/true,
                                       {"reactions", "usage"});
  return log;
}

void migrate(db::Database& db) {
  // The column defaults matter to insert_group, which names only owner, name and times: such a
  // group starts with empty lists, status 'active', chat mode 'free' and a NULL description.
  message_log().migrate(db, "groups.1", "groups",
                        {"CREATE TABLE groups ("
                         "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
                         "  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                         "  name TEXT NOT NULL,"
                         "  description TEXT,"
                         "  members TEXT NOT NULL DEFAULT '[]',"
                         "  tasks TEXT NOT NULL DEFAULT '[]',"
                         "  status TEXT NOT NULL DEFAULT 'active',"
                         "  chat_mode TEXT NOT NULL DEFAULT 'free',"
                         "  created_at TEXT NOT NULL,"
                         "  updated_at TEXT NOT NULL)",
                         "CREATE INDEX groups_owner ON groups(owner_id)"});
  message_log().migrate_ids(db, "groups.2");
}

namespace {

// read_group picks columns by position, so a change of order or number here needs the same change
// there. The trailing space lets a WHERE clause be appended.
constexpr const char* kColumns =
    "SELECT id, name, description, members, tasks, status, chat_mode, created_at, updated_at "
    "FROM groups ";

// Text that does not parse reads as an empty list, so one damaged column does not keep the whole
// group from being read.
json::value parse_list(const std::string& text) {
  boost::system::error_code ec;
  auto value = json::parse(text, ec);
  return ec ? json::value(json::array()) : value;
}

// The statement must stand on a row, after a step() that returned true. A NULL description is
// answered as "".
json::object read_group(const db::Statement& st) {
  return json::object{
      {"id", st.int64(0)},
      {"name", st.text(1)},
      {"description", st.opt_text(2).value_or("")},
      {"members", parse_list(st.text(3))},
      {"tasks", parse_list(st.text(4))},
      {"status", st.text(5)},
      {"chat_mode", st.text(6)},
      {"created_at", st.text(7)},
      {"updated_at", st.text(8)},
  };
}

}  // namespace

std::optional<json::object> lookup(db::Connection& c, std::int64_t owner, std::int64_t id) {
  auto st = c.prepare(std::string(kColumns) + "WHERE id = ? AND owner_id = ?");
  st.bind_all(id, owner);
  if (!st.step()) return std::nullopt;
  return read_group(st);
}

// One answer for both cases keeps a caller from learning that an id belongs to someone else.
json::object own_group(db::Connection& c, std::int64_t owner, std::int64_t id) {
  auto group = lookup(c, owner, id);
  if (!group) throw http::not_found("群组不存在");
  return std::move(*group);
}

std::vector<std::int64_t> own_group_ids(db::Connection& c, std::int64_t owner) {
  std::vector<std::int64_t> out;
  auto st = c.prepare("SELECT id FROM groups WHERE owner_id = ? ORDER BY id");
  st.bind_all(owner);
  while (st.step()) out.push_back(st.int64(0));
  return out;
}

// Takes the log's messages as text and joins them to the group, where find_group adds them as JSON
// values. `group` must carry an integer `id`, as read_group's records do; at() and as_int64()
// throw otherwise.
std::string with_messages(db::Connection& c, const json::object& group) {
  return history::with_member_text(group, "messages",
                                   message_log().latest_text(c, group.at("id").as_int64()));
}

// The header's extern declarations give these constants external linkage; a const at namespace
// scope would otherwise be private to this file.
const ListCap kMemberCap{"members", "名成员", kMaxGroupMembers, kMaxMembersBytes};
const ListCap kTaskCap{"tasks", "个任务", kMaxGroupTasks, kMaxTasksBytes};

// Only whole megabytes are named as MB: 1048576 gives "1 MB", 1572864 gives "1536 KB". Other sizes
// round down, so 1500 gives "1 KB".
std::string size_text(std::size_t bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
    return std::to_string(bytes / (1024 * 1024)) + " MB";
  return std::to_string(bytes / 1024) + " KB";
}

// The entry checks come first, so a list with too many entries is refused before the work of
// serializing it. The text returned is the very text that was measured; one of exactly `cap.bytes`
// passes.
std::string capped_list(const json::array& list, const ListCap& cap) {
  for (const auto& entry : list) {
    if (!entry.is_object()) {
      throw http::bad_request("字段 " + std::string(cap.key) + " 必须是对象列表");
    }
  }
  if (list.size() > cap.entries) {
    throw http::bad_request("一个群组最多 " + std::to_string(cap.entries) + " " +
                            std::string(cap.what));
  }
  auto text = json::serialize(list);
  if (text.size() > cap.bytes) {
    throw http::HttpError(
        413, "字段 " + std::string(cap.key) + " 过大（上限 " + size_text(cap.bytes) + "）");
  }
  return text;
}

// Tests for room for one more group: one below the limit passes, the limit itself is refused. The
// count holds only until another insert, so check and insert belong in one transaction.
void check_group_count(db::Connection& c, std::int64_t owner) {
  auto st = c.prepare("SELECT COUNT(*) FROM groups WHERE owner_id = ?");
  st.bind_all(owner);
  if (st.step() && st.int64(0) >= static_cast<std::int64_t>(kMaxGroupsPerUser)) {
    throw http::bad_request("每个用户最多创建 " + std::to_string(kMaxGroupsPerUser) +
                            " 个群组，您已达到上限；请先删除不再使用的群组");
  }
}

// Does not check the group count; a caller runs check_group_count beforehand.
std::int64_t insert_group(db::Connection& c, std::int64_t owner, const std::string& name,
                          const std::string& now) {
  c.execute("INSERT INTO groups (owner_id, name, created_at, updated_at) VALUES (?, ?, ?, ?)",
            owner, name, now, now);
  return c.last_insert_id();
}

// Messages that `ch` points to are not stored here; this writes the columns of the group's row
// only.
void apply_changes(db::Connection& c, std::int64_t id, const Changes& ch, const std::string& now) {
  db::Update("groups")
      .set("name", ch.name)
      .set("description", ch.description)
      .set("status", ch.status)
      .set("chat_mode", ch.chat_mode)
      .set("members", ch.members)
      .set("tasks", ch.tasks)
      .always("updated_at", now)
      .run(c, id);
}

// Reaction rows refer to the group with ON DELETE CASCADE, so they need no statement of their own.
void delete_group(db::Connection& c, std::int64_t id) {
  c.execute("DELETE FROM groups WHERE id = ?", id);
}

}  // namespace groups

std::optional<json::object> find_group(db::Connection& c, std::int64_t owner, std::int64_t id) {
  auto group = groups::lookup(c, owner, id);
  if (group) (*group)["messages"] = groups::message_log().latest(c, id);
  return group;
}

// The whole text must be a positive number: "12" gives 12, while "", "12a", "+5", "0", "-3" and a
// number too large for 64 bits all get the 404 of an unknown group.
std::int64_t group_id_param(const http::Request& req) {
  const auto& text = req.param("groupId");
  std::int64_t id = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || ptr != text.data() + text.size() || id <= 0) {
    throw http::not_found("群组不存在");
  }
  return id;
}

// Visible means owned. This answers the question without loading the row and parsing its lists.
bool group_visible(db::Connection& c, std::int64_t user, std::int64_t id) {
  auto st = c.prepare("SELECT 1 FROM groups WHERE id = ? AND owner_id = ?");
  st.bind_all(id, user);
  return st.step();
}

// This and the two functions below go straight to the log with no owner check; toggle_reaction,
// for one, calls group_visible before it uses them.
json::array append_group_messages(db::Connection& c, std::int64_t id, const json::array& messages) {
  return groups::message_log().append(c, id, messages);
}

std::optional<json::object> find_group_message(db::Connection& c, std::int64_t id,
                                               std::string_view message_id) {
  return groups::message_log().find(c, id, message_id);
}

void replace_group_message(db::Connection& c, std::int64_t id, std::string_view message_id,
                           const json::object& message) {
  groups::message_log().replace(c, id, message_id, message);
}

// Unlike insert_group, checks the count itself. capped_list runs while the arguments are built, so
// a refused list throws before anything is inserted. Tasks and status take the column defaults.
std::int64_t create_group(db::Connection& c, std::int64_t owner, const std::string& name,
                          const std::string& description, const json::array& members,
                          const std::string& chat_mode, const std::string& now) {
  groups::check_group_count(c, owner);
  c.execute(
      "INSERT INTO groups (owner_id, name, description, members, chat_mode, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
      owner, name, description, groups::capped_list(members, groups::kMemberCap), chat_mode, now,
      now);
  return c.last_insert_id();
}

}  // namespace orvanta
