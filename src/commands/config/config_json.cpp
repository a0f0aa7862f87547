/*
 * Turns configuration text into typed records and back. Reading has two stages: parse_strict
 * drives StrictHandler, which assembles a json::value on a value stack, and Reader then walks that
 * value while keeping the path of the field it is in, so a ShapeError can name the spot.
 * parse_config joins the stages and returns either failure as text. Writing goes through Writer,
 * which tracks open brackets to place commas and indentation; config_to_value parses that same
 * text again. Field names are spelled out on both the reading and the writing side, so a change to
 * one needs the same change in the other.
 */
#include "commands/config/config_json.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_stack.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "commands/common/json_describe.h"
#include "commands/common/text.h"

namespace orvanta::config {
namespace json = boost::json;

namespace {

// Builds a json::value like boost's own parser does, but refuses a key that
// appears twice in one object and reads floating-point numbers exactly.
class StrictHandler {
 public:
  // basic_parser requires these four limits from its handler; the largest size_t amounts to no
  // limit.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  // Finished values wait here until their container closes; push_object(n) and push_array(n) then
  // fold the last n members into one value. A callback that skipped its push would upset those
  // counts.
  json::value_stack st;
  std::string failure;  // set when the handler itself stops the parse

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    // Each open object gets its own key set, so a name may recur in a nested or sibling object.
    keys_.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t n, json::error_code&) {
    keys_.pop_back();
    st.push_object(n);
    return true;
  }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t n, json::error_code&) {
    st.push_array(n);
    return true;
  }
  // The parser may deliver a key in pieces. They are collected twice: in key_ for the duplicate
  // check and on the stack for the value being built.
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    key_.append(s.data(), s.size());
    st.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
    key_.append(s.data(), s.size());
    // insert reports false when the name is already in the innermost object's set. Setting ec and
    // returning false stops the parse, and parse_strict prefers the text in failure over the
    // generic message of ec.
    if (!keys_.back().insert(key_).second) {
      failure = "duplicate field `" + key_ + "`";
      ec = std::make_error_code(std::errc::invalid_argument);
      return false;
    }
    // Must be emptied before the next key starts, or the two names would run together.
    key_.clear();
    st.push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
    // The parser has already converted the integer, so any pieces gathered by on_number_part are
    // dropped here to keep them out of the next number.
    number_.clear();
    st.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
    number_.clear();
    st.push_uint64(u);
    return true;
  }
  // Joins the last piece to the earlier ones and converts the whole literal again with from_chars,
  // which rounds correctly. If that fails or stops early, for instance on a value out of range for
  // a double, the parser's own d is kept.
  bool on_double(double d, json::string_view s, json::error_code&) {
    number_.append(s.data(), s.size());
    double exact;
    auto [end, err] = std::from_chars(number_.data(), number_.data() + number_.size(), exact);
    if (err == std::errc() && end == number_.data() + number_.size()) d = exact;
    number_.clear();
    st.push_double(d);
    return true;
  }
  bool on_bool(bool b, json::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(json::error_code&) {
    st.push_null();
    return true;
  }
  // The handler interface asks for both comment callbacks, but the default parse options used by
  // parse_strict reject comments as syntax errors.
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  // The back element belongs to the innermost open object.
  std::vector<std::set<std::string>> keys_;
  // One buffer is enough despite nesting, because a key is complete and cleared before its value
  // begins.
  std::string key_;
  std::string number_;
};

std::string position(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// One JSON value with nothing but white space after it, or the reader's error.
std::variant<json::value, std::string> parse_strict(std::string_view text) {
  json::basic_parser<StrictHandler> parser{json::parse_options{}};
  json::error_code ec;
  // The false argument says no more input will follow, so text that ends early is an error instead
  // of a wait for the rest. n is the number of bytes consumed, which on an error locates the place
  // to report.
  const std::size_t n = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) {
    const std::string& why = parser.handler().failure;
    return (why.empty() ? ec.message() : why) + position(text, n);
  }
  // write_some may return successfully with input left over, so anything but white space after the
  // value has to be refused here.
  const std::size_t rest = text.find_first_not_of(" \t\r\n", n);
  if (rest != std::string_view::npos) return "trailing characters" + position(text, rest);
  return parser.handler().st.release();
}

// Carries a finished message from deep inside Reader up to parse_config, which catches it and
// returns the text.
class ShapeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string describe(const json::value& v) { return describe_json_value(v); }

// Reads typed fields out of a json::value, naming the place of any mismatch.
class Reader {
 public:
  ConfigData config_data(const json::value& v) {
    const json::object& o = object(v, "struct ConfigData");
    ConfigData out;
    const json::array& list = array(required(o, "instances"));
    // This first path piece has no leading dot because it starts the path. The pushes and pops
    // here are manual; an exception may skip the pops, since parse_config discards the Reader with
    // it.
    path_.push_back("instances");
    for (std::size_t i = 0; i < list.size(); ++i) {
      path_.push_back(index_part(i));
      out.instances.push_back(instance(list[i]));
      path_.pop_back();
    }
    path_.pop_back();
    out.config = app_config(required(o, "config"));
    return out;
  }

 private:
  // Fields are read in a fixed order and the first mismatch throws, so a record with several
  // errors reports just the earliest in this order.
  OpenClawInstance instance(const json::value& v) {
    const json::object& o = object(v, "struct OpenClawInstance");
    OpenClawInstance out;
    out.id = string(o, "id");
    out.name = string(o, "name");
    out.host = string(o, "host");
    // The cast cannot lose bits, because integer has already refused values above 65535.
    out.port = static_cast<std::uint16_t>(integer(o, "port", 65535, "u16"));
    out.token = optional_string(o, "token");
    out.instanceUrl = optional_string(o, "instanceUrl");
    out.connectionMode = optional_string(o, "connectionMode");
    out.group = string(o, "group");
    out.tasks = strings(o, "tasks");
    out.models = strings(o, "models");
    out.resource = string(o, "resource");
    out.status = string(o, "status");
    out.lastActive = string(o, "lastActive");
    // A missing or null `resourceUsage` leaves the optional empty, but once an object is given,
    // cpu, memory and taskQueue become mandatory.
    if (const json::value* usage = present(o, "resourceUsage")) {
      Scope scope(*this, ".resourceUsage");
      const json::object& u = object(*usage, "struct ResourceUsage");
      ResourceUsage r;
      r.cpu = number(u, "cpu");
      r.memory = number(u, "memory");
      if (const json::value* gpu = present(u, "gpu")) {
        Scope field(*this, ".gpu");
        r.gpu = as_float(*gpu);
      }
      r.taskQueue = u32(u, "taskQueue");
      out.resourceUsage = r;
    }
    return out;
  }

  AppConfig app_config(const json::value& v) {
    Scope scope(*this, ".config");
    const json::object& o = object(v, "struct AppConfig");
    AppConfig out;
    out.theme = string(o, "theme");
    out.refreshInterval = u32(o, "refreshInterval");
    // Lives until the function returns, so the path reads config.windowSize while the object,
    // width and height are checked.
    Scope size_scope(*this, ".windowSize");
    const json::object& w = object(required(o, "windowSize"), "struct WindowSize");
    out.windowSize.width = u32(w, "width");
    out.windowSize.height = u32(w, "height");
    return out;
  }

  // "[i]", appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict
  // for "[" + std::to_string(i).
  static std::string index_part(std::size_t i) {
    return std::string("[").append(std::to_string(i)).append("]");
  }

  // Adds one path piece for the length of a block and removes it on every exit. During a throw the
  // piece is removed only after fail has built its message, so the message still has the full
  // path. Scopes must nest, since the destructor pops whatever is last.
  struct Scope {
    Scope(Reader& r, std::string part) : reader(r) { reader.path_.push_back(std::move(part)); }
    ~Scope() { reader.path_.pop_back(); }
    Reader& reader;
  };

  // Joins the path pieces and drops a leading dot: ".config" and ".windowSize" become
  // "config.windowSize". With an empty path the reason stands alone, without " at ".
  [[noreturn]] void fail(const std::string& why) {
    std::string where;
    for (const auto& part : path_) where += part;
    if (!where.empty() && where[0] == '.') where.erase(0, 1);
    throw ShapeError(where.empty() ? why : why + " at " + where);
  }

  [[noreturn]] void mismatch(const json::value& v, std::string_view expected) {
    fail("invalid type: " + describe(v) + ", expected " + std::string(expected));
  }

  const json::object& object(const json::value& v, std::string_view what) {
    if (!v.is_object()) mismatch(v, what);
    return v.get_object();
  }

  const json::array& array(const json::value& v) {
    if (!v.is_array()) mismatch(v, "a sequence");
    return v.get_array();
  }

  // Only absence counts as missing; a null is returned like any other value and then fails the
  // caller's type check. Callers look the key up before adding it to the path, so a missing `id`
  // is reported at instances[0], while a wrongly typed one is reported at instances[0].id.
  const json::value& required(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    if (!v) fail("missing field `" + std::string(key) + "`");
    return *v;
  }

  // The value of an optional field, or null when it is missing or null.
  static const json::value* present(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    return v && !v->is_null() ? v : nullptr;
  }

  std::string string(const json::object& o, std::string_view key) {
    const json::value& v = required(o, key);
    Scope scope(*this, "." + std::string(key));
    if (!v.is_string()) mismatch(v, "a string");
    return std::string(v.get_string());
  }

  // Tolerates a missing or null value but not a wrong type: a `token` of 5 is still an error.
  std::optional<std::string> optional_string(const json::object& o, std::string_view key) {
    const json::value* v = present(o, key);
    if (!v) return std::nullopt;
    Scope scope(*this, "." + std::string(key));
    if (!v->is_string()) mismatch(*v, "a string");
    return std::string(v->get_string());
  }

  std::vector<std::string> strings(const json::object& o, std::string_view key) {
    const json::value& v = required(o, key);
    Scope scope(*this, "." + std::string(key));
    std::vector<std::string> out;
    const json::array& list = array(v);
    for (std::size_t i = 0; i < list.size(); ++i) {
      Scope item(*this, index_part(i));
      if (!list[i].is_string()) mismatch(list[i], "a string");
      out.emplace_back(list[i].get_string());
    }
    return out;
  }

  // Returns the value if it lies within 0 to max. An integer outside that range is an "invalid
  // value", whereas another kind, such as 1.0, is an "invalid type". With max 65535, 70000 gives
  // "invalid value: integer `70000`, expected u16".
  std::uint64_t integer(const json::object& o, std::string_view key, std::uint64_t max,
                        std::string_view type) {
    const json::value& v = required(o, key);
    Scope scope(*this, "." + std::string(key));
    if (v.is_int64() && v.get_int64() >= 0 && static_cast<std::uint64_t>(v.get_int64()) <= max) {
      return static_cast<std::uint64_t>(v.get_int64());
    }
    // The parser uses the unsigned kind for integers too large for int64, so both kinds have to be
    // checked.
    if (v.is_uint64() && v.get_uint64() <= max) return v.get_uint64();
    if (v.is_int64() || v.is_uint64())
      fail("invalid value: " + describe(v) + ", expected " + std::string(type));
    mismatch(v, type);
  }

  std::uint32_t u32(const json::object& o, std::string_view key) {
    return static_cast<std::uint32_t>(integer(o, key, 4294967295u, "u32"));
  }

  // Accepts integers as well, because a file may say 1 where 1.0 is meant. Narrowing to 32 bits
  // happens here, after the text was read as a double.
  float as_float(const json::value& v) {
    if (v.is_double()) return static_cast<float>(v.get_double());
    if (v.is_int64()) return static_cast<float>(v.get_int64());
    if (v.is_uint64()) return static_cast<float>(v.get_uint64());
    mismatch(v, "f32");
  }

  float number(const json::object& o, std::string_view key) {
    const json::value& v = required(o, key);
    Scope scope(*this, "." + std::string(key));
    return as_float(v);
  }

  // Pieces such as "instances", "[0]" and ".port", outermost first; the separators are part of the
  // pieces.
  std::vector<std::string> path_;
};

void write_string(std::string& out, std::string_view s) {
  out += '"';
  text::append_escaped(out, s, text::Escapes::kJson);
  out += '"';
}

// Writes JSON objects and lists one member per line with a two-space indent.
class Writer {
 public:
  // Moves the text out, so this has to be the last call on a Writer.
  std::string take() { return std::move(out_); }

  void open(char bracket) {
    out_ += bracket;
    first_.push_back(true);
  }
  // The level is popped before the line break, which puts the bracket at its parent's indent. An
  // empty container gets no line break at all and comes out as "[]".
  void close(char bracket) {
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) newline();
    out_ += bracket;
  }
  void key(std::string_view k) {
    item();
    write_string(out_, k);
    out_ += ": ";
  }
  // Starts a member: a comma unless it is the first at this level, then a new indented line. key
  // calls this itself, so object members need no separate call, but list elements do. At least one
  // bracket must be open.
  void item() {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    newline();
  }
  void raw(std::string_view s) { out_ += s; }
  void string(std::string_view s) { write_string(out_, s); }
  void field(std::string_view k, std::string_view s) {
    key(k);
    string(s);
  }
  void field(std::string_view k, std::uint64_t n) {
    key(k);
    raw(std::to_string(n));
  }
  void float_field(std::string_view k, float f) {
    key(k);
    raw(format_float(f));
  }
  // Without a value nothing is written, not even the key, so no stray comma or null appears.
  void optional_field(std::string_view k, const std::optional<std::string>& s) {
    if (s) field(k, *s);
  }
  void list(std::string_view k, const std::vector<std::string>& items) {
    key(k);
    open('[');
    for (const auto& s : items) {
      item();
      string(s);
    }
    close(']');
  }

 private:
  // Indents two spaces per open bracket: inside an object within a list within the root object,
  // that is six.
  void newline() {
    out_ += '\n';
    out_.append(2 * first_.size(), ' ');
  }

  std::string out_;
  // One entry per open bracket, true until that container receives its first member; its size
  // doubles as the nesting depth.
  std::vector<bool> first_;
};

}  // namespace

// Syntax errors and duplicate keys come back from parse_strict as text; shape errors arrive as
// exceptions and are turned into text here. Either way the caller receives a string in the
// variant.
ParseResult parse_config(std::string_view text) {
  auto parsed = parse_strict(text);
  if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
  try {
    return Reader().config_data(std::get<json::value>(parsed));
  } catch (const ShapeError& e) {
    return std::string(e.what());
  }
}

std::string format_float(float value) {
  if (!std::isfinite(value)) return "null";
  char buf[48];
  // Without a precision argument to_chars picks the shortest digits that identify this float, so
  // 0.1f gives "0.1" and not the digits of its double expansion.
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  std::string s(buf, end);
  const auto e = s.find('e');
  if (e == std::string::npos) {
    // Marks whole numbers as floating point: "3" becomes "3.0" and "-0" becomes "-0.0".
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  // "1e+20" -> "1e20", "1e-07" -> "1e-7"
  std::string mantissa = s.substr(0, e), exponent = s.substr(e + 1);
  std::string sign;
  if (exponent[0] == '+' || exponent[0] == '-') {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  // Strips leading zeros but keeps at least one digit: "07" becomes "7", while for all zeros
  // find_first_not_of returns npos and min limits the erase to size - 1.
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return mantissa + "e" + sign + exponent;
}

// The order of calls is the order of keys in the file. Every open needs its matching close, and
// each value must directly follow its key or item call.
std::string write_config_json(const ConfigData& data) {
  Writer w;
  w.open('{');
  w.key("instances");
  w.open('[');
  for (const auto& inst : data.instances) {
    w.item();
    w.open('{');
    w.field("id", inst.id);
    w.field("name", inst.name);
    w.field("host", inst.host);
    w.field("port", inst.port);
    w.optional_field("token", inst.token);
    w.optional_field("instanceUrl", inst.instanceUrl);
    w.optional_field("connectionMode", inst.connectionMode);
    w.field("group", inst.group);
    w.list("tasks", inst.tasks);
    w.list("models", inst.models);
    w.field("resource", inst.resource);
    w.field("status", inst.status);
    w.field("lastActive", inst.lastActive);
    if (inst.resourceUsage) {
      const ResourceUsage& u = *inst.resourceUsage;
      w.key("resourceUsage");
      w.open('{');
      w.float_field("cpu", u.cpu);
      w.float_field("memory", u.memory);
      if (u.gpu) w.float_field("gpu", *u.gpu);
      w.field("taskQueue", u.taskQueue);
      w.close('}');
    }
    w.close('}');
  }
  w.close(']');
  w.key("config");
  w.open('{');
  w.field("theme", data.config.theme);
  w.field("refreshInterval", data.config.refreshInterval);
  w.key("windowSize");
  w.open('{');
  w.field("width", data.config.windowSize.width);
  w.field("height", data.config.windowSize.height);
  w.close('}');
  w.close('}');
  w.close('}');
  return w.take();
}

json::value config_to_value(const ConfigData& data) {
  // Through the file form, so the page sees exactly what the file would hold
  // (floats in their short form, absent optional fields left out).
  return json::parse(write_config_json(data));
}

}  // namespace orvanta::config
