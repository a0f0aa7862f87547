// Workflow templates, read once from the compiled-in data file
// (server/data/workflow_templates.json).
//
// A template is an ordered list of stages. Who plays a stage follows from its
// `roles`, `fallback_roles` and `role_words` (see casting.h). A `manual` stage
// has no member: the user decides it. A stage with a `gate` waits for a person
// before the run goes on ("testing": the tester's verdict, "user_acceptance":
// the user's acceptance).
#pragma once

#include <boost/json.hpp>
#include <string>
#include <vector>

namespace orvanta::workflow {

struct Stage {
  std::string id, name, actor_role, description;
  std::vector<std::string> deliverables;  // names of the expected outputs
  std::vector<std::string> roles, fallback_roles;
  std::vector<std::string> role_words;  // words of the roles and duties that suit the stage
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

}  // namespace orvanta::workflow
