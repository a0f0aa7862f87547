/*
 * Turns the raw parts of a request into typed values, or throws an HttpError. Body readers form a
 * chain: fields() asks json_body(), which parses on first use and keeps the result in the request,
 * and the Fields it hands out finds members through one private lookup. Fields and the array and
 * object pointers it returns point into that kept value, so they must not outlive the request.
 * Path and query readers work on maps filled beforehand and accept a number only when the whole
 * text is one.
 */
#include "http/request.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace orvanta::http {

namespace {

// For key "age" and kind "整数" this gives "字段 age 必须是整数".
std::string field_error(std::string_view key, std::string_view kind) {
  return "字段 " + std::string(key) + " 必须是" + std::string(kind);
}

}  // namespace

// Null and absence both give nullptr, so {"a": null} and {} read alike in every reader built on
// this lookup.
const json::value* Fields::find(std::string_view key) const {
  auto it = obj_->find(key);
  if (it == obj_->end() || it->value().is_null()) return nullptr;
  return &it->value();
}

bool Fields::has(std::string_view key) const { return find(key) != nullptr; }

// A wrong type has already thrown in opt_string, so only an absent or null member reaches the
// missing-field error. An empty text counts as present.
std::string Fields::string(std::string_view key) const {
  auto v = opt_string(key);
  if (!v) throw bad_request("缺少字段 " + std::string(key));
  return *v;
}

std::int64_t Fields::integer(std::string_view key) const {
  auto v = opt_integer(key);
  if (!v) throw bad_request("缺少字段 " + std::string(key));
  return *v;
}

std::optional<std::string> Fields::opt_string(std::string_view key) const {
  const json::value* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw bad_request(field_error(key, "文本"));
  return std::string(v->get_string());
}

// A JSON number may be held as signed, unsigned or double, and each kind has its own test: 5 and
// 5.0 both give 5, while 5.5 and "5" end at the throw.
std::optional<std::int64_t> Fields::opt_integer(std::string_view key) const {
  const json::value* v = find(key);
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  // A value above the signed maximum, such as 9223372036854775808, would not survive the cast, so
  // it falls through to the 400.
  if (v->is_uint64() && v->get_uint64() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return std::int64_t(v->get_uint64());
  if (v->is_double()) {
    double d = v->get_double();
    // The bound lies below 2^53, so a whole double that passes is exact and fits the cast: 1e3
    // gives 1000. Casting a double outside the int64 range would be undefined.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return std::int64_t(d);
  }
  throw bad_request(field_error(key, "整数"));
}

// Integers are converted, so beyond 2^53 the result may be rounded to the nearest double.
std::optional<double> Fields::opt_number(std::string_view key) const {
  const json::value* v = find(key);
  if (!v) return std::nullopt;
  if (v->is_int64()) return double(v->get_int64());
  if (v->is_uint64()) return double(v->get_uint64());
  if (v->is_double()) return v->get_double();
  throw bad_request(field_error(key, "数字"));
}

std::optional<bool> Fields::opt_bool(std::string_view key) const {
  const json::value* v = find(key);
  if (!v) return std::nullopt;
  if (!v->is_bool()) throw bad_request(field_error(key, "布尔值"));
  return v->get_bool();
}

// An empty list gives a pointer to an empty array, so callers can tell it from an absent one.
const json::array* Fields::opt_array(std::string_view key) const {
  const json::value* v = find(key);
  if (!v) return nullptr;
  if (!v->is_array()) throw bad_request(field_error(key, "列表"));
  return &v->get_array();
}

const json::object* Fields::opt_object(std::string_view key) const {
  const json::value* v = find(key);
  if (!v) return nullptr;
  if (!v->is_object()) throw bad_request(field_error(key, "对象"));
  return &v->get_object();
}

// One element of another type rejects the whole field, so a partial list is never returned. An
// empty list gives an empty vector, not nullopt.
std::optional<std::vector<std::string>> Fields::opt_string_list(std::string_view key) const {
  const json::array* arr = opt_array(key);
  if (!arr) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(arr->size());
  for (const auto& el : *arr) {
    if (!el.is_string()) throw bad_request(field_error(key, "文本列表"));
    out.emplace_back(el.get_string());
  }
  return out;
}

std::optional<std::string> limited_text(const Fields& f, std::string_view key,
                                        std::size_t max_chars) {
  auto value = f.opt_string(key);
  if (!value) return value;
  std::size_t chars = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so counting the others counts code
  // points: "中a" is four bytes but two characters.
  for (unsigned char ch : *value) chars += (ch & 0xC0) != 0x80;
  if (chars > max_chars) {
    throw bad_request("字段 " + std::string(key) + " 不能超过 " + std::to_string(max_chars) +
                      " 个字符");
  }
  return value;
}

// The view refers to the string stored in headers and lasts no longer than that entry. An absent
// header and an empty one look the same to the caller.
std::string_view Request::header(std::string_view lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string_view{} : std::string_view(it->second);
}

std::string_view Request::bearer_token() const { return bearer_of(header("authorization")); }

std::string_view Request::bearer_of(std::string_view auth) {
  constexpr std::string_view kBearer = "Bearer ";
  // The prefix is compared with case, and "<=" makes a bare "Bearer " count as no token.
  if (auth.size() <= kBearer.size() || auth.substr(0, kBearer.size()) != kBearer) return {};
  return auth.substr(kBearer.size());
}

// The first success fills the mutable parsed_, and later calls return the same value. A failed
// parse stores nothing, so the next call parses and throws again.
const json::value& Request::json_body() const {
  if (!parsed_) {
    bool blank = std::all_of(body.begin(), body.end(), [](char c) {
      return c == ' ' || c == '\n' || c == '\r' || c == '\t';
    });
    if (blank) {
      parsed_ = json::object{};
    } else {
      boost::system::error_code ec;
      json::value v = json::parse(body, ec);
      if (ec) throw bad_request("请求体不是有效的 JSON");
      parsed_ = std::move(v);
    }
  }
  return *parsed_;
}

Fields Request::fields() const {
  const json::value& v = json_body();
  if (!v.is_object()) throw bad_request("请求体必须是 JSON 对象");
  return Fields(v.get_object());
}

// Trailing characters ("12x"), zero, negatives and overflow all give 404. Empty text already fails
// through ec, so text[0] is not read then.
std::int64_t Request::id_param(std::string_view name) const {
  const std::string& text = param(name);
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value <= 0 || text[0] == '+')
    throw not_found("资源不存在");
  return value;
}

// A name the route pattern lacks is a programming error, so this throws a logic_error, which
// guarded() turns into a 500 and not a 4xx.
const std::string& Request::param(std::string_view name) const {
  auto it = params.find(name);
  if (it == params.end()) throw std::logic_error("unknown path parameter");
  return it->second;
}

std::optional<std::string> Request::query_value(std::string_view name) const {
  auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

// An empty value ("?page=") counts as absent. Negative numbers pass, so range checks rest with the
// caller.
std::optional<std::int64_t> Request::query_int(std::string_view name) const {
  auto it = query.find(name);
  if (it == query.end() || it->second.empty()) return std::nullopt;
  const std::string& t = it->second;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || ptr != t.data() + t.size())
    throw bad_request("查询参数 " + std::string(name) + " 必须是整数");
  return value;
}

// Public routes leave user unset, so a call there answers 401 instead of reading an empty
// optional.
const AuthUser& Request::auth() const {
  if (!user) throw unauthorized();
  return *user;
}

Response Response::json(const json::value& value, unsigned status) {
  Response r;
  r.status = status;
  r.body = json::serialize(value);
  return r;
}

Response Response::error(unsigned status, std::string_view detail) {
  return json(json::object{{"detail", detail}}, status);
}

Response Response::message(std::string_view text, unsigned status) {
  return json(json::object{{"message", text}}, status);
}

}  // namespace orvanta::http
