// Routes of the instance hub (see hub.h).
#include "instance_hub/hub.h"

#include "accounts/accounts.h"
#include "instance_hub/listing.h"
#include "instance_hub/page.h"
#include "modules.h"

namespace orvanta {

namespace {

constexpr std::string_view kCookie = "orvanta_hub";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Headers of every hub answer: no framing, no sniffing, no caching, and a
// page that runs only its own script and style.
void harden(Response& r) {
  r.headers.emplace_back("Content-Security-Policy",
                         "default-src 'none'; script-src 'self'; style-src 'self'; "
                         "connect-src 'self'; img-src 'self'; form-action 'self'; "
                         "base-uri 'none'; frame-ancestors 'none'");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("X-Frame-Options", "DENY");
  r.headers.emplace_back("Referrer-Policy", "no-referrer");
  r.headers.emplace_back("Cache-Control", "no-store");
}

// A handler whose answers, refusals included, carry the hub's headers.
http::Handler hub_route(http::Handler handler) {
  return [handler = std::move(handler)](Request& req) {
    Response r;
    try {
      r = handler(req);
    } catch (const http::HttpError& e) {
      r = Response::error(e.status(), e.detail());
    }
    harden(r);
    return r;
  };
}

Response text(std::string_view body, std::string_view type) {
  Response r;
  r.body = std::string(body);
  r.content_type = std::string(type) + "; charset=utf-8";
  return r;
}

// A POST must come from a page of this very address: its Origin is
// "http://" + Host (the Host already passed the server's check).
void require_own_origin(const Request& req) {
  const auto origin = req.header("origin");
  const auto host = req.header("host");
  if (origin.empty() || host.empty() || lower(origin) != "http://" + lower(host))
    throw http::forbidden("来源不被允许");
}

std::string session_cookie(std::string_view token, std::int64_t max_age) {
  return std::string(kCookie) + "=" + std::string(token) +
         "; Path=/hub; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(max_age);
}

std::optional<http::AuthUser> signed_in_user(App& app, const Request& req) {
  const auto token = hub::cookie_value(req.header("cookie"), kCookie);
  if (token.empty()) return std::nullopt;
  return app.sessions.resolve(token, auth::SessionKind::hub);
}

std::string display_name(const auth::UserRow& u) {
  return u.nickname && !u.nickname->empty() ? *u.nickname : u.username;
}

}  // namespace

namespace hub {

std::string_view cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto end = header.find(';');
    auto pair = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
  }
  return {};
}

}  // namespace hub

void install_hub(App& app, std::shared_ptr<PhoneSignIn> sign_in, OwnManaged own_managed) {
  auto& r = app.router;

  // "/hub" and "/hub/" reach the same route; the page lives at the latter.
  r.get("/hub", Access::Public, hub_route([](Request& req) {
          if (req.path == "/hub/") return text(hub::kPage, "text/html");
          Response moved;
          moved.status = 308;
          moved.content_type.clear();
          moved.headers.emplace_back("Location", "/hub/");
          return moved;
        }));
  r.get("/hub/hub.css", Access::Public,
        hub_route([](Request&) { return text(hub::kStyle, "text/css"); }));
  r.get("/hub/hub.js", Access::Public,
        hub_route([](Request&) { return text(hub::kScript, "text/javascript"); }));

  r.post("/hub/api/login", Access::Public, hub_route([sign_in](Request& req) {
           require_own_origin(req);
           sign_in->admit(req);
           auto [token, user] = sign_in->sign_in(req.fields(), auth::SessionKind::hub);
           Response ok = Response::json(json::object{{"user", display_name(user)}});
           ok.headers.emplace_back("Set-Cookie",
                                   session_cookie(token, auth::Sessions::kLifetimeSeconds));
           return ok;
         }));

  r.post("/hub/api/logout", Access::Public, hub_route([&app](Request& req) {
           require_own_origin(req);
           const auto token = hub::cookie_value(req.header("cookie"), kCookie);
           if (!token.empty()) {
             app.db.run([&](db::Connection& c) {
               auth::Sessions::revoke(c, token, auth::SessionKind::hub);
             });
           }
           Response done = Response::message("已退出登录");
           done.headers.emplace_back("Set-Cookie", session_cookie("", 0));
           return done;
         }));

  r.get("/hub/api/instances", Access::Public,
        hub_route([&app, own_managed = std::move(own_managed)](Request& req) {
          const auto user = signed_in_user(app, req);
          if (!user) throw http::unauthorized("未登录");
          auto row = app.db.run([&](db::Connection& c) { return auth::find_user(c, user->id); });
          if (!row) throw http::unauthorized("未登录");
          auto answer = hub::listing(app, *user, own_managed);
          answer["user"] = display_name(*row);
          return Response::json(answer);
        }));
}

}  // namespace orvanta
