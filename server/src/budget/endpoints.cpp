/*
 * Answers the two HTTP routes of a group's budget: one reads what the group has spent, the other
 * changes its limits. Both look up the group through the same ownership check, on the connection
 * that then reads or writes its data. A change loads the stored budget, lays the body's keys over
 * it, saves it and answers from the saved row, all in one transaction. The tables are migrated
 * before the routes that query them are registered.
 */
#include <cmath>

#include "budget/budget.h"
#include "budget/ledger.h"
#include "budget/store.h"
#include "groups/groups.h"
#include "modules.h"
#include "permissions/catalogue.h"

namespace orvanta {

namespace {

// The caller's own group {id}; 404 for anybody else's.
std::int64_t own_group_id(db::Connection& c, const Request& req) {
  const auto id = req.id_param();
  if (!group_visible(c, req.auth().id, id)) throw http::not_found("群组不存在");
  return id;
}

// The budget with the body's keys applied; 400 for a value out of range.
budget::GroupBudget changed_budget(budget::GroupBudget b, const json::object& body) {
  // Null clears the limit, while 0 is a real limit that a spend of 0 already reaches.
  if (const auto* v = body.if_contains("limit_yuan")) {
    if (v->is_null()) {
      b.limit_yuan.reset();
    } else if (v->is_number() && std::isfinite(v->to_number<double>()) &&
               v->to_number<double>() >= 0) {
      b.limit_yuan = v->to_number<double>();
    } else {
      throw http::bad_request("预算上限需要是不小于 0 的数字（元），或留空表示不限");
    }
  }
  if (const auto* v = body.if_contains("handoff_limit")) {
    // Only JSON integers pass: 20.0 parses as a double and is refused, although its value is
    // whole.
    const bool whole = v->is_int64() || v->is_uint64();
    const auto n = whole ? v->to_number<std::int64_t>() : 0;
    if (!whole || n < 1 || n > budget::kMaxHandoffLimit) {
      throw http::bad_request("自动流转次数上限需要是 1 到 " +
                              std::to_string(budget::kMaxHandoffLimit) + " 之间的整数");
    }
    b.handoff_limit = static_cast<int>(n);
  }
  return b;
}

Response usage(App& app, Request& req) {
  const auto now = app.clock.now_ms();
  return Response::json(app.db.run(
      [&](db::Connection& c) { return budget::group_usage(c, own_group_id(c, req), now); }));
}

Response put_budget(App& app, Request& req) {
  const auto& body = req.fields().object();
  return Response::json(app.db.transaction([&](db::Connection& c) {
    const auto id = own_group_id(c, req);
    // A bad value makes changed_budget throw before the save, so the stored budget stays as it
    // was.
    budget::save_group_budget(c, id, changed_budget(budget::load_group_budget(c, id), body));
    return budget::budget_json(c, id);
  }));
}

}  // namespace

void install_budget(App& app) {
  budget::migrate(app.db);
  auto& r = app.router;
  r.get("/api/groups/{id}/usage", Access::need(perm::kGroupsRead), with_app(app, usage));
  r.put("/api/groups/{id}/budget", Access::need(perm::kGroupsWrite), with_app(app, put_budget));
}

}  // namespace orvanta
