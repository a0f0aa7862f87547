// The body of POST /api/quick-groups, read and checked once.
//
//   task_description  text, required, not blank, at most 5000 characters
//   group_name        text, optional (blank counts as absent), at most 100 characters
//   allow_model_reuse boolean, optional, true when absent
//   preset_members    list of {roleName, memberName (both required, not blank),
//                     roleIcon, responsibilities, systemPrompt}, optional, at most 12
//   preferred_roles   list of texts out of "coordinator", "developer",
//                     "researcher", "designer", "writer", "reviewer", optional
//
// Anything else answers 400 with a detail naming the field.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "http/request.h"
#include "quick_groups/roles.h"

namespace orvanta::quick_groups {

struct QuickGroupRequest {
  std::string task;
  std::optional<std::string> group_name;
  bool allow_reuse = true;
  std::vector<TeamRole> presets;  // as given, with role keys and icons filled in
  std::vector<std::string> preferred;
};

QuickGroupRequest read_quick_group_request(const http::Request& req);

}  // namespace orvanta::quick_groups
