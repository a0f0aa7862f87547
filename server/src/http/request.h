// The request context a route handler receives, and the JSON answer it returns.
//
//   Request: method, decoded path, query values, path parameters ({id} etc.),
//   headers, raw body, the lazily parsed JSON body and, on authenticated routes,
//   the signed-in user.
//
//   Fields: typed readers over a JSON object. A missing required field or a value
//   of the wrong type throws HttpError 400 with a Chinese `detail` naming the
//   field, so handlers never see a half-valid body.
//
//   Response: status, body, content type and extra headers. Response::json()
//   is what almost every handler returns.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/errors.h"

namespace orvanta::http {

namespace json = boost::json;

class SpooledFile;  // http/spool_body.h

// The signed-in user as the auth layer resolved it from the bearer token.
struct AuthUser {
  std::int64_t id = 0;
  std::string username;
  std::string role;  // the name of a role: "super_admin", "admin", "user", "guest" or a custom one
  std::vector<std::string> permissions;  // codes the role holds, loaded by the router
  bool can(std::string_view code) const {
    for (const auto& p : permissions)
      if (p == code) return true;
    return false;
  }
};

// Typed access to the members of a JSON object (a request body).
class Fields {
 public:
  explicit Fields(const json::object& obj) : obj_(&obj) {}

  const json::object& object() const { return *obj_; }
  bool has(std::string_view key) const;  // present and not null

  // Required readers: 400 when missing, null or of the wrong type.
  std::string string(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;

  // Optional readers: nullopt when missing or null, 400 when of the wrong type.
  std::optional<std::string> opt_string(std::string_view key) const;
  std::optional<std::int64_t> opt_integer(std::string_view key) const;
  std::optional<double> opt_number(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  const json::array* opt_array(std::string_view key) const;
  const json::object* opt_object(std::string_view key) const;
  // Optional list of texts (e.g. model names); 400 if any element is not text.
  std::optional<std::vector<std::string>> opt_string_list(std::string_view key) const;

 private:
  const json::value* find(std::string_view key) const;
  const json::object* obj_;
};

// An optional text field no longer than `max_chars` characters; 400 otherwise.
std::optional<std::string> limited_text(const Fields& f, std::string_view key,
                                        std::size_t max_chars);

struct Request {
  std::string method;                                       // upper case: "GET", "POST", ...
  std::string path;                                         // without the query string, not decoded
  std::string target;                                       // as received
  std::map<std::string, std::string, std::less<>> query;    // form-decoded
  std::map<std::string, std::string, std::less<>> params;   // path parameters, decoded
  std::map<std::string, std::string, std::less<>> headers;  // names lower case
  std::string body;
  // The body's file instead of `body`, on targets whose bodies are spooled to
  // disk (ServerConfig::spool_dir_for); null otherwise or without a body.
  std::shared_ptr<const SpooledFile> body_file;
  std::string remote_address;    // the peer's IP address as text; "" when unknown
  std::optional<AuthUser> user;  // set on authenticated routes

  // The header value or "" when absent (name in lower case).
  std::string_view header(std::string_view lower_name) const;
  // The token of an "Authorization: Bearer …" header, or "" when there is none.
  std::string_view bearer_token() const;
  static std::string_view bearer_of(std::string_view authorization);

  // The body parsed as JSON. An empty body counts as an empty object so that
  // action calls without a body work. 400 "请求体不是有效的 JSON" otherwise.
  const json::value& json_body() const;
  // The body as an object with typed readers; 400 when it is not an object.
  Fields fields() const;

  // A path parameter that must be a positive integer ({id}); 404 otherwise.
  std::int64_t id_param(std::string_view name = "id") const;
  // A path parameter as text (already checked against the safe-token rule).
  const std::string& param(std::string_view name) const;

  // Query readers. Absent → nullopt; present but not a number → 400.
  std::optional<std::string> query_value(std::string_view name) const;
  std::optional<std::int64_t> query_int(std::string_view name) const;

  // The signed-in user; only valid on authenticated routes.
  const AuthUser& auth() const;

 private:
  mutable std::optional<json::value> parsed_;
  mutable std::optional<json::object> empty_;
};

struct Response {
  unsigned status = 200;
  std::string body;
  std::string file;  // when set, the body is this file, sent from disk in pieces
  std::string content_type = "application/json; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;

  static Response json(const json::value& value, unsigned status = 200);
  static Response error(unsigned status, std::string_view detail);
  // {"message": text} — the answer of action calls whose content is informative.
  static Response message(std::string_view text, unsigned status = 200);
};

}  // namespace orvanta::http
