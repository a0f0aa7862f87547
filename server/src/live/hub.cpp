/*
 * Keeps a registry of live connections under one mutex and turns events from other modules into
 * JSON frames sent to the matching connections. Registry entries hold weak pointers, so the hub
 * never keeps a connection alive by itself. Pushes, rechecks and the final close work in two
 * steps: they gather strong pointers while the mutex is held, then call the connections after it
 * is released. The callbacks set by configure decide who gets in, and recheck asks them again
 * later. A separate count per user enforces the connection cap.
 */
#include "live/hub.h"

#include <vector>

#include "live/connection.h"

namespace orvanta::live {

namespace json = boost::json;

// The user id comes from the session and only the connection id from the client. Without the query
// key the id is empty, and push_to_group then leaves nobody out.
Author author_of(const http::Request& req) {
  return {req.auth().id, req.query_value("connection_id").value_or("")};
}

// Writes the members without the mutex, and listener and verdict read the callbacks without it
// too, so this must finish before any connection arrives. An empty may_join or may_listen skips
// that check, whereas an empty authenticate lets nobody in.
void Hub::configure(Limits limits, Authenticate authenticate, MayJoin may_join,
                    MayListen may_listen) {
  limits_ = limits;
  authenticate_ = std::move(authenticate);
  may_join_ = std::move(may_join);
  may_listen_ = std::move(may_listen);
}

std::optional<http::AuthUser> Hub::listener(std::string_view token) const {
  std::optional<http::AuthUser> user;
  if (!token.empty() && authenticate_) user = authenticate_(token);
  if (user && may_listen_ && !may_listen_(*user)) user.reset();
  return user;
}

// The order of the checks decides the code: an ended session gives kSessionEnded even if the group
// is also out of reach. The reasons are string literals, so the string_view in the verdict stays
// valid after the return.
Hub::Verdict Hub::verdict(std::string_view token, std::int64_t group_id) const {
  const auto session = authenticate_ ? authenticate_(token) : std::nullopt;
  if (!session) return {kSessionEnded, "登录已失效，请重新登录"};
  if (may_listen_ && !may_listen_(*session)) return {kNotAllowed, "当前角色无权查看群组"};
  if (group_id && may_join_ && !may_join_(session->id, group_id)) {
    return {kNotAllowed, "当前角色无权查看此群组"};
  }
  return {0, {}, session->id};
}

void Hub::recheck(std::int64_t user_id) {
  recheck_where([user_id](const Entry& e) { return e.user_id == user_id; });
}

void Hub::recheck_all() {
  recheck_where([](const Entry&) { return true; });
}

// Copies what it needs under the mutex and asks for verdicts after releasing it. The callbacks may
// read storage, which would hold up every push, and remove locks the same non-recursive mutex, so
// calling it inside the locked block would deadlock.
void Hub::recheck_where(const std::function<bool(const Entry&)>& pick) {
  struct Target {
    std::string id;
    std::shared_ptr<Connection> connection;
    std::string token;
    std::int64_t group_id;
  };
  std::vector<Target> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, e] : connections_) {
      if (!pick(e)) continue;
      if (auto c = e.connection.lock()) targets.push_back({id, std::move(c), e.token, e.group_id});
    }
  }
  for (const auto& t : targets) {
    Verdict v;
    try {
      v = verdict(t.token, t.group_id);
    } catch (const std::exception&) {
      continue;  // storage failed: nothing is known to have changed
    }
    if (!v.code) continue;
    remove(t.id);  // no push reaches it from here on
    t.connection->end(v.code, v.reason);
  }
}

void Hub::accept(boost::asio::ip::tcp::socket socket, UpgradeRequest request,
                 http::ConnectionSlot slot) {
  Connection::open(*this, std::move(socket), std::move(request), std::move(slot));
}

// Serialises once, and every receiver shares the same constant string. For example, type
// "typing_end" with member_id "7" becomes {"type":"typing_end","data":{"member_id":"7"}}.
Hub::Frame Hub::frame(std::string_view type, json::object data) {
  return std::make_shared<const std::string>(
      json::serialize(json::object{{"type", type}, {"data", std::move(data)}}));
}

// `pick` runs with the mutex held, so it must not call a hub method that locks. `targets` lives
// outside the locked block, so if it ends up holding the last reference, that connection is
// destroyed after the mutex is released.
void Hub::push(const Frame& frame,
               const std::function<bool(const std::string&, const Entry&)>& pick) {
  std::vector<std::shared_ptr<Connection>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : connections_) {
      if (!pick(id, entry)) continue;
      if (auto c = entry.connection.lock()) targets.push_back(std::move(c));
    }
  }
  for (const auto& c : targets) c->send(frame);
}

void Hub::push_to_group(std::int64_t group_id, const Frame& frame, const Author& author) {
  push(frame, [&](const std::string& id, const Entry& e) {
    if (e.group_id != group_id) return false;
    // Skips a connection only when both its id and its user match the author. If user 5 names a
    // connection of user 8, the user ids differ and that connection still gets the frame.
    return author.connection_id.empty() || id != author.connection_id ||
           e.user_id != author.user_id;
  });
}

void Hub::new_messages(std::int64_t group_id, const json::array& messages, const Author& author) {
  // Sends one frame per message, in array order; an empty array sends nothing.
  for (const auto& m : messages) {
    push_to_group(group_id, frame("new_message", {{"message", m}}), author);
  }
}

void Hub::updated_messages(std::int64_t group_id, const json::array& messages,
                           const Author& author) {
  for (const auto& m : messages) {
    push_to_group(group_id, frame("message_updated", {{"message", m}}), author);
  }
}

void Hub::reaction_update(std::int64_t group_id, std::string_view message_id,
                          const json::array& reactions, const Author& author) {
  push_to_group(group_id,
                frame("reaction_update", {{"message_id", message_id}, {"reactions", reactions}}),
                author);
}

void Hub::typing_start(std::int64_t group_id, std::string_view member_id) {
  push_to_group(group_id, frame("typing_start", {{"member_id", member_id}}));
}

void Hub::typing_end(std::int64_t group_id, std::string_view member_id) {
  push_to_group(group_id, frame("typing_end", {{"member_id", member_id}}));
}

void Hub::member_status(std::int64_t group_id, std::string_view member_id,
                        std::string_view status) {
  push_to_group(group_id, frame("member_status", {{"member_id", member_id}, {"status", status}}));
}

void Hub::workflow_update(std::int64_t group_id, json::object state) {
  push_to_group(group_id, frame("workflow_update", std::move(state)));
}

void Hub::instance_status(std::int64_t owner_id, std::string_view instance_id,
                          std::string_view status) {
  push(frame("instance_status", {{"instance_id", instance_id}, {"status", status}}),
       [&](const std::string&, const Entry& e) { return e.user_id == owner_id && e.group_id; });
}

void Hub::add(const std::string& id, std::weak_ptr<Connection> connection, std::int64_t user_id,
              std::string token) {
  std::lock_guard lock(mutex_);
  // Group 0 means the connection gets no group push until join sets one.
  connections_[id] = Entry{std::move(connection), user_id, 0, std::move(token)};
}

void Hub::join(const std::string& id, std::int64_t group_id) {
  std::lock_guard lock(mutex_);
  // An unknown id is ignored, so a join that comes after remove does not bring the entry back.
  if (auto it = connections_.find(id); it != connections_.end()) it->second.group_id = group_id;
}

void Hub::close_all() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, e] : connections_)
      if (auto c = e.connection.lock()) open.push_back(std::move(c));
  }
  for (const auto& c : open) c->close_for_stop();
}

std::size_t Hub::open() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

// Erasing an absent id does nothing, so removing the same connection twice is harmless.
void Hub::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  connections_.erase(id);
}

// Test and increment share one lock, so two handshakes cannot both take the last place. With a cap
// of 32, the 32nd call sees 31 and succeeds, and the next sees 32 and is refused.
bool Hub::take_place(std::int64_t user_id) {
  std::lock_guard lock(mutex_);
  auto& n = per_user_[user_id];
  if (n >= limits_.per_user) return false;
  ++n;
  return true;
}

// Must be called once for each successful take_place. The entry goes when its count reaches 0, so
// the map does not grow with users who have left.
void Hub::leave_place(std::int64_t user_id) {
  std::lock_guard lock(mutex_);
  if (auto it = per_user_.find(user_id); it != per_user_.end() && --it->second == 0)
    per_user_.erase(it);
}

}  // namespace orvanta::live
