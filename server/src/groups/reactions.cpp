/*
 * Switches one user's emoji reaction on a group message on or off, and keeps two records of it in
 * step: rows in message_reactions, and the `reactions` list inside the stored message, counted
 * afresh from those rows on each toggle. Both are written in one transaction. The live update
 * follows it and carries the same list the caller gets.
 */
#include "app.h"
#include "groups/groups.h"
#include "live/hub.h"
#include "permissions/catalogue.h"

namespace orvanta {

namespace json = boost::json;

namespace {

struct ReactionType {
  std::string_view key, emoji;
};

// The order here is the order of the answered list, and the keys are the values stored in
// `reaction_type`.
constexpr ReactionType kReactionTypes[] = {{"thumbsUp", "👍"}, {"heart", "❤️"}, {"laugh", "😂"},
                                           {"wow", "😮"},      {"sad", "😢"},        {"angry", "😠"}};

// Returns the table's key rather than the request's text, so the view stays valid after `type` is
// gone.
std::string_view reaction_type(const http::Request& req) {
  const auto type = req.fields().opt_string("reaction_type");
  for (const auto& t : kReactionTypes) {
    if (type && *type == t.key) return t.key;
  }
  throw http::bad_request("reaction_type 只能是 thumbsUp、heart、laugh、wow、sad 或 angry");
}

// Adds the user's reaction, or withdraws it when it is there.
void toggle(db::Connection& c, std::int64_t group, const std::string& message, std::int64_t user,
            std::string_view type, const std::string& now) {
  // Deleting first tells from the change count whether the reaction was there, without a separate
  // read. Sending the same request twice therefore leaves no row.
  c.execute(
      "DELETE FROM message_reactions WHERE group_id = ? AND message_id = ? AND user_id = ? AND "
      "reaction_type = ?",
      group, message, user, type);
  if (c.changes() > 0) return;
  c.execute(
      "INSERT INTO message_reactions (group_id, message_id, user_id, reaction_type, created_at) "
      "VALUES (?, ?, ?, ?, ?)",
      group, message, user, type, now);
}

// Counts come from the database in no set order and are then read out in table order: one wow and
// two hearts give heart 2, then wow 1. Types without reactions are left out.
json::array counts(db::Connection& c, std::int64_t group, const std::string& message) {
  std::map<std::string, std::int64_t, std::less<>> by_type;
  auto st = c.prepare(
      "SELECT reaction_type, COUNT(*) FROM message_reactions WHERE group_id = ? AND message_id = ? "
      "GROUP BY reaction_type");
  st.bind_all(group, message);
  while (st.step()) by_type[st.text(0)] = st.int64(1);
  json::array out;
  for (const auto& t : kReactionTypes) {
    auto it = by_type.find(t.key);
    if (it == by_type.end() || it->second <= 0) continue;
    out.push_back(json::object{{"type", t.key}, {"emoji", t.emoji}, {"count", it->second}});
  }
  return out;
}

http::Response toggle_reaction(App& app, http::Request& req) {
  const auto group = group_id_param(req);
  const auto& message_id = req.param("messageId");
  const auto user = req.auth().id;
  const auto now = iso_utc(app.clock.now_ms());
  auto reactions = app.db.transaction([&](db::Connection& c) {
    // Comes before the reaction type and the message are looked at, so a user who cannot see the
    // group gets the same 404 whatever else the request holds.
    if (!group_visible(c, user, group)) throw http::not_found("群组不存在");
    const auto type = reaction_type(req);
    auto message = find_group_message(c, group, message_id);
    if (!message) throw http::not_found("消息不存在");
    toggle(c, group, message_id, user, type, now);
    auto list = counts(c, group, message_id);
    (*message)["reactions"] = list;
    // The message was read in this same transaction, so its other fields go back as they were
    // found.
    replace_group_message(c, group, message_id, *message);
    return list;
  });
  // Runs only when the transaction has returned; a throw inside it sends nothing. It must also
  // stay ahead of the answer below, which moves `reactions` away.
  app.live.reaction_update(group, message_id, reactions, live::author_of(req));
  return http::Response::json(
      json::object{{"message_id", message_id}, {"reactions", std::move(reactions)}});
}

}  // namespace

void install_reactions(App& app) {
  // The primary key allows one row per user, message and type, which is what lets toggle treat a
  // reaction as simply present or absent.
  app.db.migrate("reactions.1",
                 {"CREATE TABLE message_reactions ("
                  "  group_id INTEGER NOT NULL REFERENCES groups(id) ON DELETE CASCADE,"
                  "  message_id TEXT NOT NULL,"
                  "  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                  "  reaction_type TEXT NOT NULL,"
                  "  created_at TEXT NOT NULL,"
                  "  PRIMARY KEY (group_id, message_id, user_id, reaction_type))"});
  app.router.post("/api/chat/groups/{groupId}/messages/{messageId}/reactions",
                  http::Access::need(perm::kGroupsWrite),
                  [&app](http::Request& req) { return toggle_reaction(app, req); });
}

}  // namespace orvanta
