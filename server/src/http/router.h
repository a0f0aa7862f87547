// Routing of requests to handlers.
//
// A route is a method plus a path pattern whose segments are literals or
// parameters in braces: "/api/model-configs/{id}/share". When several patterns
// fit a path, the one with more literal segments wins, so "/api/users/invite"
// beats "/api/users/{id}".
//
// Path parameters are percent-decoded and checked before the handler runs:
//   - names "id" or ending in "_id" must be positive decimal integers;
//   - every other parameter must be a safe token: no '/', '\', quotes, '<', '>',
//     ';', '%', whitespace or control characters, and not "." or "..".
// A parameter that fails the check answers 404 "资源不存在", the same as an id
// that does not exist, and the handler is not called.
//
// Access: Public routes run without a token; every other route needs a valid
// bearer token (401 otherwise). Access::User asks for nothing more; a route
// made with Access::need(code) also needs the permission `code` (403
// otherwise). The permissions of the caller's role are loaded at every call,
// so a permission taken from a role counts from its users' next call.
// Handlers check finer rights with AuthUser::can.
//
// Body type: POST, PUT and PATCH bodies must be JSON ("application/json",
// parameters such as charset allowed); a request without a body may leave
// Content-Type out. Anything else answers 415 before authentication and the
// handler. A route that takes another type (a multipart upload) says so with
// accept_body_type.
//
// Unknown paths answer 404 {"detail": "接口不存在"}; a known path with another
// method answers 405. Handler exceptions: HttpError → its status and detail;
// anything else → 500 "服务器内部错误" (logged without request contents).
//
// Handlers either return their Response (add, get, post, ...) or answer later
// through a Responder (add_async, get_async, post_async, ...; see
// http/responder.h) when they wait on the network.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/responder.h"

namespace orvanta::http {

class Access {
 public:
  static const Access Public;  // no token needed
  static const Access User;    // any signed-in user
  // A signed-in user whose role holds the permission `code` (a constant with
  // static storage, see permissions/catalogue.h).
  static constexpr Access need(std::string_view code) { return Access(false, code); }

  bool is_public() const { return public_; }
  std::string_view permission() const { return permission_; }  // "" for none

 private:
  constexpr Access(bool is_public, std::string_view permission)
      : public_(is_public), permission_(permission) {}
  bool public_;
  std::string_view permission_;
};
inline constexpr Access Access::Public{true, {}};
inline constexpr Access Access::User{false, {}};

using Handler = std::function<Response(Request&)>;
using AsyncHandler = std::function<void(Request&, Responder)>;
// Resolves a bearer token to its user; nullopt for an unknown or expired token.
using Authenticator = std::function<std::optional<AuthUser>(std::string_view token)>;
// The permission codes the user's role holds now.
using PermissionLoader = std::function<std::vector<std::string>(const AuthUser& user)>;

class Router {
 public:
  void add(std::string method, std::string_view pattern, Access access, Handler handler);
  void get(std::string_view p, Access a, Handler h) { add("GET", p, a, std::move(h)); }
  void post(std::string_view p, Access a, Handler h) { add("POST", p, a, std::move(h)); }
  void put(std::string_view p, Access a, Handler h) { add("PUT", p, a, std::move(h)); }
  void patch(std::string_view p, Access a, Handler h) { add("PATCH", p, a, std::move(h)); }
  void del(std::string_view p, Access a, Handler h) { add("DELETE", p, a, std::move(h)); }

  void add_async(std::string method, std::string_view pattern, Access access, AsyncHandler handler);
  void get_async(std::string_view p, Access a, AsyncHandler h) {
    add_async("GET", p, a, std::move(h));
  }
  void post_async(std::string_view p, Access a, AsyncHandler h) {
    add_async("POST", p, a, std::move(h));
  }

  void set_authenticator(Authenticator auth) { authenticator_ = std::move(auth); }
  // Without a loader every user holds no permission.
  void set_permission_loader(PermissionLoader load) { permissions_ = std::move(load); }
  // The permission codes the routes ask for, each once.
  std::vector<std::string> permission_codes() const;

  // Lets the route added with this method and pattern take bodies of
  // `media_type` (e.g. "multipart/form-data") besides JSON. Throws
  // std::logic_error when no such route has been added.
  void accept_body_type(std::string_view method, std::string_view pattern,
                        std::string_view media_type);

  // Fills the request's params / user and runs the handler, which answers
  // through `res` now or later. Never throws.
  void handle(Responder res) const;

 private:
  struct Segment {
    std::string text;
    bool is_param = false;
  };
  struct Route {
    std::string method;
    std::vector<Segment> segments;
    Access access;
    std::string permission;
    Handler handler;
    AsyncHandler async_handler;
    int literals = 0;
    std::vector<std::string> body_types;  // besides JSON, lower case
  };

  // The route for the request, with params and user filled in; throws HttpError.
  const Route& route_for(Request& req) const;
  void authenticate(Request& req, const Route& route) const;
  static void check_body_type(const Request& req, const Route& route);

  std::vector<Route> routes_;
  Authenticator authenticator_;
  PermissionLoader permissions_;
};

// True when a decoded path parameter passes the safe-token rule above.
bool is_safe_token(std::string_view value);

}  // namespace orvanta::http
