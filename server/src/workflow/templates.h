// Workflow templates, read once from the compiled-in data file
// (server/data/workflow_templates.json).
//
// A template is an ordered list of stages. Each stage is played by the group
// members of its role: `roles` (all of them that the group has; default the
// `actor_role`), else the first member of one of `fallback_roles`. A `manual`
// stage has no member: the user decides it. A stage with a `gate` waits for a
// person before the run goes on ("testing": the tester's verdict,
// "user_acceptance": the user's acceptance).
#pragma once

#include <boost/json.hpp>
#include <string>
#include <vector>

namespace orvanta::workflow {

struct Stage {
  std::string id, name, actor_role, description;
  std::vector<std::string> deliverables;  // names of the expected outputs
  std::vector<std::string> roles, fallback_roles;
  std::string code_prefix, document_type, document_title, instruction, gate;
  std::vector<std::string> required_headings;
  std::vector<std::string> expects;  // deliverable kinds the output should hold
  bool manual = false;
};

struct Template {
  std::string name, description;
  std::vector<Stage> stages;

  const Stage* stage(std::string_view id) const;
  int index_of(std::string_view id) const;  // -1 when absent
};

const std::vector<Template>& templates();
const Template* find_template(std::string_view name);

// The answer of GET /api/workflows/templates.
boost::json::object templates_json();

// The first member whose `roleName` equals the role or whose `name` contains it.
const boost::json::object* member_of_role(const boost::json::array& members, std::string_view role);
// The members who play a stage: every member of `roles` (each once), else the
// first member of a fallback role. Empty for a manual stage or a missing role.
std::vector<boost::json::object> stage_actors(const Stage& stage,
                                              const boost::json::array& members);
// The template whose stages the members cover best (the first on a tie).
const Template& best_template(const boost::json::array& members);

}  // namespace orvanta::workflow
