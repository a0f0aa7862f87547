// How a JSON value is named in a type mismatch, e.g. "integer `5`" or "map".
// Shared by the bridge's argument readers and the configuration reader.
#pragma once

#include <boost/json.hpp>
#include <charconv>
#include <string>

namespace orvanta {

inline std::string describe_json_value(const boost::json::value& v) {
  namespace json = boost::json;
  switch (v.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return std::string("boolean `") + (v.get_bool() ? "true" : "false") + "`";
    case json::kind::int64:
      return "integer `" + std::to_string(v.get_int64()) + "`";
    case json::kind::uint64:
      return "integer `" + std::to_string(v.get_uint64()) + "`";
    case json::kind::double_: {
      char buf[40];
      auto end = std::to_chars(buf, buf + sizeof buf, v.get_double()).ptr;
      return "floating point `" + std::string(buf, end) + "`";
    }
    case json::kind::string:
      return "string " + json::serialize(v);
    case json::kind::array:
      return "sequence";
    case json::kind::object:
      return "map";
  }
  return "value";
}

}  // namespace orvanta
