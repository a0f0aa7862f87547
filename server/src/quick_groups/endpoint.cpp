#include <algorithm>
#include <iostream>

#include "agents/agent_call.h"
#include "agents/route_context.h"
#include "app.h"
#include "chat/chat_request.h"
#include "chat/runners.h"
#include "permissions/catalogue.h"
#include "quick_groups/binding.h"
#include "quick_groups/plan.h"
#include "quick_groups/quick_groups.h"
#include "quick_groups/request.h"
#include "quick_groups/store.h"

namespace orvanta {
namespace quick_groups {

namespace json = boost::json;

namespace {

constexpr const char* kAnalystId = "quick-group-analyst";
constexpr const char* kAnalystName = "任务分析";
// Instance and model pairs tried for the analysis, in the candidates' order.
constexpr std::size_t kAnalystTries = 8;

// The member record that analyses the task: the first instance and model
// whose call would go straight to a provider or through an online instance.
std::optional<json::object> analyst(db::Connection& c, const http::AuthUser& user,
                                    const std::vector<Candidate>& candidates) {
  std::size_t tries = 0;
  for (const auto& cand : candidates) {
    for (const auto& model : cand.models) {
      if (tries++ == kAnalystTries) return std::nullopt;
      json::object member{{"id", kAnalystId},
                          {"name", kAnalystName},
                          {"role", "analyst"},
                          {"roleName", kAnalystName},
                          {"instance_id", cand.instance_id},
                          {"model_config_id", model.model}};
      const auto decision = agents::decide_route(agents::load_route_input(c, user, member));
      if (decision.possible() && (decision.route == agents::Route::direct || cand.online)) {
        return member;
      }
    }
  }
  return std::nullopt;
}

http::Response build(App& app, const http::AuthUser& user, const QuickGroupRequest& in, Plan plan) {
  const auto now = iso_utc(app.clock.now_ms());
  return http::Response::json(app.db.transaction([&](db::Connection& c) {
    return store_team(c, user, in, std::move(plan), now);
  }),
                              201);
}

Plan rule_plan(const QuickGroupRequest& in) { return {rule_roles(in.task, in.preferred), {}}; }

// Asks the model for a plan and answers once it has replied (or failed).
void analyse(App& app, std::shared_ptr<const QuickGroupRequest> in, json::object member,
             http::Responder res) {
  auto req = std::make_shared<agents::AgentRequest>();
  req->app = &app;
  req->user = res.request().auth();
  req->route_group_name = "一键创建";
  req->member = std::move(member);
  req->message = in->task;
  req->limits = chat::limits_of(app);
  req->limits.total = std::min<std::chrono::milliseconds>(req->limits.total, kAnalysisTotal);
  req->prompt = analysis_prompt(in->task, in->preferred);
  const auto user = req->user;
  auto on_done = [&app, in, user, res](agents::CallOutcome outcome) {
    if (!outcome.ok && outcome.error == chat::kClientGone) return;
    std::optional<Plan> plan;
    if (outcome.ok) plan = parse_model_plan(outcome.text, in->task, in->preferred);
    if (!plan) {
      // The reason stays in the route record: an upstream's error text may
      // echo part of a key.
      std::cerr << "[quick-groups] " << (outcome.ok ? "模型的分析结果无效" : "模型分析失败")
                << "，改用关键词规则" << std::endl;
      plan = rule_plan(*in);
    }
    res.answer([&] { return build(app, user, *in, std::move(*plan)); });
  };
  auto call = agents::AgentCall::create(req, nullptr, std::move(on_done));
  res.on_disconnect([weak = std::weak_ptr<agents::AgentCall>(call)] {
    if (auto c = weak.lock()) c->cancel(chat::kClientGone);
  });
  call->start();
}

}  // namespace
}  // namespace quick_groups

void install_quick_groups(App& app) {
  using namespace quick_groups;
  app.router.post_async(
      "/api/quick-groups", http::Access::need(perm::kGroupsWrite),
      [&app](http::Request& req, http::Responder res) {
        auto in = std::make_shared<const QuickGroupRequest>(read_quick_group_request(req));
        const auto& user = req.auth();
        auto member = app.db.run([&](db::Connection& c) -> std::optional<json::object> {
          const auto candidates = load_candidates(c, user);
          // No instance, or too few models for the presets: 400 before any analysis.
          bind_members(candidates, in->presets.size(), in->allow_reuse);
          if (!in->presets.empty()) return std::nullopt;
          return analyst(c, user, candidates);
        });
        if (!in->presets.empty()) return res.send(build(app, user, *in, {in->presets, {}}));
        if (!member) return res.send(build(app, user, *in, rule_plan(*in)));
        analyse(app, std::move(in), std::move(*member), std::move(res));
      });
}

}  // namespace orvanta
