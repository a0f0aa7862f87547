/*
 * Keeps a user's groups and serves them over HTTP: listing, creating, reading, changing, deleting,
 * paging through messages and exporting. A group's own fields are one row of groups, with members
 * and tasks as JSON text in it; its messages live apart in the log that message_log returns, and
 * are joined on when an answer is built. A body passes read_changes before the database is
 * touched, and own_group then proves ownership inside the run or transaction. The functions
 * outside the unnamed namespace offer the same rows to other modules, partly without an ownership
 * check.
 */
#include "api/groups.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <memory>
#include <utility>

#include "app.h"
#include "http/content_disposition.h"
#include "http/request.h"
#include "live/hub.h"
#include "permissions/catalogue.h"
#include "storage/message_log.h"
#include "text/fields.h"

namespace orvanta {

namespace json = boost::json;

namespace {

// One log object, built at the first call and shared by the routes and helpers here.
// install_groups has to run its migrations before any of the others reads or writes.
const history::MessageLog& message_log() {
  // Reaction counts are the server's: a window's stale copy never replaces them.
  static const history::MessageLog log("group_messages", "group_id", /*keyed_by_id=*/true,
                                       {"reactions"});
  return log;
}

// read_group picks these up by position, so both must change together.
constexpr const char* kColumns =
    "SELECT id, name, description, members, tasks, status, chat_mode, created_at, updated_at "
    "FROM groups ";

// Text that does not parse becomes an empty list, so one unreadable column cannot fail a whole
// answer. What does parse is returned without testing that it is an array; the writers here store
// only arrays, from capped_list or the column default.
json::value parse_list(const std::string& text) {
  boost::system::error_code ec;
  auto value = json::parse(text, ec);
  return ec ? json::value(json::array()) : value;
}

// The messages are not part of the record; callers add them in the form they need. A description
// that was never set is NULL and reads as empty text.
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

// Nothing both for a missing group and for one of another owner. GroupList skips on that,
// own_group turns it into a 404.
std::optional<json::object> lookup(db::Connection& c, std::int64_t owner, std::int64_t id) {
  auto st = c.prepare(std::string(kColumns) + "WHERE id = ? AND owner_id = ?");
  st.bind_all(id, owner);
  if (!st.step()) return std::nullopt;
  return read_group(st);
}

json::object own_group(db::Connection& c, std::int64_t owner, std::int64_t id) {
  auto group = lookup(c, owner, id);
  if (!group) throw http::not_found("群组不存在");
  return std::move(*group);
}

// The group's JSON text with its latest messages.
std::string with_messages(db::Connection& c, const json::object& group) {
  return history::with_member_text(group, "messages",
                                   message_log().latest_text(c, group.at("id").as_int64()));
}

http::Response json_text(std::string body, unsigned status = 200) {
  http::Response res;
  res.status = status;
  res.body = std::move(body);
  return res;
}

// What a request body asks to change; an empty optional stands for a field it left out. members
// and tasks are JSON text that capped_list has already checked, ready for their columns.
struct Changes {
  std::optional<std::string> name, description, status, chat_mode, members, tasks;
  const json::array* messages = nullptr;
};

// What one list of a group may hold.
struct ListCap {
  std::string_view key, what;  // field, and what its entries are called
  std::size_t entries, bytes;
};
constexpr ListCap kMemberCap{"members", "名成员", kMaxGroupMembers, kMaxMembersBytes};
constexpr ListCap kTaskCap{"tasks", "个任务", kMaxGroupTasks, kMaxTasksBytes};

std::string size_text(std::size_t bytes) {
  // Whole multiples of 1048576 read as MB, all else as KB rounded down: 2097152 gives "2 MB",
  // 1572864 gives "1536 KB".
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
    return std::to_string(bytes / (1024 * 1024)) + " MB";
  return std::to_string(bytes / 1024) + " KB";
}

// The list as JSON text; 400 for entries that are not objects or too many of
// them, 413 when its text is too large.
std::string capped_list(const json::array& list, const ListCap& cap) {
  for (const auto& entry : list) {
    if (!entry.is_object()) {
      throw http::bad_request("字段 " + std::string(cap.key) + " 必须是对象列表");
    }
  }
  // Counted before serialising, so that a list with too many entries is refused without building
  // its text.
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

std::optional<std::string> object_list(const http::Fields& f, const ListCap& cap) {
  const auto* list = f.opt_array(cap.key);
  // A left-out field gives nothing, while an empty list gives "[]" and so empties the column.
  if (!list) return std::nullopt;
  return capped_list(*list, cap);
}

// 413 for a message whose text is longer than `limit` bytes.
void check_message_sizes(const json::array& messages, std::size_t limit) {
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // Only the length is judged here: an entry that is no object, or whose content is no string,
    // passes. The limit is in bytes, so a common Chinese character counts three in UTF-8.
    const auto* msg = messages[i].if_object();
    const auto* content = msg ? msg->if_contains("content") : nullptr;
    if (content && content->is_string() && content->get_string().size() > limit) {
      throw http::HttpError(
          413, "第 " + std::to_string(i + 1) + " 条消息过长（内容上限 " + size_text(limit) + "）");
    }
  }
}

// 400 once the owner holds kMaxGroupsPerUser groups.
void check_group_count(db::Connection& c, std::int64_t owner) {
  auto st = c.prepare("SELECT COUNT(*) FROM groups WHERE owner_id = ?");
  st.bind_all(owner);
  // `>=` because this runs before the insert: the group about to be added must still fit. Count
  // and insert belong in one transaction, or two requests at once could both pass at the last free
  // place.
  if (st.step() && st.int64(0) >= static_cast<std::int64_t>(kMaxGroupsPerUser)) {
    throw http::bad_request("每个用户最多创建 " + std::to_string(kMaxGroupsPerUser) +
                            " 个群组，您已达到上限；请先删除不再使用的群组");
  }
}

// Shared by create and update, so a missing name is let through; the create route demands it
// itself. status has a length limit but no list of permitted values.
Changes read_changes(const http::Request& req, std::size_t content_limit) {
  const auto f = req.fields();
  Changes ch;
  ch.name = limited_text(f, "name", 100);
  if (ch.name && ch.name->find_first_not_of(" \t\r\n") == std::string::npos) {
    throw http::bad_request("群组名称不能为空");
  }
  ch.description = limited_text(f, "description", 2000);
  ch.status = limited_text(f, "status", 50);
  ch.chat_mode = limited_text(f, "chat_mode", 20);
  if (ch.chat_mode && *ch.chat_mode != "free" && *ch.chat_mode != "turn-based") {
    throw http::bad_request("chat_mode 只能是 free 或 turn-based");
  }
  ch.members = object_list(f, kMemberCap);
  ch.tasks = object_list(f, kTaskCap);
  ch.messages = f.opt_array("messages");
  if (ch.messages) check_message_sizes(*ch.messages, content_limit);
  return ch;
}

// Does not look at the owner: the id must come from own_group or a fresh insert. updated_at is
// written whatever the body held, so a request with messages alone also moves it.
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

// A message's time as the screens show it (Beijing time); one that is not a
// readable time stays as it was written.
std::string shown_time(const std::string& timestamp) {
  const auto ms = history::parse_iso_ms(timestamp);
  return ms ? beijing_time(*ms) : timestamp;
}

// The Markdown export is for reading: its times are in the screens' zone. The
// JSON export keeps the stored values.
std::string markdown_export(const json::object& group, const json::array& messages,
                            std::int64_t exported_ms) {
  // When two members share an id, the later one with a name wins. A member without name and
  // nickname is left out, so that its messages fall back to the name they carry.
  std::map<std::string, std::string> names;  // member id → shown name
  for (const auto& m : group.at("members").as_array()) {
    const auto& member = m.as_object();
    auto name = text::field(member, "name");
    if (name.empty()) name = text::field(member, "nickname");
    if (!name.empty()) names[text::field(member, "id")] = name;
  }
  std::string out = "# " + std::string(group.at("name").as_string()) + "\n\n";
  if (const auto description = text::field(group, "description"); !description.empty()) {
    out += "> " + description + "\n\n";
  }
  out += "- 导出时间：" + beijing_time(exported_ms) + "\n- 消息数：" +
         std::to_string(messages.size()) + "\n\n---\n\n";
  for (const auto& m : messages) {
    const auto& msg = m.as_object();
    const auto sender_id = text::field(msg, "senderId");
    // The name is the first found of: "我" for the user, the member's present name, the senderName
    // stored in the message, the raw id, "未知". A renamed member thus shows the new name on old
    // messages too, and a removed one the stored name.
    std::string sender = sender_id == "user" ? "我" : "";
    if (sender.empty()) {
      auto it = names.find(sender_id);
      sender = it != names.end() ? it->second : text::field(msg, "senderName");
    }
    if (sender.empty()) sender = sender_id.empty() ? "未知" : sender_id;
    out += "### " + sender + " · " + shown_time(text::field(msg, "timestamp")) + "\n\n" +
           text::field(msg, "content") + "\n\n";
  }
  return out;
}

// The owner's groups as one JSON list. A list of up to kWholeList bytes is
// answered whole, as any answer; a longer one is streamed group by group, a
// group read only once the ones before it have gone out, so that the server
// holds one group's messages at a time however many groups there are and
// however slowly the client reads. A group deleted meanwhile is left out.
class GroupList : public std::enable_shared_from_this<GroupList> {
 public:
  static constexpr std::size_t kWholeList = 1024 * 1024;

  GroupList(App& app, http::Responder res, std::int64_t owner, std::vector<std::int64_t> ids)
      : app_(app), res_(std::move(res)), owner_(owner), ids_(std::move(ids)) {}

  // Runs until the list is done or a piece has been handed to the client; in the second case
  // after_written calls it again, and the fields carry the place and the buffer across. The
  // callback's shared_ptr keeps the object alive between calls, after the route handler has
  // dropped its own, so the object must be owned by a shared_ptr from the start.
  void next() {
    while (at_ < ids_.size()) {
      try {
        // One run for each group, so the database is not held while the client reads.
        app_.db.run([&](db::Connection& c) {
          const auto group = lookup(c, owner_, ids_[at_]);
          if (!group) return;
          auto record = json::serialize(*group);
          record.back() = ',';  // the closing brace: the messages follow
          // sent_ decides, not at_: when the first group is gone, the second one still has to open
          // the list.
          out_ += sent_ ? "," : "[";
          out_ += record;
          out_ += R"("messages":)";
          out_ += message_log().latest_text(c, ids_[at_]);
          out_ += '}';
          sent_ = true;
        });
      } catch (const std::exception& e) {
        std::cerr << "[groups] list failed: " << e.what() << std::endl;
        // Once streaming, the list is left unfinished, so that the client sees it failed.
        if (!streaming_) return res_.send(http::Response::error(500, "服务器内部错误"));
        return res_.end_stream();
      }
      ++at_;
      // Small groups gather in out_. With three of 400 KB each, 400 and 800 stay below 1024 and
      // the third makes 1200, so streaming begins and all three go out as the first piece. Once
      // streaming, each group goes out by itself.
      if (!streaming_ && out_.size() <= kWholeList) continue;
      if (!streaming_) {
        if (!res_.begin_stream(200, "application/json; charset=utf-8")) return;
        res_.set_stop_notice(" ");  // cut short by a stop: unfinished, never a shorter list
        streaming_ = true;
      }
      // exchange leaves out_ as an empty string for the next group, which a plain move does not
      // promise.
      res_.write(std::exchange(out_, {}));
      return res_.after_written([self = shared_from_this()] { self->next(); });
    }
    out_ += sent_ ? "]" : "[]";
    if (!streaming_) return res_.send(json_text(std::move(out_)));
    res_.write(std::move(out_));
    res_.end_stream();
  }

 private:
  App& app_;
  http::Responder res_;
  std::int64_t owner_;
  std::vector<std::int64_t> ids_;
  std::size_t at_ = 0;
  std::string out_;  // not yet sent
  bool sent_ = false;
  bool streaming_ = false;
};

}  // namespace

std::optional<json::object> find_group(db::Connection& c, std::int64_t owner, std::int64_t id) {
  auto group = lookup(c, owner, id);
  if (group) (*group)["messages"] = message_log().latest(c, id);
  return group;
}

std::int64_t group_id_param(const http::Request& req) {
  const auto& text = req.param("groupId");
  std::int64_t id = 0;
  // The whole text has to be a number: "12a" stops from_chars early, an overflow sets ec, and "-5"
  // parses but fails the id test. Each is a 404, as for an unknown group.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || ptr != text.data() + text.size() || id <= 0) {
    throw http::not_found("群组不存在");
  }
  return id;
}

bool group_visible(db::Connection& c, std::int64_t user, std::int64_t id) {
  auto st = c.prepare("SELECT 1 FROM groups WHERE id = ? AND owner_id = ?");
  st.bind_all(id, user);
  return st.step();
}

// Neither this nor the two functions after it check the owner; callers have to do that first, for
// instance with group_visible.
json::array append_group_messages(db::Connection& c, std::int64_t id, const json::array& messages) {
  return message_log().append(c, id, messages);
}

std::optional<json::object> find_group_message(db::Connection& c, std::int64_t id,
                                               std::string_view message_id) {
  return message_log().find(c, id, message_id);
}

void replace_group_message(db::Connection& c, std::int64_t id, std::string_view message_id,
                           const json::object& message) {
  message_log().replace(c, id, message_id, message);
}

std::int64_t create_group(db::Connection& c, std::int64_t owner, const std::string& name,
                          const std::string& description, const json::array& members,
                          const std::string& chat_mode, const std::string& now) {
  check_group_count(c, owner);
  // status and tasks come from the column defaults. The member list passes the same caps as one
  // from a request; name and chat_mode are taken unchecked.
  c.execute(
      "INSERT INTO groups (owner_id, name, description, members, chat_mode, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
      owner, name, description, capped_list(members, kMemberCap), chat_mode, now, now);
  return c.last_insert_id();
}

void install_groups(App& app) {
  message_log().migrate(app.db, "groups.1", "groups",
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
  message_log().migrate_ids(app.db, "groups.2");

  auto& r = app.router;
  using http::Access;
  using http::Request;
  using http::Response;

  r.get_async("/api/groups", Access::need(perm::kGroupsRead),
              [&app](Request& req, http::Responder res) {
                // Only the ids are collected up front; each group is read when its turn comes. A
                // group created meanwhile is not in the list.
                auto ids = app.db.run([&](db::Connection& c) {
                  std::vector<std::int64_t> out;
                  auto st = c.prepare("SELECT id FROM groups WHERE owner_id = ? ORDER BY id");
                  st.bind_all(req.auth().id);
                  while (st.step()) out.push_back(st.int64(0));
                  return out;
                });
                std::make_shared<GroupList>(app, res, req.auth().id, std::move(ids))->next();
              });

  // A message may be as long as a whole member reply, whatever the reply limit.
  const auto content_limit =
      std::max(kMinMessageContent, static_cast<std::size_t>(app.options.chat_reply_limit));
  r.post("/api/groups", Access::need(perm::kGroupsWrite), [&app, content_limit](Request& req) {
    auto ch = read_changes(req, content_limit);
    if (!ch.name) throw http::bad_request("缺少字段 name");
    const auto now = iso_utc(app.clock.now_ms());
    return json_text(app.db.transaction([&](db::Connection& c) {
      check_group_count(c, req.auth().id);
      // Only the columns that have no default; apply_changes then writes what the body named, and
      // the rest keep defaults such as 'free' and '[]'.
      c.execute("INSERT INTO groups (owner_id, name, created_at, updated_at) VALUES (?, ?, ?, ?)",
                req.auth().id, *ch.name, now, now);
      // Taken before merge, which inserts rows of its own and would move the last insert id.
      const auto id = c.last_insert_id();
      apply_changes(c, id, ch, now);
      if (ch.messages) message_log().merge(c, id, *ch.messages);
      return with_messages(c, own_group(c, req.auth().id, id));
    }),
                     201);
  });

  r.get("/api/groups/{id}", Access::need(perm::kGroupsRead), [&app](Request& req) {
    return json_text(app.db.run([&](db::Connection& c) {
      return with_messages(c, own_group(c, req.auth().id, req.id_param()));
    }));
  });

  r.put("/api/groups/{id}", Access::need(perm::kGroupsWrite), [&app, content_limit](Request& req) {
    const auto ch = read_changes(req, content_limit);
    const auto now = iso_utc(app.clock.now_ms());
    json::array added, changed;
    std::int64_t id = 0;
    // The answer, added and changed are gathered inside, and the other windows are told only after
    // the transaction has returned, so they never hear of messages that a failure rolled back.
    auto body = app.db.transaction([&](db::Connection& c) {
      id = own_group(c, req.auth().id, req.id_param()).at("id").as_int64();
      apply_changes(c, id, ch, now);
      const auto group = own_group(c, req.auth().id, id);
      if (!ch.messages) return with_messages(c, group);
      const auto oldest = message_log().merge(c, id, *ch.messages, nullptr, &added, &changed);
      if (!oldest) return with_messages(c, group);
      return history::with_member_text(group, "messages", message_log().since_text(c, id, *oldest));
    });
    // The group's other windows learn of the new messages and of the new text of
    // known ones (a reply that was a placeholder when it was first written).
    if (!added.empty()) app.live.new_messages(id, added, live::author_of(req));
    if (!changed.empty()) app.live.updated_messages(id, changed, live::author_of(req));
    return json_text(std::move(body));
  });

  r.del("/api/groups/{id}", Access::need(perm::kGroupsWrite), [&app](Request& req) {
    app.db.transaction([&](db::Connection& c) {
      const auto id = own_group(c, req.auth().id, req.id_param()).at("id").as_int64();
      c.execute("DELETE FROM groups WHERE id = ?", id);
    });
    return Response::message("群组已删除");
  });

  r.get("/api/groups/{id}/messages", Access::need(perm::kGroupsRead), [&app](Request& req) {
    const auto query = history::read_page_query(req, app.clock.now_ms());
    return Response::json(app.db.run([&](db::Connection& c) {
      const auto id = own_group(c, req.auth().id, req.id_param()).at("id").as_int64();
      return message_log().page(c, id, query);
    }));
  });

  r.get("/api/groups/{id}/export", Access::need(perm::kGroupsRead), [&app](Request& req) {
    const auto format = req.query_value("format").value_or("markdown");
    if (format != "markdown" && format != "json") {
      throw http::bad_request("导出格式只能是 markdown 或 json");
    }
    auto [group, messages] = app.db.run([&](db::Connection& c) {
      auto g = own_group(c, req.auth().id, req.id_param());
      auto m = message_log().all(c, g.at("id").as_int64());
      return std::pair{std::move(g), std::move(m)};
    });
    const auto now = app.clock.now_ms();
    const auto exported_at = iso_utc(now);
    const std::string ext = format == "json" ? "json" : "md";
    Response res;
    if (format == "json") {
      // group has no messages of its own here, since own_group does not add them.
      res.body = json::serialize(json::object{
          {"group", group}, {"exported_at", exported_at}, {"messages", std::move(messages)}});
      res.content_type = "application/json; charset=utf-8";
    } else {
      res.body = markdown_export(group, messages, now);
      res.content_type = "text/markdown; charset=utf-8";
    }
    const auto id = std::to_string(group.at("id").as_int64());
    const auto name = std::string(group.at("name").as_string()) + "_聊天记录." + ext;
    // The second name is built from the id, so it is plain ASCII whatever the group is called.
    res.headers.emplace_back(
        "Content-Disposition",
        http::content_disposition("attachment", name, "chat_export_" + id + "." + ext));
    return res;
  });
}

}  // namespace orvanta
