/*
 * Sorts a member's role into one of three types, then turns that type, the member's instance and
 * the candidate configurations into a route with a reason. decide_route fills in both targets
 * before it chooses, so a failed decision can switch to its other target without reading the input
 * again. Both route targets are optional, and possible() tells whether the chosen one exists. No
 * state is kept between calls; the lookups scan small constant tables in order.
 */
#include "agents/routing.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace orvanta::agents {
namespace {

// Role keys of the groups screen and of quick groups.
constexpr std::array<std::string_view, 7> kExecutorKeys{
    "frontend", "backend", "tester", "devops", "developer", "fullstack", "engineer"};
constexpr std::array<std::string_view, 8> kAdvisorKeys{"product",  "architect",  "analyst",
                                                       "writer",   "researcher", "designer",
                                                       "reviewer", "coordinator"};

// Words of role names, for members without a known key. Executor words are
// looked for first: "数据工程师" builds, "数据分析师" advises.
constexpr std::array<std::string_view, 8> kExecutorWords{"工程师", "开发",   "测试",   "运维",
                                                         "部署",   "DevOps", "程序员", "实施"};
constexpr std::array<std::string_view, 13> kAdvisorWords{"产品", "架构", "分析", "研究", "文案",
                                                         "撰写", "写作", "设计", "策略", "规划",
                                                         "经理", "顾问", "审核"};

template <std::size_t N>
bool has_key(const std::array<std::string_view, N>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Searches for bytes anywhere in the text and is case-sensitive: a role name with "DevOps"
// matches, one with "devops" does not.
template <std::size_t N>
bool has_word(const std::array<std::string_view, N>& words, const std::string& text) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

const char* route_label(Route route) {
  return route == Route::openclaw ? "OpenClaw 网关" : "直连模型提供商";
}

struct TypeNames {
  MemberType type;
  const char* name;
  const char* label;
};
// names_of returns the third row when no type matches, so hybrid has to stay at index 2.
constexpr TypeNames kTypeNames[] = {{MemberType::executor, "executor", "执行型"},
                                    {MemberType::advisor, "advisor", "顾问型"},
                                    {MemberType::hybrid, "hybrid", "混合型"}};

const TypeNames& names_of(MemberType type) {
  for (const auto& n : kTypeNames) {
    if (n.type == type) return n;
  }
  return kTypeNames[2];
}

// The model asked for: the member's own, else the default model of the
// instance's bound configuration.
std::string resolved_model(const RouteInput& in) {
  // Past this line the instance and its bound_config_id are both known to exist, which the
  // dereference in the loop needs.
  if (!in.model.empty() || !in.instance || !in.instance->bound_config_id) return in.model;
  for (const auto& c : in.configs) {
    if (c.id == *in.instance->bound_config_id) return c.default_model;
  }
  // The bound configuration is not among the candidates. The model stays empty, usable_for then
  // refuses each configuration, and only the gateway can be used.
  return in.model;
}

}  // namespace

const char* route_name(Route route) { return route == Route::openclaw ? "openclaw" : "direct"; }

const char* member_type_name(MemberType type) { return names_of(type).name; }

// Keys win over names: role "tester" named "产品经理" is still an executor. "custom" is hybrid
// whatever its name says.
MemberType classify_role(const std::string& role, const std::string& role_name) {
  if (role == "custom") return MemberType::hybrid;
  if (has_key(kExecutorKeys, role)) return MemberType::executor;
  if (has_key(kAdvisorKeys, role)) return MemberType::advisor;
  if (has_word(kExecutorWords, role_name)) return MemberType::executor;
  if (has_word(kAdvisorWords, role_name)) return MemberType::advisor;
  return MemberType::hybrid;
}

// The model must equal a listed name exactly. An empty model is refused, so a member without a
// resolved model never gets a direct target.
bool usable_for(const ModelConfigKey& config, const std::string& model) {
  if (!config.active || model.empty()) return false;
  if (!config.base_url.starts_with("http://") && !config.base_url.starts_with("https://")) {
    return false;
  }
  if (config.api_key.empty() && config.provider != "ollama") return false;
  return std::find(config.models.begin(), config.models.end(), model) != config.models.end();
}

RouteDecision decide_route(const RouteInput& in) {
  RouteDecision d;
  d.member_type = classify_role(in.role, in.role_name);
  d.model = resolved_model(in);
  // The gateway target needs only an address, not an online status; the status matters for hybrid
  // members alone.
  if (in.instance && in.instance->address) {
    d.gateway = GatewayTarget{in.instance->id, in.instance->name, *in.instance->address};
  }
  // The first usable configuration wins, so the order of configs is the order of preference.
  for (const auto& c : in.configs) {
    if (usable_for(c, d.model)) {
      d.direct = DirectTarget{c};
      break;
    }
  }
  // Starts the reason texts: an advisor named "架构师" gives "顾问型成员（架构师）".
  const std::string who = std::string(names_of(d.member_type).label) + "成员" +
                          (in.role_name.empty() ? "" : "（" + in.role_name + "）");
  // d.gateway is set only when in.instance is, so testing it first makes the dereference valid.
  const bool online = d.gateway && in.instance->status == "online";
  switch (d.member_type) {
    case MemberType::executor:
      d.route = Route::openclaw;
      d.reason = who + "需要执行构建、部署或测试，经 OpenClaw 网关调用工具";
      // An executor keeps the gateway even while its instance is offline; only a missing address
      // moves it to the direct route. With neither target the route stays openclaw and possible()
      // is false.
      if (!d.gateway && d.direct) {
        d.route = Route::direct;
        d.reason = who + "没有可用的实例地址，直连模型提供商";
      }
      break;
    case MemberType::advisor:
      d.route = d.direct ? Route::direct : Route::openclaw;
      d.reason = d.direct
                     ? who + "只需模型推理，直连模型提供商（配置「" + d.direct->config.name + "」）"
                     : who + "没有可用的模型配置，经 OpenClaw 网关处理";
      break;
    case MemberType::hybrid:
      // An offline instance without a direct target still goes to the gateway, since that is the
      // only route left to try.
      if (online || !d.direct) {
        d.route = Route::openclaw;
        d.reason = online ? who + "的实例在线，经 OpenClaw 网关处理"
                          : who + "的实例不在线且没有可用的模型配置，仍尝试经 OpenClaw 网关";
      } else {
        d.route = Route::direct;
        d.reason = who + "的实例不在线，直连模型提供商（配置「" + d.direct->config.name + "」）";
      }
      break;
  }
  // Runs after the switch because it replaces whichever reason was set there when the chosen route
  // has no target.
  if (!d.possible()) {
    d.reason = "无法路由：成员没有可用的实例地址，也没有列出模型「" + d.model + "」的可用模型配置";
  }
  return d;
}

// Gateway failure "HTTP 502" gives the reason "OpenClaw 网关失败（HTTP 502），改为直连模型提供商". The is_fallback
// flag set on the copy stops a second switch back.
std::optional<RouteDecision> RouteDecision::fallback(const std::string& failure) const {
  if (is_fallback) return std::nullopt;
  RouteDecision other = *this;
  other.route = route == Route::openclaw ? Route::direct : Route::openclaw;
  // The route is already swapped here, so possible() tests the target of the other route.
  if (!other.possible()) return std::nullopt;
  other.is_fallback = true;
  other.reason =
      std::string(route_label(route)) + "失败（" + failure + "），改为" + route_label(other.route);
  return other;
}

}  // namespace orvanta::agents
