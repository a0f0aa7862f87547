// Which way a group member's model request goes.
//
// "openclaw": through the member's instance, an OpenClaw agent gateway that
// can use tools. "direct": straight to the model provider with a model
// configuration of the group's owner that lists the member's model.
//
// The member type follows the role: members that build, deploy or test are
// "executor" (gateway), members that advise (product, architecture,
// analysis, writing) are "advisor" (direct when a usable configuration
// exists, else the gateway), any other role is "hybrid" (gateway while its
// instance is online, else direct). When the first route fails before any
// content arrived, fallback() names the other route, tried once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "probe/address.h"

namespace orvanta::agents {

enum class Route { openclaw, direct };
enum class MemberType { executor, advisor, hybrid };

// "openclaw" / "direct"; "executor" / "advisor" / "hybrid".
const char* route_name(Route route);
const char* member_type_name(MemberType type);

// The member type of a role: `role` is the role key of the groups screen
// ("backend", "product", "custom", ...; may be empty), `role_name` its display
// name, read when the key is missing or unknown.
MemberType classify_role(const std::string& role, const std::string& role_name);

// A model configuration the owner may use, with its key (server side only).
struct ModelConfigKey {
  std::int64_t id = 0;
  std::string name;
  std::string provider;
  std::string base_url;
  std::string api_key;
  std::vector<std::string> models;
  std::string default_model;
  bool active = true;
};

struct InstanceInfo {
  std::int64_t id = 0;
  std::string name;
  std::string status;                             // "online", "offline", ...
  std::optional<probe::InstanceAddress> address;  // nothing: no usable address
  std::optional<std::int64_t> bound_config_id;
};

// Everything the decision reads about one member.
struct RouteInput {
  std::string member_id;
  std::string member_name;
  std::string role;
  std::string role_name;
  std::string model;                     // the member's model; empty: none chosen
  std::optional<InstanceInfo> instance;  // nothing: no instance of the owner
  // Candidate configurations, most preferred first (see route_context.h).
  std::vector<ModelConfigKey> configs;
};

struct GatewayTarget {
  std::int64_t instance_id = 0;
  std::string instance_name;
  probe::InstanceAddress address;
};

struct DirectTarget {
  ModelConfigKey config;
};

struct RouteDecision {
  Route route = Route::openclaw;
  MemberType member_type = MemberType::hybrid;
  std::string reason;  // Simplified Chinese, shown in the route statistics
  std::string model;   // the model asked for; may be empty on the gateway
  std::optional<GatewayTarget> gateway;
  std::optional<DirectTarget> direct;
  bool is_fallback = false;

  // The chosen route has a target. When false, `reason` says why neither
  // route can be used.
  bool possible() const {
    return route == Route::openclaw ? gateway.has_value() : direct.has_value();
  }

  // The other route, once, after this one failed before any content with
  // `failure` (a short reason); nothing when the other route has no target or
  // this decision is itself a fallback.
  std::optional<RouteDecision> fallback(const std::string& failure) const;
};

// A configuration can carry a direct call for `model`: active, an http(s)
// base address, a key (a local "ollama" configuration needs none), and
// `model` among its models.
bool usable_for(const ModelConfigKey& config, const std::string& model);

RouteDecision decide_route(const RouteInput& input);

}  // namespace orvanta::agents
