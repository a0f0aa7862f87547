// Who plays each stage of a template in a given group, and why.
//
// A stage names the roles that may play it, in order of preference:
//   1. `roles`: every active member of one of them plays (frontend and backend
//      both develop);
//   2. `fallback_roles`: else the first member of the first of these found;
//   3. else the member whose role name and duties hold most of the stage's
//      `role_words` (role name words count double);
//   4. else the coordinator (role key "coordinator", or a role name such as
//      项目经理 or 主管), else the first active member.
// So a stage always has a player once the group has an active member. A manual
// stage has none: the user decides it.
#pragma once

#include <boost/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/templates.h"

namespace orvanta::workflow {

struct Casting {
  std::vector<boost::json::object> members;
  std::string reason;  // shown on the board: why these members play the stage
  // How well the members fit: 3 their own role, 2 a stand-in role, 1 the
  // closest role words, 0 the coordinator or whoever is there.
  int fit = 0;
};

Casting cast_stage(const Stage& stage, const boost::json::array& members);
// The members of cast_stage (empty for a manual stage or a group without an active member).
std::vector<boost::json::object> stage_actors(const Stage& stage,
                                              const boost::json::array& members);

// The first active member whose `roleName` equals the role or whose `name` contains it.
const boost::json::object* member_of_role(const boost::json::array& members, std::string_view role);
bool has_active_member(const boost::json::array& members);

// The template whose stages the members fit best, as a share of a perfect fit
// (the first on a tie).
const Template& best_template(const boost::json::array& members);

// The board's account of a template's casting: per stage with players, its
// id, members (id, name, role_name, role_icon) and reason.
boost::json::array casting_json(const Template& tpl, const boost::json::array& members);

}  // namespace orvanta::workflow
