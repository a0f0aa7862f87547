/*
 * Gathers the input of a routing decision from the database. load_route_input() copies the
 * member's fields, resolves its instance either by numeric id or as a running platform instance,
 * and then loads the owner's model configurations. The ids named by the instance record become a
 * preference list that decides the order of those configurations.
 */
#include "agents/route_context.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "instances/instances.h"
#include "model_configs/model_configs.h"
#include "platform_instances/as_instances.h"
#include "text/fields.h"

namespace orvanta::agents {

namespace json = boost::json;

namespace {

// An identifier given as a number or as decimal text.
std::optional<std::int64_t> id_of(const json::value* v) {
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  // An unsigned value above the signed range is not converted; it falls through to the string test
  // and gives no id.
  if (v->is_uint64() && v->get_uint64() <= INT64_MAX)
    return static_cast<std::int64_t>(v->get_uint64());
  if (!v->is_string()) return std::nullopt;
  const auto& s = v->get_string();
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be the number: "42" gives 42, while "42a", " 42" and an empty text give
  // nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

InstanceInfo instance_info(std::int64_t id, const json::object& record) {
  InstanceInfo info;
  info.id = id;
  info.name = text::field(record, "name");
  info.status = text::field(record, "status");
  const auto* port = record.if_contains("port");
  // A port that is missing or not a signed integer is passed on as 0.
  info.address =
      probe::instance_address(text::field(record, "connection_mode"), text::field(record, "host"),
                              port && port->is_int64() ? port->get_int64() : 0,
                              text::field(record, "instance_url"), text::field(record, "token"));
  info.bound_config_id = id_of(record.if_contains("bound_model_config_id"));
  return info;
}

}  // namespace

// An id that is both bound and listed appears twice. The ranking in load_route_input() uses its
// first place, so the bound configuration keeps the lead.
std::vector<std::int64_t> instance_config_ids(const json::object& record) {
  std::vector<std::int64_t> out;
  if (auto bound = id_of(record.if_contains("bound_model_config_id"))) out.push_back(*bound);
  if (const auto* list = record.if_contains("model_config_ids"); list && list->is_array()) {
    for (const auto& v : list->get_array()) {
      if (auto listed = id_of(&v)) out.push_back(*listed);
    }
  }
  return out;
}

ModelConfigKey config_key(const json::object& record) {
  ModelConfigKey k;
  // A record without a readable id gets 0.
  k.id = id_of(record.if_contains("id")).value_or(0);
  k.name = text::field(record, "name");
  k.provider = text::field(record, "provider");
  k.base_url = text::field(record, "base_url");
  k.api_key = text::field(record, "api_key");
  k.default_model = text::field(record, "default_model");
  const auto* active = record.if_contains("is_active");
  // A configuration is inactive only when is_active is an explicit false.
  k.active = !active || !active->is_bool() || active->get_bool();
  if (const auto* models = record.if_contains("models"); models && models->is_array()) {
    for (const auto& m : models->get_array()) {
      // The list may mix plain names and objects with an "id"; objects without one, and other
      // types, are skipped.
      if (m.is_string()) k.models.emplace_back(m.get_string());
      if (m.is_object()) {
        const auto id = text::field(m.get_object(), "id");
        if (!id.empty()) k.models.push_back(id);
      }
    }
  }
  return k;
}

RouteInput load_route_input(db::Connection& c, const http::AuthUser& owner,
                            const json::object& member) {
  RouteInput in;
  in.member_id = text::field(member, "id");
  in.member_name = text::field(member, "name");
  if (in.member_name.empty()) in.member_name = text::field(member, "nickname");
  in.role = text::field(member, "role");
  in.role_name = text::field(member, "roleName");
  in.model = text::field(member, "model_config_id");
  std::vector<std::int64_t> preferred;
  // The form of instance_id picks the lookup. A number or decimal text is searched among the
  // owner's instances, and when it is not found the platform lookup is not tried; any other value
  // goes to the platform lookup.
  if (const auto id = id_of(member.if_contains("instance_id"))) {
    if (const auto record = find_instance(c, owner.id, *id)) {
      in.instance = instance_info(*id, *record);
      preferred = instance_config_ids(*record);
    }
  } else if (const auto managed = platform_instances::running_as_instance(
                 c, owner.id, text::field(member, "instance_id"))) {
    // The token is kept beside the managed record, so it is put into a copy, where instance_info()
    // reads it to build the address.
    auto record = managed->record;
    record["token"] = managed->token;
    // There is no numeric id on this branch, so 0 fills its place.
    in.instance = instance_info(0, record);
    preferred = instance_config_ids(record);
  }

  for (const auto& record : model_configs_with_keys(c, owner))
    in.configs.push_back(config_key(record));
  // Preferred first, in the instance's order; the others keep theirs.
  auto rank = [&](const ModelConfigKey& k) {
    // An id that is not preferred gets the list's size as its rank, which is after every preferred
    // one. With preferred 7, 3 and configurations 3, 5, 7, 9 the ranks are 1, 2, 0, 2, and the
    // result is 7, 3, 5, 9.
    const auto it = std::find(preferred.begin(), preferred.end(), k.id);
    return static_cast<std::size_t>(it - preferred.begin());
  };
  // The sort must be stable, because all configurations outside the preference list share one rank
  // and would otherwise lose their order.
  std::stable_sort(
      in.configs.begin(), in.configs.end(),
      [&](const ModelConfigKey& a, const ModelConfigKey& b) { return rank(a) < rank(b); });
  return in;
}

}  // namespace orvanta::agents
