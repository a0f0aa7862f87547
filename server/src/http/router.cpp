/*
 * Finds the route for a request, checks the request against it and runs its handler. Routes are
 * kept as lists of segments, fixed or parameter, and each request is split the same way and
 * compared with all of them. A match then passes the body type check, authentication with
 * permission check, and parameter checks, in that order, and the first failure is thrown as the
 * answer. Routes must be added before accept_body_type names them.
 */
#include "http/router.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "http/request_guard.h"
#include "http/url.h"

namespace orvanta::http {

namespace {

// Empty segments vanish, so "/a//b/" and "/a/b" both give "a", "b". The views point into path,
// which must outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    out.push_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

bool is_id_name(std::string_view name) {
  return name == "id" || (name.size() > 3 && name.substr(name.size() - 3) == "_id");
}

bool is_positive_integer(std::string_view v) {
  // At most 18 digits always fit in an int64, whose maximum has 19. Refusing a leading zero rules
  // out "0" and "007", so an id has one spelling.
  if (v.empty() || v.size() > 18 || v[0] == '0') return false;
  for (char c : v)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Accepts text that cannot act as a path step or carry quotes, markup or control characters. Bytes
// from 0x80 up pass, so UTF-8 names work.
bool is_safe_token(std::string_view value) {
  if (value.empty() || value.size() > 256 || value == "." || value == "..") return false;
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f || c == ' ') return false;
    switch (c) {
      case '/':
      case '\\':
      case '\'':
      case '"':
      case '`':
      case '<':
      case '>':
      case ';':
      case '%':
        return false;
      default:
        break;
    }
  }
  return true;
}

void Router::add(std::string method, std::string_view pattern, Access access, Handler handler) {
  Route r{std::move(method),  {}, access, std::string(access.permission()),
          std::move(handler), {}, 0,      {}};
  for (auto seg : split_path(pattern)) {
    // "{id}" is stored as the parameter "id"; other segments are fixed and raise literals, which
    // later ranks matching routes.
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
      r.segments.push_back({std::string(seg.substr(1, seg.size() - 2)), true});
    } else {
      r.segments.push_back({std::string(seg), false});
      ++r.literals;
    }
  }
  routes_.push_back(std::move(r));
}

void Router::accept_body_type(std::string_view method, std::string_view pattern,
                              std::string_view type) {
  const auto segments = split_path(pattern);
  for (Route& r : routes_) {
    if (r.method != method || r.segments.size() != segments.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < segments.size() && same; ++i) {
      const auto& s = r.segments[i];
      // Parameter names must agree too: "/things/{id}" does not find a route added as
      // "/things/{thing_id}".
      same = s.is_param ? segments[i] == "{" + s.text + "}" : segments[i] == s.text;
    }
    if (!same) continue;
    r.body_types.push_back(media_type(type));
    return;
  }
  // Thrown when the route was not added yet or is misspelled, so the mistake shows at registration
  // and not as a 415 later.
  throw std::logic_error("accept_body_type: no route " + std::string(method) + " " +
                         std::string(pattern));
}

void Router::check_body_type(const Request& req, const Route& route) {
  if (!method_checks_body_type(req.method)) return;
  const auto header = req.header("content-type");
  // A body without a Content-Type does not leave here; its type is "" and ends in the 415.
  if (header.empty() && req.body.empty()) return;
  const auto type = media_type(header);
  if (type == "application/json") return;
  for (const auto& accepted : route.body_types)
    if (type == accepted) return;
  throw HttpError(415, "请求体必须是 JSON（Content-Type: application/json）");
}

void Router::add_async(std::string method, std::string_view pattern, Access access,
                       AsyncHandler handler) {
  add(std::move(method), pattern, access, {});
  // Relies on add() appending at the end. The plain handler stays empty, which is how handle()
  // recognises an async route.
  routes_.back().async_handler = std::move(handler);
}

// No valid login gives 401, a login without the permission 403. Without an authenticator every
// token is refused.
void Router::authenticate(Request& req, const Route& route) const {
  if (route.access.is_public()) return;
  std::string_view token = req.bearer_token();
  if (token.empty()) throw unauthorized("未登录");
  std::optional<AuthUser> user = authenticator_ ? authenticator_(token) : std::nullopt;
  if (!user) throw unauthorized("登录已过期，请重新登录");
  // Must run before can(), which looks only at the permissions loaded here.
  if (permissions_) user->permissions = permissions_(*user);
  req.user = std::move(user);
  if (!route.permission.empty() && !req.user->can(route.permission)) throw forbidden();
}

// Each code appears once, in the order the routes were added.
std::vector<std::string> Router::permission_codes() const {
  std::vector<std::string> out;
  for (const Route& r : routes_)
    if (!r.permission.empty() && std::find(out.begin(), out.end(), r.permission) == out.end())
      out.push_back(r.permission);
  return out;
}

const Router::Route& Router::route_for(Request& req) const {
  auto parts = split_path(req.path);
  std::vector<std::string> decoded;
  decoded.reserve(parts.size());
  // Decoding comes after splitting, so a slash produced by decoding stays inside its segment and
  // cannot add one; is_safe_token then refuses it in a text parameter.
  for (auto p : parts) {
    auto d = decode_segment(p);
    if (!d) throw bad_request("请求路径无效");
    decoded.push_back(std::move(*d));
  }

  const Route* best = nullptr;
  bool path_known = false;
  for (const Route& r : routes_) {
    if (r.segments.size() != decoded.size()) continue;
    bool fits = true;
    for (std::size_t i = 0; i < decoded.size() && fits; ++i)
      if (!r.segments[i].is_param && r.segments[i].text != decoded[i]) fits = false;
    if (!fits) continue;
    // Set before the method is compared, so a known path with the wrong method answers 405 and an
    // unknown one 404.
    path_known = true;
    if (r.method != req.method) continue;
    // More fixed segments win: for /things/new, the route "/things/new" (2) beats "/things/{id}"
    // (1). On a tie the route added first stays.
    if (!best || r.literals > best->literals) best = &r;
  }
  if (!best) {
    if (path_known) throw HttpError(405, "不支持的请求方法");
    throw not_found("接口不存在");
  }

  check_body_type(req, *best);
  authenticate(req, *best);
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const Segment& s = best->segments[i];
    if (!s.is_param) continue;
    // Names that are "id" or end in "_id" must hold positive integers; other parameters must be
    // safe tokens.
    bool ok = is_id_name(s.text) ? is_positive_integer(decoded[i]) : is_safe_token(decoded[i]);
    if (!ok) throw not_found("资源不存在");
    req.params[s.text] = decoded[i];
  }
  return *best;
}

// A refusal leaves route null, because route_for throws before the assignment; on success the
// empty Response is discarded.
void Router::handle(Responder res) const {
  Request& req = res.request();
  const Route* route = nullptr;
  Response refusal = guarded(req, [&] {
    route = &route_for(req);
    return Response{};
  });
  if (!route) return res.send(std::move(refusal));
  if (route->handler) return res.answer([&] { return route->handler(req); });
  try {
    route->async_handler(req, res);
  } catch (...) {
    // An exception before the handler answered is its answer.
    const auto error = std::current_exception();
    // Rethrowing inside guarded() gives async handlers the same error mapping as plain ones. If
    // the handler had already answered, send() ignores this.
    res.send(guarded(req, [&]() -> Response { std::rethrow_exception(error); }));
  }
}

}  // namespace orvanta::http
