// Group spending: the ledger and the budget of a group (endpoints.cpp; the
// tables and the checks every model call passes in budget/store.h).
//
//   GET /api/groups/{id}/usage    → {"today_yuan", "total_yuan",
//       "budget": {"limit_yuan": x|null, "handoff_limit": n, "reached": bool},
//       "chat": Ledger, "workflow": Ledger}
//     Ledger = {"input_tokens", "output_tokens", "cost_yuan", "calls",
//               "by_member": [{"member_id", "name", ...the same totals}],
//               "by_model": [{"model", ...}], "by_day": [{"day": "YYYY-MM-DD", ...}]}
//     `calls` counts route records (a fallback is a call of its own); days are UTC.
//   PUT /api/groups/{id}/budget   {"limit_yuan": number ≥ 0 | null,
//       "handoff_limit": 1..1000} (a key left out keeps its value; a new
//       group has no limit and 20 hand-offs) → the `budget` object.
//
// Only the group's owner sees a group: anybody else gets 404, as on every
// group route. `reached`: the settled spend is at or above the limit.
//
// A limit reached stops what would spend more: a chat request answers 409
// {"detail": "本群已达到预算上限（¥X）", "code": "budget_reached"} before any
// member is asked, unless its body says "over_budget": true; a member call
// of a request already running is refused with that detail; a workflow
// hand-off blocks the run. A user's monthly limit (set through /api/users as
// `monthly_budget_yuan`) does the same for all the user's groups and instance
// chats with "已达到用户每月预算上限（¥X），请联系管理员提高预算" and the code
// "user_budget_reached", which no confirmation overrides.
#pragma once

namespace orvanta {

class App;

void install_budget(App& app);

}  // namespace orvanta
