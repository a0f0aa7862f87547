// The live channel: WebSocket connections at /ws?token=… and the hub through
// which other modules push to them.
//
// A connection is made with a valid session token (anything else is refused
// at the handshake with 401). It then speaks JSON text frames {"type", ...}:
//
//   client → server   {"type":"ping"}                        → {"type":"pong"}
//                     {"type":"join_group","group_id":"12"}  joins that group
//   server → client   {"type":"connected","data":{"connection_id":"…"}} once, on open
//                     {"type":T,"data":{…}} for the pushes below
//                     ("new_message", "message_updated", "reaction_update",
//                     "typing_start", "typing_end", "member_status",
//                     "instance_status", "workflow_update")
//
// A connection is in at most one group. A join leaves the previous group; it
// is honoured only for a group the user may see, and a refused join answers
// nothing. Frames that are not JSON objects, or of other types, are ignored.
//
// A user has at most Limits::per_user connections (handshakes in progress
// included); one more is refused at the handshake with 429. Each connection
// also keeps its place among the server's open connections while it lasts.
//
// Limits: a connection from which nothing arrives for Limits::idle_timeout is
// closed (1001); a message above Limits::max_frame closes it (1009); when the
// frames waiting behind the one being written exceed Limits::queue_limit bytes
// the reader is too slow and the connection is dropped. Pushing never waits
// for a connection.
//
// A connection lasts only as long as what let it in: when its session ends
// (sign-out, a new password, a role change), its account is disabled or
// deleted, or its role changes or loses the right to read groups, the module
// that made the change calls recheck, and each connection concerned whose
// token no longer signs in closes with kSessionEnded, one whose user may no
// longer read groups or the group it joined with kNotAllowed; both with a
// reason text. It takes no further push from the moment recheck returns.
//
// The author of a write: a client may name its own connection in the query
// key `connection_id` of a group write or a reaction, and is then left out of
// the push that the write causes. The name is honoured only for a connection
// of the same user.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/server.h"

namespace orvanta::live {

// Close codes of connections ended by recheck.
inline constexpr std::uint16_t kSessionEnded = 4401;
inline constexpr std::uint16_t kNotAllowed = 4403;

struct Limits {
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(90);
  std::size_t max_frame = 1024 * 1024;
  std::size_t queue_limit = 16 * 1024 * 1024;
  std::size_t per_user = 32;
};

// The user behind a write and the connection it named (may be empty).
struct Author {
  std::int64_t user_id = 0;
  std::string connection_id;
};
// The author of an authenticated request (query key `connection_id`).
Author author_of(const http::Request& req);

class Connection;

class Hub {
 public:
  using Authenticate = std::function<std::optional<http::AuthUser>(std::string_view token)>;
  using MayJoin = std::function<bool(std::int64_t user_id, std::int64_t group_id)>;
  // Whether a signed-in user may hold a connection at all (read groups).
  using MayListen = std::function<bool(const http::AuthUser& user)>;
  using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;
  using Frame = std::shared_ptr<const std::string>;  // one serialised frame, shared

  // Set once before the server listens.
  void configure(Limits limits, Authenticate authenticate, MayJoin may_join,
                 MayListen may_listen = {});

  // Takes over a connection whose request asks for a WebSocket upgrade.
  void accept(boost::asio::ip::tcp::socket socket, UpgradeRequest request,
              http::ConnectionSlot slot = {});

  // Pushes to every connection that joined the group. `author` is left out.
  void new_messages(std::int64_t group_id, const boost::json::array& messages,
                    const Author& author = {});
  void updated_messages(std::int64_t group_id, const boost::json::array& messages,
                        const Author& author = {});
  void reaction_update(std::int64_t group_id, std::string_view message_id,
                       const boost::json::array& reactions, const Author& author = {});
  void typing_start(std::int64_t group_id, std::string_view member_id);
  void typing_end(std::int64_t group_id, std::string_view member_id);
  void member_status(std::int64_t group_id, std::string_view member_id, std::string_view status);
  // The group's project workflow moved on (a stage began, ended, blocked, or
  // waits for a person): its `status`, `stage` and `step`, for screens that
  // show the run to read it again.
  void workflow_update(std::int64_t group_id, boost::json::object state);
  // Pushes to every connection of the instance's owner that joined a group.
  void instance_status(std::int64_t owner_id, std::string_view instance_id,
                       std::string_view status);

  // Checks again what let the user's connections in (every connection's, for
  // a change of a role's rights), and ends those it no longer lets in.
  void recheck(std::int64_t user_id);
  void recheck_all();

  // The server stops: every connection closes with 1001 (going away).
  void close_all();
  // Connections still registered.
  std::size_t open() const;

 private:
  friend class Connection;

  struct Entry {
    std::weak_ptr<Connection> connection;
    std::int64_t user_id = 0;
    std::int64_t group_id = 0;  // 0: none joined
    std::string token;          // the session the connection was let in with
  };
  // The user of a token who may hold a connection, or nothing.
  std::optional<http::AuthUser> listener(std::string_view token) const;
  // Whether a connection let in with `token` and joined to `group_id` (0:
  // none) may stay: code 0 and the user, or the close code and reason.
  // Throws when storage fails.
  struct Verdict {
    std::uint16_t code = 0;
    std::string_view reason;
    std::int64_t user_id = 0;
  };
  Verdict verdict(std::string_view token, std::int64_t group_id) const;
  void recheck_where(const std::function<bool(const Entry&)>& pick);
  static Frame frame(std::string_view type, boost::json::object data);
  // Sends the frame to every connection for which `pick` is true.
  void push(const Frame& frame, const std::function<bool(const std::string&, const Entry&)>& pick);
  void push_to_group(std::int64_t group_id, const Frame& frame, const Author& author = {});

  void add(const std::string& id, std::weak_ptr<Connection> connection, std::int64_t user_id,
           std::string token);
  void join(const std::string& id, std::int64_t group_id);
  void remove(const std::string& id);
  // Counts a connection of the user; false when the user is at the cap.
  bool take_place(std::int64_t user_id);
  void leave_place(std::int64_t user_id);

  Limits limits_;
  Authenticate authenticate_;
  MayJoin may_join_;
  MayListen may_listen_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> connections_;
  std::map<std::int64_t, std::size_t> per_user_;
};

}  // namespace orvanta::live
