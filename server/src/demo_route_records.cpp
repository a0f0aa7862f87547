/*
 * Generates random but repeatable routing records for the demo group and writes them through the
 * route log. It walks 21 days up to now, draws a number of requests for each day, and gives each
 * request a time, a member, a route and an outcome. All draws share one generator, so their order
 * is part of the result: adding or moving one changes the records that follow.
 */
#include "demo_route_records.h"

#include <random>

#include "agents/prices.h"
#include "agents/route_log.h"

namespace orvanta {

namespace {

constexpr int kDays = 21;
constexpr std::int64_t kDayMs = 86'400'000;

struct SeedMember {
  const char* id;
  const char* name;
  const char* type;
  double openclaw_share;  // how often this member goes through the gateway
  const char* openclaw_reason;
  const char* direct_reason;
};

// The ids must match the member ids the demo group is seeded with, or the records would name
// members it does not have.
constexpr SeedMember kMembers[] = {
    {"instance.product-member", "产品经理", "advisor", 0.15, "需要查阅项目文件，经网关执行",
     "顾问型成员，直接调用模型"},
    {"instance.architect-member", "架构师", "hybrid", 0.5, "消息涉及代码与环境，经网关执行",
     "纯讨论类问题，直接调用模型"},
    {"instance.developer-member", "开发工程师", "executor", 0.85, "执行型成员，需要工具调用",
     "简单问答，直接调用模型"},
    {"instance.tester-member", "测试工程师", "executor", 0.75, "需要运行测试，经网关执行",
     "简单问答，直接调用模型"},
};

}  // namespace

void seed_route_records(db::Connection& c, std::int64_t owner, std::int64_t group_id,
                        std::int64_t now_ms) {
  std::mt19937 rng(20261215);
  auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto chance = [&rng](double p) { return std::bernoulli_distribution(p)(rng); };
  const auto& prices = agents::PriceTable::builtin();
  const auto start = now_ms - static_cast<std::int64_t>(kDays) * kDayMs;
  for (int day = 0; day < kDays; ++day) {
    // Counted from the start day, not the calendar: days 5, 6, 12, 13, 19 and 20 are the quiet
    // ones.
    const bool weekend = day % 7 == 5 || day % 7 == 6;
    const int requests = weekend ? uniform(2, 8) : uniform(12, 30);
    for (int k = 0; k < requests; ++k) {
      // A whole second within the day. The latest possible, day 20 at 86,399 s, lands one second
      // before now_ms.
      const auto at = start + day * kDayMs + uniform(0, 86'399) * std::int64_t{1000};
      if (at > now_ms) continue;
      // The bounds are inclusive, hence the - 1: four members give 0 to 3.
      const auto& m = kMembers[uniform(0, std::size(kMembers) - 1)];
      agents::RouteRecord r;
      r.user_id = owner;
      r.group_id = group_id;
      r.group_name = "演示协作群";
      r.member_id = m.id;
      r.member_name = m.name;
      r.member_type = m.type;
      const bool openclaw = chance(m.openclaw_share);
      r.route = openclaw ? "openclaw" : "direct";
      r.reason = openclaw ? m.openclaw_reason : m.direct_reason;
      r.model = openclaw ? "openclaw" : "deepseek-chat";
      r.provider = openclaw ? "openclaw" : "deepseek";
      r.response_time_ms = openclaw ? uniform(1800, 7500) : uniform(450, 2200);
      r.success = chance(0.96);
      if (!r.success) r.error = "模型服务超时";
      r.usage = {uniform(300, 2400), r.success ? uniform(80, 900) : 0};
      // Computed last, as it reads the provider, model and usage set above; a failed request has 0
      // as its second usage count.
      r.cost_yuan = prices.cost_yuan(r.provider, r.model, r.usage);
      agents::write_route_record(c, r, at);
    }
  }
}

}  // namespace orvanta
