// Reading texts out of JSON records whose shape the server does not control
// (stored members, messages, templates).
#pragma once

#include <boost/json.hpp>
#include <string>
#include <string_view>

namespace orvanta::text {

// The member `key` of `o` when it is a text, else "".
inline std::string field(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace orvanta::text
