// The team builder: POST /api/quick-groups builds a whole group from a task
// description in one request (body: quick_groups/request.h).
//
//   1. Roles: the preset members as given; else a model's analysis of the
//      task when the user has a usable model (an online instance or a direct
//      configuration, routed as a group member's call, agents/routing.h),
//      validated (plan.h); else, and whenever the analysis fails or is not
//      valid, the keyword rules (roles.h).
//   2. Each member is bound to an instance and a model of the user's own
//      (binding.h); 400 when there is none, or when reuse is off and there are
//      too few distinct models. The check runs before the analysis as well.
//   3. Group and members are created in one transaction under a name unique
//      among the user's groups (store.h).
//
// The answer (201) is {group: {id, name}, members: [...], taskBreakdown: [...]}.
// The analysis call answers when the model has, without holding a server
// thread; it has the group chat's limits, at most kAnalysisTotal in all, and
// leaves a route record (group 0) like every member call.
#pragma once

#include <chrono>

namespace orvanta {

class App;

namespace quick_groups {
inline constexpr std::chrono::seconds kAnalysisTotal{90};
}

void install_quick_groups(App& app);

}  // namespace orvanta
