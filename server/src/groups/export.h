// The answer of GET /api/groups/{id}/export: a group's whole history as a
// Markdown or JSON file (groups/groups.h).
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <string_view>

#include "http/request.h"

namespace orvanta::groups {

// `format` is "markdown" or "json"; `now_ms` is the time of the export.
http::Response export_file(const boost::json::object& group, boost::json::array messages,
                           std::string_view format, std::int64_t now_ms);

}  // namespace orvanta::groups
