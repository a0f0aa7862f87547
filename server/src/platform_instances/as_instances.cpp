/*
 * Turns an owner's running rows of platform_instances into AsInstance values. Both lookups share
 * one SELECT, so neither returns another owner's row or one that is not running, and both build
 * the result in read_row(), which depends on that column order.
 */
#include "platform_instances/as_instances.h"

#include <charconv>

namespace orvanta::platform_instances {

namespace json = boost::json;

namespace {

constexpr const char* kSelect =
    "SELECT id, name, port, token, model_config_id, updated_at FROM platform_instances "
    "WHERE owner_id = ? AND status = 'running' ";

AsInstance read_row(const db::Statement& st) {
  AsInstance a;
  a.port = static_cast<std::uint16_t>(st.int64(2));
  // The token stays beside the record and is not put into the JSON.
  a.token = st.text(3);
  const auto config = st.opt_int64(4);
  // A config id of 7 gives the list [7] and a bound id of 7; NULL gives an empty list and null.
  json::array config_ids;
  if (config) config_ids.push_back(*config);
  a.record = json::object{
      {"id", std::string(kManagedIdPrefix) + std::to_string(st.int64(0))},
      {"name", st.text(1)},
      {"host", "127.0.0.1"},
      {"port", static_cast<std::int64_t>(a.port)},
      {"connection_mode", "host-port"},
      {"group", "托管"},
      {"managed", true},
      {"status", "online"},
      {"tasks", json::array()},
      {"resource", "平台托管实例"},
      {"model_config_ids", std::move(config_ids)},
      {"bound_model_config_id", config ? json::value(*config) : json::value(nullptr)},
      {"last_active", st.text(5)},
      {"messages", json::array()},
  };
  return a;
}

}  // namespace

std::vector<AsInstance> running_as_instances(db::Connection& c, std::int64_t owner) {
  std::vector<AsInstance> out;
  auto st = c.prepare(std::string(kSelect) + "ORDER BY id");
  st.bind_all(owner);
  while (st.step()) out.push_back(read_row(st));
  return out;
}

std::optional<AsInstance> running_as_instance(db::Connection& c, std::int64_t owner,
                                              std::string_view id) {
  if (!id.starts_with(kManagedIdPrefix)) return std::nullopt;
  id.remove_prefix(kManagedIdPrefix.size());
  std::int64_t managed = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), managed);
  // The whole rest must be a number: from_chars stops at the "x" of "12x", so end falls short and
  // the id is unknown. Empty or overflowing digits set ec.
  if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
  auto st = c.prepare(std::string(kSelect) + "AND id = ?");
  st.bind_all(owner, managed);
  if (!st.step()) return std::nullopt;
  return read_row(st);
}

}  // namespace orvanta::platform_instances
